// The whole wave-table build, as the first start of the plug-in runs it when
// no cache file exists, a read of the cache file, and the check of every
// value that follows each read (to set against the read).
#include "engine/WaveTables.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/mman.h>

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

// First argument 0: into tables read before, whose pages are mapped; 1: into
// fresh memory each time, as the first instance of a process reads into
// tables never touched, paying for every page it maps. Second argument 1:
// with the check of every value, as the plug-in loads the cache.
static void BM_WaveTableCacheRead(benchmark::State& state)
{
    const bool freshMemory = state.range(0) != 0;
    const bool checked = state.range(1) != 0;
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
        void* fresh = nullptr;
        if (freshMemory)
        {
            state.PauseTiming();
            fresh = mmap(nullptr, sizeof(WaveTables), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#ifdef MADV_HUGEPAGE
            if (fresh != MAP_FAILED)
                madvise(fresh, sizeof(WaveTables), MADV_HUGEPAGE); // as the plug-in asks for its tables
#endif
            state.ResumeTiming();
            if (fresh == MAP_FAILED)
            {
                state.SkipWithError("no memory");
                break;
            }
        }
        WaveTables& target = fresh ? *static_cast<WaveTables*>(fresh) : *tables;
        bool ok = checked ? readCheckedWaveTableCache(path, target) : readWaveTableCache(path, target);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
        if (fresh)
        {
            state.PauseTiming();
            munmap(fresh, sizeof(WaveTables));
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kWaveTableCacheBytes);
    std::remove(path.c_str());
    std::remove(folder);
}
BENCHMARK(BM_WaveTableCacheRead)
    ->ArgNames({ "fresh", "checked" })
    ->Args({ 0, 0 })
    ->Args({ 1, 0 })
    ->Args({ 0, 1 })
    ->Args({ 1, 1 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void BM_WaveTableCacheCheck(benchmark::State& state)
{
    std::unique_ptr<WaveTables> tables(new WaveTables);
    buildWaveTables(*tables);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(tables.get());
        bool ok = waveTableValuesInRange(*tables);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kWaveTableCacheBytes);
}
BENCHMARK(BM_WaveTableCacheCheck)->Unit(benchmark::kMillisecond)->UseRealTime();
