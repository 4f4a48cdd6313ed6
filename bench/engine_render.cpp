// Real-time factor of the engine's block render at a 48,000 Hz host rate:
// seconds of audio rendered per second of CPU on one core. The counter
// "realtime" is that factor (audio seconds per iteration, taken as a rate
// over the CPU time); 1.0 means the engine just keeps up with one core.
// Each case runs with the voices in AVX2 lanes (where the CPU has them), in
// SSE2 lanes, and one voice after the other, so the ratios of the paths come
// from one run of the machine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "patch/PatchRecords.h"
#include "patch/ProcessSettings.h"
#include "engine/SynthEngine.h"
#include "engine/VoiceLanes.h"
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
    bool heavy = false; // the worst case below
    bool effectsOff = false; // no limiter, phaser, chorus, pan movement or delay level
    uint8_t oversampling = kOversamplingNone;
    uint8_t hqDistortion = 0;
};

// The worst case: four layers of eight notes (32 voices), each layer pulse +
// saw with FM and sync, resonant filter types LowPass 24, Formant 24,
// BndPass 24 and Phaser 8tp (bytes 1, 6, 3, 7), distortion type 2, limiter,
// phaser, chorus, auto-pan, delay, gate and both LFOs; the settings file
// bytes 20 02 01 01 (32 voices, "2x oversampling", HQ distortion).
void makeHeavy(CLayer& L, int l)
{
    const uint8_t filterTypes[kNumLayers] = { kLowPass24, kFormant24, kBandPass24, kPhaser8 };
    L.osc1Wave = kWavePulse;
    L.osc2Wave = kWaveSaw;
    L.oscFlags = kOscSync;
    L.osc1FmAmt = { 0.35f, 0.0f };
    L.osc2Coarse = { 0.62f, 0.0f };
    L.oscMix = { 0.5f, 0.0f };
    L.filterType = filterTypes[l];
    L.filFreq = { 0.6f, 0.0f };
    L.filResonance = { 0.6f, 0.0f };
    L.filEnvAmt = { 0.3f, 0.0f };
    L.distortionType = kDistBothHalves;
    L.limiterOn = 1;
    L.layerFx = kLayerFxChorus | kLayerFxPhaser;
    L.panLfoAmt = { 0.5f, 0.0f };
    L.dlyLevel = { 0.5f, 0.0f };
    L.lfo1Amt = { 0.5f, 0.0f };
    L.lfo1Dest = kLfo1ToCutoff;
    L.lfo2Amt = { 0.5f, 0.0f };
    L.lfo2Dest = kLfo2ToCutoff;
    for (int s = 0; s < 32; s += 3)
        L.gatePattern[s] = 1;
    L.gatLevel = { 0.5f, 0.0f };
}

// The effects of a layer switched off; the stereo delay and the auto-pan
// still run their loops, as they do in every call of an enabled layer.
void switchEffectsOff(CLayer& L)
{
    L.limiterOn = 0;
    L.layerFx = 0;
    L.panLfoAmt = { 0.0f, 0.0f };
    L.dlyLevel = { 0.0f, 0.0f };
}

void applySettings(const Setup& setup)
{
    loadOrBuildWaveTables("");
    processSettings().polyphony = 32;
    processSettings().oversamplingMode = setup.oversampling;
    processSettings().hqDistortion = setup.hqDistortion;
}

void restoreSettings()
{
    setVoiceLaneWidth(0);
    processSettings().oversamplingMode = kOversamplingNone;
    processSettings().hqDistortion = 0;
    processSettings().polyphony = 6;
}

// A bank set up as the case asks and an engine playing its first program,
// with the case's notes held and the settings latched.
struct Rig
{
    BenchHost host;
    std::unique_ptr<CBank> bank;
    uint8_t program = 0;
    std::unique_ptr<CSynthEngine> engine;

    explicit Rig(const Setup& setup) : bank(std::make_unique<CBank>())
    {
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
            if (setup.heavy)
                makeHeavy(L, l);
            if (setup.effectsOff)
                switchEffectsOff(L);
        }
        engine = std::make_unique<CSynthEngine>(*bank, program, host);
        engine->beginBlock();
        for (int k = 0; k < setup.notes; ++k)
            engine->noteOn((uint8_t)(36 + 2 * k), 100);
    }
};

// laneWidth: 0 the automatic choice, 1 one voice at a time (the scalar
// path), 4 SSE2 lanes. Cases run in pairs so the ratio of the paths comes
// from one run of the machine.
void runRender(benchmark::State& state, const Setup& setup)
{
    applySettings(setup);
    setVoiceLaneWidth((int)state.range(0));
    Rig rig(setup);
    CSynthEngine* engine = rig.engine.get();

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
    state.counters["lanes"] = voiceLaneWidth();
    state.counters["realtime"] = benchmark::Counter((double)kBlock / kHostRate, benchmark::Counter::kIsIterationInvariantRate);
    // Nanoseconds per voice-sample at the host rate, the figure the peer
    // comparison prints.
    if (busy > 0)
        state.counters["ns_per_voice_sample"] = benchmark::Counter(
            (double)busy * kBlock * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);

    restoreSettings();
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

void BM_ThirtyTwoVoicesOneLayer(benchmark::State& state)
{
    Setup s;
    s.notes = 32;
    runRender(state, s);
}

// The lighter patch quoted before the worst case was pinned down (docs/performance.md).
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

// The worst case's set-up (makeHeavy above on all four layers).
Setup worstCase()
{
    Setup s;
    s.layers = 4;
    s.notes = 8;
    s.heavy = true;
    s.oversampling = kOversamplingDouble;
    s.hqDistortion = 1;
    return s;
}

void BM_WorstCase(benchmark::State& state)
{
    runRender(state, worstCase());
}

// The worst case's layers with no note sounding: the modulation sources,
// the effect chains, the mix and the oversampler alone.
void BM_WorstCaseWithoutVoices(benchmark::State& state)
{
    Setup s = worstCase();
    s.notes = 0;
    runRender(state, s);
}

// The worst case with its layers' effects off: with BM_WorstCase in the
// same run, the difference is what the effects cost while voices sound.
void BM_WorstCaseWithoutEffects(benchmark::State& state)
{
    Setup s = worstCase();
    s.effectsOff = true;
    runRender(state, s);
}

// The worst case's four effect chains (limiter, phaser, chorus-unit pair,
// auto-pan, stereo delay) alone, at the internal rate of 96 kHz, fed with
// what the worst case's voices play (argument 1) or with silence (argument
// 0). The phaser and the chorus rest on silence, so only a sounding input
// shows what they cost in the worst case. The voices are rendered once
// beforehand, through the same layers with their effects off, and looped.
void BM_WorstCaseEffectChains(benchmark::State& state)
{
    const Setup s = worstCase();
    applySettings(s);

    const bool sounding = state.range(0) != 0;
    constexpr int kRecordedBlocks = 94; // about a second at the internal rate
    int n = 0;
    std::vector<float> recorded[kNumLayers];
    {
        Setup dry = s;
        dry.effectsOff = true;
        Rig voicesOnly(dry);
        n = (int)(voicesOnly.engine->getInternalSampleRate() / kHostRate * kBlock);
        std::vector<float> left(n), right(n);
        for (auto& r : recorded)
            r.assign((size_t)n * kRecordedBlocks, 0.0f);
        for (int b = 0; b < kRecordedBlocks; ++b)
        {
            voicesOnly.engine->beginBlock();
            for (int l = 0; l < kNumLayers; ++l)
            {
                std::fill(left.begin(), left.end(), 0.0f);
                std::fill(right.begin(), right.end(), 0.0f);
                voicesOnly.engine->renderLayer(left.data(), right.data(), n, l);
                if (sounding)
                    std::copy(left.begin(), left.end(), recorded[l].begin() + (ptrdiff_t)b * n);
            }
        }
    }

    Setup chains = s;
    chains.notes = 0;
    Rig rig(chains);
    std::vector<float> mono(n), right(n);
    int block = 0;
    for (auto _ : state)
    {
        rig.engine->beginBlock();
        for (int l = 0; l < kNumLayers; ++l)
        {
            const float* in = recorded[l].data() + (ptrdiff_t)block * n;
            std::copy(in, in + n, mono.begin());
            rig.engine->runEffectChain(mono.data(), right.data(), n, l);
            benchmark::DoNotOptimize(mono.data());
            benchmark::DoNotOptimize(right.data());
        }
        block = (block + 1) % kRecordedBlocks;
    }
    state.counters["realtime"]
        = benchmark::Counter((double)kBlock / kHostRate, benchmark::Counter::kIsIterationInvariantRate);
    restoreSettings();
}

} // namespace

// Argument: the voice lane width (0 automatic, 4 SSE2, 1 one voice at a time).
BENCHMARK(BM_OneVoice)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EightVoicesOneLayer)->Arg(0)->Arg(4)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThirtyTwoVoicesOneLayer)->Arg(0)->Arg(4)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThirtyTwoVoicesFourLayersAllEffects2xHq)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorstCase)->Arg(0)->Arg(4)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorstCaseWithoutVoices)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorstCaseWithoutEffects)->Arg(0)->Unit(benchmark::kMicrosecond);
// Argument: 1 the voices' signal, 0 silence.
BENCHMARK(BM_WorstCaseEffectChains)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
