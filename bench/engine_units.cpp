// Cost of the small DSP units per sample: the voice filter per type, the
// voice distortion with and without the oversampled path, and a block of
// each layer effect.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/ChorusUnit.h"
#include "engine/Distortion.h"
#include "engine/FxChorus.h"
#include "engine/FxLimiter.h"
#include "engine/FxPhaser.h"
#include "engine/VoiceFilter.h"

using namespace halvorine;

namespace {

constexpr int kNoiseLength = 4096; // power of two: the index wraps by mask
constexpr int kBlock = 256;

const std::vector<float>& noise()
{
    static const std::vector<float> v = [] {
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> dist(-0.8f, 0.8f);
        std::vector<float> n(kNoiseLength);
        for (auto& x : n)
            x = dist(gen);
        return n;
    }();
    return v;
}

// Reported as time per sample, whatever one iteration processes.
void perSample(benchmark::State& state, int samplesPerIteration)
{
    state.SetItemsProcessed(state.iterations() * samplesPerIteration);
    state.counters["per_sample"] = benchmark::Counter(double(state.iterations()) * samplesPerIteration,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VoiceFilterSample(benchmark::State& state)
{
    const uint8_t type = static_cast<uint8_t>(state.range(0));
    const std::vector<float>& in = noise();
    CFilterState a, b;
    CFxPhaser phaser;
    unsigned i = 0;
    for (auto _ : state)
    {
        const float x = in[i & (kNoiseLength - 1)];
        // A moving coefficient, as the envelope and LFOs make it.
        const float f = 0.05f + 0.2f * (in[(i + 7) & (kNoiseLength - 1)] + 0.8f);
        benchmark::DoNotOptimize(voiceFilterSample(a, b, phaser, type, x, f, 0.7f, 1.0f));
        ++i;
    }
    perSample(state, 1);
    state.SetLabel(type < kNumFilterTypes ? kFilterTypePopupTexts[type] : "unfiltered");
}
BENCHMARK(BM_VoiceFilterSample)->DenseRange(0, 8);

void BM_DistortionSample(benchmark::State& state)
{
    const uint8_t type = static_cast<uint8_t>(state.range(0));
    const bool hq = state.range(1) != 0;
    const std::vector<float>& in = noise();
    CDistortion d;
    unsigned i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(d.process(in[i & (kNoiseLength - 1)], type, hq));
        ++i;
    }
    perSample(state, 1);
    state.SetLabel(hq ? "HQ" : "plain");
}
BENCHMARK(BM_DistortionSample)->ArgsProduct({ { 1, 2, 3 }, { 0, 1 } });

// The switch as the voice reads it, from the process-wide settings.
void BM_DistortionSampleReadingSetting(benchmark::State& state)
{
    const std::vector<float>& in = noise();
    CDistortion d;
    unsigned i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(d.process(in[i & (kNoiseLength - 1)], 2));
        ++i;
    }
    perSample(state, 1);
}
BENCHMARK(BM_DistortionSampleReadingSetting);

template <typename Run>
void runBlocks(benchmark::State& state, Run&& run)
{
    const std::vector<float>& in = noise();
    std::vector<float> a(kBlock), b(kBlock);
    unsigned offset = 0;
    for (auto _ : state)
    {
        // Fresh input for every block (pausing the timer would cost more
        // than this copy of 256 floats).
        std::copy(in.begin() + offset, in.begin() + offset + kBlock, a.begin());
        offset = (offset + kBlock) & (kNoiseLength - 1);
        run(a.data(), b.data());
        benchmark::ClobberMemory();
    }
    perSample(state, kBlock);
}

void BM_FxLimiterBlock(benchmark::State& state)
{
    CFxLimiter unit;
    runBlocks(state, [&](float* mono, float*) { unit.process(mono, kBlock, 44100.0f); });
}
BENCHMARK(BM_FxLimiterBlock);

void BM_FxPhaserBlock(benchmark::State& state)
{
    CFxPhaser unit;
    runBlocks(state, [&](float* mono, float*) { unit.process(mono, kBlock, 44100.0f); });
}
BENCHMARK(BM_FxPhaserBlock);

void BM_FxChorusBlock(benchmark::State& state)
{
    CFxChorus unit;
    runBlocks(state, [&](float* mono, float* right) { unit.process(mono, mono, right, kBlock, 44100.0f, true); });
}
BENCHMARK(BM_FxChorusBlock);

// Both units of a layer, as the effect chain runs them (right first).
void BM_ChorusUnitPairBlock(benchmark::State& state)
{
    ChorusUnitPair pair;
    createChorusUnitPair(pair);
    runBlocks(state, [&](float* mono, float* right) {
        pair.right->process(right, mono, kBlock);
        pair.left->process(mono, mono, kBlock);
    });
}
BENCHMARK(BM_ChorusUnitPairBlock);

} // namespace
