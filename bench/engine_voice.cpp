// Cost of one voice-sample: CVoice::render on a held note, in 256-sample
// calls as the layer renderer makes them. Items per second are voice-samples
// per second; the reciprocal is the time of one voice-sample.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "patch/PatchRecords.h"
#include "patch/ProcessSettings.h"
#include "engine/Voice.h"
#include "engine/WaveTables.h"

using namespace halvorine;

namespace {

constexpr int kSlice = 256;

// The real tables: built in milliseconds, once per process.
void fillTables()
{
    loadOrBuildWaveTables("");
}

enum Patch
{
    kDefaultSaw,   // the default layer: saw through the open 12 dB low-pass
    kBusyVoice,    // pulse + FM from a triangle, 24 dB low-pass swept by the envelope, tanh
    kHqDistortion, // the busy voice with the distortion at twice the rate
    kNoiseFormant, // coloured noise mixed in, formant filter
};

void voiceSamples(benchmark::State& state)
{
    fillTables();
    const Patch patch = (Patch) state.range(0);
    CLayer layer {};
    initLayer(layer);
    layer.layerEnabled = 1;
    layer.lastNote = 60;
    if (patch != kDefaultSaw)
    {
        layer.osc1Wave = kWavePulse;
        layer.osc2Wave = kWaveTriangle;
        layer.osc1FmAmt.value = 0.4f;
        layer.oscMix.value = 0.3f;
        layer.filterType = kLowPass24;
        layer.filFreq.value = 0.4f;
        layer.filResonance.value = 0.6f;
        layer.filEnvAmt.value = 0.3f;
        layer.distortionType = kDistBothHalves;
        layer.modEnvAmount.value = 0.8f;
        layer.modEnvDecay.value = 0.7f;
    }
    if (patch == kNoiseFormant)
    {
        layer.osc2Wave = kWaveSineOrNoise;
        layer.filterType = kFormant24;
    }
    processSettings().hqDistortion = patch == kHqDistortion ? 1 : 0;

    float bend = 0.5f, wheel = 0.0f;
    CVoice voice;
    voice.pitchBendRef = &bend;
    voice.modWheelRef = &wheel;
    voice.start(60, 100, 0, layer, false, false, 44100.0f);

    std::vector<float> out(kSlice, 0.0f), lfo1(kSlice, 0.0f), lfo2(kSlice, 0.0f), gate(kSlice, 1.0f);
    for (auto _ : state)
    {
        voice.render(out.data(), kSlice, 44100.0f, lfo1.data(), lfo2.data(), gate.data(), 1.0f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        if (voice.ampEnv.state == kEnvIdle)
            voice.start(60, 100, 0, layer, false, false, 44100.0f);
    }
    processSettings().hqDistortion = 0;
    state.SetItemsProcessed(state.iterations() * kSlice);
}

} // namespace

BENCHMARK(voiceSamples)->Arg(kDefaultSaw)->Arg(kBusyVoice)->Arg(kHqDistortion)->Arg(kNoiseFormant);
