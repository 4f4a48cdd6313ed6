// The algorithm and constants follow the freely distributable libm:
// ====================================================
// Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//
// Developed at SunPro, a Sun Microsystems, Inc. business.
// Permission to use, copy, modify, and distribute this
// software is freely granted, provided that this notice
// is preserved.
// ====================================================

#include "engine/PortableTanh.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace halvorine {

namespace {

uint32_t wordOf(float x)
{
    uint32_t w;
    std::memcpy(&w, &x, sizeof w);
    return w;
}

float floatOf(uint32_t w)
{
    float x;
    std::memcpy(&x, &w, sizeof x);
    return x;
}

// 2^k times y, by the exponent field; y is near 1 and k in range.
float scaleByPowerOfTwo(float y, int32_t k) { return floatOf(wordOf(y) + ((uint32_t)k << 23)); }

} // namespace

float portableExpm1f(float x)
{
    const float one = 1.0f, huge = 1.0e+30f, tiny = 1.0e-30f;
    const float overflowThreshold = floatOf(0x42b17180u);
    const float ln2Hi = floatOf(0x3f317180u), ln2Lo = floatOf(0x3717f7d1u), invLn2 = floatOf(0x3fb8aa3bu);
    // Scaled coefficients of the rational approximation on [-0.5 ln2, 0.5 ln2].
    const float q1 = floatOf(0xbd088889u), q2 = floatOf(0x3ad00d01u), q3 = floatOf(0xb8a670cdu),
                q4 = floatOf(0x36867e54u), q5 = floatOf(0xb457edbbu);

    uint32_t hx = wordOf(x);
    const bool negative = (hx & 0x80000000u) != 0;
    hx &= 0x7fffffffu;

    if (hx >= 0x4195b844u) // |x| >= 27 ln2
    {
        if (hx >= 0x42b17218u) // |x| >= 88.72...
        {
            if (hx > 0x7f800000u)
                return x + x; // NaN
            if (hx == 0x7f800000u)
                return negative ? -1.0f : x;
            if (x > overflowThreshold)
                return huge * huge;
        }
        if (negative)
            return tiny - one;
    }

    // Argument reduction: x = k ln2 + r, |r| <= 0.5 ln2, with c the error of r.
    int32_t k;
    float c = 0.0f;
    if (hx > 0x3eb17218u) // |x| > 0.5 ln2
    {
        float hi, lo;
        if (hx < 0x3f851592u) // and |x| < 1.5 ln2
        {
            hi = negative ? x + ln2Hi : x - ln2Hi;
            lo = negative ? -ln2Lo : ln2Lo;
            k = negative ? -1 : 1;
        }
        else
        {
            k = (int32_t)(invLn2 * x + (negative ? -0.5f : 0.5f));
            const float t = (float)k;
            hi = x - t * ln2Hi; // exact
            lo = t * ln2Lo;
        }
        x = hi - lo;
        c = (hi - x) - lo;
    }
    else if (hx < 0x33000000u) // |x| < 2^-25
    {
        const float t = huge + x;
        return x - (t - (huge + x));
    }
    else
    {
        k = 0;
    }

    const float hfx = 0.5f * x;
    const float hxs = x * hfx;
    const float r1 = one + hxs * (q1 + hxs * (q2 + hxs * (q3 + hxs * (q4 + hxs * q5))));
    float t = 3.0f - r1 * hfx;
    float e = hxs * ((r1 - t) / (6.0f - x * t));
    if (k == 0)
        return x - (x * e - hxs);
    e = (x * (e - c) - c);
    e -= hxs;
    if (k == -1)
        return 0.5f * (x - e) - 0.5f;
    if (k == 1)
    {
        if (x < -0.25f)
            return -2.0f * (e - (x + 0.5f));
        return one + 2.0f * (x - e);
    }
    if (k <= -2 || k > 56)
        return scaleByPowerOfTwo(one - (e - x), k) - one;
    if (k < 23)
    {
        t = floatOf(0x3f800000u - (0x1000000u >> k)); // 1 - 2^-k
        return scaleByPowerOfTwo(t - (e - x), k);
    }
    t = floatOf((uint32_t)(0x7f - k) << 23); // 2^-k
    float y = x - (e + t);
    y += one;
    return scaleByPowerOfTwo(y, k);
}

float portableTanhf(float x)
{
    const float one = 1.0f, two = 2.0f, tiny = 1.0e-30f;
    const uint32_t jx = wordOf(x);
    const uint32_t ix = jx & 0x7fffffffu;
    const bool negative = (jx & 0x80000000u) != 0;
    if (ix >= 0x7f800000u) // infinite or NaN
        return negative ? one / x - one : one / x + one;
    float z;
    if (ix < 0x41b00000u) // |x| < 22
    {
        if (ix == 0)
            return x;
        if (ix < 0x24000000u) // |x| < 2^-55
            return x * (one + x);
        if (ix >= 0x3f800000u) // |x| >= 1
        {
            const float t = portableExpm1f(two * std::fabs(x));
            z = one - two / (t + two);
        }
        else
        {
            const float t = portableExpm1f(-two * std::fabs(x));
            z = -t / (t + two);
        }
    }
    else
    {
        z = one - tiny;
    }
    return negative ? -z : z;
}

float tableBuildTanhf(float x)
{
#ifdef _WIN32
    return portableTanhf(x);
#else
    return tanhf(x);
#endif
}

} // namespace halvorine
