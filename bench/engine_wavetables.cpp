// The whole wave-table build, as the first start of the plug-in runs it when
// no cache file exists, and a read of the cache file.
#include "engine/WaveTables.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace halvorine;

static void BM_WaveTableBuild(benchmark::State& state)
{
    std::unique_ptr<WaveTables> tables(new WaveTables);
    std::memset(tables.get(), 0, sizeof(WaveTables));  // touch the pages once, outside the timing
    for (auto _ : state)
    {
        WaveTablePeaks peaks = buildWaveTables(*tables);
        benchmark::DoNotOptimize(peaks);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kWaveTableCacheBytes);
}
BENCHMARK(BM_WaveTableBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_WaveTableCacheRead(benchmark::State& state)
{
    std::unique_ptr<WaveTables> tables(new WaveTables);
    buildWaveTables(*tables);
    char folder[] = "/tmp/halvorine_wtbench_XXXXXX";
    if (!mkdtemp(folder))
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(folder) + "/" + kWaveTableCacheFileName;
    if (!writeWaveTableCache(path, *tables))
    {
        state.SkipWithError("cannot write the cache");
        return;
    }
    for (auto _ : state)
    {
        bool ok = readWaveTableCache(path, *tables);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kWaveTableCacheBytes);
    std::remove(path.c_str());
    std::remove(folder);
}
BENCHMARK(BM_WaveTableCacheRead)->Unit(benchmark::kMillisecond)->UseRealTime();
