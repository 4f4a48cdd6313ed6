#pragma once
// Table lookups and bit-level tricks that stand in for library calls in the
// per-sample code. The three tables are filled once when the module loads,
// before any instance exists, and are read-only afterwards, so every thread
// may read them without locking.

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE__) || defined(_M_X64) || defined(__x86_64__)
#include <xmmintrin.h>
#define HALVORINE_HAVE_SSE_CVT 1
#endif

namespace halvorine {

constexpr int kSineQuarterEntries = 513;  // 512 steps of a quarter cycle, plus the end point
constexpr int kTanhEntries = 2049;        // 0..8 in steps of 1/256, plus the end point
constexpr int kExp2Entries = 257;         // 256 mantissa steps, plus the end point

extern float sineQuarterTable[kSineQuarterEntries];
extern float tanhTable[kTanhEntries];
extern uint32_t exp2MantissaTable[kExp2Entries];

// Fills the 257 mantissa fields of 2^(i/256); returns the table it was given.
uint32_t* buildExp2Table(uint32_t* table);

// floor(x) without a library call: 2x - 0.5 converted with round-to-nearest-
// even lands on 2*floor(x) or 2*floor(x)+1, so one arithmetic shift right
// drops the half. Relies on the default rounding mode, which nothing in the
// process changes. Out-of-range inputs and NaN give the conversion's
// "integer indefinite" (INT_MIN), shifted: a defined value, never a trap.
inline int floorByRounding(float x)
{
    const float twice = (x + x) - 0.5f;
#if HALVORINE_HAVE_SSE_CVT
    const int n = _mm_cvtss_si32(_mm_set_ss(twice));
#else
    const int n = (int)lrintf(twice);
#endif
    return n >> 1;
}

inline float bitsToFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline uint32_t floatToBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Sine of a 32-bit phase (2^32 is one cycle, so the phase wraps by integer
// overflow), from a quarter-wave table with linear interpolation.
inline float tableSine(uint32_t phase)
{
    const uint32_t quadrant = phase >> 30;
    const uint32_t index = (phase >> 21) & 511u;
    const double f = (double)(phase & 0x1FFFFFu) / 2097152.0;
    float a, b;
    if (quadrant & 1u)
    {
        a = sineQuarterTable[512 - index];
        b = sineQuarterTable[511 - index];
    }
    else
    {
        a = sineQuarterTable[index];
        b = sineQuarterTable[index + 1];
    }
    const float s = (float)((double)a + (double)(b - a) * f);
    return (quadrant & 2u) ? -s : s;
}

// tanh from a table over 0..8; beyond it (and for NaN) the library's tanh(8).
inline float tableTanh(float x)
{
    const bool negative = x < 0.0f;
    const float ax = std::fabs(x);
    float t;
    if (ax < 8.0f)
    {
        const float y = ax * 256.0f;
        const int c = floorByRounding(y);  // y < 2048, so c <= 2047 and c + 1 is in the table
        const float e0 = tanhTable[c];
        t = e0 + (tanhTable[c + 1] - e0) * (y - (float)c);
    }
    else
    {
        t = tanhf(8.0f);
    }
    return negative ? -t : t;
}

// 2^x assembled directly in the float's bit pattern: the integer part goes
// into the exponent field, the fraction through one interpolation of the
// mantissa table in integer arithmetic. floor(x) must lie in -126..127.
inline float fastExp2(float x)
{
    const int n = floorByRounding(x);
    const float m = x - (float)(n - 1);  // in [1, 2]; exactly 2 is absorbed below
    const uint32_t mBits = floatToBits(m);
    const uint32_t exponentField = mBits & 0x7F800000u;
    const uint32_t mantissa = mBits & 0x007FFFFFu;
    const uint32_t k = mantissa >> 15;
    const uint32_t r = mantissa & 0x7FFFu;
    const uint32_t e0 = exp2MantissaTable[k];
    const uint32_t q = e0 + (((exp2MantissaTable[k + 1] - e0) * r) >> 15);
    const uint32_t bits = (((uint32_t)n << 23) + exponentField) | q;
    return bitsToFloat(bits);
}

} // namespace halvorine
