#include "engine/ChorusUnit.h"
#include "engine/QuietRun.h"

#include <cmath>
#include <cstring>

#include "engine/FastMath.h"

namespace halvorine {

namespace {


// The lengths are small constants; the cap only keeps the loop finite.
int32_t ringCapacity(int32_t length)
{
    int32_t capacity = 1;
    while (capacity <= length && capacity < (1 << 30))
        capacity <<= 1;
    return capacity;
}

struct FilterBand
{
    int32_t above; // the band holds rates strictly above this
    float b0, b1, a1, a2, g1, c1, g2, c2;
};

// Tuned per rate band; below the last edge the 44.1 kHz set serves.
const FilterBand kFilterBands[] = {
    { 93000, 0.0495f, 0.099f, -1.2796f, 0.4776f, 0.1515f, -0.697f, 0.2514f, -0.4972f },
    { 56000, 0.0572f, 0.1144f, -1.2189f, 0.4477f, 0.163f, -0.674f, 0.269f, -0.462f },
    { 46000, 0.1772f, 0.3545f, -0.5087f, 0.2177f, 0.2965f, -0.461f, 0.4308f, -0.1383f },
    { INT32_MIN, 0.1772f, 0.3545f, -0.5087f, 0.2177f, 0.2882f, -0.4236f, 0.4598f, -0.0803f },
};

inline float flushTiny(float x)
{
    return std::fabs(x) < 1e-12f ? 0.0f : x;
}

} // namespace

CMovingAverageRing::CMovingAverageRing(int32_t length_)
    : data(new int32_t[ringCapacity(length_)]()),
      mask(ringCapacity(length_) - 1),
      length(length_),
      scale((float)(1.52587890625e-05 / length_ * 0.0625))
{
}

CDelayRing::CDelayRing() : data(new float[kLength]()) {}

CChorusUnit::CChorusUnit(int32_t lengthA_, int32_t lengthB_, float startPhase)
    : averageA(lengthA_), averageB(lengthB_), baseLengthA(lengthA_), baseLengthB(lengthB_)
{
    lfoPhase = (uint32_t)(int64_t)(startPhase * 65536.0f * 256.0f) << 8;
    setSampleRate(44100);
}

void CChorusUnit::setSampleRate(int32_t rate)
{
    if (rate > 0)
    {
        lfoIncrement = (uint32_t)(int64_t)((double)lfoRate * 4294967296.0 / (double)rate);
        // 64-bit only so an absurd rate cannot overflow; for any real rate
        // this is the 32-bit product and truncating division.
        lengthA = (float)(int32_t)(((int64_t)baseLengthA * rate) / 44100);
        lengthB = (float)(int32_t)(((int64_t)baseLengthB * rate) / 44100);
    }
    else
    {
        // No rate: a still LFO and the shortest delay rather than a division
        // by zero.
        lfoIncrement = 0;
        lengthA = lengthB = 0.0f;
    }

    const FilterBand* band = kFilterBands;
    while (rate <= band->above)
        ++band;
    filterB0 = band->b0;
    filterB1 = band->b1;
    filterA1 = band->a1;
    filterA2 = band->a2;
    lowpass1Gain = band->g1;
    lowpass1Coef = band->c1;
    lowpass2Gain = band->g2;
    lowpass2Coef = band->c2;
}

void CChorusUnit::inputFilter(float* out, const float* in, int m)
{
    for (int j = 0; j < m; ++j)
    {
        const float x = in[j];
        const float y = filterB1 * filterX1 + filterB0 * x + filterB0 * filterX2 - filterA1 * filterY1 -
                        filterA2 * filterY2;
        filterX2 = filterX1;
        filterX1 = x;
        filterY2 = filterY1;
        filterY1 = y;

        const float z1 = lowpass1Gain * y + lowpass1Gain * lowpass1In - lowpass1Coef * lowpass1Out;
        lowpass1In = y;
        lowpass1Out = z1;

        const float z2 = lowpass2Gain * lowpass2In + lowpass2Gain * z1 - lowpass2Coef * lowpass2Out;
        lowpass2In = z1;
        lowpass2Out = z2;

        out[j] = z2;
    }
    // Once per call is enough to keep the recursion out of denormals.
    filterY1 = flushTiny(filterY1);
    filterY2 = flushTiny(filterY2);
    lowpass1Out = flushTiny(lowpass1Out);
    lowpass2Out = flushTiny(lowpass2Out);
}

void CChorusUnit::process(float* out, const float* in, int n)
{
    const float mid = (lengthA + lengthB) * 0.5f;
    const float excursion = (lengthB - lengthA) * 0.5f * depth;
    const float low = mid - excursion;
    const float span = (excursion + mid) - low;

    float* const ring = delayRing.data.get();
    const int32_t ringMask = delayRing.mask;
    for (int o = 0; o < n; o += kMaxBlock)
    {
        const int m = (n - o < kMaxBlock) ? n - o : kMaxBlock;

        bool quiet = quietCount >= kQuietRun;
        for (int j = 0; j < m; ++j)
            quiet = countQuiet(quietCount, in[o + j], kQuietRun);

        float scratch[kMaxBlock];
        if (!quiet)
            inputFilter(scratch, in + o, m);

        for (int j = 0; j < m; ++j)
        {
            const int i = o + j;
            lfoPhase += lfoIncrement;
            // The triangle goes into the averages as 2^20 fixed point, so
            // their running sums stay exact integers.
            const float tri = (float)(std::fabs((double)lfoPhase * 2.3283064365386963e-10 - 0.5) * 2.0);
            const int32_t v = (int32_t)((double)tri * 65536.0 * 16.0);
            averageA.push(v);
            averageB.push(v);
            const float avgA = averageA.average();
            const float avgB = averageB.average();

            if (quiet)
            {
                out[i] = in[i] * dryGain;
                continue;
            }

            const float s = tri * avgB + (1.0f - tri) * avgA;
            const float delay = s * span + low;
            const int k = floorByRounding(delay);
            const float f = delay - (float)k;
            const int32_t w = delayRing.writeIndex;
            const float a = ring[(w - k) & ringMask];
            const float b = ring[(w - k - 1) & ringMask];
            ring[w] = scratch[j];
            delayRing.writeIndex = (w + 1) & ringMask;
            out[i] = ((1.0f - f) * a + f * b) * wetGain + in[i] * dryGain;
        }
    }
}

void createChorusUnitPair(ChorusUnitPair& pair)
{
    pair.left.reset(new CChorusUnit(68, 230, 0.0f));
    pair.right.reset(new CChorusUnit(83, 247, 0.5f));
}

void setChorusUnitSampleRate(ChorusUnitPair* pairs, int numPairs, float internalRate)
{
    // The integer part of the rate; a value no int can hold counts as none.
    const int32_t rate =
        (internalRate >= 1.0f && internalRate < 2147483520.0f) ? (int32_t)internalRate : 0;
    for (int p = 0; p < numPairs; ++p)
    {
        if (pairs[p].left)
            pairs[p].left->setSampleRate(rate);
        if (pairs[p].right)
            pairs[p].right->setSampleRate(rate);
    }
}

} // namespace halvorine
