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
    CChorusUnit* unit[1] = { this };
    float* outs[1] = { out };
    filterUnits<1>(unit, outs, in, m);
}

// The wet-path filters of several units over the same input, one sample of
// each in turn: the units' recursions are independent, so the CPU runs them
// side by side instead of waiting on one at a time.
template <int N>
void CChorusUnit::filterUnits(CChorusUnit* const* units, float* const* outs, const float* in, int m)
{
    for (int j = 0; j < m; ++j)
    {
        const float x = in[j];
        for (int u = 0; u < N; ++u)
        {
            CChorusUnit& c = *units[u];
            const float y = c.filterB1 * c.filterX1 + c.filterB0 * x + c.filterB0 * c.filterX2 -
                            c.filterA1 * c.filterY1 - c.filterA2 * c.filterY2;
            c.filterX2 = c.filterX1;
            c.filterX1 = x;
            c.filterY2 = c.filterY1;
            c.filterY1 = y;

            const float z1 = c.lowpass1Gain * y + c.lowpass1Gain * c.lowpass1In - c.lowpass1Coef * c.lowpass1Out;
            c.lowpass1In = y;
            c.lowpass1Out = z1;

            const float z2 = c.lowpass2Gain * c.lowpass2In + c.lowpass2Gain * z1 - c.lowpass2Coef * c.lowpass2Out;
            c.lowpass2In = z1;
            c.lowpass2Out = z2;

            outs[u][j] = z2;
        }
    }
    for (int u = 0; u < N; ++u)
    {
        // Once per call is enough to keep the recursion out of denormals.
        CChorusUnit& c = *units[u];
        c.filterY1 = flushTiny(c.filterY1);
        c.filterY2 = flushTiny(c.filterY2);
        c.lowpass1Out = flushTiny(c.lowpass1Out);
        c.lowpass2Out = flushTiny(c.lowpass2Out);
    }
}

void CChorusUnit::process(float* out, const float* in, int n)
{
    CChorusUnit* unit[1] = { this };
    float* outs[1] = { out };
    processUnits<1>(unit, outs, in, n);
}

void CChorusUnit::processPair(CChorusUnit& first, CChorusUnit& second, float* firstOut, float* secondOut,
                              const float* in, int n)
{
    CChorusUnit* units[2] = { &first, &second };
    float* outs[2] = { firstOut, secondOut };
    processUnits<2>(units, outs, in, n);
}

namespace {

// A moving average's running fields in locals: stores into the ring could
// alias the unit's own integers as far as the compiler knows, which would
// force a reload of every field after every store.
struct AverageRun
{
    int32_t* data;
    int32_t mask, writeIndex, length, sum;
    float scale;

    AverageRun() = default;
    explicit AverageRun(const CMovingAverageRing& r)
        : data(r.data.get()), mask(r.mask), writeIndex(r.writeIndex), length(r.length), sum(r.sum), scale(r.scale)
    {
    }

    // CMovingAverageRing::push and average, step for step.
    inline void push(int32_t v)
    {
        const int32_t old = data[size_t((writeIndex - length) & mask)];
        data[size_t(writeIndex)] = v;
        writeIndex = (writeIndex + 1) & mask;
        sum += v - old;
    }
    inline float average() const { return (float)sum * scale; }

    void storeInto(CMovingAverageRing& r) const
    {
        r.writeIndex = writeIndex;
        r.sum = sum;
    }
};

} // namespace

// Each unit's steps are those of process() for it alone. Within a sample the
// units go in the given order, and each reads in[i] before it writes its
// output there, so an output that is the input itself is written only after
// every unit has read that sample.
template <int N>
void CChorusUnit::processUnits(CChorusUnit* const* units, float* const* outs, const float* in, int n)
{
    float low[N], span[N], wet[N], dry[N];
    uint32_t phase[N], increment[N];
    float* ring[N];
    int32_t ringMask[N], ringWrite[N];
    AverageRun averageA[N], averageB[N];
    for (int u = 0; u < N; ++u)
    {
        const CChorusUnit& c = *units[u];
        const float mid = (c.lengthA + c.lengthB) * 0.5f;
        const float excursion = (c.lengthB - c.lengthA) * 0.5f * c.depth;
        low[u] = mid - excursion;
        span[u] = (excursion + mid) - low[u];
        wet[u] = c.wetGain;
        dry[u] = c.dryGain;
        phase[u] = c.lfoPhase;
        increment[u] = c.lfoIncrement;
        ring[u] = c.delayRing.data.get();
        ringMask[u] = c.delayRing.mask;
        ringWrite[u] = c.delayRing.writeIndex;
        averageA[u] = AverageRun(c.averageA);
        averageB[u] = AverageRun(c.averageB);
    }

    for (int o = 0; o < n; o += kMaxBlock)
    {
        const int m = (n - o < kMaxBlock) ? n - o : kMaxBlock;

        bool quiet[N];
        float scratch[N][kMaxBlock];
        CChorusUnit* loud[N];
        float* loudOut[N];
        int loudCount = 0;
        for (int u = 0; u < N; ++u)
        {
            CChorusUnit& c = *units[u];
            quiet[u] = c.quietCount >= kQuietRun;
            for (int j = 0; j < m; ++j)
                quiet[u] = countQuiet(c.quietCount, in[o + j], kQuietRun);
            if (!quiet[u])
            {
                loud[loudCount] = &c;
                loudOut[loudCount] = scratch[u];
                ++loudCount;
            }
        }
        if (loudCount == N)
            filterUnits<N>(loud, loudOut, in + o, m);
        else
            for (int u = 0; u < loudCount; ++u)
                filterUnits<1>(loud + u, loudOut + u, in + o, m);

        for (int j = 0; j < m; ++j)
        {
            const int i = o + j;
            const float x = in[i];
            for (int u = 0; u < N; ++u)
            {
                phase[u] += increment[u];
                // The triangle goes into the averages as 2^20 fixed point, so
                // their running sums stay exact integers.
                const float tri = (float)(std::fabs((double)phase[u] * 2.3283064365386963e-10 - 0.5) * 2.0);
                const int32_t v = (int32_t)((double)tri * 65536.0 * 16.0);
                averageA[u].push(v);
                averageB[u].push(v);
                const float avgA = averageA[u].average();
                const float avgB = averageB[u].average();

                if (quiet[u])
                {
                    outs[u][i] = x * dry[u];
                    continue;
                }

                const float s = tri * avgB + (1.0f - tri) * avgA;
                const float delay = s * span[u] + low[u];
                const int k = floorByRounding(delay);
                const float f = delay - (float)k;
                const int32_t w = ringWrite[u];
                const float a = ring[u][(w - k) & ringMask[u]];
                const float b = ring[u][(w - k - 1) & ringMask[u]];
                ring[u][w] = scratch[u][j];
                ringWrite[u] = (w + 1) & ringMask[u];
                outs[u][i] = ((1.0f - f) * a + f * b) * wet[u] + x * dry[u];
            }
        }
    }

    for (int u = 0; u < N; ++u)
    {
        CChorusUnit& c = *units[u];
        c.lfoPhase = phase[u];
        c.delayRing.writeIndex = ringWrite[u];
        averageA[u].storeInto(c.averageA);
        averageB[u].storeInto(c.averageB);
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
