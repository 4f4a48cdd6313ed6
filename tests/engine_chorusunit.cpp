/*
 * Checks the chorus unit and the moving-average ring it uses. A unit adds a filtered, delayed
 * signal, swept by a 32-bit LFO phase, to the dry input at 0.7, and after 3,000 quiet samples it
 * puts out the dry part alone. Two units with different lengths form a left and right pair, and
 * the right one runs first because the left one writes its output over their common mono input.
 * Calls are cut into blocks of up to 64 samples, so several tests choose lengths around that size
 * or compare one call with several shorter ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "engine/ChorusUnit.h"
#include "support/GoldenBits.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

std::vector<float> noise(int n, unsigned seed, float level = 0.5f) { return uniformNoise(n, seed, level); }

// Compares the whole ring bit for bit, not just the part the current lengths reach. The write
// index must match too, since the same data read from another position is another signal.
bool sameDelayRing(const CChorusUnit& a, const CChorusUnit& b)
{
    return a.delayRing.writeIndex == b.delayRing.writeIndex &&
           std::memcmp(a.delayRing.data.get(), b.delayRing.data.get(), CDelayRing::kLength * sizeof(float)) == 0;
}

bool sameFilterState(const CChorusUnit& a, const CChorusUnit& b)
{
    const float sa[] = { a.filterX1, a.filterX2, a.filterY1, a.filterY2, a.lowpass1In, a.lowpass1Out, a.lowpass2In, a.lowpass2Out };
    const float sb[] = { b.filterX1, b.filterX2, b.filterY1, b.filterY2, b.lowpass1In, b.lowpass1Out, b.lowpass2In, b.lowpass2Out };
    return std::memcmp(sa, sb, sizeof sa) == 0;
}

// A unit's full running state, for comparing two runs.
void expectSameRun(const CChorusUnit& a, const CChorusUnit& b)
{
    EXPECT_EQ(a.lfoPhase, b.lfoPhase);
    EXPECT_EQ(a.quietCount, b.quietCount);
    EXPECT_EQ(a.averageA.sum, b.averageA.sum);
    EXPECT_EQ(a.averageB.sum, b.averageB.sum);
    EXPECT_TRUE(sameDelayRing(a, b));
    EXPECT_TRUE(sameFilterState(a, b));
}

constexpr float kWhisper = 1e-5f; // below 2^-16: quiet, but not zero

} // namespace

TEST(MovingAverageRing, CapacityIsThePowerOfTwoAboveTheLength)
{
    struct Case
    {
        int32_t length, mask;
    };
    // The mask is the capacity less one, and the capacity must exceed the length, not just reach
    // it: 63 fits into 64 slots (mask 63), but 64 needs 128 (mask 127).
    const Case cases[] = { { 1, 1 }, { 3, 3 }, { 63, 63 }, { 64, 127 }, { 68, 127 }, { 83, 127 }, { 127, 127 },
                           { 128, 255 }, { 230, 255 }, { 247, 255 } };
    for (const auto& c : cases)
    {
        CMovingAverageRing ring(c.length);
        EXPECT_EQ(ring.mask, c.mask) << c.length;
        EXPECT_EQ(ring.length, c.length);
        // 2^-16 times 0.0625 is 2^-20, so a window full of entries of 2^20 averages to 1. The
        // expected value is worked out in double and rounded to float once.
        EXPECT_EQ(ring.scale, (float)(1.52587890625e-05 / c.length * 0.0625));
    }
}

TEST(MovingAverageRing, SumIsExactOverTheLastLengthEntries)
{
    std::mt19937 gen(17);
    std::uniform_int_distribution<int32_t> dist(0, 1 << 20);
    for (int32_t length : { 68, 230, 247 })
    {
        CMovingAverageRing ring(length);
        // A plain queue serves as the reference. Until it is full the sum covers the entries
        // pushed so far, so a new ring has to act as if it held zeros.
        std::deque<int32_t> window;
        int64_t windowSum = 0;
        for (int i = 0; i < 20000; ++i)
        {
            const int32_t v = dist(gen);
            ring.push(v);
            window.push_back(v);
            windowSum += v;
            if ((int32_t)window.size() > length)
            {
                windowSum -= window.front();
                window.pop_front();
            }
            // A running sum keeps a wrong subtraction for good, so it is checked after every push.
            // The largest possible sum here, 247 * 2^20 = 258,998,272, still fits into 32 bits.
            ASSERT_EQ(ring.sum, windowSum) << "length " << length << " push " << i;
        }
        // A full window of the largest entry averages to 1.
        for (int i = 0; i < length; ++i)
            ring.push(1 << 20);
        EXPECT_NEAR(ring.average(), 1.0f, 1e-6f);
    }
}

TEST(ChorusUnit, LengthsPerRateAndFixedAverageWindows)
{
    struct Case
    {
        int32_t rate;
        float leftA, leftB, rightA, rightB;
    };
    // Lengths scale with rate / 44100 and lose their fraction: 247 * 48000 / 44100 is 268.84 and
    // becomes 268.
    const Case cases[] = {
        { 44100, 68, 230, 83, 247 },
        { 88200, 136, 460, 166, 494 },
        { 48000, 74, 250, 90, 268 },
        { 22050, 34, 115, 41, 123 },
        { 96000, 148, 500, 180, 537 },
    };
    ChorusUnitPair pair;
    createChorusUnitPair(pair);
    // One pair moves through all the rates, so each length must come from the base length and not
    // from the previous one: 41 samples at 22,050 Hz scaled up to 96,000 Hz would give 178 instead
    // of 180.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        pair.left->setSampleRate(c.rate);
        pair.right->setSampleRate(c.rate);
        EXPECT_EQ(pair.left->lengthA, c.leftA);
        EXPECT_EQ(pair.left->lengthB, c.leftB);
        EXPECT_EQ(pair.right->lengthA, c.rightA);
        EXPECT_EQ(pair.right->lengthB, c.rightB);
        EXPECT_EQ(pair.left->averageA.length, 68);
        EXPECT_EQ(pair.left->averageB.length, 230);
        EXPECT_EQ(pair.right->averageA.length, 83);
        EXPECT_EQ(pair.right->averageB.length, 247);
        // An LFO cycle is the full 32-bit range, so the step per sample is 0.55 * 2^32 / rate. The
        // tolerance of 1 allows for the lost fraction; at 44,100 Hz the exact value is 53565.35.
        EXPECT_NEAR(double(pair.left->lfoIncrement), 0.55 * 4294967296.0 / c.rate, 1.0);
    }
    pair.left->setSampleRate(44100);
    EXPECT_EQ(pair.left->lfoIncrement, 53565u);
}

TEST(ChorusUnit, FilterBandEdgesBelongToTheLowerBand)
{
    struct Band
    {
        float b0, b1, a1, a2, g1, c1, g2, c2;
    };
    const Band top = { 0.0495f, 0.099f, -1.2796f, 0.4776f, 0.1515f, -0.697f, 0.2514f, -0.4972f };
    const Band upper = { 0.0572f, 0.1144f, -1.2189f, 0.4477f, 0.163f, -0.674f, 0.269f, -0.462f };
    const Band middle = { 0.1772f, 0.3545f, -0.5087f, 0.2177f, 0.2965f, -0.461f, 0.4308f, -0.1383f };
    // The first four values equal those of the middle band, so only the last four reveal a wrong
    // choice between these two.
    const Band low = { 0.1772f, 0.3545f, -0.5087f, 0.2177f, 0.2882f, -0.4236f, 0.4598f, -0.0803f };
    struct Case
    {
        int32_t rate;
        const Band* band;
    };
    // Each limit is tried from both sides: 93000, 56000 and 46000 take the lower band, one hertz
    // more takes the next band up. Rate 0 falls into the lowest.
    const Case cases[] = {
        { 192000, &top }, { 93001, &top },      { 93000, &upper }, { 88200, &upper }, { 56001, &upper },
        { 56000, &middle }, { 48000, &middle }, { 46001, &middle }, { 46000, &low }, { 44100, &low },
        { 22050, &low },  { 0, &low },
    };
    CChorusUnit unit(68, 230, 0.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        unit.setSampleRate(c.rate);
        const Band& b = *c.band;
        EXPECT_EQ(unit.filterB0, b.b0);
        EXPECT_EQ(unit.filterB1, b.b1);
        EXPECT_EQ(unit.filterA1, b.a1);
        EXPECT_EQ(unit.filterA2, b.a2);
        EXPECT_EQ(unit.lowpass1Gain, b.g1);
        EXPECT_EQ(unit.lowpass1Coef, b.c1);
        EXPECT_EQ(unit.lowpass2Gain, b.g2);
        EXPECT_EQ(unit.lowpass2Coef, b.c2);
    }
}

TEST(ChorusUnit, PairStartsHalfACycleApart)
{
    ChorusUnitPair pair;
    createChorusUnitPair(pair);
    EXPECT_EQ(pair.left->lfoPhase, 0u);           // triangle at 1
    EXPECT_EQ(pair.right->lfoPhase, 0x80000000u); // triangle at 0
    EXPECT_EQ(pair.left->baseLengthA, 68);
    EXPECT_EQ(pair.right->baseLengthB, 247);
    // Other tests build on these gains: a bypassed unit puts out its input times 0.7, and 0.7 +
    // 0.875 = 1.575 is the level for a wet filter with a gain of 1.
    EXPECT_EQ(pair.left->dryGain, 0.7f);
    EXPECT_EQ(pair.left->wetGain, 0.875f);
    EXPECT_EQ(pair.left->depth, 1.0f);
    EXPECT_EQ(pair.left->lfoRate, 0.55f);
}

TEST(ChorusUnit, ConstantInputSettlesToDryPlusFilteredWet)
{
    struct Case
    {
        int32_t rate;
        float gain; // 0.875 x the wet filter's gain at 0 Hz + 0.7
    };
    // The filter band makes the difference: at 48,000 Hz the wet filter's gain is about 1.0999,
    // and 0.875 * 1.0999 + 0.7 = 1.6624.
    const Case cases[] = { { 96000, 1.575f }, { 88200, 1.575f }, { 48000, 1.6624f }, { 44100, 1.5748f }, { 22050, 1.5748f } };
    for (const auto& c : cases)
        for (float level : { 0.5f, -0.125f })
        {
            SCOPED_TRACE(testing::Message() << "rate " << c.rate << " level " << level);
            ChorusUnitPair pair;
            createChorusUnitPair(pair);
            pair.left->setSampleRate(c.rate);
            pair.right->setSampleRate(c.rate);
            // With a constant input the sweep cannot be heard, as each delay reads the same value
            // once the ring has filled. Both levels lie far above the quiet limit, so the wet part
            // stays on.
            std::vector<float> mono(30000, level), right(30000);
            pair.right->process(right.data(), mono.data(), 30000);
            pair.left->process(mono.data(), mono.data(), 30000);
            EXPECT_NEAR(mono.back() / level, c.gain, 1e-4f);
            EXPECT_NEAR(right.back() / level, c.gain, 1e-4f);
        }
}

TEST(ChorusUnit, SilenceFallsBackToDryFromTheBlockThatReachesTheCount)
{
    CChorusUnit unit(68, 230, 0.0f);
    std::vector<float> loud = noise(640, 3), out(640);
    unit.process(out.data(), loud.data(), 640);

    // 64-sample calls of whisper: the count reaches 3,000 at the 3,000th
    // quiet sample, inside block 46 (samples 2944..3007), and that whole
    // block is dry already.
    std::vector<float> quiet(64, kWhisper), q(64);
    // Serves as a container for the state just before the bypass; it processes no samples itself.
    CChorusUnit beforeBypass(68, 230, 0.0f);
    for (int block = 0; block < 60; ++block)
    {
        if (block == 46)
        {
            // 46 * 64 = 2,944 quiet samples have passed, and this block brings the count to 3,008.
            EXPECT_LT(unit.quietCount, 3000);
            beforeBypass.lfoPhase = unit.lfoPhase;
            std::memcpy(beforeBypass.delayRing.data.get(), unit.delayRing.data.get(), CDelayRing::kLength * sizeof(float));
            beforeBypass.delayRing.writeIndex = unit.delayRing.writeIndex;
            beforeBypass.filterX1 = unit.filterX1;
            beforeBypass.filterX2 = unit.filterX2;
            beforeBypass.filterY1 = unit.filterY1;
            beforeBypass.filterY2 = unit.filterY2;
            beforeBypass.lowpass1In = unit.lowpass1In;
            beforeBypass.lowpass1Out = unit.lowpass1Out;
            beforeBypass.lowpass2In = unit.lowpass2In;
            beforeBypass.lowpass2Out = unit.lowpass2Out;
        }
        unit.process(q.data(), quiet.data(), 64);
        bool allDry = true;
        for (float y : q)
            allDry = allDry && bitsOf(y) == bitsOf(kWhisper * 0.7f);
        // Works in both directions: blocks 0 to 45 must still hold some wet signal, blocks 46 to
        // 59 must be dry in every sample.
        EXPECT_EQ(allDry, block >= 46) << "block " << block;
    }
    // The delay line and the filter stood still while the LFO ran on.
    EXPECT_TRUE(sameDelayRing(unit, beforeBypass));
    EXPECT_TRUE(sameFilterState(unit, beforeBypass));
    // Blocks 46 to 59 are 14 calls of 64 samples with one increment each. The unsigned sum wraps
    // just as the phase does.
    EXPECT_EQ(unit.lfoPhase, beforeBypass.lfoPhase + 14u * 64u * unit.lfoIncrement);

    // A block with one louder sample at its end is processed whole,
    // its whisper samples too.
    std::vector<float> wake(64, kWhisper), w(64);
    // The loud sample comes last, so no quiet one follows it and the count ends at exactly 0.
    wake[63] = 0.3f;
    unit.process(w.data(), wake.data(), 64);
    EXPECT_EQ(unit.quietCount, 0);
    EXPECT_FALSE(sameDelayRing(unit, beforeBypass));
    int chorused = 0;
    for (int j = 0; j < 63; ++j)
        chorused += bitsOf(w[j]) != bitsOf(kWhisper * 0.7f);
    // A wet sample may round to the dry value by chance, so more than 50 of the 63 are asked for,
    // not all.
    EXPECT_GT(chorused, 50);
}

TEST(ChorusUnit, OneHundredSamplesAreTwoBlocksDecidedBeforeOutput)
{
    // Bring the count to 2,990, then 100 quiet samples: the count passes
    // 3,000 at the tenth, so the first block of 64 is dry from its start.
    auto prepare = [](CChorusUnit& unit) {
        // The loud part fills the delay line and the filter, so that a wet block cannot pass for a
        // dry one later.
        std::vector<float> loud = noise(500, 5), out(500);
        unit.process(out.data(), loud.data(), 500);
        std::vector<float> quiet(2990, kWhisper), q(2990);
        unit.process(q.data(), quiet.data(), 2990);
    };
    CChorusUnit whole(83, 247, 0.5f), split(83, 247, 0.5f);
    prepare(whole);
    prepare(split);
    ASSERT_EQ(whole.quietCount, 2990);

    std::vector<float> in(100, kWhisper), a(100), b(100);
    whole.process(a.data(), in.data(), 100);
    split.process(b.data(), in.data(), 64);
    split.process(b.data() + 64, in.data() + 64, 36);
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(bitsOf(a[i]), bitsOf(b[i])) << i;
        ASSERT_EQ(bitsOf(a[i]), bitsOf(kWhisper * 0.7f)) << i;
    }
    expectSameRun(whole, split);
}

TEST(ChorusUnit, InPlaceEqualsSeparateArrays)
{
    for (int n : { 1, 63, 64, 65, 100, 1000 })
    {
        SCOPED_TRACE(n);
        CChorusUnit a(68, 230, 0.0f), b(68, 230, 0.0f);
        std::vector<float> in = noise(n, 7 + n), out(n), inPlace = in;
        // Each round feeds the output back in. inPlace already holds it, and copying out to in
        // gives the other unit the same input.
        for (int rep = 0; rep < 3; ++rep)
        {
            a.process(out.data(), in.data(), n);
            b.process(inPlace.data(), inPlace.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(bitsOf(out[i]), bitsOf(inPlace[i])) << i;
            in = out;
        }
        expectSameRun(a, b);
    }
}

TEST(ChorusUnit, InputFilterFlushesOnlyTinyRecursiveStatesOncePerCall)
{
    CChorusUnit unit(68, 230, 0.0f);
    float impulse[64] = { 1.0f }, out[64];
    unit.inputFilter(out, impulse, 64);
    const float zeros[64] = {};
    bool reachedZero = false;
    for (int call = 0; call < 2000 && !reachedZero; ++call)
    {
        unit.inputFilter(out, zeros, 64);
        // A state may be smaller than 1e-12 within a call; the rule holds at its end, where each
        // of these four must be 0 or at least 1e-12 in size. Without the flush the decay would run
        // on into denormals.
        for (float s : { unit.filterY1, unit.filterY2, unit.lowpass1Out, unit.lowpass2Out })
            ASSERT_TRUE(s == 0.0f || std::fabs(s) >= 1e-12f) << "call " << call;
        reachedZero = unit.filterY1 == 0.0f && unit.filterY2 == 0.0f && unit.lowpass1Out == 0.0f &&
                      unit.lowpass2Out == 0.0f && unit.lowpass1In == 0.0f;
    }
    EXPECT_TRUE(reachedZero);

    // The input-side states are never flushed.
    CChorusUnit fresh(68, 230, 0.0f);
    // 1e-13 lies below the flush limit, and with a call of one sample filterX1 still holds that
    // very sample.
    const float tiny[1] = { 1e-13f };
    fresh.inputFilter(out, tiny, 1);
    EXPECT_EQ(fresh.filterX1, 1e-13f);
}

TEST(ChorusUnit, SetChorusUnitSampleRateTakesTheIntegerPartForEveryUnit)
{
    ChorusUnitPair pairs[4];
    for (auto& p : pairs)
        createChorusUnitPair(p);
    setChorusUnitSampleRate(pairs, 4, 88200.9f);
    for (const auto& p : pairs)
    {
        EXPECT_EQ(p.left->lengthB, 460.0f);
        EXPECT_EQ(p.right->lengthA, 166.0f);
        EXPECT_EQ(p.left->filterB0, 0.0572f);
    }
    setChorusUnitSampleRate(pairs, 4, 22050.0f);
    EXPECT_EQ(pairs[3].right->lengthB, 123.0f);
    // Missing units are skipped; a rate no integer holds counts as none.
    ChorusUnitPair empty[1];
    setChorusUnitSampleRate(empty, 1, 44100.0f);
    setChorusUnitSampleRate(pairs, 4, std::nanf(""));
    // Converting NaN to an integer is undefined in C++, so it has to be caught before the
    // conversion. The unit then has no rate and its LFO stands still.
    EXPECT_EQ(pairs[0].left->lfoIncrement, 0u);
}

TEST(ChorusUnit, EveryRateRunsWithinItsBuffers)
{
    // Far beyond the design rates the sweep wraps around the 2,048-sample
    // ring; it must stay a wrong sound, never a wrong address.
    for (int32_t rate : { 0, 8000, 22050, 44100, 48000, 88200, 96000, 192000, 384000, 768000 })
    {
        SCOPED_TRACE(rate);
        ChorusUnitPair pair;
        createChorusUnitPair(pair);
        // At the highest rates a length outgrows the ring: 247 * 384000 / 44100 is about 2,150,
        // and at 768,000 Hz it is about 4,301, more than two turns.
        pair.left->setSampleRate(rate);
        pair.right->setSampleRate(rate);
        std::vector<float> mono = noise(5000, 11), right(5000);
        pair.right->process(right.data(), mono.data(), 5000);
        pair.left->process(mono.data(), mono.data(), 5000);
        for (int i = 0; i < 5000; ++i)
        {
            ASSERT_TRUE(std::isfinite(mono[i]));
            ASSERT_TRUE(std::isfinite(right[i]));
        }
    }
}

TEST(ChorusUnit, GoldenRenderOfAPair)
{
    struct Case
    {
        int32_t rate;
        uint64_t expected;
    };
    // The two rates fall into different filter bands, so both sets of coefficients are pinned.
    const Case cases[] = { { 44100, 0xfae4dae86b91042full }, { 88200, 0x5ac4897652073d64ull } };
    for (const auto& c : cases)
    {
        ChorusUnitPair pair;
        createChorusUnitPair(pair);
        pair.left->setSampleRate(c.rate);
        pair.right->setSampleRate(c.rate);
        GoldenInput in { 6 };
        std::vector<float> m(8192), r(8192);
        for (auto& x : m)
            x = 0.5f * in.next();
        // Calls of 500: blocks of 64 that do not line up with the calls.
        for (int o = 0; o < 8192; o += 500)
        {
            // 8,192 is 16 * 500 + 192, so the last call is shorter. A full call splits into seven
            // blocks of 64 and one of 52.
            const int n = 8192 - o < 500 ? 8192 - o : 500;
            pair.right->process(r.data() + o, m.data() + o, n);
            pair.left->process(m.data() + o, m.data() + o, n);
        }
        BitHash hash;
        for (int i = 0; i < 8192; ++i)
        {
            hash.add(m[i]);
            hash.add(r[i]);
        }
        EXPECT_EQ(hash.h, c.expected) << c.rate;
    }
}

// The pair run a sample of each unit in turn must be the two units run one
// after the other, in place for the second, through loud and quiet stretches
// where only one of the units has reached its quiet count.
TEST(ChorusUnit, PairInTurnEqualsOneUnitAfterTheOther)
{
    for (int n : { 1, 64, 100, 700 })
    {
        SCOPED_TRACE(n);
        ChorusUnitPair alone, paired;
        createChorusUnitPair(alone);
        createChorusUnitPair(paired);
        for (ChorusUnitPair* p : { &alone, &paired })
        {
            p->right->setSampleRate(88200);
            p->left->setSampleRate(88200);
            p->right->quietCount = CChorusUnit::kQuietRun - 40; // the right unit falls quiet first
        }
        std::vector<float> m1 = noise(12 * n, 11 + n), r1(m1.size()), m2, r2(m1.size());
        // In this stretch only the right unit can go dry: it lacks 40 quiet samples, the left one
        // all 3,000. With n = 1 the signal is 12 samples long and neither gets there.
        for (size_t i = 0; i < 300 && i < m1.size(); ++i)
            m1[i] = kWhisper;
        // With n = 700 this covers samples 2,800 to 6,799, enough for both units to reach 3,000.
        // The shorter signals end before that.
        for (size_t i = m1.size() / 3; i < m1.size() / 3 + 4000 && i < m1.size(); ++i)
            m1[i] = kWhisper;
        m2 = m1;
        for (int o = 0; o < 12 * n; o += n)
        {
            alone.right->process(r1.data() + o, m1.data() + o, n);
            alone.left->process(m1.data() + o, m1.data() + o, n);
            // m2 is the input and the left output at once, so each sample must be read for both
            // units before the left result replaces it.
            CChorusUnit::processPair(*paired.right, *paired.left, r2.data() + o, m2.data() + o, m2.data() + o, n);
        }
        for (size_t i = 0; i < m1.size(); ++i)
        {
            ASSERT_EQ(bitsOf(m1[i]), bitsOf(m2[i])) << i;
            ASSERT_EQ(bitsOf(r1[i]), bitsOf(r2[i])) << i;
        }
        // Equal output does not prove equal state: a count, phase or ring that differs may show
        // only in later calls.
        expectSameRun(*alone.right, *paired.right);
        expectSameRun(*alone.left, *paired.left);
    }
}
