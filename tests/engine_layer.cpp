// The layer renderer's modulation sources: the arpeggiator's sequences, the
// 32-step gate, LFO 1's waves and key sync, LFO 2, and a disabled layer.

#include <cmath>
#include <vector>

#include "patch/SharedCurves.h"
#include "support/EngineTestSupport.h"

namespace halvorine::test {
namespace {

class LayerRender : public EngineFixture
{
protected:
    // The note of the lowest busy voice of a layer, or -1.
    int soundingNote(int layerIndex = 0) const
    {
        for (const CVoice& v : engine->voices)
            if (v.ampEnv.state != kEnvIdle && v.layerIndex == layerIndex && v.ampEnv.state != kEnvRelease)
                return v.note;
        return -1;
    }

    int busyVoices() const
    {
        int n = 0;
        for (const CVoice& v : engine->voices)
            if (v.ampEnv.state != kEnvIdle)
                ++n;
        return n;
    }
};

// --- arpeggiator -------------------------------------------------------------------

TEST_F(LayerRender, ArpeggiatorSequencesOverTwoOctaves)
{
    struct Row
    {
        uint8_t mode;
        std::vector<int> notes;
    };
    const Row rows[] = {
        { kArpUp, { 60, 64, 72, 76, 60, 64, 72, 76, 60 } },
        { kArpDown, { 60, 76, 72, 64, 60, 76, 72, 64, 60 } },
        { kArpUpDown, { 60, 64, 72, 76, 72, 64, 60, 64, 72, 76, 72 } },
    };
    for (const Row& row : rows)
    {
        makeEngine();
        CLayer& L = layer();
        L.arpOn = 1;
        L.arpMode = row.mode;
        L.lfo2Sync = 0;
        L.lfo2Rate = { 1.0f, 0.0f };  // the shortest free step
        L.lfo2Amt = { 0.3f, 0.0f };   // 1 + int(1.2): two octaves
        L.voiceMode = kVoiceMono;     // one voice that each step restarts
        const int step = (int) engine->timeBase.lfoPeriodSamples(1.0f, 0);
        ASSERT_EQ(step, 275);

        engine->noteOn(60, 100);
        engine->noteOn(64, 100);
        EXPECT_EQ(busyVoices(), 0) << "an arpeggiated layer gets no voice from noteOn";

        std::vector<int> heard;
        for (size_t k = 0; k < row.notes.size(); ++k)
        {
            // Each slice of one step length holds exactly one step start.
            render(step);
            heard.push_back(soundingNote());
        }
        EXPECT_EQ(heard, row.notes) << "mode " << int(row.mode);
    }
}

TEST_F(LayerRender, ArpeggiatorRangeAndSlicing)
{
    CLayer& L = layer();
    L.arpOn = 1;
    L.arpMode = kArpUp;
    L.lfo2Rate = { 1.0f, 0.0f };
    L.lfo2Sync = 0;
    L.lfo2Amt = { 1.0f, 0.0f }; // exactly 1: five octaves
    L.voiceMode = kVoiceMono;
    engine->noteOn(127, 90);

    // Steps that begin in the middle of a slice all happen before the voices
    // render; the position tells how many began.
    std::vector<int> heard;
    for (int k = 0; k < 5; ++k)
    {
        render(275);
        heard.push_back(soundingNote());
    }
    EXPECT_EQ(heard, (std::vector<int> { 127, 139, 151, 163, 175 }));
    render(275);
    EXPECT_EQ(soundingNote(), 127);

    // Three steps inside one slice: only the last one's note is fresh.
    render(3 * 275);
    EXPECT_EQ(soundingNote(), 163);
    EXPECT_EQ(L.arpPosition, 4);
}

TEST_F(LayerRender, ArpeggiatorWaitsWithoutKeys)
{
    CLayer& L = layer();
    L.arpOn = 1;
    L.arpMode = kArpUp;
    L.lfo2Rate = { 1.0f, 0.0f };
    L.arpCounter = 17;
    L.arpPosition = 3;
    render(2000);
    EXPECT_EQ(L.arpCounter, 17);
    EXPECT_EQ(L.arpPosition, 3);
    EXPECT_EQ(busyVoices(), 0);

    // Releasing the last key releases the arpeggiated voices.
    engine->noteOn(60, 100);
    render(10);
    ASSERT_EQ(busyVoices(), 1);
    engine->noteOff(60);
    for (const CVoice& v : engine->voices)
        if (v.ampEnv.state != kEnvIdle)
        {
            EXPECT_EQ(v.ampEnv.state, kEnvRelease);
        }
}

// --- gate ----------------------------------------------------------------------------

TEST_F(LayerRender, GateFallsToItsFloorDuringAClosedStep)
{
    CLayer& L = layer();
    L.gatePattern[0] = 1;
    L.gatLevel = { 0.5f, 0.0f }; // floor 0.25

    // 120 BPM at 44.1 kHz: a step is 2756.25 samples; the gain falls by
    // 1/512 and rises by 1/64 per sample, both exact in binary.
    render(100);
    EXPECT_EQ(engine->gateLevel[0], 1.0f - 100.0f / 512.0f);
    render(2657); // samples 0..2756 are step 0
    EXPECT_EQ(engine->gateLevel[0], 0.25f);
    render(24);
    EXPECT_EQ(engine->gateLevel[0], 0.25f + 24.0f / 64.0f);
    render(100);
    EXPECT_EQ(engine->gateLevel[0], 1.0f);

    // Step 0 comes round again after 32 steps, 88,200 samples.
    render(88200 - 2881);
    EXPECT_EQ(engine->gateLevel[0], 1.0f);
    render(10);
    EXPECT_EQ(engine->gateLevel[0], 1.0f - 10.0f / 512.0f);
}

TEST_F(LayerRender, GateStepLengthFollowsRateAndTempo)
{
    struct Row
    {
        double rate;
        double tempo;
        bool tempoKnown;
        int firstOpenSample; // first sample of step 1
    };
    const Row rows[] = {
        { 44100.0, 120.0, true, 2757 }, // 2756.25 samples a step
        { 44100.0, 120.0, false, 2757 }, // no tempo from the host: 120
        { 44100.0, 0.0, true, 2757 },   // tempo 0: 120
        { 48000.0, 120.0, true, 3000 },
        { 44100.0, 90.0, true, 3675 },
        { 0.0, 120.0, true, 2757 },     // no host rate yet: 44,100
    };
    for (const Row& row : rows)
    {
        host.rate = row.rate;
        host.tempo = row.tempo;
        host.tempoKnown = row.tempoKnown;
        makeEngine();
        CLayer& L = layer();
        L.gatePattern[0] = 1;
        L.gatLevel = { 0.5f, 0.0f };
        const float rate = row.rate == 0.0 ? 44100.0f : (float) row.rate;
        render(row.firstOpenSample);
        EXPECT_EQ(engine->gateLevel[0], 0.25f) << row.rate << " " << row.tempo;
        render(1);
        EXPECT_EQ(engine->gateLevel[0], 0.25f + 44100.0f / (rate * 64.0f)) << row.rate << " " << row.tempo;
    }
}

TEST_F(LayerRender, GateBypassPassesFullGainWhileTheLevelMoves)
{
    // The same note, once through a closing gate that is bypassed and once
    // through an open gate: the sound must not differ by a bit.
    std::vector<float> outs[2][2];
    float levels[2];
    for (int pass = 0; pass < 2; ++pass)
    {
        makeEngine();
        CLayer& L = layer();
        std::memset(L.gatePattern, 0, sizeof(L.gatePattern));
        if (pass == 0)
        {
            for (int s = 0; s < 32; s += 2)
                L.gatePattern[s] = 1;
            bank->globals.fxBypass = kBypassGate;
        }
        engine->noteOn(57, 100);
        render(6000, outs[pass][0], outs[pass][1]);
        levels[pass] = engine->gateLevel[0];
    }
    EXPECT_EQ(outs[0][0], outs[1][0]);
    EXPECT_EQ(outs[0][1], outs[1][1]);
    EXPECT_LT(levels[0], 1.0f);
    EXPECT_EQ(levels[1], 1.0f);
}

// --- LFO 1 ---------------------------------------------------------------------------

// The target movements written out once more, sample by sample.
struct Lfo1Model
{
    float value, target;
    int32_t counter;

    void run(int wave, float f, float k, int32_t b, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            value += (target - value) * (wave == 4 ? 1.0f / (float) b : k);
            switch (wave)
            {
            case 0:
            case 4:
                if (++counter >= b)
                {
                    target = ((float) random15() / 16384.0f - 1.0f) * f;
                    counter = 0;
                }
                break;
            case 1:
                target -= 2.0f * f / (float) b;
                if (target <= -f)
                    target += 2.0f * f;
                break;
            case 2:
                target += (counter == 0 ? 1.0f : -1.0f) * (4.0f * f / (float) b);
                if (target >= f)
                {
                    target = f;
                    counter = 1;
                }
                if (target <= -f)
                {
                    target = -f;
                    counter = 0;
                }
                break;
            case 3:
                target = counter < b / 2 ? f : -f;
                if (++counter >= b)
                    counter = 0;
                break;
            }
        }
    }
};

TEST_F(LayerRender, Lfo1WavesMoveTheirTargets)
{
    for (int wave = 0; wave < 10; ++wave)
    {
        makeEngine();
        CLayer& L = layer();
        L.lfo1Wave = (uint8_t) wave;
        L.lfo1Amt = { 0.8f, 0.0f };
        L.lfo1Rate = { 0.9f, 0.0f };
        L.lfo1Sync = 0;
        L.lfo1Value = 0.01f;
        L.lfo1Target = 0.02f;
        L.lfo1Counter = 0;
        const int32_t b = (int32_t) engine->timeBase.lfoPeriodSamples(0.9f, 0);
        const float f = amountCurve(0.8f);

        seedRandom(1234);
        const int slices[] = { 1, 37, 500, 1, 1500 };
        for (int n : slices)
            render(n);
        const float value = L.lfo1Value, target = L.lfo1Target;
        const int32_t counter = L.lfo1Counter;

        seedRandom(1234);
        Lfo1Model model { 0.01f, 0.02f, 0 };
        model.run(wave % 5, f, 256.0f / 44100.0f, b, 2039);
        EXPECT_EQ(value, model.value) << "wave " << wave;
        EXPECT_EQ(target, model.target) << "wave " << wave;
        EXPECT_EQ(counter, model.counter) << "wave " << wave;
    }
}

TEST_F(LayerRender, Lfo1SquareHalvesItsPeriod)
{
    CLayer& L = layer();
    L.lfo1Wave = kLfoSquare;
    L.lfo1Amt = { 1.0f, 0.0f };
    L.lfo1Rate = { 1.0f, 0.0f };
    const int32_t b = (int32_t) engine->timeBase.lfoPeriodSamples(1.0f, 0);
    ASSERT_EQ(b, 275);
    const float f = amountCurve(1.0f);
    // The target is +f for counts 0..136 and -f for 137..274.
    for (int k = 1; k <= 2 * b; ++k)
    {
        render(1);
        ASSERT_EQ(L.lfo1Target, ((k - 1) % b) < b / 2 ? f : -f) << k;
        ASSERT_EQ(L.lfo1Counter, k % b) << k;
    }
}

TEST_F(LayerRender, Lfo1AmountFromTheModWheel)
{
    CLayer& L = layer();
    L.lfo1Wave = kLfoTriangle;
    L.lfo1Amt = { 0.0f, 0.0f };
    L.lfo1Rate = { 1.0f, 0.0f };
    L.modWheelDest = kWheelToLfo1Amt;
    bank->globals.modWheel = 0.5f;
    // Amount 0.25, so the triangle's peak is f = 0.9 / 64 = 0.0140625; it
    // gets there after about 275 / 4 samples and turns.
    int samples = 0;
    while (L.lfo1Counter == 0 && samples < 1000)
    {
        render(1);
        ++samples;
    }
    EXPECT_NEAR(samples, 69, 1);
    EXPECT_EQ(L.lfo1Target, amountCurve(0.25f));
    EXPECT_EQ(L.lfo1Target, 0.0140625f);

    // Without the wheel the amount is 0: nothing moves.
    bank->globals.modWheel = 0.0f;
    const float value = L.lfo1Value, target = L.lfo1Target;
    render(200);
    EXPECT_EQ(L.lfo1Value, value);
    EXPECT_EQ(L.lfo1Target, target);
}

TEST_F(LayerRender, Lfo1WaveOutsideTheSetStandsStill)
{
    CLayer& L = layer();
    L.lfo1Wave = 12;
    L.lfo1Amt = { 1.0f, 0.0f };
    L.lfo1Value = 0.3f;
    L.lfo1Target = -0.2f;
    L.lfo1Counter = 5;
    render(1000);
    EXPECT_EQ(L.lfo1Value, 0.3f);
    EXPECT_EQ(L.lfo1Target, -0.2f);
    EXPECT_EQ(L.lfo1Counter, 5);
}

TEST_F(LayerRender, Lfo1KeySyncRestartsTheWave)
{
    struct Row
    {
        uint8_t wave;
        float startSign; // value and target after the note: +f, -f, or 0 for untouched
    };
    const Row rows[] = { { 5, 0.0f }, { 6, 1.0f }, { 7, -1.0f }, { 8, 0.0f }, { 9, 0.0f }, { 1, 0.0f } };
    for (const Row& row : rows)
    {
        makeEngine();
        CLayer& L = layer();
        L.lfo1Wave = row.wave;
        L.lfo1Amt = { 0.6f, 0.0f };
        L.lfo1Rate = { 0.9f, 0.0f };
        L.lfo1Value = 0.05f;
        L.lfo1Target = 0.07f;
        L.lfo1Counter = 99;
        const float f = amountCurve(0.6f);
        engine->noteOn(60, 127);
        const bool synced = row.wave > 4;
        EXPECT_EQ(L.lfo1Counter, synced ? 0 : 99) << int(row.wave);
        EXPECT_EQ(L.lfo1Value, row.startSign != 0.0f ? row.startSign * f : 0.05f) << int(row.wave);
        EXPECT_EQ(L.lfo1Target, row.startSign != 0.0f ? row.startSign * f : 0.07f) << int(row.wave);
    }

    // The synced saw falls from its top, the synced triangle rises from its bottom.
    for (uint8_t wave : { (uint8_t) 6, (uint8_t) 7 })
    {
        makeEngine();
        CLayer& L = layer();
        L.lfo1Wave = wave;
        L.lfo1Amt = { 0.6f, 0.0f };
        L.lfo1Rate = { 0.9f, 0.0f };
        engine->noteOn(60, 127);
        const float start = L.lfo1Target;
        render(10);
        if (wave == 6)
        {
            EXPECT_LT(L.lfo1Target, start);
        }
        else
        {
            EXPECT_GT(L.lfo1Target, start);
        }
    }
}

// --- LFO 2 ---------------------------------------------------------------------------

TEST_F(LayerRender, Lfo2PhaseRunsOnlyWithAnAmount)
{
    CLayer& L = layer();
    L.lfo2Rate = { 0.8f, 0.0f };
    L.lfo2Phase = 6.2f;
    L.lfo2Amt = { 0.0f, 0.0f };
    render(500);
    EXPECT_EQ(L.lfo2Phase, 6.2f);

    L.lfo2Amt = { 0.5f, 0.0f };
    const float step = 6.2831855f / engine->timeBase.lfoPeriodSamples(0.8f, 0);
    float phase = 6.2f;
    for (int i = 0; i < 500; ++i)
    {
        phase += step;
        if (phase >= 6.2831855f)
            phase -= 6.2831855f;
    }
    render(500);
    EXPECT_EQ(L.lfo2Phase, phase);
}

// --- disabled layer ------------------------------------------------------------------

TEST_F(LayerRender, DisabledLayerSilencesAtOnceAndFreezes)
{
    CLayer& L = layer();
    L.gatePattern[0] = 1;
    L.lfo1Wave = kLfoFallingSaw;
    L.lfo1Amt = { 1.0f, 0.0f };
    L.dlyLevel = { 1.0f, 0.0f };
    engine->noteOn(60, 100);
    engine->noteOn(64, 100);
    render(1000);
    ASSERT_EQ(busyVoices(), 2);
    const float gate = engine->gateLevel[0];
    const float lfo = L.lfo1Value;
    const float pan = L.panSmoothed;

    L.layerEnabled = 0;
    std::vector<float> left, right;
    render(500, left, right);
    EXPECT_EQ(busyVoices(), 0);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ(left[i], 0.0f); // no release tail, no delay tail
        ASSERT_EQ(right[i], 0.0f);
    }
    EXPECT_EQ(engine->gateLevel[0], gate);
    EXPECT_EQ(L.lfo1Value, lfo);
    EXPECT_EQ(L.panSmoothed, pan);
    for (const CVoice& v : engine->voices)
    {
        EXPECT_EQ(v.modEnv.state, kEnvIdle);
        EXPECT_EQ(v.filterEnv.state, kEnvIdle);
    }
}

// --- bad input -----------------------------------------------------------------------

TEST_F(LayerRender, CorruptRunningStateAndAbsurdTempoStayFinite)
{
    struct Row
    {
        double tempo;
        float badFloat;
        int32_t badCounter;
    };
    const Row rows[] = {
        { 1e-30, NAN, INT32_MAX },
        { 1e30, INFINITY, INT32_MIN },
        { 120.0, -INFINITY, -5 },
    };
    for (const Row& row : rows)
    {
        host.tempo = row.tempo;
        makeEngine();
        for (int l = 0; l < 2; ++l)
        {
            CLayer& L = layer(l);
            L.layerEnabled = 1;
            L.lfo1Sync = L.lfo2Sync = L.panSync = L.delaySync = 1;
            L.lfo1Wave = (uint8_t) (l == 0 ? kLfoSmoothRandom : kLfoTriangle);
            L.lfo1Amt = L.lfo2Amt = L.panLfoAmt = L.dlyLevel = { 0.7f, 0.0f };
            L.arpOn = (uint8_t) l;
            L.gatePattern[3] = 1;
            L.lfo1Value = L.lfo1Target = L.lfo2Phase = L.panLfoPhase = L.panSmoothed = row.badFloat;
            L.lfo1Counter = L.arpCounter = L.arpPosition = L.arpDirection = row.badCounter;
        }
        engine->noteOn(60, 100);
        engine->noteOn(67, 100);
        std::vector<float> left, right;
        render(3000, left, right);
        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(left[i])) << row.tempo << " " << i;
            ASSERT_TRUE(std::isfinite(right[i])) << row.tempo << " " << i;
        }
        EXPECT_TRUE(std::isfinite(layer(0).panSmoothed));
        EXPECT_TRUE(std::isfinite(layer(1).lfo1Value));
    }
}

TEST_F(LayerRender, RunningLfoStateBeyondItsReachRestarts)
{
    // LFO 1 never leaves +-0.9 and LFO 2's phase stays in [0, 2 pi): a file
    // with values beyond (huge but finite) restarts them at 0, values within
    // reach are continued exactly as stored.
    struct Row
    {
        float lfo1Value, lfo1Target, lfo2Phase;
        int32_t lfo1Counter;
        float wantValue, wantTarget, wantPhase;
        int32_t wantCounter;
    };
    const Row rows[] = {
        { 3e38f, -3e38f, 3e38f, -7, 0.0f, 0.0f, 0.0f, 0 },
        { 1.5f, 0.25f, -1.0f, INT32_MIN, 0.0f, 0.25f, 0.0f, 0 },
        { -0.9f, 0.9f, 6.0f, 3, -0.9f, 0.9f, 6.0f, 3 }, // within reach: untouched
    };
    for (const Row& row : rows)
    {
        makeEngine();
        CLayer& L = layer(0);
        // Amounts of 0: the LFOs stand still, so the fields show what the
        // renderer took from the record.
        L.lfo1Amt = L.lfo2Amt = { 0.0f, 0.0f };
        L.lfo1Value = row.lfo1Value;
        L.lfo1Target = row.lfo1Target;
        L.lfo2Phase = row.lfo2Phase;
        L.lfo1Counter = row.lfo1Counter;
        std::vector<float> left, right;
        render(64, left, right);
        EXPECT_EQ(L.lfo1Value, row.wantValue) << row.lfo1Value;
        EXPECT_EQ(L.lfo1Target, row.wantTarget) << row.lfo1Target;
        EXPECT_EQ(L.lfo2Phase, row.wantPhase) << row.lfo2Phase;
        EXPECT_EQ(L.lfo1Counter, row.wantCounter) << row.lfo1Counter;
    }
}

TEST_F(LayerRender, HugeStoredLfo1OnFmOrPulseWidthLeavesTheEffectsClean)
{
    // 3e38 routed to FM or to the pulse width would reach the phaser and the
    // chorus units as NaN and stay in their states for good.
    for (uint8_t dest : { kLfo1ToFm, kLfo1ToPulseWidth })
    {
        makeEngine();
        CLayer& L = layer(0);
        L.lfo1Dest = dest;
        L.lfo1Amt = { 0.5f, 0.0f };
        L.lfo1Wave = kLfoTriangle;
        L.osc1Wave = kWavePulse;
        L.layerFx = kLayerFxChorus | kLayerFxPhaser;
        L.lfo1Value = 3e38f;
        L.lfo1Target = 3e38f;
        engine->noteOn(60, 100);
        std::vector<float> left, right;
        render(2048, left, right);
        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(left[i])) << int(dest) << " " << i;
            ASSERT_TRUE(std::isfinite(right[i])) << int(dest) << " " << i;
        }
    }
}

} // namespace
} // namespace halvorine::test
