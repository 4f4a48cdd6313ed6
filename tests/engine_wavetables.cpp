/*
 * Checks the band-limited wave tables in three stages: the numbers the build produces, the cache
 * file that stores them, and the oscillators that read them. Built tables are held against sums
 * worked out afresh with the library's sin and cos, mostly bit for bit, since a cached image has
 * to equal a fresh build. The build tests share one private set of tables, which they copy before
 * altering. The process-wide tables are loaded once, and the outcome of that first load is kept
 * for the tests that ask about it, so those tests depend on nothing else in the process having
 * loaded the tables earlier.
 */
#include "engine/WaveTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace halvorine;
namespace fs = std::filesystem;

namespace {

// Called through pointers so the compiler cannot fold a sin and a cos of one
// argument into a sincos: the reference is the two library functions as named.
float (*volatile librarySinf)(float) = sinf;
float (*volatile libraryCosf)(float) = cosf;

// The factor is exactly 1/2048, so the first product is exact and only the multiplication by the
// cycle length rounds. Entry 512 gives 0.25 * 6.2831855, a quarter cycle. Regrouping the factors
// could change last bits and with them the bitwise comparisons.
float entryPhase(int j) { return ((float)j * 0.00048828125f) * 6.2831855f; }

struct Sums
{
    float triangle = 0.0f, square = 0.0f, saw = 0.0f;
};

// Entry j of table t before scaling, summed the long way: its own k = 1..t loop.
Sums literalSums(int t, int j)
{
    // Single precision throughout and terms added in rising k: the expected values are defined by
    // this order of rounding, so a more accurate sum would not match.
    const float x = entryPhase(j);
    Sums s;
    for (int k = 1; k <= t; ++k)
    {
        // Rounds k down to an odd harmonic: k = 1, 2, 3, 4, 5 give e = 1, 1, 3, 3, 5. Each odd
        // harmonic therefore enters twice, once for each of two neighbouring tables, and table 2
        // of the square is 2 sin x.
        const int e = ((k - 1) / 2) * 2 + 1;
        s.triangle += libraryCosf((float)e * x) * (1.0f / (float)(e * e));
        s.square += librarySinf((float)e * x) * (1.0f / (float)e);
        s.saw += librarySinf((float)k * x) * (1.0f / (float)k);
    }
    return s;
}

// Stricter than ==, as it tells 0 from -0, and it also lets a NaN match the same NaN.
bool sameBits(float a, float b) { return floatToBits(a) == floatToBits(b); }

struct TempFolder
{
    fs::path path;
    TempFolder()
    {
        // mkdtemp writes the unique name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/halvorine_wt_XXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder()
    {
        // The overload with an error code reports failure without throwing, which matters in a
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const char* name) const { return (path / name).string(); }
    // A directory is listed in no particular order. The callers compare against one name or none,
    // so no sorting is needed; a longer expected list would need it.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path))
            out.push_back(e.path().filename().string());
        return out;
    }
};

// Mode wb truncates, so each call replaces the file whole. With n of 0 it leaves an empty file,
// which the size test uses. A failed ASSERT leaves only this helper and not the calling test.
void writeBytes(const std::string& path, const void* data, size_t n)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data, 1, n, f), n);
    std::fclose(f);
}

// The process-wide tables, made ready once through the public entry point
// with a cache path in an empty folder, so this process builds and writes.
struct ProcessLoad
{
    // Must stay declared before cachePath, whose initialiser asks it for a path: members are
    // initialised in order of declaration.
    TempFolder folder;
    std::string cachePath;
    int notices = 0;
    std::string noticePath;
    WaveTableSource source;

    ProcessLoad()
        : cachePath(folder.file(kWaveTableCacheFileName))
    {
        source = loadOrBuildWaveTables(cachePath, [this](const std::string& p) {
            ++notices;
            noticePath = p;
        });
    }
};

// A local static is constructed on the first call, so the load runs when the first test asks for
// it and its outcome is kept. The folder and its cache file remain until the process exits.
ProcessLoad& processLoad()
{
    static ProcessLoad load;
    return load;
}

class WaveTableBuild : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The tables hold millions of floats, so they
    // live on the heap and are built once for all tests instead of once for each.
    static void SetUpTestSuite()
    {
        fresh.reset(new WaveTables);
        std::memset(fresh.get(), 0x7F, sizeof(WaveTables));  // the build must overwrite everything
        // An entry still filled with 0x7F bytes reads as about 3.4e38, so one that the build
        // skipped would break the magnitude check below.
        peaks = buildWaveTables(*fresh);
    }
    static void TearDownTestSuite() { fresh.reset(); }

    // Shared by the whole suite, so a test must not write to it; the value check works on a copy
    // for that reason.
    static std::unique_ptr<WaveTables> fresh;
    static WaveTablePeaks peaks;
};

std::unique_ptr<WaveTables> WaveTableBuild::fresh;
WaveTablePeaks WaveTableBuild::peaks;

} // namespace

TEST_F(WaveTableBuild, RunningSumsEqualTheLiteralSumOfEveryTable)
{
    // The smallest tables, both sides of 512 and the last one are picked out, and the entries
    // likewise gather at the ends and at quarter, half and three-quarter cycle: 512, 1024 and
    // 1536. Summing every table the long way would take far too many terms.
    const int tables[] = { 1, 2, 3, 4, 5, 6, 7, 31, 64, 100, 255, 511, 512, 513, 777, 1000, 1022, 1023 };
    const int entries[] = { 0, 1, 2, 3, 100, 255, 256, 511, 512, 513, 700, 1023, 1024, 1025, 1536, 1800, 2046, 2047 };
    // Scaling multiplies by the reciprocal. Dividing by the peak could round differently and fail
    // the bitwise comparison.
    const float triangleScale = 1.0f / peaks.triangle;
    const float squareScale = 1.0f / peaks.square;
    const float sawScale = 1.0f / peaks.saw;
    for (int t : tables)
        for (int j : entries)
        {
            const Sums s = literalSums(t, j);
            EXPECT_TRUE(sameBits(fresh->triangleBank[t][j], s.triangle * triangleScale)) << "triangle t " << t << " j " << j;
            EXPECT_TRUE(sameBits(fresh->squareBank[t][j], s.square * squareScale)) << "square t " << t << " j " << j;
            EXPECT_TRUE(sameBits(fresh->sawBank[t][j], s.saw * sawScale)) << "saw t " << t << " j " << j;
        }
    for (int j = 0; j < kWaveTableLength; ++j)
        ASSERT_TRUE(sameBits(fresh->sineTable[j], librarySinf(entryPhase(j)) * (1.0f / peaks.sine))) << "sine j " << j;
}

TEST_F(WaveTableBuild, PeaksAreTheLiteralMaxima)
{
    EXPECT_EQ(peaks.sine, 1.0f);
    EXPECT_EQ(peaks.square, 2.0f);  // 2 sin x of table 2 at a quarter cycle
    // The triangle's terms are all positive at phase 0, so the last table peaks there.
    EXPECT_TRUE(sameBits(peaks.triangle, literalSums(1023, 0).triangle));
    // The odd harmonics counted twice approach pi squared / 4, about 2.4674; the terms beyond
    // table 1023 account for the missing 0.001.
    EXPECT_NEAR(peaks.triangle, 2.4664f, 1e-4f);
    // The saw's overshoot grows with the harmonics: the last table holds it.
    float sawPeak = 0.0f;
    for (int j = 0; j < kWaveTableLength; ++j)
        sawPeak = std::max(sawPeak, std::fabs(literalSums(1023, j).saw));
    EXPECT_TRUE(sameBits(peaks.saw, sawPeak));
    // The overshoot of an endless series tends to about 1.8519. With 1023 terms the highest point
    // lies at pi/1024, which is entry 1 of 2048, and comes to about 1.8504.
    EXPECT_NEAR(peaks.saw, 1.8504f, 1e-4f);
}

TEST_F(WaveTableBuild, PinnedTables)
{
    // 2 sin x at a quarter cycle is 2, and the square's peak of 2 scales it to exactly 1.
    EXPECT_EQ(fresh->squareBank[2][512], 1.0f);
    for (int j = 0; j < kWaveTableLength; ++j)
    {
        ASSERT_EQ(fresh->squareBank[1][j], fresh->sineTable[j] * 0.5f) << "square table 1 is sin x / 2, j " << j;
        // Table 0 has no harmonics: the sum over k = 1..0 is empty, so its entries must be zero
        // and not leftovers.
        ASSERT_EQ(fresh->triangleBank[0][j], 0.0f);
        ASSERT_EQ(fresh->squareBank[0][j], 0.0f);
        ASSERT_EQ(fresh->sawBank[0][j], 0.0f);
    }
}

TEST_F(WaveTableBuild, EveryPartStaysWithinTheDerivedBound)
{
    const struct
    {
        const char* name;
        const float* first;
        size_t count;
    } parts[] = {
        { "sine", fresh->sineTable, (size_t)kWaveTableLength },
        { "triangle", &fresh->triangleBank[0][0], (size_t)kWaveTablesPerBank * kWaveTableLength },
        { "square", &fresh->squareBank[0][0], (size_t)kWaveTablesPerBank * kWaveTableLength },
        { "saw", &fresh->sawBank[0][0], (size_t)kWaveTablesPerBank * kWaveTableLength },
    };
    for (const auto& part : parts)
    {
        float largest = 0.0f;
        // Each bank is walked as one run of floats from its first entry, rows following each other
        // without gaps. std::max keeps the old value when the new one is NaN, so this loop cannot
        // see a NaN; the range check after it does.
        for (size_t i = 0; i < part.count; ++i)
            largest = std::max(largest, std::fabs(part.first[i]));
        EXPECT_LE(largest, kWaveTableMagnitudeBound) << part.name;
        // Each part's peak entry scales to 1 or to the float just below.
        EXPECT_GE(largest, std::nextafter(1.0f, 0.0f)) << part.name;
    }
    EXPECT_TRUE(waveTableValuesInRange(*fresh));
}

TEST_F(WaveTableBuild, ValueCheckTakesWhatTheBuildCanGiveAndNothingElse)
{
    // The cases poke values into this copy, so the shared tables stay as built.
    std::unique_ptr<WaveTables> tables(new WaveTables);
    std::memcpy(tables.get(), fresh.get(), sizeof(WaveTables));
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        float* entry;
        // Given as bits so that a particular NaN pattern can be spelled out, which a float literal
        // does not allow.
        uint32_t bits;
        bool accepted;
    } cases[] = {
        { "1 as the first float", &tables->sineTable[0], floatToBits(1.0f), true },
        { "-1 in the triangle", &tables->triangleBank[1023][0], floatToBits(-1.0f), true },
        { "-0 as the last float", &tables->sawBank[1023][2047], floatToBits(-0.0f), true },
        { "the smallest subnormal", &tables->squareBank[0][5], 1u, true },
        { "just above 1", &tables->triangleBank[1023][0], floatToBits(std::nextafter(1.0f, 2.0f)), false },
        { "just below -1", &tables->sawBank[7][3], floatToBits(std::nextafter(-1.0f, -2.0f)), false },
        { "3.4e38", &tables->squareBank[0][0], floatToBits(3.4e38f), false },
        { "the largest float", &tables->squareBank[1023][2047], floatToBits(std::numeric_limits<float>::max()), false },
        { "infinity", &tables->squareBank[512][1024], floatToBits(inf), false },
        { "minus infinity", &tables->sineTable[2047], floatToBits(-inf), false },
        { "a quiet NaN as the first float", &tables->sineTable[0], floatToBits(nan), false },
        { "a signalling NaN", &tables->triangleBank[0][0], 0x7F800001u, false },
        { "a negative NaN as the last float", &tables->sawBank[1023][2047], 0xFFFFFFFFu, false },
    };
    for (const auto& c : cases)
    {
        // The old value goes back after each case, so a refusal is due to the one entry under
        // test; the check after the loop confirms that the copy is whole again.
        const float kept = *c.entry;
        *c.entry = bitsToFloat(c.bits);
        EXPECT_EQ(waveTableValuesInRange(*tables), c.accepted) << c.name;
        *c.entry = kept;
    }
    EXPECT_TRUE(waveTableValuesInRange(*tables));
}

TEST_F(WaveTableBuild, RepeatedBuildsAreIdentical)
{
    // Guards the threaded build against chunks that race or go missing.
    std::unique_ptr<WaveTables> again(new WaveTables);
    // Filled with 0 where the shared set was filled with 0x7F, so an entry that neither build
    // wrote would differ.
    std::memset(again.get(), 0, sizeof(WaveTables));
    buildWaveTables(*again);
    EXPECT_EQ(std::memcmp(again.get(), fresh.get(), sizeof(WaveTables)), 0);
}

TEST_F(WaveTableBuild, ProcessLoadBuildsOnceAndWritesTheDefinedTables)
{
    ProcessLoad& load = processLoad();
    // Holds only if this is the first load in the process: any later call answers kAlreadyLoaded,
    // as shown further down.
    ASSERT_EQ(load.source, WaveTableSource::kBuilt);
    EXPECT_EQ(load.notices, 1);
    EXPECT_EQ(load.noticePath, load.cachePath);
    EXPECT_TRUE(waveTablesReady());
    // The process-wide tables and the suite's own come from two separate builds, so this compares
    // the public route with a direct call.
    EXPECT_EQ(std::memcmp(&waveTables(), fresh.get(), sizeof(WaveTables)), 0);

    // The file is the raw image of the defined tables, and nothing else is left behind.
    ASSERT_EQ(fs::file_size(load.cachePath), kWaveTableCacheBytes);
    EXPECT_EQ(load.folder.names(), std::vector<std::string> { kWaveTableCacheFileName });
    std::unique_ptr<WaveTables> onDisk(new WaveTables);
    ASSERT_TRUE(readWaveTableCache(load.cachePath, *onDisk));
    EXPECT_EQ(std::memcmp(onDisk.get(), fresh.get(), sizeof(WaveTables)), 0);

    // A second instance, even one pointed at a missing cache, neither builds
    // nor shows the notice nor writes.
    int laterNotices = 0;
    const auto count = [&](const std::string&) { ++laterNotices; };
    EXPECT_EQ(loadOrBuildWaveTables(load.cachePath, count), WaveTableSource::kAlreadyLoaded);
    TempFolder other;
    EXPECT_EQ(loadOrBuildWaveTables(other.file(kWaveTableCacheFileName), count), WaveTableSource::kAlreadyLoaded);
    EXPECT_EQ(laterNotices, 0);
    EXPECT_TRUE(other.names().empty());
}

TEST(WaveTableLoad, SimultaneousFirstCallsBuildOnce)
{
    // The race exists only while the tables are not loaded, so this test does its work in a
    // process where it comes first, for instance when run alone through a filter.
    if (waveTablesReady())
        GTEST_SKIP() << "another test of this process loaded the tables first";
    TempFolder folder;
    const std::string path = folder.file(kWaveTableCacheFileName);
    // Each thread writes its own element, and the array is read only after all threads are joined,
    // so it needs no lock.
    WaveTableSource sources[4];
    std::vector<std::thread> threads;
    for (auto& source : sources)
        threads.emplace_back([&source, &path] { source = loadOrBuildWaveTables(path); });
    for (auto& t : threads)
        t.join();
    int built = 0;
    for (WaveTableSource s : sources)
    {
        EXPECT_NE(s, WaveTableSource::kReadFromCache) << "no call may see the file before it is whole";
        // Adds 1 for each call that built; the four calls together must come to exactly one.
        built += s == WaveTableSource::kBuilt;
    }
    EXPECT_EQ(built, 1);
    EXPECT_EQ(fs::file_size(path), kWaveTableCacheBytes);
}

TEST_F(WaveTableBuild, CacheTakesOnlyAFileOfExactlyOneBlock)
{
    TempFolder folder;
    const std::string path = folder.file(kWaveTableCacheFileName);
    std::unique_ptr<WaveTables> target(new WaveTables);

    EXPECT_FALSE(readWaveTableCache(path, *target)) << "missing";

    const std::vector<char> bytes(reinterpret_cast<const char*>(fresh.get()),
                                  reinterpret_cast<const char*>(fresh.get()) + sizeof(WaveTables));
    // An empty file, one that stops after the 2048 floats of the sine table, and one that lacks
    // just the last float.
    const size_t wrongSizes[] = { 0, 8192, kWaveTableCacheBytes - 4 };
    for (size_t n : wrongSizes)
    {
        writeBytes(path, bytes.data(), n);
        EXPECT_FALSE(readWaveTableCache(path, *target)) << "short file of " << n << " bytes";
    }
    std::vector<char> longer(bytes);
    longer.resize(bytes.size() + 4);
    writeBytes(path, longer.data(), longer.size());
    EXPECT_FALSE(readWaveTableCache(path, *target)) << "file with trailing bytes";

    writeBytes(path, bytes.data(), bytes.size());
    // Cleared so that the comparison cannot pass on data left in the target by one of the refused
    // reads.
    std::memset(target.get(), 0, sizeof(WaveTables));
    ASSERT_TRUE(readWaveTableCache(path, *target));
    EXPECT_EQ(std::memcmp(target.get(), fresh.get(), sizeof(WaveTables)), 0);

    EXPECT_FALSE(readWaveTableCache("", *target));
    EXPECT_FALSE(readWaveTableCache(folder.path.string(), *target)) << "a folder in place of the file";
}

TEST_F(WaveTableBuild, CheckedReadTakesTheBuiltImageBitForBitAndNoGarbage)
{
    TempFolder folder;
    const std::string path = folder.file(kWaveTableCacheFileName);
    std::unique_ptr<WaveTables> target(new WaveTables);
    const std::vector<char> built(reinterpret_cast<const char*>(fresh.get()),
                                  reinterpret_cast<const char*>(fresh.get()) + sizeof(WaveTables));
    const uint32_t nan = floatToBits(std::numeric_limits<float>::quiet_NaN());
    const struct
    {
        const char* name;
        size_t offset; // where one float is replaced; the file's size for none
        uint32_t bits;
        bool accepted;
    } cases[] = {
        { "the built image", sizeof(WaveTables), 0, true },
        { "NaN as the first float", 0, nan, false },
        { "NaN as the last float", sizeof(WaveTables) - 4, nan, false },
        { "NaN at the end of the first slice read", 262144 - 4, nan, false },
        { "NaN at the start of the second", 262144, nan, false },
        { "1.0000001 in the saw bank", offsetof(WaveTables, sawBank[100][7]), floatToBits(std::nextafter(1.0f, 2.0f)),
          false },
        { "-1 in the saw bank", offsetof(WaveTables, sawBank[100][7]), floatToBits(-1.0f), true },
    };
    for (const auto& c : cases)
    {
        std::vector<char> bytes(built);
        // The first case has the file's size as its offset, so this condition leaves its image
        // untouched. The NaN cases around 262144 sit on the two sides of a boundary between
        // slices, where a check done piecewise could miss a float.
        if (c.offset < bytes.size())
            std::memcpy(&bytes[c.offset], &c.bits, 4);
        writeBytes(path, bytes.data(), bytes.size());
        std::memset(target.get(), 0, sizeof(WaveTables));
        EXPECT_EQ(readCheckedWaveTableCache(path, *target), c.accepted) << c.name;
        if (c.accepted)
        {
            EXPECT_EQ(std::memcmp(target.get(), bytes.data(), bytes.size()), 0) << c.name << " is not read as it is";
        }
        // Shows that a refusal above came from the value and not from the file: the same bytes
        // have the right size and pass the plain read.
        EXPECT_TRUE(readWaveTableCache(path, *target)) << c.name << ": the unchecked read takes any value";
    }
    // Every float of this file is a NaN, although its size is right.
    const std::vector<char> allOnes(sizeof(WaveTables), (char)0xFF);
    writeBytes(path, allOnes.data(), allOnes.size());
    EXPECT_FALSE(readCheckedWaveTableCache(path, *target)) << "all 0xFF";
    writeBytes(path, built.data(), built.size() - 4);
    EXPECT_FALSE(readCheckedWaveTableCache(path, *target)) << "short file";
    EXPECT_FALSE(readCheckedWaveTableCache(folder.file("missing.dat"), *target)) << "missing";
}

TEST_F(WaveTableBuild, CacheWriteReplacesWholeFilesOnly)
{
    TempFolder folder;
    const std::string path = folder.file(kWaveTableCacheFileName);
    const char junk[100] = { 1, 2, 3 };
    writeBytes(path, junk, sizeof junk);  // a short leftover is replaced, not patched

    ASSERT_TRUE(writeWaveTableCache(path, *fresh));
    EXPECT_EQ(fs::file_size(path), kWaveTableCacheBytes);
    EXPECT_EQ(folder.names(), std::vector<std::string> { kWaveTableCacheFileName }) << "no temporary file left";
    std::unique_ptr<WaveTables> back(new WaveTables);
    ASSERT_TRUE(readWaveTableCache(path, *back));
    EXPECT_EQ(std::memcmp(back.get(), fresh.get(), sizeof(WaveTables)), 0);

    // The parent folder does not exist, so the write must report failure; the listing below shows
    // that it created neither the folder nor a stray file.
    EXPECT_FALSE(writeWaveTableCache(folder.file("missing_folder/halv_wt_cache.dat"), *fresh));
    EXPECT_FALSE(writeWaveTableCache("", *fresh));
    EXPECT_EQ(folder.names(), std::vector<std::string> { kWaveTableCacheFileName });
}

// --- Oscillator reads on the process-wide tables ---------------------------------

class Oscillators : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no oscillator is judged on
    // tables of unknown origin.
    void SetUp() override { ASSERT_EQ(processLoad().source, WaveTableSource::kBuilt); }
    // Bound when the fixture is constructed, which is before SetUp triggers the load, so
    // waveTables() has to return the same object before and after loading.
    const WaveTables& w = waveTables();
};

TEST_F(Oscillators, TableChoiceByIncrement)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The index is 3.1415925 / increment cut to a whole number and held to 1023 at most: 0.1 gives
    // 31.4 and table 31, whose top harmonic advances 3.1 per sample, still below pi. 0.003 gives
    // 1047 and is held to 1023. An increment of 0 or 1e-30 goes to table 1 and not to the richest
    // one, as do infinity and NaN.
    const struct { float increment; int table; } cases[] = {
        { 0.1f, 31 },       { 0.003f, 1023 },    { 1.5707963f, 2 }, // 3.1415925 / 2
        { 1.5707964f, 1 },  // the single-precision pi/2: q = 1.9999999
        { 3.1415927f, 1 },  { 5.0f, 1 },         { 0.0f, 1 },        { 1e-30f, 1 },
        { 3.1415925f / 1023.5f, 1023 },          { 3.1415925f / 1022.5f, 1022 },
        { nan, 1 },         { inf, 1 },
    };
    const float phase = 1.2345f;
    for (const auto& c : cases)
    {
        EXPECT_EQ(bandLimitedTableIndex(c.increment), c.table) << "increment " << c.increment;
        EXPECT_TRUE(sameBits(oscSaw(phase, c.increment), wavetableRead(phase, w.sawBank[c.table])));
        EXPECT_TRUE(sameBits(oscSquare(phase, c.increment), wavetableRead(phase, w.squareBank[c.table])));
        EXPECT_TRUE(sameBits(oscTriangle(phase, c.increment), wavetableRead(phase, w.triangleBank[c.table])));
    }
}

TEST_F(Oscillators, ReadRunsOneEntryAheadOfThePhase)
{
    // Phase 0 returns entry 1 and not entry 0; the value below is the sine of 1/2048 of a cycle.
    // The lead is part of the expected sound, so the test holds it in place.
    EXPECT_EQ(oscSine(0.0f), w.sineTable[1]);
    EXPECT_EQ(oscSine(0.0f), 0.0030679568f);
    EXPECT_EQ(oscSaw(0.0f, 0.01f), w.sawBank[314][1]);
}

TEST_F(Oscillators, ReadInterpolatesAndWrapsInsideTheTable)
{
    // Hermite reproduces a straight line, so a ramp shows the fraction and the
    // one-entry lead; phases outside one cycle and NaN still read in bounds.
    float ramp[kWaveTableLength];
    for (int i = 0; i < kWaveTableLength; ++i)
        ramp[i] = (float)i;
    // 325.94931 is 2048 divided by the cycle length, so dividing by it turns a table position into
    // a phase. Position 10.25 must read 11.25: the fraction is kept and the lead of one is added.
    for (float y : { 10.0f, 10.25f, 100.5f, 1000.75f })
        EXPECT_NEAR(wavetableRead(y / 325.94931f, ramp), y + 1.0f, 1e-3f) << "y " << y;

    // Equal entries interpolate to the same value wherever the phase lands, so any other result
    // means that something outside the array was read.
    float flat[kWaveTableLength];
    for (float& v : flat)
        v = 0.25f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float phase : { -1.0f, -1000.0f, 6.2831855f, 1e6f, 1e20f, -1e20f })
        EXPECT_EQ(wavetableRead(phase, flat), 0.25f) << "phase " << phase;
    EXPECT_TRUE(std::isnan(wavetableRead(nan, flat)));
    // A negative phase must read like the same point one cycle later. The tolerance is there
    // because adding the cycle length rounds.
    EXPECT_NEAR(oscSine(-0.5f), oscSine(-0.5f + 6.2831855f), 1e-5f);
}

TEST_F(Oscillators, PulseWidthIsLimited)
{
    const float inc = 0.05f;
    for (float phase : { 0.0f, 1.0f, 3.0f, 5.5f })
    {
        // A pulse is one saw minus the same saw shifted by the width, and the width is held
        // between 0.04 and 3.14. So 0 and -2 must equal the result for 0.04, 3.5 that for 3.14,
        // while 1.0 passes unchanged. At phase 5.5 the wide shift reaches 8.64, past the end of
        // the cycle, so the wrap takes part too.
        const float narrow = oscSaw(phase, inc) - oscSaw(phase + 0.04f, inc);
        const float wide = oscSaw(phase, inc) - oscSaw(phase + 3.14f, inc);
        EXPECT_TRUE(sameBits(oscPulse(phase, inc, 0.0f), narrow));
        EXPECT_TRUE(sameBits(oscPulse(phase, inc, -2.0f), narrow));
        EXPECT_TRUE(sameBits(oscPulse(phase, inc, 0.04f), narrow));
        EXPECT_TRUE(sameBits(oscPulse(phase, inc, 3.5f), wide));
        EXPECT_TRUE(sameBits(oscPulse(phase, inc, 3.14f), wide));
        EXPECT_TRUE(sameBits(oscPulse(phase, inc, 1.0f), oscSaw(phase, inc) - oscSaw(phase + 1.0f, inc)));
    }
}
