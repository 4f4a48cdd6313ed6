/*
 * Drives the delay line, chorus, phaser and limiter directly and reads their public state as well
 * as their output. Most expectations are bit-exact, worked out from the input history or from a
 * second unit fed the same samples; tolerances appear where rounding or a noise term gets in. The
 * units carry state from call to call, so the tests warm them up, copy them at a chosen moment and
 * compare the copies later. The last test hashes whole renders, which catches changes that the
 * targeted checks let through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "patch/SharedCurves.h"
#include "engine/FxChorus.h"
#include "engine/FxLimiter.h"
#include "engine/FxPhaser.h"
#include "engine/FxVariableDelay.h"
#include "support/GoldenBits.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

std::vector<float> noise(int n, unsigned seed, float level = 1.0f) { return uniformNoise(n, seed, level); }

// Compares ring contents and write positions only. The LFO phase and quiet count are left out
// because they may rightly differ while the lines stand still, as in the chorus bypass.
bool sameRings(const CFxChorus& a, const CFxChorus& b)
{
    return std::memcmp(a.delayLeft.ring, b.delayLeft.ring, sizeof a.delayLeft.ring) == 0 &&
           std::memcmp(a.delayRight.ring, b.delayRight.ring, sizeof a.delayRight.ring) == 0 &&
           a.delayLeft.writeIndex == b.delayLeft.writeIndex && a.delayRight.writeIndex == b.delayRight.writeIndex;
}

// The level below which a sample counts as quiet. The value itself is not quiet: the
// constant-input test feeds exactly this and expects the full chorus output.
constexpr float kQuiet = 1.52587890625e-05f; // 2^-16

} // namespace

// --- CFxVariableDelay -------------------------------------------------------

TEST(FxVariableDelay, WholeDelaysReturnTheInputOfDMinusOneCallsEarlier)
{
    struct Case
    {
        float d;
        int callsBack;
    };
    // A delay of d reads d - 1 calls back, and positions repeat every 256. So d = 1 does not
    // return the current input but the oldest one, 256 calls back, the same place that d = 257
    // would name.
    const Case cases[] = { { 2.0f, 1 }, { 3.0f, 2 }, { 48.0f, 47 }, { 80.0f, 79 }, { 255.0f, 254 },
                           { 256.0f, 255 }, { 1.0f, 256 } };
    // 1200 calls go round the 256-sample ring more than four times, so wrapped reads are covered
    // for each delay.
    const std::vector<float> in = noise(1200, 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.d);
        CFxVariableDelay line;
        for (int i = 0; i < 1200; ++i)
        {
            const float out = line.process(in[i], c.d);
            const float expected = i >= c.callsBack ? in[i - c.callsBack] : 0.0f;
            ASSERT_EQ(bitsOf(out), bitsOf(expected)) << "call " << i;
        }
    }
}

TEST(FxVariableDelay, FractionalDelaysFollowTheCurveThroughNeighbours)
{
    // The four-point curve is exact on constants and on straight lines:
    // after writing 0.001 x (0..299), the call that writes 0.3 reads
    // 0.001 x (301 - d) at any distance d within the ramp.
    CFxVariableDelay flat, ramp;
    for (int i = 0; i < 300; ++i)
    {
        flat.process(0.5f, 40.0f);
        ramp.process(0.001f * i, 40.0f);
    }
    for (float d : { 16.0f, 16.25f, 30.125f, 47.5f, 79.9f, 200.75f })
    {
        SCOPED_TRACE(d);
        // A call writes as well as reads, so each distance gets fresh copies; otherwise the second
        // distance would see a ring one sample further on. For d = 16.25 the ramp should give
        // 0.001 x 284.75 = 0.28475.
        CFxVariableDelay flatProbe = flat, rampProbe = ramp;
        EXPECT_EQ(flatProbe.process(0.5f, d), 0.5f);
        EXPECT_NEAR(rampProbe.process(0.3f, d), 0.001f * (301.0f - d), 2e-6f);
    }
}

TEST(FxVariableDelay, ClearEmptiesTheRing)
{
    CFxVariableDelay line;
    // 77 is not a multiple of 256, so the write index cannot be back at 0 by wrapping; clear has
    // to reset it.
    for (int i = 0; i < 77; ++i)
        line.process(1.0f, 10.0f);
    line.clear();
    EXPECT_EQ(line.writeIndex, 0);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(line.process(0.0f, 1.0f + 0.8f * i), 0.0f);
}

// --- CFxChorus --------------------------------------------------------------

TEST(FxChorus, DisabledCopiesAndLeavesTheStateAlone)
{
    const std::vector<float> warm = noise(500, 2), in = noise(200, 3);
    // Both units get the same warm-up, so reference shows the state that unit must still have
    // after the disabled call.
    CFxChorus unit, reference;
    std::vector<float> l(500), r(500);
    unit.process(warm.data(), l.data(), r.data(), 500, 44100.0f, true);
    reference.process(warm.data(), l.data(), r.data(), 500, 44100.0f, true);

    std::vector<float> left(200), right(200);
    unit.process(in.data(), left.data(), right.data(), 200, 44100.0f, false);
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_EQ(bitsOf(left[i]), bitsOf(in[i]));
        ASSERT_EQ(bitsOf(right[i]), bitsOf(in[i]));
    }
    EXPECT_TRUE(sameRings(unit, reference));
    EXPECT_EQ(unit.lfoPhase, reference.lfoPhase);
    EXPECT_EQ(unit.quietCount, reference.quietCount);

    // Enabled again, it continues exactly where it stood.
    std::vector<float> l2(200), r2(200);
    unit.process(in.data(), left.data(), right.data(), 200, 44100.0f, true);
    reference.process(in.data(), l2.data(), r2.data(), 200, 44100.0f, true);
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_EQ(bitsOf(left[i]), bitsOf(l2[i]));
        ASSERT_EQ(bitsOf(right[i]), bitsOf(r2[i]));
    }
}

TEST(FxChorus, ConstantInputGivesOnePointThirtyTwoTimesIt)
{
    for (float c : { 0.5f, -0.25f, kQuiet, 0.3f, -0.9f })
    {
        SCOPED_TRACE(c);
        CFxChorus unit;
        std::vector<float> in(2000, c), left(2000), right(2000);
        unit.process(in.data(), left.data(), right.data(), 2000, 44100.0f, true);
        // After 256 samples every ring slot holds c, so from 300 on the delayed signal equals c
        // wherever the LFO puts the read position.
        for (int i = 300; i < 2000; ++i)
        {
            // The sum is formed before the scaling, as the bits require; 1.32f * c may round
            // differently, hence the tolerance in the final check. A bypassed unit would give only
            // c * 0.66f.
            ASSERT_EQ(bitsOf(left[i]), bitsOf((c + c) * 0.66f)) << i;
            ASSERT_EQ(bitsOf(right[i]), bitsOf((c + c) * 0.66f)) << i;
        }
        EXPECT_NEAR(left[1999], 1.32f * c, 1e-6f);
    }
}

TEST(FxChorus, SilenceBypassesFromTheThreeHundredthQuietSample)
{
    const float rate = 44100.0f;
    const uint32_t increment = 97391; // 2^32 / 44,100, rounded down
    CFxChorus unit;
    std::vector<float> loud = noise(400, 4), l(400), r(400);
    unit.process(loud.data(), l.data(), r.data(), 400, rate, true);
    EXPECT_EQ(unit.lfoPhase, 400u * increment);

    // Below 2^-16 counts as quiet, but is not zero, so the dry path shows.
    const float whisper = 1e-5f;
    std::vector<float> quiet(700, whisper), ql(700), qr(700);
    CFxChorus atBypass;
    for (int i = 0; i < 700; ++i)
    {
        // One sample per call lets the state be copied at an exact sample, and shows that the
        // quiet count carries over between calls.
        unit.process(&quiet[i], &ql[i], &qr[i], 1, rate, true);
        if (i == 299)
            atBypass = unit;
    }
    for (int i = 0; i < 299; ++i)
        ASSERT_NE(bitsOf(ql[i]), bitsOf(whisper * 0.66f)) << "still chorused at " << i;
    // Index 299 is the 300th quiet sample and is already dry: the count is applied to the sample
    // that completes it.
    for (int i = 299; i < 700; ++i)
    {
        ASSERT_EQ(bitsOf(ql[i]), bitsOf(whisper * 0.66f)) << i;
        ASSERT_EQ(bitsOf(qr[i]), bitsOf(whisper * 0.66f)) << i;
    }
    // While bypassed the lines stood still and the LFO ran on.
    EXPECT_TRUE(sameRings(unit, atBypass));
    // The copy was taken after index 299, so 400 samples (300 to 699) have moved the LFO since.
    EXPECT_EQ(unit.lfoPhase, atBypass.lfoPhase + 400u * increment);

    // The first louder sample goes through the lines as they were.
    CFxChorus expected = atBypass;
    // The copy gets the later LFO phase and a zero count, which makes it an ordinary running unit
    // with the old lines. Equal output then shows that waking up neither clears the lines nor
    // restarts the LFO.
    expected.lfoPhase = unit.lfoPhase;
    expected.quietCount = 0;
    float x = 0.4f, outL, outR, expL, expR;
    unit.process(&x, &outL, &outR, 1, rate, true);
    expected.process(&x, &expL, &expR, 1, rate, true);
    EXPECT_EQ(bitsOf(outL), bitsOf(expL));
    EXPECT_EQ(bitsOf(outR), bitsOf(expR));
    EXPECT_NE(bitsOf(outL), bitsOf(x * 0.66f));
}

TEST(FxChorus, InPlaceEqualsSeparateArraysAndZeroLengthDoesNothing)
{
    const std::vector<float> in = noise(1000, 5);
    CFxChorus a, b;
    std::vector<float> left(1000), right(1000), inPlace = in, rightB(1000);
    a.process(in.data(), left.data(), right.data(), 1000, 48000.0f, true);
    // The left output overwrites the input here, so each input sample must be read before its left
    // output is stored, and the right output must not reread it.
    b.process(inPlace.data(), inPlace.data(), rightB.data(), 1000, 48000.0f, true);
    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_EQ(bitsOf(left[i]), bitsOf(inPlace[i]));
        ASSERT_EQ(bitsOf(right[i]), bitsOf(rightB[i]));
    }
    const CFxChorus before = a;
    // With a length of 0 the null pointers must not be touched.
    a.process(nullptr, nullptr, nullptr, 0, 48000.0f, true);
    EXPECT_TRUE(sameRings(a, before));
    EXPECT_EQ(a.lfoPhase, before.lfoPhase);
}

TEST(FxChorus, LfoStepIsOneHertz)
{
    struct Case
    {
        float rate;
        uint32_t increment;
    };
    // The single-precision division makes these differ from 2^32 / rate by
    // at most one.
    const Case cases[] = { { 44100.0f, 97391u }, { 48000.0f, 89478u }, { 88200.0f, 48695u }, { 22050.0f, 194783u } };
    for (const auto& c : cases)
    {
        CFxChorus unit;
        float x = 0.1f, l, r;
        // The phase starts at 0, so after one sample it equals the increment. At 44,100 Hz, 2^32 /
        // 44,100 is 97391.5, stored as 97391.
        unit.process(&x, &l, &r, 1, c.rate, true);
        EXPECT_NEAR(double(unit.lfoPhase), 4294967296.0 / c.rate, 1.0) << c.rate;
        EXPECT_EQ(unit.lfoPhase, c.increment) << c.rate;
    }
}

TEST(FxChorus, ClearDelayLinesKeepsLfoAndCount)
{
    CFxChorus unit;
    std::vector<float> in = noise(300, 6), l(300), r(300);
    unit.process(in.data(), l.data(), r.data(), 300, 44100.0f, true);
    const uint32_t phase = unit.lfoPhase;
    unit.clearDelayLines();
    const CFxChorus fresh;
    // The write positions are compared too, and 300 samples do not end on a whole turn of the
    // ring, so clearing must reset them as well as the samples.
    EXPECT_TRUE(sameRings(unit, fresh));
    EXPECT_EQ(unit.lfoPhase, phase);
}

// --- CFxPhaser --------------------------------------------------------------

TEST(FxPhaser, TickWithUnitCoefficientIsAnEightSampleDelay)
{
    CFxPhaser p;
    const std::vector<float> in = noise(100, 7);
    for (int i = 0; i < 100; ++i)
    {
        // With these arguments each of the eight stages is a plain one-sample delay and nothing is
        // fed back. The result is the chain output plus the input: call 8 returns in[0] + in[8].
        const float out = p.tick(in[i], 1.0f, 0.0f);
        const float delayed = i >= 8 ? in[i - 8] : 0.0f;
        ASSERT_EQ(bitsOf(out), bitsOf(delayed + in[i])) << i;
    }
}

TEST(FxPhaser, TickFeedsBackTheChainOutput)
{
    // a = 0 again, now with feedback: u = fb x (output 8 calls back) + x.
    CFxPhaser p;
    std::vector<float> chain; // stage-7 outputs
    const std::vector<float> in = noise(64, 8);
    std::vector<float> u;
    for (int i = 0; i < 64; ++i)
    {
        const float y7 = i >= 8 ? u[i - 8] : 0.0f;
        // chain.back() is the chain output of the previous call, so feedback arrives one call
        // after it leaves the chain. For example, u[9] = 0.5 x u[0] + in[9].
        const float ui = 0.5f * (chain.empty() ? 0.0f : chain.back()) + in[i];
        u.push_back(ui);
        const float out = p.tick(in[i], 1.0f, 0.5f);
        ASSERT_EQ(bitsOf(out), bitsOf(y7 + in[i])) << i;
        chain.push_back(y7);
        // The memory holds the bare chain output, before the input is added and without the
        // feedback factor.
        ASSERT_EQ(bitsOf(p.feedbackMemory), bitsOf(y7));
    }
}

TEST(FxPhaser, SilenceIsExactlyZeroFromTheFiveThousandthSample)
{
    CFxPhaser p;
    std::vector<float> buffer(6000, 0.0f);
    p.process(buffer.data(), 6000, 44100.0f);
    int nonZero = 0;
    for (int i = 0; i < 4999; ++i)
    {
        ASSERT_LT(std::fabs(buffer[i]), 1e-9f) << i;
        nonZero += buffer[i] != 0.0f;
    }
    // Proves that the zeros below come from the bypass: silence alone still gives tiny non-zero
    // output.
    EXPECT_GT(nonZero, 4000) << "the noise term should show before the bypass";
    for (int i = 4999; i < 6000; ++i)
        ASSERT_EQ(bitsOf(buffer[i]), 0u) << i;
    // The LFO moves 31000 per sample at this rate, through the bypass as well.
    EXPECT_EQ(p.lfoPhase, 6000u * 31000u);
}

TEST(FxPhaser, BypassDrawsNoRandomNumbersAndKeepsTheStages)
{
    CFxPhaser p;
    std::vector<float> silence(5000, 0.0f);
    p.process(silence.data(), 5000, 44100.0f); // now bypassed
    const CFxPhaser bypassed = p;

    // The generator is shared, so a draw is detected by its position: after 300 bypassed samples
    // the next number must still be the first one that seed 1234 gives.
    seedRandom(1234);
    std::vector<float> more(300, 1e-6f);
    p.process(more.data(), 300, 44100.0f);
    const int32_t next = random15();
    seedRandom(1234);
    EXPECT_EQ(next, random15());
    // The bypassed output is half the input, not the input itself.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(bitsOf(more[i]), bitsOf(1e-6f * 0.5f));
    EXPECT_EQ(std::memcmp(p.stages, bypassed.stages, sizeof p.stages), 0);
    EXPECT_EQ(p.lfoPhase, bypassed.lfoPhase + 300u * 31000u);

    // A louder sample leaves the bypass and is processed (one draw).
    float x = 0.2f;
    seedRandom(99);
    p.process(&x, 1, 44100.0f);
    // 0.1f is exactly half of 0.2f, the value the bypass would have left.
    EXPECT_NE(bitsOf(x), bitsOf(0.1f));
    EXPECT_EQ(p.quietCount, 0);
}

TEST(FxPhaser, OutputIsInputPlusHalfTheChain)
{
    // With the noise term negligible, process = x + 0.5 x chain: compare
    // with tick driven by the same LFO values.
    CFxPhaser p, ref;
    const std::vector<float> in = noise(2000, 9, 0.5f);
    std::vector<float> buffer = in;
    p.process(buffer.data(), 2000, 44100.0f);
    for (int i = 0; i < 2000; ++i)
    {
        // The phase is the one before the sample's own step, so sample 0 uses a sine of 0 and a
        // coefficient of 0.125.
        const float s = std::sin(6.2831853 * (double(uint32_t(i * 31000u)) / 4294967296.0));
        const float y = ref.tick(in[i], 0.125f + 0.063281245f * s, 0.05625f);
        // tick returns the chain plus the input, so half of it plus half the input gives x + 0.5 x
        // chain.
        ASSERT_NEAR(buffer[i], y * 0.5f + in[i] * 0.5f, 1e-5f) << i;
    }
}

// --- CFxLimiter -------------------------------------------------------------

TEST(FxLimiter, ConstantInputsFromConstruction)
{
    struct Case
    {
        float in, rate, settledGain, settledOut;
    };
    // The target gain is 0.75 / |in|, capped at 1: 1.5 settles at a gain of 0.5 and 3.0 at 0.25,
    // both giving 0.75 out, while 0.5 passes unchanged.
    const Case cases[] = {
        { 0.5f, 44100.0f, 1.0f, 0.5f },
        { 1.5f, 44100.0f, 0.5f, 0.75f },
        { -1.5f, 44100.0f, 0.5f, -0.75f },
        { 0.5f, 88200.0f, 1.0f, 0.5f },
        { 3.0f, 48000.0f, 0.25f, 0.75f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "in " << c.in << " rate " << c.rate);
        CFxLimiter lim;
        EXPECT_EQ(lim.gain, 0.0f);
        // 150 ms later the gain has come 63 % of the way up from 0.
        const int samples150 = static_cast<int>(c.rate * 0.15f);
        std::vector<float> buffer(samples150, c.in);
        lim.process(buffer.data(), samples150, c.rate);
        // Even the loud inputs approach their target from below, since the gain starts at 0, so
        // the slow release constant applies. For 1.5 this expects 0.632 x 0.5 = 0.316.
        EXPECT_NEAR(lim.gain, (1.0f - std::exp(-1.0f)) * std::min(1.0f, c.settledGain), 0.01f);
        std::vector<float> more(static_cast<int>(c.rate * 3.0f), c.in);
        lim.process(more.data(), static_cast<int>(more.size()), c.rate);
        // In single precision the step (1 - release) x (target - gain) drops
        // below half a unit in the last place a little short of the target,
        // so the gain stalls short of it: about 2e-4 at 44.1 kHz, 4e-4 at 88.2 kHz.
        EXPECT_NEAR(lim.gain, c.settledGain, 5e-4f * c.settledGain);
        // The gain must come up to the target without overshooting it.
        EXPECT_LE(lim.gain, c.settledGain);
        EXPECT_NEAR(more.back(), c.settledOut, 5e-4f * std::fabs(c.settledOut));
    }
}

TEST(FxLimiter, TimeConstantsAreThreeAndOneHundredFiftyMilliseconds)
{
    struct Case
    {
        float rate, attack, release;
    };
    // These are exp(-1 / (rate x time)): at 44,100 Hz, 3 ms is 132.3 samples and gives 0.99247,
    // and 150 ms is 6615 samples and gives 0.999849.
    const Case cases[] = { { 44100.0f, 0.99247f, 0.999849f }, { 88200.0f, 0.99623f, 0.999924f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        // Rising from 0 towards 1: g = 1 - release after one sample.
        CFxLimiter up;
        float x = 0.1f;
        up.process(&x, 1, c.rate);
        EXPECT_NEAR(1.0f - up.gain, c.release, 2e-6f);
        // Falling from 1 towards 0.5: g = 0.5 (1 - attack) + attack.
        CFxLimiter down;
        down.gain = 1.0f;
        x = 1.5f;
        down.process(&x, 1, c.rate);
        EXPECT_NEAR((down.gain - 0.5f) / 0.5f, c.attack, 1e-5f);
        // The gain is updated first and then applied to the same sample, so 1.5 leaves as about
        // 1.494, not 1.5.
        EXPECT_EQ(bitsOf(x), bitsOf(1.5f * down.gain));
    }
}

TEST(FxLimiter, FollowsSingleSamplesAndNoLengthDoesNothing)
{
    CFxLimiter lim;
    lim.gain = 1.0f;
    float spike[3] = { 2.0f, 0.1f, 0.1f };
    lim.process(spike, 3, 44100.0f);
    // The target for 2.0 is 0.375, but one attack step only brings the gain to about 0.995, so
    // about 1.99 comes out. Two quiet samples of slow release then leave the gain below 1.
    EXPECT_GT(spike[0], 0.75f); // one sample of attack cannot catch it
    EXPECT_LT(lim.gain, 1.0f);
    const float g = lim.gain;
    lim.process(nullptr, 0, 44100.0f);
    EXPECT_EQ(lim.gain, g);
}

// --- Golden renders -----------------------------------------------------------

TEST(FxUnits, GoldenRenders)
{
    {
        CFxChorus chorus;
        GoldenInput in { 4 };
        std::vector<float> m(4096), r(4096);
        for (auto& x : m)
            x = 0.5f * in.next();
        // The left output replaces the input, and the unit's state runs on across the eight blocks
        // of 512.
        for (int o = 0; o < 4096; o += 512)
            chorus.process(m.data() + o, m.data() + o, r.data() + o, 512, 44100.0f, true);
        BitHash hash;
        for (int i = 0; i < 4096; ++i)
        {
            // Left and right enter the hash alternately; another order would give another value
            // for the same sound.
            hash.add(m[i]);
            hash.add(r[i]);
        }
        EXPECT_EQ(hash.h, 0x95e180c62bdc2801ull) << "classic chorus";
    }
    {
        CFxLimiter limiter;
        GoldenInput in { 5 };
        std::vector<float> m(8192);
        for (auto& x : m)
            x = 2.0f * in.next();
        // The same limiter takes all sixteen blocks, so the gain must continue across their
        // borders for the hash to match.
        for (int o = 0; o < 8192; o += 512)
            limiter.process(m.data() + o, 512, 44100.0f);
        BitHash hash;
        for (float x : m)
            hash.add(x);
        EXPECT_EQ(hash.h, 0x995e472b98a3df58ull) << "limiter";
    }
}
