// The wave-table cache as the real plug-in meets it: a file of the right size
// holding garbage is rebuilt and written anew, so the notes sound as with a
// good cache; a file the build could have written is played as it is read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/WaveTables.h"
#include "support/HostRun.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

using Bytes = std::vector<uint8_t>;

bool writeFile(const juce::File& file, const Bytes& bytes)
{
    file.getParentDirectory().createDirectory();
    return file.replaceWithData(bytes.data(), bytes.size());
}

ino_t inodeOf(const juce::File& file)
{
    struct stat st
    { };
    return ::stat(file.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_ino : 0;
}

bool allFinite(const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (!std::isfinite(audio.getSample(c, i)))
                return false;
    return true;
}

Bytes floatsOf(float value)
{
    Bytes bytes(kWaveTableCacheBytes);
    for (size_t i = 0; i < bytes.size(); i += 4)
        std::memcpy(&bytes[i], &value, 4);
    return bytes;
}

// A first run in an empty folder builds the cache; its file and its render of
// the built-in phrase are what every later case is held against.
class WaveTableCacheHost : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        HostSandbox box;
        ASSERT_TRUE(box.ok);
        const RunResult r = box.host({ "--out", "render.wav" });
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        validCache = fileBytes(box.dataFolder().getChildFile(kWaveTableCacheFileName));
        validRender = fileBytes(box.file("render.wav"));
    }
    static void TearDownTestSuite()
    {
        validCache = {};
        validRender = {};
    }

    struct Outcome
    {
        RunResult run;
        Bytes render;
        bool finite = false;
        Bytes cacheAfter;
        bool cacheReplaced = false; // a new file took the old one's place
        bool leftovers = false;     // anything in the data folder beyond the cache and settings
    };

    // Renders the built-in phrase with `cache` as the data folder's cache file.
    static Outcome renderWith(const Bytes& cache)
    {
        Outcome o;
        HostSandbox box;
        EXPECT_TRUE(box.ok);
        const juce::File file = box.dataFolder().getChildFile(kWaveTableCacheFileName);
        EXPECT_TRUE(writeFile(file, cache));
        const ino_t before = inodeOf(file);
        o.run = box.host({ "--out", "render.wav" });
        o.render = fileBytes(box.file("render.wav"));
        o.finite = allFinite(readWav(box.file("render.wav")));
        o.cacheAfter = fileBytes(file);
        o.cacheReplaced = inodeOf(file) != before;
        for (const auto& f : box.dataFolder().findChildFiles(juce::File::findFilesAndDirectories, false))
            o.leftovers |= f.getFileName() != kWaveTableCacheFileName && f.getFileName() != "halvorine.cfg";
        return o;
    }

    static Bytes validCache;
    static Bytes validRender;
};

Bytes WaveTableCacheHost::validCache;
Bytes WaveTableCacheHost::validRender;

} // namespace

TEST_F(WaveTableCacheHost, GarbageOfTheRightSizeIsRebuiltAndRewritten)
{
    ASSERT_EQ(validCache.size(), kWaveTableCacheBytes);
    const struct
    {
        const char* name;
        std::function<Bytes()> make;
    } cases[] = {
        { "random bytes",
          [] {
              Bytes b(kWaveTableCacheBytes);
              std::mt19937 rng(0x5eedu);
              for (auto& v : b)
                  v = (uint8_t)rng();
              return b;
          } },
        { "all 0xFF", [] { return Bytes(kWaveTableCacheBytes, 0xFF); } },
        { "floats of 3.4e38", [] { return floatsOf(3.4e38f); } },
        // In a saw table the phrase plays: read, it turns the render to NaN.
        { "a valid cache with one NaN",
          [] {
              Bytes b = validCache;
              const float nan = std::numeric_limits<float>::quiet_NaN();
              std::memcpy(&b[offsetof(WaveTables, sawBank[200][1000])], &nan, 4);
              return b;
          } },
        { "a valid cache with one entry just above 1",
          [] {
              Bytes b = validCache;
              const float above = std::nextafter(1.0f, 2.0f);
              std::memcpy(&b[kWaveTableCacheBytes / 2], &above, 4);
              return b;
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outcome o = renderWith(c.make());
        EXPECT_EQ(o.run.exitCode, 0) << describe(o.run);
        EXPECT_TRUE(o.finite);
        EXPECT_TRUE(o.render == validRender) << "the render differs from the one with a valid cache";
        EXPECT_TRUE(o.cacheAfter == validCache) << "the cache was not rewritten with the built tables";
        EXPECT_TRUE(o.cacheReplaced);
        EXPECT_FALSE(o.leftovers);
    }
}

TEST_F(WaveTableCacheHost, ACacheTheBuildCouldGiveIsPlayedAsRead)
{
    ASSERT_EQ(validCache.size(), kWaveTableCacheBytes);
    // Halving every float keeps each within the bound, and changes the sound:
    // only tables taken from the file as they are can make that render.
    Bytes halved = validCache;
    for (size_t i = 0; i < halved.size(); i += 4)
    {
        float v;
        std::memcpy(&v, &halved[i], 4);
        v *= 0.5f;
        std::memcpy(&halved[i], &v, 4);
    }

    const struct
    {
        const char* name;
        const Bytes& cache;
        bool soundsAsBuilt;
    } cases[] = {
        { "the cache the plug-in wrote", validCache, true },
        { "every value halved", halved, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outcome o = renderWith(c.cache);
        EXPECT_EQ(o.run.exitCode, 0) << describe(o.run);
        EXPECT_TRUE(o.finite);
        EXPECT_EQ(o.render == validRender, c.soundsAsBuilt);
        EXPECT_TRUE(o.cacheAfter == c.cache) << "the file was changed";
        EXPECT_FALSE(o.cacheReplaced) << "the file was rewritten";
        EXPECT_FALSE(o.leftovers);
    }
}
