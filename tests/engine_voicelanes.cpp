// The voices of a layer rendered side by side against the frozen one-voice
// form: random layers over every mode byte, groups of one to eight voices
// (two SSE2 calls above four), random voice states (phases far out of range
// or NaN, every envelope stage, filter states near their bounds), both lane
// widths the CPU runs, sample for sample, state for state and draw for draw;
// and whole engines, where the layer renderer groups the voices, against the
// one-voice-at-a-time path.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "patch/PatchRecords.h"
#include "patch/ProcessSettings.h"
#include "patch/SharedCurves.h"
#include "engine/SynthEngine.h"
#include "engine/FastMath.h"
#include "engine/Voice.h"
#include "engine/VoiceLanes.h"
#include "engine/WaveTables.h"
#include "support/RandomProgram.h"
#include "support/ReferenceVoice.h"

using namespace halvorine;
using halvorine::test::ProgramRandom;

namespace {

// Asks for eight lanes and reads back what was granted, so the list is {4} or {4, 8} depending on
// what this process may run. The width is process-wide state: it is put back to 0 here, and
// callers must set their own width after this returns.
std::vector<int> widthsToTest()
{
    std::vector<int> w { 4 };
    setVoiceLaneWidth(8);
    if (voiceLaneWidth() == 8)
        w.push_back(8);
    setVoiceLaneWidth(0);
    return w;
}

// Every field the render reads or writes, as bits.
void expectSameState(const CVoice& a, const CVoice& b, const char* where)
{
    // Both voices pass through the same lambda, so equal indexes mean equal fields. A failing
    // index can be counted back: 0 to 8 are the plain values, 9 to 15 filterA, 16 to 22 filterB
    // and 23 to 29 noiseFilter, so field 25 is the s2 of noiseFilter. State the render newly uses
    // goes unchecked until it is listed here.
    std::vector<float> fa, fb;
    auto collect = [](const CVoice& v, std::vector<float>& f) {
        const float plain[] = { v.gain,       v.osc1Phase,   v.osc2Phase,
                                v.osc1Pitch,  v.osc2Pitch,   v.smoothedCutoff,
                                v.smoothedFm, v.glideFactor, v.phaser.feedbackMemory };
        f.assign(std::begin(plain), std::end(plain));
        for (const CFilterState* s : { &v.filterA, &v.filterB, &v.noiseFilter })
            for (float x : { s->lastInput, s->s1, s->s2, s->s3, s->s4, s->prevS3, s->prevS2 })
                f.push_back(x);
        for (const CPhaserStage& st : v.phaser.stages)
            f.push_back(st.state);
        const CDistortion& d = v.distortion;
        for (const CBiquadFPU* s : { &d.up1, &d.up2, &d.up3, &d.down1, &d.down2, &d.down3 })
            for (float x : { s->x1, s->x2, s->y1, s->y2 })
                f.push_back(x);
        for (const CEnvelope* e : { &v.ampEnv, &v.filterEnv, &v.modEnv })
            for (float x : { e->level, e->step, (float) e->state })
                f.push_back(x);
        f.push_back((float) v.noiseIndex);
        f.push_back((float) v.gainReset);
        f.push_back((float) v.freshStart);
    };
    collect(a, fa);
    collect(b, fb);
    ASSERT_EQ(fa.size(), fb.size());
    // Bits are compared because a NaN never equals itself as a float, while 0 equals -0. A failed
    // ASSERT returns from this helper only, so the caller still goes on to its next voice.
    for (size_t i = 0; i < fa.size(); ++i)
        ASSERT_EQ(floatToBits(fa[i]), floatToBits(fb[i])) << where << " field " << i;
}

// Knocks a voice's running state about the way long play, loaded banks and
// extreme modulation leave it.
void scrambleVoice(CVoice& v, ProgramRandom& r)
{
    // 6.2831850 is the float just below a full cycle and 7 lies just past one, so both sides of
    // the wrap are met besides the far values and NaN.
    const float phases[] = { 0.0f, 1.0f, 6.2831850f, 7.0f, -0.5f, 3000.0f, -3000.0f, 1e9f, -1e9f, NAN };
    if (r.below(3) == 0)
        v.osc1Phase = phases[r.below(10)];
    if (r.below(3) == 0)
        v.osc2Phase = phases[r.below(10)];
    if (r.below(4) == 0)
    {
        v.filterA.s4 = 3.99f;
        v.filterA.s1 = -2.0f;
        v.noiseFilter.s2 = 0.5f;
    }
    if (r.below(4) == 0)
        v.distortion.up1.y1 = 1e-39f; // a denormal on its way out
    if (r.below(4) == 0)
        v.ampEnv.release();
    if (r.below(5) == 0)
        v.filterEnv.state = kEnvSustain;
    if (r.below(6) == 0)
        v.noiseIndex = (uint8_t) r.below(256);
    if (r.below(8) == 0)
        v.modEnv.state = 77; // a stored state outside the set stands still
}

} // namespace

TEST(VoiceLanes, MatchTheOneVoiceFormOnRandomLayersAndGroups)
{
    loadOrBuildWaveTables("");
    for (int width : widthsToTest())
    {
        setVoiceLaneWidth(width);
        // A fixed seed makes a failing patch repeat on the next run; adding the width gives each
        // lane width its own set of patches.
        ProgramRandom r { 20261227u + (uint32_t) width };
        for (int patch = 0; patch < 240; ++patch)
        {
            CLayer L;
            test::randomLayer(L, r);
            // The voices keep pointers to these two values, so they must outlive every voice of
            // the patch; being declared before the vectors, they are destroyed after them.
            float pitchBend = r.unit(), modWheel = r.unit();
            const float rates[] = { 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f };
            const float rate = rates[r.below(5)];
            const bool hq = r.below(2) == 0;
            const int count = 1 + (int) r.below((uint32_t) kMaxVoiceLanes);

            std::vector<std::unique_ptr<CVoice>> lanes, refs;
            for (int j = 0; j < count; ++j)
            {
                auto v = std::make_unique<CVoice>();
                v->pitchBendRef = &pitchBend;
                v->modWheelRef = &modWheel;
                v->start((uint8_t) r.below(128), (uint8_t) (1 + r.below(127)), 0, L, false, false, rate);
                // About one voice in three is started a second time on top of its first note, with
                // notes up to 175 and velocity 0 possible. lastNote is held across that start so
                // that nothing the start does to it reaches the next voice of the layer.
                if (r.below(3) == 0)
                {
                    const uint8_t source = L.lastNote;
                    v->start((uint8_t) r.below(176), (uint8_t) r.below(128), 0, L, true, r.below(2) == 0, rate);
                    L.lastNote = source;
                }
                scrambleVoice(*v, r);
                // The copy is taken after the scramble, so both renderers begin from one and the
                // same damaged state.
                refs.push_back(std::make_unique<CVoice>(*v));
                lanes.push_back(std::move(v));
            }

            const int n = 600;
            std::vector<float> l1(n), l2(n), g(n), outRef(n, 0.0f), outLanes(n, 0.0f);
            for (int i = 0; i < n; ++i)
            {
                l1[i] = r.unit() * 2.0f - 1.0f;
                l2[i] = r.unit() * 2.0f - 1.0f;
                g[i] = r.unit();
            }
            // Slices of uneven length, an empty one among them.
            const int cuts[] = { 0, 1, 130, 130, 257, 400, 599, 600 };
            // The eight cuts make seven slices of 1, 129, 0, 127, 143, 199 and 1 samples. State
            // has to carry over from slice to slice, including across the empty one.
            for (int c = 0; c + 1 < 8; ++c)
            {
                const int at = cuts[c], len = cuts[c + 1] - cuts[c];
                // Both renderers start each slice from this seed, so a difference in draws shows
                // in the slice where it arises. Patch 2, slice 3 uses 1557.
                const uint32_t seed = 777u * (uint32_t) patch + (uint32_t) c;
                seedRandom(seed);
                for (auto& v : refs)
                    reference::renderVoice(*v, outRef.data() + at, len, rate, l1.data() + at, l2.data() + at,
                                           g.data() + at, 44100.0f / rate, hq);
                const uint32_t refDraws = randomState();

                seedRandom(seed);
                // The group is gathered anew for each slice because a voice may have ended in the
                // one before. The reference loop above gets ended voices too, so the test also
                // relies on them leaving output and generator untouched there.
                std::vector<CVoice*> group;
                for (auto& v : lanes)
                    if (v->isActive())
                        group.push_back(v.get());
                VoiceLaneInputs in;
                in.lfo1 = l1.data() + at;
                in.lfo2 = l2.data() + at;
                in.gate = g.data() + at;
                in.rate = rate;
                in.rateRatio = 44100.0f / rate;
                in.hqDistortion = hq;
                if (! group.empty())
                    renderVoiceLanes(group.data(), (int) group.size(), outLanes.data() + at, len, in);
                ASSERT_EQ(randomState(), refDraws) << "patch " << patch << " slice " << c;
            }
            // The message carries the layer's mode bytes and the voice count, enough to tell which
            // combination of modes broke.
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(floatToBits(outRef[i]), floatToBits(outLanes[i]))
                    << "width " << width << " patch " << patch << " sample " << i << " voices " << count << " w1 "
                    << (int) L.osc1Wave << " w2 " << (int) L.osc2Wave << " flags " << (int) L.oscFlags << " ft "
                    << (int) L.filterType << " dt " << (int) L.distortionType << " hq " << hq << " ref " << outRef[i]
                    << " lanes " << outLanes[i];
            for (int j = 0; j < count; ++j)
                expectSameState(*refs[j], *lanes[j], "voice state");
        }
    }
    // Each test leaves the width at 0, so a width forced here does not carry into the next test.
    setVoiceLaneWidth(0);
}

namespace {

// Answers with constants, so the host brings no difference between two runs that are to be
// compared.
class LaneHost : public IHostContext
{
public:
    double hostSampleRate() const override { return 48000.0; }
    bool hostTempo(double& bpm) const override
    {
        bpm = 120.0;
        return true;
    }
};

// A whole engine playing random programs, with a program change while notes
// sound (the old voices keep their layer records), rendered by every path.
std::vector<float> renderEngine(int width, uint32_t seed, uint8_t oversampling, uint8_t hq)
{
    setVoiceLaneWidth(width);
    // These settings belong to the whole process and not to the engine, so they are saved here and
    // restored before returning.
    const uint8_t savedPolyphony = processSettings().polyphony, savedMode = processSettings().oversamplingMode,
                  savedHq = processSettings().hqDistortion;
    processSettings().polyphony = 32;
    processSettings().oversamplingMode = oversampling;
    processSettings().hqDistortion = hq;

    ProgramRandom r { seed };
    auto bank = std::make_unique<CBank>();
    // Clearing the whole record first gives bytes that initBank might not set the same value in
    // every run.
    std::memset(bank.get(), 0, sizeof(CBank));
    initBank(*bank);
    for (int p = 0; p < 2; ++p)
        for (CLayer& L : bank->programs[p].layers)
        {
            test::randomLayer(L, r);
            // With the arpeggiator off and polyphonic mode on, several held notes can sound in one
            // layer, which is what gives the renderer voices to group.
            L.arpOn = 0;
            L.voiceMode = kVoicePoly;
        }
    // The engine has to see the later assignment to this variable, so it must outlive the engine,
    // as must bank and host; all three are declared ahead of it.
    uint8_t program = 0;
    LaneHost host;
    seedRandom(99u);
    auto engine = std::make_unique<CSynthEngine>(*bank, program, host);
    // Seeded again after construction, so the notes start from a known generator state however
    // many draws the constructor took.
    seedRandom(seed);
    std::vector<float> out;
    std::vector<float> left(300), right(300);
    for (int block = 0; block < 12; ++block)
    {
        engine->beginBlock();
        // By now blocks 0 to 3 have sent twelve note-ons, so voices of program 0 can sound on
        // while new notes use program 1.
        if (block == 4)
            program = 1;
        for (int k = 0; k < 3; ++k)
            engine->noteOn((uint8_t) (30 + r.below(70)), (uint8_t) (1 + r.below(127)));
        if (block % 3 == 2)
            engine->noteOff((uint8_t) (30 + r.below(70)));
        engine->renderBlock(left.data(), right.data(), (int) left.size());
        // Each block appends 300 left samples and then 300 right ones. A failing sample 950 is
        // therefore block 1, offset 350, which is frame 50 of the right channel.
        out.insert(out.end(), left.begin(), left.end());
        out.insert(out.end(), right.begin(), right.end());
    }
    processSettings().polyphony = savedPolyphony;
    processSettings().oversamplingMode = savedMode;
    processSettings().hqDistortion = savedHq;
    setVoiceLaneWidth(0);
    return out;
}

} // namespace

TEST(VoiceLanes, TheEngineSoundsTheSameOnEveryPath)
{
    loadOrBuildWaveTables("");
    for (uint32_t seed : { 3u, 4u, 5u, 6u, 7u, 8u })
    {
        // Seeds 3 to 8 run through all six pairs of the three oversampling modes and the two
        // distortion settings: seed 3 gives mode 0 with hq 1, seed 6 gives mode 0 with hq 0.
        const uint8_t mode = (uint8_t) (seed % 3), hq = (uint8_t) (seed % 2);
        const std::vector<float> one = renderEngine(1, seed, mode, hq);
        for (int width : widthsToTest())
        {
            const std::vector<float> lanes = renderEngine(width, seed, mode, hq);
            ASSERT_EQ(one.size(), lanes.size());
            for (size_t i = 0; i < one.size(); ++i)
                ASSERT_EQ(floatToBits(one[i]), floatToBits(lanes[i]))
                    << "seed " << seed << " width " << width << " sample " << i;
        }
    }
}

// The test script runs this file once more with HALVORINE_NO_AVX2=1, as a
// user would on a machine where the wide kernel misbehaves: no request may
// bring the eight-lane kernel back then.
TEST(VoiceLanes, TheEnvironmentKeepsToFourLanes)
{
    const char* v = std::getenv("HALVORINE_NO_AVX2");
    if (v == nullptr || v[0] == '\0' || std::strcmp(v, "0") == 0)
        GTEST_SKIP() << "HALVORINE_NO_AVX2 not set";
    // 0 withdraws any forced width, 8 asks for the wide kernel outright and 4 is the plain
    // request; all three must read back as 4.
    for (int width : { 0, 8, 4 })
    {
        setVoiceLaneWidth(width);
        EXPECT_EQ(voiceLaneWidth(), 4) << "asked for " << width;
    }
    setVoiceLaneWidth(0);
}
