// Real-time factor of the engine's block render at a 48,000 Hz host rate:
// seconds of audio rendered per second of CPU on one core. The counter
// "realtime" is that factor (audio seconds per iteration, taken as a rate
// over the CPU time); 1.0 means the engine just keeps up with one core.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "patch/PatchRecords.h"
#include "patch/ProcessSettings.h"
#include "engine/SynthEngine.h"
#include "engine/WaveTables.h"

using namespace halvorine;

namespace {

constexpr double kHostRate = 48000.0;
constexpr int kBlock = 512;

class BenchHost : public IHostContext
{
public:
    double hostSampleRate() const override { return kHostRate; }
    bool hostTempo(double& bpm) const override
    {
        bpm = 120.0;
        return true;
    }
};

struct Setup
{
    int layers = 1;
    int notes = 1;
    bool allEffects = false;
    uint8_t oversampling = kOversamplingNone;
    uint8_t hqDistortion = 0;
};

void runRender(benchmark::State& state, const Setup& setup)
{
    loadOrBuildWaveTables("");
    processSettings().polyphony = 32;
    processSettings().oversamplingMode = setup.oversampling;
    processSettings().hqDistortion = setup.hqDistortion;

    BenchHost host;
    auto bank = std::make_unique<CBank>();
    std::memset(bank.get(), 0, sizeof(CBank));
    initBank(*bank);
    for (int l = 0; l < kNumLayers; ++l)
    {
        CLayer& L = bank->programs[0].layers[l];
        L.layerEnabled = l < setup.layers ? 1 : 0;
        L.oscMix = { 0.5f, 0.0f }; // both oscillators
        if (setup.allEffects)
        {
            L.limiterOn = 1;
            L.layerFx = kLayerFxChorus | kLayerFxPhaser;
            L.dlyLevel = { 0.5f, 0.0f };
            L.panLfoAmt = { 0.5f, 0.0f };
            L.lfo1Amt = { 0.5f, 0.0f };
            L.lfo2Amt = { 0.5f, 0.0f };
            L.distortionType = kDistBothHalves;
            L.filResonance = { 0.5f, 0.0f };
            L.filFreq = { 0.7f, 0.0f };
            for (int s = 0; s < 32; s += 3)
                L.gatePattern[s] = 1;
            L.gatLevel = { 0.5f, 0.0f };
        }
    }
    const uint8_t program = 0;
    auto engine = std::make_unique<CSynthEngine>(*bank, program, host);
    engine->beginBlock();
    for (int k = 0; k < setup.notes; ++k)
        engine->noteOn((uint8_t)(48 + 3 * k), 100);

    std::vector<float> left(kBlock), right(kBlock);
    for (auto _ : state)
    {
        engine->beginBlock();
        engine->renderBlock(left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }

    int busy = 0;
    for (const CVoice& v : engine->voices)
        if (v.ampEnv.state != kEnvIdle)
            ++busy;
    state.counters["voices"] = busy;
    state.counters["realtime"] = benchmark::Counter((double)kBlock / kHostRate, benchmark::Counter::kIsIterationInvariantRate);

    processSettings().oversamplingMode = kOversamplingNone;
    processSettings().hqDistortion = 0;
    processSettings().polyphony = 6;
}

void BM_OneVoice(benchmark::State& state)
{
    runRender(state, Setup {});
}

void BM_EightVoicesOneLayer(benchmark::State& state)
{
    Setup s;
    s.notes = 8;
    runRender(state, s);
}

void BM_ThirtyTwoVoicesFourLayersAllEffects2xHq(benchmark::State& state)
{
    Setup s;
    s.layers = 4;
    s.notes = 8;
    s.allEffects = true;
    s.oversampling = kOversamplingDouble;
    s.hqDistortion = 1;
    runRender(state, s);
}

} // namespace

BENCHMARK(BM_OneVoice)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EightVoicesOneLayer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThirtyTwoVoicesFourLayersAllEffects2xHq)->Unit(benchmark::kMicrosecond);
