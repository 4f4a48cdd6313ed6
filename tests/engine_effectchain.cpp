// The layer effect chain: which stage runs under which bits, the auto-pan
// gains and the stereo delay's echoes, fed with impulses straight into the
// chain (no voices needed).

#include <climits>
#include <cmath>
#include <vector>

#include "patch/SharedCurves.h"
#include "support/EngineTestSupport.h"

namespace halvorine::test {
namespace {

class EffectChain : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        CLayer& L = layer();
        // A plain chain: no limiter, phaser or chorus, centred pan, no delay.
        L.layerFx = 0;
        L.limiterOn = 0;
        L.dlyLevel = { 0.0f, 0.0f };
        L.delaySync = 0;
        L.panSync = 0;
        bank->globals.fxBypass = 0;
    }

    // Runs the chain over mono (the right channel starts as garbage, which the
    // chorus stage or its bypass must overwrite).
    void run(std::vector<float>& mono, std::vector<float>& right, int layerIndex = 0)
    {
        right.assign(mono.size(), 12345.0f);
        engine->runEffectChain(mono.data(), right.data(), (int) mono.size(), layerIndex);
    }

    static std::vector<float> impulse(int n, int at = 0, float height = 1.0f)
    {
        std::vector<float> v((size_t) n, 0.0f);
        v[(size_t) at] = height;
        return v;
    }
};

TEST_F(EffectChain, ChorusBypassCopiesMonoAndLeavesTheUnitsAlone)
{
    CLayer& L = layer();
    L.layerFx = kLayerFxChorus;
    // Equal delay settings on both sides, so any left/right difference would
    // come from the chorus stage.
    L.rDlyTime = L.lDlyTime;
    L.rDlyFdbck = L.lDlyFdbck;
    L.delayTopology = kDelayIndependent;

    struct Row
    {
        uint8_t bypass;
        uint8_t chorusType;
        bool pairMoves;
        bool classicMoves;
    };
    const Row rows[] = {
        { kBypassChorus, 0, false, false },
        { 0xFF, 3, false, false },
        { 0, 0, true, false },
        { 0, 3, false, true }, // any nonzero type is the classic chorus
    };
    for (const Row& row : rows)
    {
        bank->globals.fxBypass = row.bypass;
        bank->globals.chorusType = row.chorusType;
        const uint32_t pairPhase = engine->chorusUnits[0].left->lfoPhase;
        const uint32_t classicPhase = engine->fxChorus[0].lfoPhase;

        std::vector<float> mono(300), right;
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = std::sin(0.05f * (float) i) * 0.5f;
        run(mono, right);

        EXPECT_EQ(engine->chorusUnits[0].left->lfoPhase != pairPhase, row.pairMoves) << int(row.bypass);
        EXPECT_EQ(engine->fxChorus[0].lfoPhase != classicPhase, row.classicMoves) << int(row.bypass);
        if (! row.pairMoves && ! row.classicMoves)
        {
            for (size_t i = 0; i < mono.size(); ++i)
                ASSERT_EQ(bitsOf(mono[i]), bitsOf(right[i])) << i;
        }
    }
}

TEST_F(EffectChain, LimiterAndPhaserRunOnlyWhenSwitchedOnAndNotBypassed)
{
    CLayer& L = layer();
    struct Row
    {
        uint8_t limiterOn, layerFx, bypass;
        bool limiterRuns, phaserRuns;
    };
    const Row rows[] = {
        { 0, 0, 0, false, false },
        { 1, 0, 0xFF, true, false }, // the limiter has no bypass bit
        { 0, kLayerFxPhaser, 0, false, true },
        { 0, kLayerFxPhaser, kBypassPhaser, false, false },
        { 0, kLayerFxPhaser | kLayerFxChorus, kBypassChorus, false, true },
    };
    for (const Row& row : rows)
    {
        makeEngine();
        L.limiterOn = row.limiterOn;
        L.layerFx = row.layerFx;
        bank->globals.fxBypass = row.bypass;
        std::vector<float> mono(64, 0.5f), right;
        run(mono, right);
        EXPECT_EQ(engine->fxLimiter[0].gain != 0.0f, row.limiterRuns) << int(row.layerFx) << " " << int(row.bypass);
        EXPECT_EQ(engine->fxPhaser[0].lfoPhase != 0u, row.phaserRuns) << int(row.layerFx) << " " << int(row.bypass);
    }
}

TEST_F(EffectChain, PanGainsFollowTheSmoothedPosition)
{
    CLayer& L = layer();
    struct Row
    {
        float position;
        float leftGain, rightGain;
    };
    const Row rows[] = { { 0.5f, 1.0f, 1.0f }, { 0.0f, 1.0f, 0.0f }, { 1.0f, 0.0f, 1.0f }, { 0.25f, 1.0f, 0.5f } };
    for (const Row& row : rows)
    {
        makeEngine();
        L.panSmoothed = 1.0f;
        L.panPosition = { row.position, 0.0f };
        L.panLfoAmt = { 0.0f, 0.0f };
        // Long enough for the 1/256 s smoothing to settle.
        std::vector<float> mono(44100, 1.0f), right;
        run(mono, right);
        // Single-precision smoothing stalls a few units of 1e-5 short of
        // its target, where a step no longer changes the state.
        EXPECT_NEAR(L.panSmoothed, 2.0f * row.position, 1e-4f);
        EXPECT_NEAR(mono.back(), row.leftGain, 1e-4f) << row.position;
        EXPECT_NEAR(right.back(), row.rightGain, 1e-4f) << row.position;
    }
    // Centred and settled: both gains exactly 1.
    makeEngine();
    L.panSmoothed = 1.0f;
    L.panPosition = { 0.5f, 0.0f };
    std::vector<float> mono(100, 0.25f), right;
    run(mono, right);
    EXPECT_EQ(L.panSmoothed, 1.0f);
    EXPECT_EQ(mono[99], 0.25f);
    EXPECT_EQ(right[99], 0.25f);
}

TEST_F(EffectChain, PanBypassKeepsFullLevelWhileThePositionMoves)
{
    CLayer& L = layer();
    L.panSmoothed = 1.0f;
    L.panPosition = { 0.0f, 0.0f };
    bank->globals.fxBypass = kBypassAutoPan;
    std::vector<float> mono(4410, 0.5f), right;
    run(mono, right);
    for (size_t i = 0; i < mono.size(); ++i)
    {
        ASSERT_EQ(mono[i], 0.5f);
        ASSERT_EQ(right[i], 0.5f);
    }
    const float moved = L.panSmoothed;
    EXPECT_LT(moved, 0.01f);

    // Clearing the bit applies the smoothed position from the first sample.
    bank->globals.fxBypass = 0;
    std::vector<float> mono2(1, 0.5f), right2;
    run(mono2, right2);
    EXPECT_EQ(mono2[0], 0.5f);
    EXPECT_NEAR(right2[0], 0.5f * L.panSmoothed, 1e-7f);
}

TEST_F(EffectChain, PanLfoPhaseAdvancesAsAFixedPointCycle)
{
    CLayer& L = layer();
    L.panLfoAmt = { 1.0f, 0.0f };
    L.panLfoRate = { 0.7f, 0.0f };
    L.panLfoPhase = 1.0f;
    const float period = engine->timeBase.lfoPeriodSamples(0.7f, 0);
    const uint32_t increment = (uint32_t) (uint64_t) ((double) (6.2831855f / period) / (double) 6.283185f * 65536.0 * 65536.0);
    uint32_t phase = (uint32_t) (uint64_t) ((double) 1.0f / (double) 6.283185f * 65536.0 * 65536.0);
    std::vector<float> mono(1000, 0.0f), right;
    run(mono, right);
    phase += increment * 1000u;
    EXPECT_EQ(L.panLfoPhase, (float) ((double) phase * (1.0 / 4294967296.0) * (double) 6.283185f));
}

TEST_F(EffectChain, IndependentLinesEchoEachSide)
{
    CLayer& L = layer();
    L.delayTopology = kDelayIndependent;
    L.dlyLevel = { 1.0f, 0.0f };
    L.lDlyFdbck = { 0.0f, 0.0f };
    L.rDlyFdbck = { 0.0f, 0.0f };
    L.lDlyTime = { 0.0f, 0.0f }; // free time 0: raised to the 16-sample minimum
    L.rDlyTime = { 0.05f, 0.0f };
    const int tR = engine->timeBase.delayTimeSamples(0.05f, L);
    ASSERT_GT(tR, 16);
    std::vector<float> mono = impulse(200), right;
    run(mono, right);
    EXPECT_EQ(mono[0], 1.0f);
    EXPECT_EQ(mono[16], 1.0f);
    EXPECT_EQ(right[(size_t) tR], 1.0f);
    for (int i = 1; i < 200; ++i)
    {
        if (i != 16)
        {
            EXPECT_LT(std::fabs(mono[(size_t) i]), 1e-12f) << i;
        }
        if (i != tR)
        {
            EXPECT_LT(std::fabs(right[(size_t) i]), 1e-12f) << i;
        }
    }
}

TEST_F(EffectChain, CrossFedEchoesAlternateSides)
{
    CLayer& L = layer();
    L.delayTopology = 7; // any nonzero value is cross-fed
    L.dlyLevel = { 1.0f, 0.0f };
    L.lDlyTime = { 0.03f, 0.0f };
    L.rDlyTime = { 0.05f, 0.0f };
    const int tL = engine->timeBase.delayTimeSamples(0.03f, L);
    const int tR = engine->timeBase.delayTimeSamples(0.05f, L);

    struct Row
    {
        float leftFeedback, rightFeedback;
        float secondEcho; // on the right, tL + tR after the impulse
    };
    const Row rows[] = { { 0.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.99f } };
    for (const Row& row : rows)
    {
        makeEngine();
        L.lDlyFdbck = { row.leftFeedback, 0.0f };
        L.rDlyFdbck = { row.rightFeedback, 0.0f };
        const int n = tL + tR + 50;
        std::vector<float> mono = impulse(n), right;
        run(mono, right);
        // The dry impulse on both sides (chorus off copies it), the first
        // echo on the left only.
        EXPECT_EQ(mono[0], 1.0f);
        EXPECT_EQ(right[0], 1.0f);
        EXPECT_EQ(mono[(size_t) tL], 1.0f);
        EXPECT_NEAR(right[(size_t) (tL + tR)], row.secondEcho, 1e-7f);
        for (int i = 1; i < n; ++i)
        {
            if (i != tL)
            {
                EXPECT_LT(std::fabs(mono[(size_t) i]), 1e-12f) << i;
            }
            // The right line's only input is the left line's output times
            // fR: nothing at all without feedback, else only the dither.
            if (i != tL + tR)
            {
                if (row.rightFeedback == 0.0f)
                {
                    EXPECT_EQ(right[(size_t) i], 0.0f) << i;
                }
                else
                {
                    EXPECT_LT(std::fabs(right[(size_t) i]), 1e-12f) << i;
                }
            }
        }
    }
}

TEST_F(EffectChain, DelayBypassHidesATailThatKeepsCirculating)
{
    CLayer& L = layer();
    L.delayTopology = kDelayIndependent;
    L.dlyLevel = { 1.0f, 0.0f };
    L.lDlyTime = { 0.02f, 0.0f };
    L.rDlyTime = { 0.02f, 0.0f };
    L.lDlyFdbck = { 1.0f, 0.0f };
    L.rDlyFdbck = { 1.0f, 0.0f };
    const int t = engine->timeBase.delayTimeSamples(0.02f, L);

    bank->globals.fxBypass = kBypassDelay;
    std::vector<float> mono = impulse(5 * t + 3), right;
    run(mono, right);
    for (size_t i = 1; i < mono.size(); ++i)
        ASSERT_EQ(mono[i], 0.0f) << i;

    // The line went on running: the sixth echo (0.99^5) is heard once the bit clears.
    bank->globals.fxBypass = 0;
    std::vector<float> quiet((size_t) t, 0.0f), quietRight;
    run(quiet, quietRight);
    float peak = 0.0f;
    for (float v : quiet)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, std::pow(0.99f, 5.0f), 1e-5f);
}

TEST_F(EffectChain, DelayLevelZeroAddsOnlyTheDither)
{
    CLayer& L = layer();
    L.dlyLevel = { 0.0f, 0.0f };
    std::vector<float> mono = impulse(20000), right;
    run(mono, right);
    for (size_t i = 1; i < mono.size(); ++i)
    {
        ASSERT_LT(std::fabs(mono[i]), 1e-12f) << i;
        ASSERT_LT(std::fabs(right[i]), 1e-12f) << i;
    }
}

TEST_F(EffectChain, WriteIndexPastTheSignedRangeKeepsAddressing)
{
    CLayer& L = layer();
    L.delayTopology = kDelayIndependent;
    L.dlyLevel = { 1.0f, 0.0f };
    L.lDlyTime = { 0.0f, 0.0f };
    L.rDlyTime = { 0.0f, 0.0f };
    L.lDlyFdbck = { 0.0f, 0.0f };
    L.rDlyFdbck = { 0.0f, 0.0f };
    engine->stereoDelay[0].writeIndex = INT_MAX - 4;
    std::vector<float> mono = impulse(40, 2), right;
    run(mono, right);
    EXPECT_EQ(mono[18], 1.0f); // 16 samples later, across the sign change
    EXPECT_EQ(right[18], 1.0f);
    EXPECT_EQ(engine->stereoDelay[0].writeIndex, INT_MIN + 35);
}

TEST_F(EffectChain, AllSoundOffEmptiesTheDelayLines)
{
    CLayer& L = layer();
    L.dlyLevel = { 1.0f, 0.0f };
    L.lDlyFdbck = { 1.0f, 0.0f };
    std::vector<float> mono = impulse(100), right;
    run(mono, right);
    engine->allSoundOff();
    const CStereoDelay& d = engine->stereoDelay[0];
    EXPECT_EQ(d.writeIndex, 0);
    EXPECT_EQ(d.dither, 1e-14f);
    for (int i = 0; i < CStereoDelay::kLength; ++i)
        ASSERT_EQ(d.left[i], 0.0f);
}

TEST_F(EffectChain, StagesRunInOrderOnTheLayersOwnUnits)
{
    // With the delay's output bypassed and the pan centred, the chain is
    // exactly limiter, phaser and chorus; the same units built apart and run
    // in that order must give the same bits.
    for (uint8_t chorusType : { (uint8_t) 0, (uint8_t) 1 })
    {
        const int layerIndex = 2;
        makeEngine();
        CLayer& L = layer(layerIndex);
        L.layerEnabled = 1;
        L.limiterOn = 1;
        L.layerFx = kLayerFxChorus | kLayerFxPhaser;
        L.dlyLevel = { 1.0f, 0.0f };
        bank->globals.fxBypass = kBypassDelay;
        bank->globals.chorusType = chorusType;

        CFxLimiter limiter;
        CFxPhaser phaser;
        CFxChorus classic;
        ChorusUnitPair pair[1];
        createChorusUnitPair(pair[0]);
        setChorusUnitSampleRate(pair, 1, 44100.0f);

        std::vector<float> x(700);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.9f * std::sin(0.031f * (float) i) + 0.4f * std::sin(0.27f * (float) i);
        std::vector<float> mono = x, right;
        right.assign(x.size(), 0.0f);
        seedRandom(77); // the phaser draws its input noise
        engine->runEffectChain(mono.data(), right.data(), (int) x.size(), layerIndex);

        std::vector<float> refLeft = x, refRight(x.size());
        const int n = (int) x.size();
        seedRandom(77);
        limiter.process(refLeft.data(), n, 44100.0f);
        phaser.process(refLeft.data(), n, 44100.0f);
        if (chorusType == 0)
        {
            pair[0].right->process(refRight.data(), refLeft.data(), n);
            pair[0].left->process(refLeft.data(), refLeft.data(), n);
        }
        else
        {
            classic.process(refLeft.data(), refLeft.data(), refRight.data(), n, 44100.0f, true);
        }
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ(bitsOf(mono[(size_t) i]), bitsOf(refLeft[(size_t) i])) << int(chorusType) << " " << i;
            ASSERT_EQ(bitsOf(right[(size_t) i]), bitsOf(refRight[(size_t) i])) << int(chorusType) << " " << i;
        }
    }
}

} // namespace
} // namespace halvorine::test
