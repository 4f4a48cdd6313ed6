// The voice: morph reading, note start (glide source, pitches, restarts),
// and the render (pitch from the rendered sound, idle voices, modulation
// limits, mode bytes the editor never writes).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "patch/PatchRecords.h"
#include "patch/ProcessSettings.h"
#include "patch/SharedCurves.h"
#include "engine/FastMath.h"
#include "engine/Morph.h"
#include "engine/NoiseTables.h"
#include "engine/Voice.h"
#include "engine/WaveTables.h"

using namespace halvorine;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The oscillators read the process-wide tables. Here every table holds one
// plain sine cycle with the build's phase steps: whatever the shape or the
// table chosen, a wave with exactly one rising zero crossing per cycle, which
// is all a pitch measurement needs.
void fillTablesWithSines()
{
    // The tables are process-wide, so one fill serves every later test in the same run.
    static bool filled = false;
    if (filled)
        return;
    WaveTables& t = detail::waveTableStore;
    for (int j = 0; j < kWaveTableLength; ++j)
    {
        // The factor is 1 / 2048, so entry 512 lies a quarter of the way through the cycle, at the
        // sine's peak.
        const float s = sinf((float) j * 0.00048828125f * 6.2831855f);
        t.sineTable[j] = s;
        for (int b = 0; b < kWaveTablesPerBank; ++b)
            t.triangleBank[b][j] = t.squareBank[b][j] = t.sawBank[b][j] = s;
    }
    filled = true;
}

// Rising zero crossings, interpolated, over the second half of the buffer
// (past any start-up smoothing).
double measureFrequency(const std::vector<float>& x, double rate)
{
    // Crossing times are never negative, so -1 marks that none has been found yet.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = x.size() / 2; i + 1 < x.size(); ++i)
        if (x[i] < 0.0f && x[i + 1] >= 0.0f)
        {
            // The straight line between the two samples gives the crossing: -0.25 followed by 0.75
            // crosses at i + 0.25. The divisor cannot be 0, since the first sample is below 0 and
            // the second is not.
            const double t = (double) i + (double) x[i] / ((double) x[i] - (double) x[i + 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    // One crossing spans no cycle and would divide by zero below, so a silent or constant signal
    // reports 0 Hz.
    if (crossings < 2)
        return 0.0;
    // N crossings enclose N - 1 cycles: crossings at 100, 200 and 300 give 2 / 200 * 44100 = 441
    // Hz.
    return (crossings - 1) / (last - first) * rate;
}

double noteFrequency(double note)
{
    // Pitch is held in octaves relative to note 116.95, where the phase moves one radian per
    // sample at 44100 Hz. Note 69 gives 2^(-3.9958) = 0.06268 radians per sample, or 439.94 Hz.
    return std::pow(2.0, (note - 116.95) / 12.0) * 44100.0 / kTwoPi;
}

// One voice on one enabled layer. The voice points at the layer, bend and wheel held here, so a
// test can change them between calls. A test that replaces the voice must set pitchBendRef and
// modWheelRef again before starting it.
struct VoiceFixture : ::testing::Test
{
    CLayer layer {};
    // 0.5 is the centre of the wheel: the bend curve works on 2 * bend - 1, which is 0 here.
    float pitchBend = 0.5f;
    float modWheel = 0.0f;
    std::unique_ptr<CVoice> voice = std::make_unique<CVoice>();
    std::vector<float> lfo1, lfo2, gate;

    void SetUp() override
    {
        fillTablesWithSines();
        // The defaults go in first, so that the fields set below stay as written.
        initLayer(layer);
        layer.layerEnabled = 1;
        layer.lastNote = 0;
        voice->pitchBendRef = &pitchBend;
        voice->modWheelRef = &modWheel;
    }

    std::vector<float> render(int n, float rate)
    {
        // Both LFOs rest at 0 and the gate is fully open. Tests that need other signals call the
        // voice directly, because these buffers are overwritten here.
        lfo1.assign((size_t) n, 0.0f);
        lfo2.assign((size_t) n, 0.0f);
        gate.assign((size_t) n, 1.0f);
        std::vector<float> out((size_t) n, 0.0f);
        // In slices, as the layer renderer calls it.
        for (int done = 0; done < n; done += 256)
        {
            // The last slice may be shorter: 88200 samples make 344 slices of 256 and one of 136.
            const int len = std::min(256, n - done);
            voice->render(out.data() + done, len, rate, lfo1.data() + done, lfo2.data() + done,
                          gate.data() + done, 44100.0f / rate);
        }
        return out;
    }
};

} // namespace

TEST(Morph, ReadsValuePlusSourceTimesSenseLimited)
{
    struct Row
    {
        float value, sense;
        uint8_t velocity;
        uint8_t velToMorphOff, modWheelDest;
        float wheel;
        float expected;
    };
    // The sources are velocity / 127, unless switched off, and the wheel when it is sent to morph.
    // Their sum times the sense is added to the value and limited to 0..1: 0.9 + 1 * 0.5 = 1.4
    // reads as 1. NaN reads as 0.
    const Row rows[] = {
        { 0.9f, 0.5f, 127, 0, 0, 0.0f, 1.0f },       // clamped
        { 0.9f, 0.5f, 127, 1, 0, 0.0f, 0.9f },       // velocity off
        { 0.3f, 0.5f, 127, 1, kWheelToMorph, 0.4f, 0.3f + 0.4f * 0.5f },
        { 0.9f, 0.5f, 127, 1, kWheelToMorph, 0.8f, 1.0f },
        { 0.1f, -0.5f, 127, 0, 0, 0.0f, 0.0f },      // negative sense clamps to 0
        { 0.5f, 0.5f, 0, 0, 0, 0.0f, 0.5f },
        { 0.2f, 0.5f, 64, 0, 0, 0.0f, 0.2f + (64.0f / 127.0f) * 0.5f },
        { 0.2f, 0.5f, 64, 0, kWheelToMorph, 0.5f, 0.2f + ((64.0f / 127.0f) + 0.5f) * 0.5f },
        { 0.2f, 0.5f, 64, 0, kWheelToFm, 0.5f, 0.2f + (64.0f / 127.0f) * 0.5f }, // wheel elsewhere
        { 127.0f / 120.0f, 0.0f, 0, 0, 0, 0.0f, 1.0f },                        // controller overshoot
        { NAN, 0.0f, 0, 0, 0, 0.0f, 0.0f },                                    // raw host write
    };
    for (const Row& r : rows)
    {
        // A zeroed layer is enough here, since the two routing bytes are set for each row.
        CLayer L {};
        L.velToMorphOff = r.velToMorphOff;
        L.modWheelDest = r.modWheelDest;
        const CMorphParam p { r.value, r.sense };
        EXPECT_EQ(morphParam(p, r.velocity, r.wheel, L), r.expected) << r.value << " " << r.sense;
    }
}

TEST(Morph, SmoothTowardsAddsTheDenormalGuardBeforeScaling)
{
    float s = 0.25f;
    smoothTowards(s, 1.0f, 0.1f);
    // Compared exactly, so the place of the guard inside the bracket matters: added after the
    // scaling, it could round differently.
    EXPECT_EQ(s, (1.0f - 0.25f + 1e-14f) * 0.1f + 0.25f);
    float z = 0.0f;
    // With target 0 and factor 0.5 the value goes 5e-15, 7.5e-15 and on towards 1e-14, where the
    // guard balances the decay. That is far above the denormal range.
    for (int i = 0; i < 100000; ++i)
        smoothTowards(z, 0.0f, 0.5f);
    EXPECT_TRUE(std::isnormal(z)); // never sinks into denormals
}

TEST(NoiseTables, HoldWhiteNoiseOfTheStatedFormFilledOnce)
{
    // Constructing a voice is what fills the shared noise tables, so it must come before the copy
    // is taken.
    CVoice first;
    std::vector<float> copy(&noiseTables[0][0], &noiseTables[0][0] + kNumNoiseTables * kNoiseTableSize);
    float lo = 1.0f, hi = -1.0f;
    for (float v : copy)
    {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        // random15() / 16384 - 1 for an integer 0..32767
        const float k = (v + 1.0f) * 16384.0f;
        EXPECT_EQ(k, std::floor(k));
    }
    EXPECT_GE(lo, -1.0f);
    EXPECT_LE(hi, 32767.0f / 16384.0f - 1.0f);
    EXPECT_LT(lo, -0.9f); // noise, not a constant
    EXPECT_GT(hi, 0.9f);
    CVoice second; // a further construction leaves the tables alone
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), &noiseTables[0][0]));
}

TEST(NoiseTables, VoicesBuiltOnSeveralThreadsSeeOneCompleteFill)
{
    // Instances can be constructed on different threads; whichever voice
    // comes first fills the tables, and every other waits for it to finish.
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
    // needed.
    std::vector<float> sums(4, 0.0f);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &sums] {
            CVoice v;
            float s = 0.0f;
            for (const auto& table : noiseTables)
                for (float x : table)
                    s += x;
            sums[(size_t) t] = s;
        });
    for (auto& th : threads)
        th.join();
    // The sums can be compared exactly because every thread adds the same values in the same
    // order.
    for (float s : sums)
        EXPECT_EQ(s, sums[0]);
}

TEST_F(VoiceFixture, GlideSourceAndFactor)
{
    struct Row
    {
        float portTime;
        uint8_t portaMode;
        bool legato;
        uint8_t expectedSource;
        float expectedFactor;
    };
    const Row rows[] = {
        { 0.3f, 0, false, 60, 13.0f },
        { 0.3f, 1, false, 72, 1.0f },  // glide only onto a note played over another
        { 0.3f, 1, true, 60, 13.0f },
        { 0.0f, 0, true, 72, 1.0f },   // no glide time: no glide
    };
    for (const Row& r : rows)
    {
        layer.portTime.value = r.portTime;
        layer.portaMode = r.portaMode;
        // Set again for every row, because start() reads lastNote as the glide source and then
        // overwrites it with the new note.
        layer.lastNote = 60;
        voice->start(72, 100, 0, layer, false, r.legato, 44100.0f);
        // The factor is the distance in semitones plus one: from 60 to 72 it is 13, and with no
        // glide it is 1.
        EXPECT_EQ(voice->glideFactor, r.expectedFactor);
        // Right after start() the pitch still sits at the source note; only rendering moves it to
        // the target. The added zeros stand for the octave, bend and tuning terms, which are all
        // neutral here.
        const float base = ((float) r.expectedSource - 116.95f) / 12.0f + 0.0f;
        EXPECT_EQ(voice->osc1Pitch, base + 0.0f + 0.0f);
        EXPECT_EQ(voice->osc2Pitch, base + 0.0f + 0.0f + 0.0f + 0.0f);
        EXPECT_EQ(layer.lastNote, 72);
    }
}

TEST_F(VoiceFixture, Osc2CoarseFineAndBendRanges)
{
    struct Row
    {
        float coarse, fine, bend;
        uint8_t keyTrack;
        double semitonesFromPlain; // osc 2 relative to the plain key (or note 60 without tracking)
    };
    // Coarse covers 60 semitones each way from its centre and fine half a semitone. Bend is
    // squared with its sign kept: 0.75 gives u = 0.5, and 0.5 * 0.5 * range 2 = 0.5 semitones.
    const Row rows[] = {
        { 0.5f, 0.5f, 0.5f, 1, 0.0 },
        { 1.0f, 0.5f, 0.5f, 1, 60.0 },
        { 0.0f, 0.5f, 0.5f, 1, -60.0 },
        { 0.5f, 1.0f, 0.5f, 1, 0.5 },
        { 0.5f, 0.0f, 0.5f, 1, -0.5 },
        { 0.5f, 0.5f, 1.0f, 1, 2.0 },   // full bend up, range 2
        { 0.5f, 0.5f, 0.75f, 1, 0.5 },  // half-way: the squared curve gives a quarter
        { 0.5f, 0.5f, 0.0f, 1, -2.0 },
        { 0.5f, 0.5f, 1.0f, 0, 0.0 },   // without key tracking the bend does not reach osc 2
        { 1.0f, 0.5f, 0.5f, 0, 60.0 },
    };
    for (const Row& r : rows)
    {
        layer.osc2Coarse.value = r.coarse;
        layer.osc2Finetune.value = r.fine;
        layer.osc2KeyTrack = r.keyTrack;
        pitchBend = r.bend;
        voice->start(69, 100, 0, layer, false, false, 44100.0f);
        // Without key tracking oscillator 2 is tuned from note 60 instead of the played key, so
        // the baseline changes with the flag.
        const double plain = r.keyTrack ? (69.0 - 116.95) / 12.0 : (60.0 - 116.95) / 12.0;
        EXPECT_NEAR((voice->osc2Pitch - plain) * 12.0, r.semitonesFromPlain, 1e-4)
            << r.coarse << " " << r.fine << " " << r.bend << " " << (int) r.keyTrack;
        // Oscillator 1 follows the bend in every row, including those where oscillator 2 ignores
        // it.
        const double bendSemis = r.bend == 1.0f ? 2.0 : r.bend == 0.75f ? 0.5 : r.bend == 0.0f ? -2.0 : 0.0;
        EXPECT_NEAR((voice->osc1Pitch - (69.0 - 116.95) / 12.0) * 12.0, bendSemis, 1e-4);
    }
}

TEST_F(VoiceFixture, StartOnADisabledLayerOnlyRecords)
{
    layer.layerEnabled = 0;
    layer.lastNote = 50;
    voice->start(64, 90, 2, layer, false, false, 44100.0f);
    EXPECT_EQ(voice->note, 64);
    EXPECT_EQ(voice->velocity, 90);
    EXPECT_EQ(voice->layerIndex, 2);
    EXPECT_EQ(voice->layer, &layer);
    EXPECT_EQ(voice->ampEnv.state, kEnvIdle);
    EXPECT_EQ(voice->freshStart, 0);
    // The note did not sound, so it must not become the source of a later glide.
    EXPECT_EQ(layer.lastNote, 50);
}

TEST_F(VoiceFixture, RestartsAndLegato)
{
    // Amp envelope in release, filter envelope in sustain, mod envelope idle.
    auto prepare = [&] {
        // A fresh start clears what the previous case left behind before the envelope states are
        // forced.
        voice->start(60, 100, 0, layer, false, false, 44100.0f);
        voice->ampEnv.state = kEnvRelease;
        voice->ampEnv.level = 0.4f;
        voice->filterEnv.state = kEnvSustain;
        voice->filterEnv.level = 0.5f;
        voice->modEnv.state = kEnvIdle;
        // Cleared as a render would clear it, so that a 1 seen later can only come from the start
        // under test.
        voice->gainReset = 0;
        voice->filterA.s1 = 0.25f;
    };

    layer.voiceMode = kVoiceLegato;
    prepare();
    voice->start(62, 100, 0, layer, true, true, 44100.0f);
    EXPECT_EQ(voice->ampEnv.state, kEnvAttack); // was releasing: picks up
    EXPECT_EQ(voice->ampEnv.level, 0.4f);
    EXPECT_EQ(voice->filterEnv.state, kEnvSustain); // still held: left alone
    EXPECT_EQ(voice->modEnv.state, kEnvIdle);
    EXPECT_EQ(voice->filterA.s1, 0.25f); // a restart keeps the filter
    EXPECT_EQ(voice->gainReset, 0);

    // Outside legato mode a restart sends every envelope back to attack, even though the call says
    // the note is legato. Levels carry on from where they were, which avoids a jump in the sound.
    for (uint8_t mode : { (uint8_t) kVoiceMono, (uint8_t) kVoicePoly })
    {
        layer.voiceMode = mode;
        prepare();
        voice->start(62, 100, 0, layer, true, true, 44100.0f);
        EXPECT_EQ(voice->ampEnv.state, kEnvAttack);
        EXPECT_EQ(voice->ampEnv.level, 0.4f);
        EXPECT_EQ(voice->filterEnv.state, kEnvAttack);
        EXPECT_EQ(voice->filterEnv.level, 0.5f);
        EXPECT_EQ(voice->modEnv.state, kEnvAttack);
    }

    layer.voiceMode = kVoiceLegato;
    prepare();
    // A fresh start overrides legato mode: levels and filter memory return to 0, and both flags
    // ask the next render to jump to its targets instead of gliding from old values.
    voice->start(62, 100, 0, layer, false, true, 44100.0f); // fresh start
    EXPECT_EQ(voice->ampEnv.level, 0.0f);
    EXPECT_EQ(voice->filterEnv.state, kEnvAttack);
    EXPECT_EQ(voice->filterA.s1, 0.0f);
    EXPECT_EQ(voice->gainReset, 1);
    EXPECT_EQ(voice->freshStart, 1);
}

TEST_F(VoiceFixture, IdleVoiceAddsNothingAndKeepsItsFlags)
{
    voice->start(60, 100, 0, layer, false, false, 44100.0f);
    voice->ampEnv.state = kEnvIdle;
    const float phase = voice->osc1Phase;
    const std::vector<float> out = render(64, 44100.0f);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    // The flags must survive an idle call, because they belong to the first render that really
    // sounds.
    EXPECT_EQ(voice->freshStart, 1);
    EXPECT_EQ(voice->gainReset, 1);
    EXPECT_EQ(voice->osc1Phase, phase);
}

TEST_F(VoiceFixture, EmptyCallStillSettlesTheSmoothers)
{
    layer.ampGain.value = 0.7f;
    layer.filFreq.value = 0.6f;
    layer.osc1FmAmt.value = 0.3f;
    voice->start(60, 100, 0, layer, false, false, 44100.0f);
    // With a length of 0 the null buffers are never read, but the work done before the sample loop
    // still runs: the smoothers take their targets and the flags are cleared.
    voice->render(nullptr, 0, 44100.0f, nullptr, nullptr, nullptr, 1.0f);
    EXPECT_EQ(voice->gainReset, 0);
    EXPECT_EQ(voice->freshStart, 0);
    EXPECT_EQ(voice->gain, 0.7f);
    // The cutoff equals the knob exactly only because the wheel is at 0 and the layer's defaults
    // add no key tracking.
    EXPECT_EQ(voice->smoothedCutoff, 0.6f);
    EXPECT_EQ(voice->smoothedFm, 0.3f);
}

TEST_F(VoiceFixture, Osc1PitchFromTheRenderedSound)
{
    layer.osc1Wave = kWaveSineOrNoise;
    // Mix 0 leaves oscillator 1 alone in the output.
    layer.oscMix.value = 0.0f;
    for (float rate : { 44100.0f, 88200.0f, 22050.0f })
    {
        // Each rate gets a new voice, so no phase or filter state carries over from the previous
        // rate.
        voice = std::make_unique<CVoice>();
        voice->pitchBendRef = &pitchBend;
        voice->modWheelRef = &modWheel;
        voice->start(69, 100, 0, layer, false, false, rate);
        // Two seconds are rendered and the second one is measured, which holds about 440 cycles.
        const std::vector<float> out = render((int) rate * 2, rate);
        // The fixed number pins the tuning itself, so a wrong constant shared by noteFrequency and
        // the voice would still show up. The line below is tighter and checks the formula.
        EXPECT_NEAR(measureFrequency(out, rate), 439.94, 0.01) << rate;
        EXPECT_NEAR(measureFrequency(out, rate), noteFrequency(69.0), 0.005) << rate;
    }
}

TEST_F(VoiceFixture, Osc2WithoutKeyTrackingSitsAtNote60ForEveryKey)
{
    layer.osc2KeyTrack = 0;
    layer.osc2Wave = kWaveTriangle;
    layer.oscMix.value = 1.0f;
    struct Row
    {
        uint8_t note, octave;
        float bend;
    };
    // Key, octave and bend all vary, and none may move the pitch.
    const Row rows[] = { { 69, 2, 0.5f }, { 30, 0, 0.5f }, { 100, 4, 1.0f }, { 60, 2, 0.0f } };
    for (const Row& r : rows)
    {
        voice = std::make_unique<CVoice>();
        voice->pitchBendRef = &pitchBend;
        voice->modWheelRef = &modWheel;
        layer.octave = r.octave;
        pitchBend = r.bend;
        voice->start(r.note, 100, 0, layer, false, false, 44100.0f);
        const std::vector<float> out = render(88200, 44100.0f);
        // Note 60 gives 2^(-4.7458) * 44100 / (2 pi) = 261.59 Hz.
        EXPECT_NEAR(measureFrequency(out, 44100.0), 261.59, 0.01) << (int) r.note;
    }
}

TEST_F(VoiceFixture, WavesTheEditorNeverWritesAreSilent)
{
    layer.osc1Wave = 9;
    layer.oscMix.value = 0.0f;
    voice->start(69, 100, 0, layer, false, false, 44100.0f);
    const std::vector<float> out = render(512, 44100.0f);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);

    // Oscillator 2 with such a wave is silent too but keeps its phase running.
    layer.osc1Wave = kWaveSaw;
    layer.osc2Wave = 7;
    layer.oscMix.value = 1.0f;
    // A fresh start clears the filter memory, so exact silence can be expected again.
    voice->start(69, 100, 0, layer, false, false, 44100.0f);
    const float phaseBefore = voice->osc2Phase;
    const std::vector<float> out2 = render(512, 44100.0f);
    for (float v : out2)
        EXPECT_EQ(v, 0.0f);
    EXPECT_NE(voice->osc2Phase, phaseBefore);
}

TEST_F(VoiceFixture, FullAmplitudeLfoSilencesTheSample)
{
    layer.lfo2Dest = kLfo2ToAmplitude;
    voice->start(69, 100, 0, layer, false, false, 44100.0f);
    const int n = 2000;
    lfo1.assign(n, 0.0f);
    // The amplitude factor is 1 - |lfo2|, so a value of 1 multiplies the sample by exactly 0.
    lfo2.assign(n, 1.0f);
    gate.assign(n, 1.0f);
    lfo2[1500] = 0.0f; // the one sample that may sound
    std::vector<float> out(n, 0.0f);
    voice->render(out.data(), n, 44100.0f, lfo1.data(), lfo2.data(), gate.data(), 1.0f);
    for (int i = 0; i < n; ++i)
    {
        if (i != 1500)
        {
            EXPECT_EQ(out[i], 0.0f) << i;
        }
    }
    // The factor applies after the filter, so the filter kept running through the silent samples
    // and this one sounds straight away.
    EXPECT_NE(out[1500], 0.0f);
}

TEST_F(VoiceFixture, PhasesStayInOneCycleUnderExtremeModulation)
{
    // Full FM with the wheel added, pitch LFO swinging both ways hard.
    layer.osc1FmAmt.value = 1.0f;
    // Knob and wheel add up to an FM amount of 2. Its fifth power, 32, times pi / 2 is about 50
    // radians, or 8 cycles in one sample when oscillator 2 is at its peak.
    layer.modWheelDest = kWheelToFm;
    modWheel = 1.0f;
    layer.lfo1Dest = kLfo1ToBothPitches;
    layer.osc1Wave = kWaveSaw;
    voice->start(120, 127, 0, layer, false, false, 44100.0f);
    const int n = 4096;
    lfo1.resize(n);
    // A square wave that flips every 64 samples. An LFO moves pitch by 8 octaves at full scale, so
    // 0.9 swings it 7.2 octaves each way.
    for (int i = 0; i < n; ++i)
        lfo1[i] = (i / 64) % 2 ? 0.9f : -0.9f;
    lfo2.assign(n, 0.0f);
    gate.assign(n, 1.0f);
    std::vector<float> out(n, 0.0f);
    // The slices line up with the LFO's half periods, so the phases are checked after each swing.
    for (int done = 0; done < n; done += 64)
    {
        voice->render(out.data() + done, 64, 44100.0f, lfo1.data() + done, lfo2.data() + done, gate.data() + done,
                      1.0f);
        EXPECT_GE(voice->osc1Phase, 0.0f);
        EXPECT_LT(voice->osc1Phase, 6.2831855f);
        EXPECT_GE(voice->osc2Phase, 0.0f);
        EXPECT_LT(voice->osc2Phase, 6.2831855f);
    }
    for (float v : out)
        EXPECT_TRUE(std::isfinite(v));
}

TEST_F(VoiceFixture, NaNPhaseFromAnOverflowedFmTermWrapsToZero)
{
    // One sample whose FM term is NaN (an overflowed fifth power times a
    // silent oscillator 2 gives inf x 0) turns oscillator 1's phase into NaN,
    // which is neither at or above 2 pi nor below 0. It must not stay: the
    // voice would sound NaN on every later note until the instance goes.
    layer.lfo1Dest = kLfo1ToFm;
    layer.osc1Wave = kWaveSaw;
    voice->start(60, 100, 0, layer, false, false, 44100.0f);
    const int n = 256;
    lfo1.assign(n, 0.0f);
    // Placed early, so that 245 more samples follow in which a NaN left in the phase would show.
    lfo1[10] = NAN;
    lfo2.assign(n, 0.0f);
    gate.assign(n, 1.0f);
    std::vector<float> out(n, 0.0f);
    voice->render(out.data(), n, 44100.0f, lfo1.data(), lfo2.data(), gate.data(), 1.0f);
    EXPECT_GE(voice->osc1Phase, 0.0f);
    EXPECT_LT(voice->osc1Phase, 6.2831855f);
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(std::isfinite(out[i])) << i;

    // The next note on the same voice sounds clean.
    voice->start(64, 100, 0, layer, true, false, 44100.0f);
    // The start above is a restart, which keeps the filter memory, so this also covers what the
    // bad sample could have left there.
    for (float v : render(512, 44100.0f))
        ASSERT_TRUE(std::isfinite(v));
}

TEST_F(VoiceFixture, SyncedNoiseRestartsWithOsc1)
{
    layer.osc2Wave = kWaveSineOrNoise;
    layer.oscFlags = kOscSync;
    layer.osc2Coarse.value = 1.0f; // (8 & 7): table 0
    layer.oscMix.value = 1.0f;
    voice->start(69, 100, 0, layer, false, false, 44100.0f);
    // Osc 1 at note 69 runs about 100 samples per cycle, so the noise index
    // never passes that before it is reset.
    render(4096, 44100.0f);
    // Oscillator 1 completes a cycle in 44100 / 439.94, about 100.2 samples, and every completed
    // cycle sets the index to 0. The bound leaves a little room.
    EXPECT_LT(voice->noiseIndex, 110);
}

TEST_F(VoiceFixture, ExtremeOctaveBytesStayFinite)
{
    // A controller can store any octave or bend-range byte.
    layer.octave = 255;
    // Octave and bend alone add 253 + 255 / 12, about 274 octaves. A true power of two that large
    // exceeds the float range, which ends near 2^128.
    layer.bendRange = 255;
    pitchBend = 1.0f;
    voice->start(127, 127, 0, layer, false, false, 44100.0f);
    const std::vector<float> out = render(1024, 44100.0f);
    for (float v : out)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(VoiceMath, NegligibleFmLeavesTheIncrementUnchanged)
{
    // The render skips the FM term when the smoothed amount is below 2^-20;
    // the full expression must give the bare increment there, bit for bit.
    const float fms[] = { 0.0f, -0.0f, 1e-14f, -1e-14f, 1e-10f, 3e-7f, -9.5e-7f, 9.536743e-07f };
    const float o2s[] = { -4.0f, -1.0f, -0.3f, 0.0f, 0.7f, 1.0f, 4.0f };
    const float pitches[] = { -59.9f, -20.0f, -9.7f, -4.0f, -1.0f, 0.0f, 1.5f };
    volatile float halfPi = 1.5707963f; // keep the compiler from folding the products
    for (float p : pitches)
        for (float fm : fms)
            for (float o2 : o2s)
            {
                // Even at pitch -59.9 the increment is near 1e-18, while the largest FM term is
                // about 2^-100 * 4 * pi / 2 = 5e-30. That is far below half the last bit, so the
                // sum rounds back to the increment.
                const float inc = fastExp2(p);
                const float full = inc + fm * fm * fm * fm * fm * o2 * halfPi;
                EXPECT_EQ(full, inc) << p << " " << fm << " " << o2;
            }
}

namespace {

// Beyond 256 cycles in one sample the voice takes the remainder in one step
// (the plain loop could run for thousands of steps, or forever once 2 pi no
// longer changes the float); below that bound the plain form is the loop.
void plainWrapDown(float& phase)
{
    if (phase >= 6.2831855f * 256.0f)
        phase = std::isfinite(phase) ? std::fmod(phase, 6.2831855f) : 0.0f;
    while (phase >= 6.2831855f)
        phase -= 6.2831855f;
}

void plainWrapUp(float& phase)
{
    // fmod keeps the sign of its argument, so a negative phase gives a remainder of 0 or below,
    // and one added cycle brings it back up.
    if (phase <= -6.2831855f * 256.0f)
        phase = std::isfinite(phase) ? std::fmod(phase, 6.2831855f) + 6.2831855f : 0.0f;
    while (phase < 0.0f)
        phase += 6.2831855f;
    // A tiny negative phase such as -1e-9 plus one cycle rounds to exactly 2 pi, which is outside
    // the range and would read past the end of the cycle.
    if (phase >= 6.2831855f)
        phase = 0.0f;
}

// The render written out the plain way: mode bytes read at every sample,
// phases wrapped by repeated whole cycles, the FM term always computed. The
// voice's own render takes shortcuts (bytes read once per call, the FM term
// skipped where it cannot count, bounded wraps); on every patch below both
// must agree bit for bit.
void plainRender(CVoice& vc, float* out, int n, float rate, const float* lfo1, const float* lfo2,
                 const float* gate, float rateRatio)
{
    // Returns before the flags are looked at, so they stay set for the first call that sounds.
    if (vc.ampEnv.state == kEnvIdle)
        return;
    const CLayer& L = *vc.layer;
    const float wheel = *vc.modWheelRef;
    auto m = [&](const CMorphParam& p) { return morphParam(p, vc.velocity, wheel, L); };
    const float v = (float) vc.velocity / 127.0f;
    // The increment is per sample, so a higher rate needs a smaller one: 88200 Hz gives -1, one
    // octave less per sample, and the pitch heard stays the same.
    const float h = (float) -(std::log10((double) rate / 44100.0) / std::log10(2.0));
    const float u = 2.0f * *vc.pitchBendRef - 1.0f;
    const float bend = std::fabs(u) * u / 12.0f * (float) L.bendRange;
    const float gainTarget = m(L.ampGain);
    const float g1 = 1.0f - 0.8f * m(L.portTime);
    // The glide slows with the fourth power of the knob term: at portTime 0 it is 1, at 1 it is
    // 0.2^4 = 0.0016. Dividing by the rate keeps the glide time the same at every rate.
    const float glideCoef = g1 * g1 * g1 * g1 * 32.0f * vc.glideFactor / rate;
    const float fm = m(L.osc1FmAmt);
    const bool ring = (L.oscFlags & 2) != 0;
    // Octave byte 2 means no transposition.
    const float base1 = ((float) vc.note - 116.95f) / 12.0f + (float) ((int) L.octave - 2);
    // With ring modulation on, the FM knob shifts oscillator 1's pitch in octaves instead and
    // drops out of the FM target below; the wheel still reaches that target.
    const float osc1Target = ring ? base1 + bend + h + fm : base1 + bend + h;
    const float fmTarget = (ring ? 0.0f : fm) + (L.modWheelDest == 1 ? wheel : 0.0f);
    const float coarseKnob = m(L.osc2Coarse);
    // Runs from 1 / 1024 at knob 0 to 1 at knob 1, ten octaves of filter coefficient.
    const float noiseCoef = powf(2.0f, (coarseKnob - 1.0f) * 10.0f);
    const float w = L.modWheelDest == 2 ? wheel * 72.0f : 0.0f;
    // The knob is cut to whole semitones by the floor, while the wheel adds up to 72 semitones
    // without steps.
    const float coarse = (std::floor(coarseKnob * 120.0f) + w - 60.0f) / 12.0f;
    const float fine = (m(L.osc2Finetune) - 0.5f) / 12.0f;
    // The mask wraps the top of the knob: 0.99 picks table 7, and 1.0 gives 8, which becomes table
    // 0 instead of reading past the last one.
    const float* noiseTable = noiseTables[(int) (coarseKnob * 8.0f) & 7];
    // 4.7458334 is (116.95 - 60) / 12, which fixes the untracked oscillator at note 60 without
    // octave or bend.
    const float osc2Target = L.osc2KeyTrack ? base1 + coarse + fine + bend + h : coarse - 4.7458334f + fine + h;
    const float pwBase = 3.1415925f - m(L.oscPWidth) * 3.1415925f;
    const float mix = m(L.oscMix);
    const float cutoffBase = m(L.filFreq) + (float) L.filterKeyTrack * ((float) vc.note * 0.001f)
                             + (L.modWheelDest == 0 ? wheel : 0.0f);
    const float resonance = m(L.filResonance);
    const float envAmt = L.velToFilterEnv ? m(L.filEnvAmt) * v : m(L.filEnvAmt);
    // One coefficient serves the cutoff, FM and gain smoothers. It has to stay below 1 to settle
    // smoothly; at 256 Hz, the lowest rate the time base accepts, it is 0.5.
    const float smooth = 128.0f / rate;
    const float d = 2.0f * m(L.modEnvAmount) - 1.0f;
    // Squares the amount but keeps its sign: a knob at 0.25 gives d = -0.5 and X = -0.25.
    const float X = d * std::fabs(d);
    // Both resets happen before the sample loop, so even an empty call settles the smoothers.
    if (vc.gainReset)
    {
        vc.gain = gainTarget;
        vc.gainReset = 0;
    }
    if (vc.freshStart)
    {
        vc.smoothedCutoff = cutoffBase;
        vc.smoothedFm = fmTarget;
        vc.freshStart = 0;
    }
    // Wave 3 is a sine on oscillator 1 only. On oscillator 2 it means noise, which the sample loop
    // handles before it gets here.
    auto wave = [](int which, uint8_t wv, float ph, float inc, float pw) -> float {
        switch (wv)
        {
        case 0: return oscPulse(ph, inc, pw);
        case 1: return oscSaw(ph, inc);
        case 2: return oscTriangle(ph, inc);
        case 3: return which == 1 ? oscSine(ph) : 0.0f;
        case 4: return oscSquare(ph, inc);
        default: return 0.0f;
        }
    };
    for (int i = 0; i < n; ++i)
    {
        // Envelope levels are read before they advance at the end of the loop, so each sample uses
        // the level the previous one left.
        const float l1 = lfo1[i], l2 = lfo2[i], me = vc.modEnv.level;
        float pw = pwBase;
        if (L.lfo1Dest == 0)
            pw = pw - 1.5707963f * l1;
        if (L.modEnvDest == 2)
            pw = pw - 1.5707963f * X * me;
        float o2;
        if (L.osc2Wave == 3 && (L.oscFlags & 1))
        {
            o2 = noiseTable[vc.noiseIndex];
            // The byte wraps from 255 to 0, so the table repeats after 256 samples unless sync
            // resets the index sooner.
            vc.noiseIndex = (uint8_t) (vc.noiseIndex + 1);
        }
        else if (L.osc2Wave == 3)
        {
            float P = L.modEnvDest == 0 ? noiseCoef * (1.0f + me * me * X) : noiseCoef;
            P = P > 0.999f ? 0.999f : P < 0.001f ? 0.001f : P;
            // Exactly one random number is drawn per noise sample. The voice must draw equally
            // often, or the two outputs part from here on.
            vc.noiseFilter.tick((float) random15() / 16384.0f - 1.0f, P, 0.0f);
            o2 = vc.noiseFilter.s2;
        }
        else
        {
            // Oscillator 2's glide moves only in this branch; while it plays noise its pitch
            // stands still.
            smoothTowards(vc.osc2Pitch, osc2Target, glideCoef);
            float p2 = vc.osc2Pitch;
            if (L.lfo1Dest == 2 || L.lfo1Dest == 3)
                p2 = p2 + 8.0f * l1;
            if (L.lfo2Dest == 2)
                p2 = p2 + 8.0f * l2;
            if (L.modEnvDest == 0)
                p2 = p2 + 8.0f * X * me;
            const float inc2 = fastExp2(p2);
            o2 = wave(2, L.osc2Wave, vc.osc2Phase, inc2, pw);
            vc.osc2Phase += inc2;
            plainWrapDown(vc.osc2Phase);
        }
        // Oscillator 1 comes second because its FM term needs this sample's oscillator 2 output.
        smoothTowards(vc.osc1Pitch, osc1Target, glideCoef);
        float p1 = vc.osc1Pitch;
        if (L.lfo1Dest == 3)
            p1 = p1 + 8.0f * l1;
        if (L.lfo2Dest == 2)
            p1 = p1 + 8.0f * l2;
        // Taken before the smoother steps, so this sample uses the previous value. Swapping the
        // two lines would shift the FM by one sample and break the bit match.
        float fmNow = vc.smoothedFm;
        smoothTowards(vc.smoothedFm, fmTarget, smooth);
        if (L.lfo1Dest == 4)
            fmNow = fmNow + l1;
        if (L.modEnvDest == 1)
            fmNow = fmNow + X * me;
        const float inc1 = fastExp2(p1) + fmNow * fmNow * fmNow * fmNow * fmNow * o2 * 1.5707963f;
        // FM can make the increment negative. The wave functions get its size, while the phase
        // below moves by the signed value.
        const float o1 = wave(1, L.osc1Wave, vc.osc1Phase, std::fabs(inc1), pw);
        vc.osc1Phase += inc1;
        if (vc.osc1Phase >= 6.2831855f)
        {
            plainWrapDown(vc.osc1Phase);
            // Only a forward wrap syncs. Oscillator 2's sample is already computed by now, so the
            // reset is first heard in the next one.
            if (L.oscFlags & 1)
            {
                vc.osc2Phase = 0.0f;
                vc.noiseIndex = 0;
            }
        }
        else if (vc.osc1Phase < 0.0f)
        {
            plainWrapUp(vc.osc1Phase);
        }
        // Done after the FM term, which must see oscillator 2 before it is multiplied.
        if (ring)
            o2 = o2 * o1;
        float y = o1 * (1.0f - mix) + o2 * mix;
        smoothTowards(vc.smoothedCutoff, cutoffBase, smooth);
        float c = envAmt * vc.filterEnv.level + vc.smoothedCutoff;
        if (L.lfo1Dest == 1)
            c = c + l1;
        if (L.lfo2Dest == 0)
            c = c + l2;
        // Limited after all modulation is added, since envelope and LFOs can push the sum far past
        // either end. The fourth power below then stays above 0 and below 1.
        c = c > 0.99f ? 0.99f : c < 0.01f ? 0.01f : c;
        y = vc.filterSample(y, c * c * c * c * rateRatio, resonance, rateRatio);
        y = vc.distortion.process(y, L.distortionType);
        if (L.lfo2Dest == 1)
            y = y * (1.0f - std::fabs(l2));
        const float a = vc.ampEnv.level;
        // The envelope level counts twice, so a level of 0.5 gives a quarter of the amplitude. The
        // factors keep this order because regrouping them could change the last bit.
        out[i] += a * y * a * vc.gain * gate[i];
        // The gain is stepped after its use, and its guard is added outside the scaling, unlike in
        // smoothTowards. Calling that function here would change the rounding.
        vc.gain = vc.gain + (gainTarget - vc.gain) * smooth + 1e-14f;
        vc.modEnv.advance();
        vc.filterEnv.advance();
        vc.ampEnv.advance();
    }
}

uint32_t nextRandom(uint32_t& s)
{
    // The multiplication wraps modulo 2^32, which is well defined for unsigned values. The lowest
    // bits of such a generator repeat after short periods, so eight are dropped. It is separate
    // from random15(), whose state the noise comparison depends on.
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

} // namespace

TEST_F(VoiceFixture, RenderAgreesWithThePlainFormOnRandomPatches)
{
    uint32_t seed = 12345;
    // Both 0 and 1 can occur, so the ends of every knob get tested.
    auto unit = [&] { return (float) (nextRandom(seed) % 100001) / 100000.0f; };
    const int n = 700;
    for (int patch = 0; patch < 1000; ++patch)
    {
        // The distortion quality is process-wide, so both renders of a patch see the same setting;
        // it is put back after the last patch.
        processSettings().hqDistortion = (uint8_t) (patch % 2);
        CLayer L {};
        initLayer(L);
        L.layerEnabled = 1;
        L.lastNote = (uint8_t) (nextRandom(seed) % 128);
        for (int p = 0; p < kNumParamIds; ++p)
        {
            layerParam(L, (ParamId) p).value = unit();
            layerParam(L, (ParamId) p).sense = unit() * 2.0f - 1.0f;
        }
        // Quick envelopes so every segment and the end of the note are seen.
        L.ampAttack.value = L.ampAttack.value * 0.2f;
        L.ampDecay.value = L.ampDecay.value * 0.3f;
        L.modEnvAmount.value = unit();
        // The ranges here run past the values the render handles, such as wave 5, so its fallback
        // branches are compared as well.
        L.osc1Wave = (uint8_t) (nextRandom(seed) % 6);
        L.osc2Wave = (uint8_t) (nextRandom(seed) % 6);
        L.oscFlags = (uint8_t) (nextRandom(seed) % 4);
        L.lfo1Dest = (uint8_t) (nextRandom(seed) % 6);
        L.lfo2Dest = (uint8_t) (nextRandom(seed) % 5);
        L.modEnvDest = (uint8_t) (nextRandom(seed) % 5);
        L.modWheelDest = (uint8_t) (nextRandom(seed) % 6);
        L.filterType = (uint8_t) (nextRandom(seed) % 9);
        L.filterKeyTrack = (uint8_t) (nextRandom(seed) % 4);
        L.distortionType = (uint8_t) (nextRandom(seed) % 5);
        L.velToFilterEnv = (uint8_t) (nextRandom(seed) % 2);
        L.velToMorphOff = (uint8_t) (nextRandom(seed) % 2);
        L.osc2KeyTrack = (uint8_t) (nextRandom(seed) % 2);
        L.octave = (uint8_t) (nextRandom(seed) % 5);
        L.bendRange = (uint8_t) (1 + nextRandom(seed) % 48);
        L.portaMode = (uint8_t) (nextRandom(seed) % 2);
        pitchBend = unit();
        modWheel = unit();
        const float rate = (patch % 3 == 0) ? 88200.0f : (patch % 3 == 1) ? 44100.0f : 22050.0f;

        auto voiceA = std::make_unique<CVoice>();
        voiceA->pitchBendRef = &pitchBend;
        voiceA->modWheelRef = &modWheel;
        voiceA->start((uint8_t) (nextRandom(seed) % 128), (uint8_t) (1 + nextRandom(seed) % 127), 0, L, false,
                      false, rate);
        // Copied after the start, so both voices begin in the same state and share the layer, bend
        // and wheel.
        auto voiceB = std::make_unique<CVoice>(*voiceA);

        std::vector<float> l1(n), l2(n), g(n), outA(n, 0.0f), outB(n, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            l1[i] = unit() * 2.0f - 1.0f;
            l2[i] = unit() * 2.0f - 1.0f;
            g[i] = unit();
        }
        // The noise draws must match too: the same generator state for both.
        for (int slice = 0; slice < n; slice += 100)
        {
            if (slice == 300)
            {
                // A restart in the middle, as a stolen or legato voice gets.
                const uint8_t k = (uint8_t) (nextRandom(seed) % 128);
                const uint8_t source = L.lastNote; // both starts glide from the same note
                voiceA->start(k, 90, 0, L, true, true, rate);
                // The first start stored k in lastNote. Without putting the old note back, the
                // second voice would find its own key as the source and not glide.
                L.lastNote = source;
                voiceB->start(k, 90, 0, L, true, true, rate);
            }
            // Both renders draw from this thread's one generator, so it is seeded again before
            // each; otherwise the second would continue where the first stopped.
            seedRandom(1000u + (unsigned) slice);
            voiceA->render(outA.data() + slice, 100, rate, l1.data() + slice, l2.data() + slice, g.data() + slice,
                           44100.0f / rate);
            seedRandom(1000u + (unsigned) slice);
            plainRender(*voiceB, outB.data() + slice, 100, rate, l1.data() + slice, l2.data() + slice,
                        g.data() + slice, 44100.0f / rate);
        }
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(floatToBits(outA[i]), floatToBits(outB[i])) << "patch " << patch << " sample " << i
                << " w1 " << (int) L.osc1Wave << " w2 " << (int) L.osc2Wave << " fl " << (int) L.oscFlags
                << " l1d " << (int) L.lfo1Dest << " l2d " << (int) L.lfo2Dest << " med " << (int) L.modEnvDest
                << " mwd " << (int) L.modWheelDest << " ft " << (int) L.filterType << " dt " << (int) L.distortionType
                << " rate " << rate << " a " << outA[i] << " b " << outB[i];
        // The running state is compared too, which catches a drift that has not reached the
        // output, such as the phase of an oscillator the mix leaves out.
        EXPECT_EQ(voiceA->osc1Phase, voiceB->osc1Phase) << patch;
        EXPECT_EQ(voiceA->osc2Phase, voiceB->osc2Phase) << patch;
        EXPECT_EQ(voiceA->ampEnv.level, voiceB->ampEnv.level) << patch;
    }
    processSettings().hqDistortion = 0;
}
