// One oscillator sample per shape, as the voice calls them: a running phase,
// an increment that picks a mid-range table, and the wrap the voice applies.
#include "engine/WaveTables.h"

#include <benchmark/benchmark.h>

using namespace halvorine;

namespace {

constexpr int kBlock = 256;
constexpr float kTwoPi = 6.2831855f;
constexpr float kIncrement = 0.0627f;  // about 440 Hz at 44.1 kHz: table 50

void ensureTables() { loadOrBuildWaveTables(""); }  // build in memory, no file

template <typename Read>
void runOscillator(benchmark::State& state, const Read& read)
{
    ensureTables();
    float phase = 0.0f;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < kBlock; ++i)
        {
            sum += read(phase);
            phase += kIncrement;
            if (phase >= kTwoPi)
                phase -= kTwoPi;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

} // namespace

static void BM_OscSine(benchmark::State& state)
{
    runOscillator(state, [](float p) { return oscSine(p); });
}
static void BM_OscSaw(benchmark::State& state)
{
    runOscillator(state, [](float p) { return oscSaw(p, kIncrement); });
}
static void BM_OscSquare(benchmark::State& state)
{
    runOscillator(state, [](float p) { return oscSquare(p, kIncrement); });
}
static void BM_OscTriangle(benchmark::State& state)
{
    runOscillator(state, [](float p) { return oscTriangle(p, kIncrement); });
}
static void BM_OscPulse(benchmark::State& state)
{
    runOscillator(state, [](float p) { return oscPulse(p, kIncrement, 1.0f); });
}
BENCHMARK(BM_OscSine);
BENCHMARK(BM_OscSaw);
BENCHMARK(BM_OscSquare);
BENCHMARK(BM_OscTriangle);
BENCHMARK(BM_OscPulse);
