#include "engine/WaveTables.h"
#include "platform/ReplaceFile.h"
#include "platform/Utf8Files.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace halvorine {

namespace detail {
// Static storage: zero at load and alive for the whole process, as the
// oscillators of every instance point into it.
alignas(64) WaveTables waveTableStore;
} // namespace detail

namespace {

constexpr int kEntriesPerChunk = 16;  // one 64-byte line of each table per step
constexpr int kEntryChunks = kWaveTableLength / kEntriesPerChunk;
constexpr int kTablesPerScaleChunk = 32;
constexpr int kScaleChunksPerBank = kWaveTablesPerBank / kTablesPerScaleChunk;

// Runs work(0) .. work(chunks - 1) on the calling thread and as many helpers
// as the machine offers. When no thread can be started the caller does it all.
template <typename Work>
void runChunks(int chunks, const Work& work)
{
    std::atomic<int> next { 0 };
    const auto drain = [&]() {
        for (int c = next.fetch_add(1); c < chunks; c = next.fetch_add(1))
            work(c);
    };
    unsigned helpers = std::thread::hardware_concurrency();
    helpers = helpers > 1 ? helpers - 1 : 0;
    if (helpers > 31)
        helpers = 31;
    std::vector<std::thread> threads;
    try
    {
        threads.reserve(helpers);
        for (unsigned i = 0; i < helpers; ++i)
            threads.emplace_back(drain);
    }
    catch (...)
    {
        // Fewer helpers only make the build slower.
    }
    drain();
    for (auto& t : threads)
        t.join();
}

// The tables are defined by the library's sinf and cosf. The compiler would
// merge a sinf and a cosf of one argument into a single sincosf, a different
// library routine; calls kept out of line stay the defined ones.
#if defined(_MSC_VER)
#define HALVORINE_NOINLINE __declspec(noinline)
#else
#define HALVORINE_NOINLINE __attribute__((noinline))
#endif
HALVORINE_NOINLINE float librarySin(float x) { return sinf(x); }
HALVORINE_NOINLINE float libraryCos(float x) { return cosf(x); }

struct Reciprocals
{
    float ofK[kWaveTablesPerBank];         // 1/k
    float ofOdd[kWaveTablesPerBank];       // 1/e, e the largest odd number not above k
    float ofOddSquare[kWaveTablesPerBank]; // 1/(e*e)
};

Reciprocals makeReciprocals()
{
    Reciprocals r {};
    for (int k = 1; k < kWaveTablesPerBank; ++k)
    {
        const int e = ((k - 1) / 2) * 2 + 1;
        r.ofK[k] = 1.0f / (float)k;
        r.ofOdd[k] = 1.0f / (float)e;
        r.ofOddSquare[k] = 1.0f / (float)(e * e);
    }
    return r;
}

struct ChunkPeaks
{
    float sine = 0.0f, triangle = 0.0f, square = 0.0f, saw = 0.0f;
};

inline void raisePeak(float& peak, float v)
{
    const float a = std::fabs(v);
    if (a > peak)
        peak = a;
}

// Fills entries j0 .. j0 + 15 of every table with the unscaled sums. Table t
// is defined as the terms k = 1..t added in order from zero, so the running
// sum after term t is that table's value: one pass of 1,023 terms serves all
// 1,024 tables. An odd harmonic e is used by terms k = e and k = e + 1; its
// sine and cosine are computed once and used twice, which yields the same
// floats as computing them again.
void buildEntryChunk(WaveTables& w, const Reciprocals& rc, int chunk, ChunkPeaks& peaks)
{
    const int j0 = chunk * kEntriesPerChunk;
    float x[kEntriesPerChunk];
    float tri[kEntriesPerChunk] = {};
    float sq[kEntriesPerChunk] = {};
    float saw[kEntriesPerChunk] = {};
    float oddSin[kEntriesPerChunk] = {};
    float oddCos[kEntriesPerChunk] = {};

    for (int l = 0; l < kEntriesPerChunk; ++l)
    {
        x[l] = ((float)(j0 + l) * 0.00048828125f) * 6.2831855f;
        w.sineTable[j0 + l] = librarySin(x[l]);
        raisePeak(peaks.sine, w.sineTable[j0 + l]);
        w.triangleBank[0][j0 + l] = 0.0f;
        w.squareBank[0][j0 + l] = 0.0f;
        w.sawBank[0][j0 + l] = 0.0f;
    }

    for (int k = 1; k < kWaveTablesPerBank; ++k)
    {
        const float kf = (float)k;
        const bool odd = (k & 1) != 0;
        if (odd)
        {
            for (int l = 0; l < kEntriesPerChunk; ++l)
                oddSin[l] = librarySin(kf * x[l]);
            for (int l = 0; l < kEntriesPerChunk; ++l)
                oddCos[l] = libraryCos(kf * x[l]);
        }
        const float rOdd2 = rc.ofOddSquare[k];
        const float rOdd = rc.ofOdd[k];
        const float rK = rc.ofK[k];
        float* triOut = &w.triangleBank[k][j0];
        float* sqOut = &w.squareBank[k][j0];
        float* sawOut = &w.sawBank[k][j0];
        for (int l = 0; l < kEntriesPerChunk; ++l)
        {
            const float sk = odd ? oddSin[l] : librarySin(kf * x[l]);
            tri[l] = tri[l] + oddCos[l] * rOdd2;
            sq[l] = sq[l] + oddSin[l] * rOdd;
            saw[l] = saw[l] + sk * rK;
            triOut[l] = tri[l];
            sqOut[l] = sq[l];
            sawOut[l] = saw[l];
            raisePeak(peaks.triangle, tri[l]);
            raisePeak(peaks.square, sq[l]);
            raisePeak(peaks.saw, saw[l]);
        }
    }
}

std::mutex loadMutex;
std::atomic<bool> tablesReady { false };

} // namespace

WaveTablePeaks buildWaveTables(WaveTables& w)
{
    static const Reciprocals reciprocals = makeReciprocals();

    ChunkPeaks chunkPeaks[kEntryChunks];
    runChunks(kEntryChunks, [&](int c) { buildEntryChunk(w, reciprocals, c, chunkPeaks[c]); });

    WaveTablePeaks peaks;
    for (const ChunkPeaks& p : chunkPeaks)
    {
        // The largest magnitude wins; the order of the comparisons cannot
        // change which float that is.
        peaks.sine = p.sine > peaks.sine ? p.sine : peaks.sine;
        peaks.triangle = p.triangle > peaks.triangle ? p.triangle : peaks.triangle;
        peaks.square = p.square > peaks.square ? p.square : peaks.square;
        peaks.saw = p.saw > peaks.saw ? p.saw : peaks.saw;
    }

    const float sineScale = 1.0f / peaks.sine;
    for (float& v : w.sineTable)
        v = v * sineScale;

    float (*const banks[3])[kWaveTableLength] = { w.triangleBank, w.squareBank, w.sawBank };
    const float scales[3] = { 1.0f / peaks.triangle, 1.0f / peaks.square, 1.0f / peaks.saw };
    runChunks(3 * kScaleChunksPerBank, [&](int c) {
        const int bank = c / kScaleChunksPerBank;
        const int firstTable = (c % kScaleChunksPerBank) * kTablesPerScaleChunk;
        const float scale = scales[bank];
        for (int t = firstTable; t < firstTable + kTablesPerScaleChunk; ++t)
            for (float& v : banks[bank][t])
                v = v * scale;
    });
    return peaks;
}

namespace {
// The magnitude bits (sign cleared) of a NaN lie above those of infinity,
// and those of infinity above every finite float's, so one comparison of the
// bits with the bound's rejects NaN, infinities and values beyond the bound
// alike. Both sides lie below 2^31, so limit - magnitude wraps to a number
// with the top bit set exactly when the magnitude is larger: an OR of those
// differences is the whole test. Sixteen running ORs, four vectors, keep the
// loop from waiting on one chain of ORs; it halves the check's time.
bool entriesInRange(const unsigned char* bytes, std::size_t count)
{
    constexpr uint32_t limit = 0x3F800000u; // the bits of kWaveTableMagnitudeBound
    static_assert(kWaveTableMagnitudeBound == 1.0f, "limit holds the bound's bits");
    constexpr std::size_t lanes = 16;
    uint32_t beyond[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (std::size_t l = 0; l < lanes; ++l)
        {
            uint32_t bits;
            std::memcpy(&bits, bytes + 4 * (i + l), sizeof bits);
            beyond[l] |= limit - (bits & 0x7FFFFFFFu);
        }
    for (; i < count; ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, bytes + 4 * i, sizeof bits);
        beyond[0] |= limit - (bits & 0x7FFFFFFFu);
    }
    uint32_t all = 0;
    for (uint32_t b : beyond)
        all |= b;
    return (all & 0x80000000u) == 0;
}

// Checked as it arrives, each slice is still in the core's cache; checking
// the whole block after the read fetches its 25 MB from memory again, which
// costs about twice as much.
constexpr std::size_t kReadSliceBytes = std::size_t(256) << 10;

bool readCache(const std::string& path, WaveTables& tables, bool checkValues)
{
    if (path.empty())
        return false;
    FILE* f = openFileUtf8(path.c_str(), "rb");
    if (!f)
        return false;
    // A file of any other length is a leftover of an interrupted write or
    // something else entirely; taking part of it would leave silent or broken
    // waves until the user found and deleted it.
    bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) == (long)kWaveTableCacheBytes
        && std::fseek(f, 0, SEEK_SET) == 0;
    unsigned char* const image = reinterpret_cast<unsigned char*>(&tables);
    for (std::size_t at = 0; ok && at < kWaveTableCacheBytes; at += kReadSliceBytes)
    {
        const std::size_t n = std::min(kReadSliceBytes, kWaveTableCacheBytes - at);
        ok = std::fread(image + at, 1, n, f) == n && (!checkValues || entriesInRange(image + at, n / 4));
    }
    std::fclose(f);
    return ok;
}
} // namespace

bool waveTableValuesInRange(const WaveTables& tables)
{
    return entriesInRange(reinterpret_cast<const unsigned char*>(&tables), kWaveTableCacheBytes / 4);
}

bool readWaveTableCache(const std::string& path, WaveTables& tables)
{
    return readCache(path, tables, false);
}

bool readCheckedWaveTableCache(const std::string& path, WaveTables& tables)
{
    return readCache(path, tables, true);
}

bool writeWaveTableCache(const std::string& path, const WaveTables& tables)
{
    if (path.empty())
        return false;
    // Through a temporary of this process renamed over the old file, so two
    // hosts building at once, or a build killed while writing, never leave a
    // cut-short cache for the next start to read.
    return replaceFileUtf8(path.c_str(), &tables, kWaveTableCacheBytes);
}

// Every voice reads its own tables of the 25 MB block at every sample, which
// on 4 KB pages costs a TLB miss per read once a few dozen voices sound.
// Asked before the block is first written, Linux backs the 2 MB-aligned part
// of it with large pages where transparent huge pages are enabled; elsewhere
// nothing changes. The contents are the same either way.
namespace {
void adviseLargePages()
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t largePage = uintptr_t(2) << 20;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(&detail::waveTableStore);
    const uintptr_t first = (begin + largePage - 1) & ~(largePage - 1);
    const uintptr_t last = (begin + sizeof(WaveTables)) & ~(largePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}
} // namespace

WaveTableSource loadOrBuildWaveTables(const std::string& cachePath, const WaveTableBuildNotice& showBuildNotice)
{
    if (tablesReady.load(std::memory_order_acquire))
        return WaveTableSource::kAlreadyLoaded;
    {
        std::lock_guard<std::mutex> lock(loadMutex);
        if (tablesReady.load(std::memory_order_relaxed))
            return WaveTableSource::kAlreadyLoaded;
        adviseLargePages();
        // A file of the right size holding garbage is treated as missing:
        // rebuilt, and replaced by the write below.
        if (readCheckedWaveTableCache(cachePath, detail::waveTableStore))
        {
            tablesReady.store(true, std::memory_order_release);
            return WaveTableSource::kReadFromCache;
        }
    }

    // The notice is modal: its nested message loop may construct another
    // instance on this very thread, which then calls here again. Holding the
    // lock across it would deadlock that call.
    if (showBuildNotice)
        showBuildNotice(cachePath);

    std::lock_guard<std::mutex> lock(loadMutex);
    if (tablesReady.load(std::memory_order_relaxed))
        return WaveTableSource::kAlreadyLoaded;
    buildWaveTables(detail::waveTableStore);
    // A failed write leaves the tables built in memory; the next process tries again.
    writeWaveTableCache(cachePath, detail::waveTableStore);
    tablesReady.store(true, std::memory_order_release);
    return WaveTableSource::kBuilt;
}

bool waveTablesReady() { return tablesReady.load(std::memory_order_acquire); }

} // namespace halvorine
