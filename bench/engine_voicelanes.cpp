// Voice-samples per second of a layer's held voices, three ways in one run:
// the frozen one-voice reference of the tests, CVoice::render one voice after
// the other, and the voices side by side in SIMD lanes (SSE2 and, where the
// CPU has it, AVX2). Items per second are voice-samples per second; only
// ratios between rows of one run compare (the machine's speed drifts).
//
// Arguments: patch, voices, path (0 reference, 1 CVoice::render, 4 or 8 lanes).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "patch/PatchRecords.h"
#include "patch/ProcessSettings.h"
#include "engine/Voice.h"
#include "engine/VoiceLanes.h"
#include "engine/WaveTables.h"
#include "tests/support/ReferenceVoice.h"

using namespace halvorine;

namespace {

constexpr int kSlice = 256;

enum Patch
{
    kDefaultSaw,  // the default layer: saw through the open 12 dB low-pass
    kHeavy,       // the worst case's layer: pulse + saw, FM, sync, formant, resonance, HQ type 2
    kHeavyPlain,  // the same without HQ distortion
    kNoisePhaser, // free-running noise on oscillator 2, phaser filter
};

void setUpLayer(CLayer& layer, Patch patch)
{
    initLayer(layer);
    layer.layerEnabled = 1;
    layer.lastNote = 60;
    layer.oscMix = { 0.5f, 0.0f };
    if (patch == kHeavy || patch == kHeavyPlain)
    {
        layer.osc1Wave = kWavePulse;
        layer.osc2Wave = kWaveSaw;
        layer.oscFlags = kOscSync;
        layer.osc1FmAmt = { 0.35f, 0.0f };
        layer.osc2Coarse = { 0.62f, 0.0f };
        layer.filterType = kFormant24;
        layer.filFreq = { 0.6f, 0.0f };
        layer.filResonance = { 0.6f, 0.0f };
        layer.filEnvAmt = { 0.3f, 0.0f };
        layer.distortionType = kDistBothHalves;
    }
    if (patch == kNoisePhaser)
    {
        layer.osc2Wave = kWaveSineOrNoise;
        layer.filterType = kPhaser8;
        layer.filResonance = { 0.5f, 0.0f };
    }
}

void voiceLanes(benchmark::State& state)
{
    loadOrBuildWaveTables("");
    const Patch patch = (Patch) state.range(0);
    const int count = (int) state.range(1);
    const int path = (int) state.range(2);
    if (path == 8)
    {
        setVoiceLaneWidth(8);
        if (voiceLaneWidth() != 8)
        {
            state.SkipWithError("no AVX2 on this CPU");
            setVoiceLaneWidth(0);
            return;
        }
    }
    else if (path == 4)
        setVoiceLaneWidth(4);
    const bool hq = patch == kHeavy;

    CLayer layer;
    setUpLayer(layer, patch);
    float bend = 0.5f, wheel = 0.0f;
    std::vector<std::unique_ptr<CVoice>> voices;
    std::vector<CVoice*> group;
    for (int j = 0; j < count; ++j)
    {
        voices.push_back(std::make_unique<CVoice>());
        voices.back()->pitchBendRef = &bend;
        voices.back()->modWheelRef = &wheel;
        voices.back()->start((uint8_t) (48 + 3 * j), 100, 0, layer, false, false, 44100.0f);
        group.push_back(voices.back().get());
    }
    VoiceLaneInputs in;
    std::vector<float> out(kSlice, 0.0f), lfo1(kSlice, 0.0f), lfo2(kSlice, 0.0f), gate(kSlice, 1.0f);
    in.lfo1 = lfo1.data();
    in.lfo2 = lfo2.data();
    in.gate = gate.data();
    in.hqDistortion = hq;
    processSettings().hqDistortion = hq ? 1 : 0;

    const int width = kMaxVoiceLanes;
    for (auto _ : state)
    {
        if (path == 0)
            for (CVoice* v : group)
                reference::renderVoice(*v, out.data(), kSlice, 44100.0f, lfo1.data(), lfo2.data(), gate.data(), 1.0f,
                                       hq);
        else if (path == 1)
            for (CVoice* v : group)
                v->render(out.data(), kSlice, 44100.0f, lfo1.data(), lfo2.data(), gate.data(), 1.0f);
        else
            for (int j = 0; j < count; j += width)
                renderVoiceLanes(group.data() + j, count - j < width ? count - j : width, out.data(), kSlice, in);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        for (CVoice* v : group)
            if (! v->isActive())
                v->start(v->note, 100, 0, layer, false, false, 44100.0f);
    }
    processSettings().hqDistortion = 0;
    setVoiceLaneWidth(0);
    state.SetItemsProcessed(state.iterations() * kSlice * count);
}

void lanesArgs(benchmark::internal::Benchmark* b)
{
    for (int patch : { kDefaultSaw, kHeavy, kHeavyPlain, kNoisePhaser })
        for (int count : { 1, 8 })
            for (int path : { 0, 1, 4, 8 })
                b->Args({ patch, count, path });
}

} // namespace

BENCHMARK(voiceLanes)->Apply(lanesArgs);
