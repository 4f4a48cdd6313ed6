#pragma once
// The default chorus of a layer: one modulated delay on a low-passed copy of
// the input, mixed with the dry input. A layer has a pair, one unit per
// channel, with different delay ranges and LFOs half a cycle apart. The sweep
// is a 0.55 Hz triangle smoothed twice by integer moving averages.

#include <cstdint>
#include <memory>

namespace halvorine {

// Running average over the last `length` integer entries. The sum is exact
// integer arithmetic, so it never drifts however long it runs.
class CMovingAverageRing
{
public:
    explicit CMovingAverageRing(int32_t length);

    inline void push(int32_t v)
    {
        const int32_t old = data[size_t((writeIndex - length) & mask)];
        data[size_t(writeIndex)] = v;
        writeIndex = (writeIndex + 1) & mask;
        sum += v - old;
    }

    inline float average() const { return (float)sum * scale; }

    std::unique_ptr<int32_t[]> data;
    int32_t mask = 0;
    int32_t writeIndex = 0;
    int32_t length = 0;
    int32_t sum = 0;
    float scale = 0.0f; // 2^-20 / length: entries are fractions scaled by 2^20
};

class CDelayRing
{
public:
    static constexpr int32_t kLength = 2048;

    CDelayRing();

    std::unique_ptr<float[]> data;
    int32_t mask = kLength - 1;
    int32_t writeIndex = 0;
};

class CChorusUnit
{
public:
    static constexpr int kMaxBlock = 64;
    static constexpr int32_t kQuietRun = 3000;

    // Lengths in samples at 44,100 Hz; startPhase a fraction of a cycle.
    // Allocates its rings (may throw std::bad_alloc); never allocates after.
    CChorusUnit(int32_t lengthA, int32_t lengthB, float startPhase);

    CChorusUnit(const CChorusUnit&) = delete;
    CChorusUnit& operator=(const CChorusUnit&) = delete;

    // Rate in Hz. Not safe against a concurrent process(): the caller holds
    // the audio callback lock.
    void setSampleRate(int32_t rate);

    // The wet path's low-pass, m <= 64 samples.
    void inputFilter(float* out, const float* in, int m);

    // out may be in itself: the quiet decision and the filter of each
    // 64-sample block read the block's input before any output is written.
    void process(float* out, const float* in, int n);

    // first.process(firstOut, in, n) and then second.process(secondOut, in,
    // n), with the same results, but a sample of each in turn so that the
    // two units' chains overlap; secondOut may be in itself (firstOut not).
    static void processPair(CChorusUnit& first, CChorusUnit& second, float* firstOut, float* secondOut,
                            const float* in, int n);

    uint32_t lfoPhase = 0;
    uint32_t lfoIncrement = 0;
    float lfoRate = 0.55f;
    CMovingAverageRing averageA;
    CMovingAverageRing averageB;
    CDelayRing delayRing;
    float lengthA = 0.0f;
    float lengthB = 0.0f;
    int32_t baseLengthA = 0;
    int32_t baseLengthB = 0;
    float depth = 1.0f;
    float dryGain = 0.7f;
    float wetGain = 0.875f;
    float filterX1 = 0.0f, filterX2 = 0.0f;
    float filterY1 = 0.0f, filterY2 = 0.0f;
    float lowpass1In = 0.0f, lowpass1Out = 0.0f;
    float lowpass2In = 0.0f, lowpass2Out = 0.0f;
    float filterB0 = 0.0f, filterB1 = 0.0f;
    float filterA1 = 0.0f, filterA2 = 0.0f;
    float lowpass1Gain = 0.0f, lowpass1Coef = 0.0f;
    float lowpass2Gain = 0.0f, lowpass2Coef = 0.0f;
    int32_t quietCount = 0;

private:
    template <int N>
    static void filterUnits(CChorusUnit* const* units, float* const* outs, const float* in, int m);
    template <int N>
    static void processUnits(CChorusUnit* const* units, float* const* outs, const float* in, int n);
};

// The two units of one layer, left first. The processor owns them.
struct ChorusUnitPair
{
    std::unique_ptr<CChorusUnit> left;
    std::unique_ptr<CChorusUnit> right;
};

// Creates both units of a layer (may throw std::bad_alloc).
void createChorusUnitPair(ChorusUnitPair& pair);

// Sets every unit of the pairs to the integer part of the internal rate. The
// units learn the rate only here, so a change of the host rate alone does
// not reach them until this runs again.
void setChorusUnitSampleRate(ChorusUnitPair* pairs, int numPairs, float internalRate);

} // namespace halvorine
