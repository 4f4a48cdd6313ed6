// The 4-byte settings file: read by every construction, written by every
// destruction, each byte checked against its legal set.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "core/DataFolder.h"
#include "patch/ProcessSettings.h"
#include "core/SettingsFile.h"
#include "support/ProcessorFixture.h"
#include "support/TempFolder.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

std::vector<uint8_t> current()
{
    const ProcessSettings& s = processSettings();
    return { s.polyphony.load(), s.oversamplingMode.load(), s.hqDistortion.load(), s.reservedSetting.load() };
}

void setCurrent(const std::vector<uint8_t>& v)
{
    ProcessSettings& s = processSettings();
    s.polyphony = v[0];
    s.oversamplingMode = v[1];
    s.hqDistortion = v[2];
    s.reservedSetting = v[3];
}

class SettingsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = halvorine::test::uniqueTempFolder("halvorine_settings_");
        ASSERT_TRUE(root.createDirectory().wasOk());
        setDataFolderOwner(root.getChildFile("HalvorineDemo.so"));
        scanDataFolder();
        path = dataFilePath(kSettingsFileName);
    }
    void TearDown() override
    {
        setDataFolderOwner(juce::File());
        root.deleteRecursively();
    }

    void writeFile(const std::vector<uint8_t>& bytes)
    {
        // Not replaceWithData: given no bytes it deletes the file.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (! bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::vector<uint8_t> fileBytes() const
    {
        juce::MemoryBlock m;
        juce::File(path).loadFileAsData(m);
        const auto* p = static_cast<const uint8_t*>(m.getData());
        return std::vector<uint8_t>(p, p + m.getSize());
    }

    juce::File root;
    std::string path;
};

} // namespace

TEST_F(SettingsFileTest, ReadChecksEachByte)
{
    struct Case
    {
        std::vector<uint8_t> file;
        std::vector<uint8_t> before;
        std::vector<uint8_t> after;
    };
    const std::vector<Case> cases = {
        { { 0x10, 0x03, 0x02, 0x00 }, { 6, 1, 0, 1 }, { 16, 1, 0, 1 } },
        { { 0x20, 0x00, 0x01, 0x04 }, { 6, 1, 0, 1 }, { 32, 0, 1, 4 } },
        { { 0x07, 0x02, 0x00, 0x05 }, { 6, 1, 0, 1 }, { 6, 2, 0, 1 } },
        { { 0x02, 0x01, 0x00, 0x01, 0xFF }, { 8, 0, 1, 3 }, { 2, 1, 0, 1 } }, // bytes past four are ignored
    };
    for (const Case& c : cases)
    {
        writeFile(c.file);
        setCurrent(c.before);
        readSettingsFile(path);
        EXPECT_EQ(current(), c.after) << "file of " << c.file.size() << " bytes, first " << int(c.file[0]);
    }
}

TEST_F(SettingsFileTest, TheBytesAShortFileLacksReadAsAMissingFile)
{
    // Whatever the process held before: an empty file that kept the old
    // values would keep a zeroed oversampling byte, that is half rate.
    struct Case
    {
        std::vector<uint8_t> file;
        std::vector<uint8_t> after;
    };
    const std::vector<Case> cases = {
        { {}, { 6, 1, 0, 1 } },
        { { 0x10 }, { 16, 1, 0, 1 } },
        { { 0x0C, 0x00 }, { 12, 0, 0, 1 } },
        { { 0x20, 0x02, 0x01 }, { 32, 2, 1, 1 } },
        { { 0x07, 0x05 }, { 6, 1, 0, 1 } }, // the bytes present are still checked
    };
    for (const std::vector<uint8_t>& before :
         { std::vector<uint8_t> { 0, 0, 0, 0 }, std::vector<uint8_t> { 24, 2, 1, 2 }, std::vector<uint8_t> { 6, 1, 0, 1 } })
    {
        for (const Case& c : cases)
        {
            writeFile(c.file);
            setCurrent(before);
            readSettingsFile(path);
            EXPECT_EQ(current(), c.after) << "file of " << c.file.size() << " bytes, held before "
                                          << int(before[0]) << " " << int(before[1]);
        }
    }
    setCurrent({ 6, 1, 0, 1 });
}

TEST_F(SettingsFileTest, AWriteKilledAtAnyMomentLeavesTheOldOrTheNewFile)
{
    // A child writes two settings in turn as fast as it can and is killed at
    // a random moment; the file must then hold one of the two, whole.
    const std::vector<uint8_t> a { 16, 2, 1, 3 }, b { 8, 0, 0, 2 };
    writeFile(a);
    std::mt19937 random(20261227);
    std::uniform_int_distribution<int> microseconds(0, 3000);
    int killedWhileRunning = 0;
    for (int round = 0; round < 150; ++round)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            for (int i = 0;; ++i)
            {
                setCurrent(i % 2 == 0 ? b : a);
                writeSettingsFile(path);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        killedWhileRunning += WIFSIGNALED(status) ? 1 : 0;
        const std::vector<uint8_t> now = fileBytes();
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    EXPECT_EQ(killedWhileRunning, 150);
    setCurrent({ 6, 1, 0, 1 });
}

TEST_F(SettingsFileTest, AMissingFileGivesTheDefaults)
{
    juce::File(path).deleteFile();
    setCurrent({ 32, 2, 1, 4 });
    readSettingsFile(path);
    EXPECT_EQ(current(), (std::vector<uint8_t> { 6, 1, 0, 1 }));
    setCurrent({ 32, 2, 1, 4 });
    readSettingsFile(""); // no folder known: nothing to open
    EXPECT_EQ(current(), (std::vector<uint8_t> { 6, 1, 0, 1 }));
}

TEST_F(SettingsFileTest, AnInstanceReadsAtConstructionAndWritesAtDestruction)
{
    juce::File(path).deleteFile();
    setCurrent({ 32, 2, 1, 4 });
    auto p = makeProcessor();
    EXPECT_EQ(current(), (std::vector<uint8_t> { 6, 1, 0, 1 }));
    p.reset();
    EXPECT_EQ(fileBytes(), (std::vector<uint8_t> { 6, 1, 0, 1 }));

    // The instance destroyed last decides the file.
    auto first = makeProcessor();
    auto second = makeProcessor();
    processSettings().polyphony = 24;
    first.reset();
    processSettings().polyphony = 12;
    processSettings().hqDistortion = 1;
    second.reset();
    EXPECT_EQ(fileBytes(), (std::vector<uint8_t> { 12, 1, 1, 1 }));

    // A file that cannot be written is skipped in silence.
    juce::File(path).deleteFile();
    ASSERT_TRUE(juce::File(path).createDirectory().wasOk());
    auto third = makeProcessor();
    third.reset();
    EXPECT_TRUE(juce::File(path).isDirectory());
    setCurrent({ 6, 1, 0, 1 });
}

TEST_F(SettingsFileTest, ChorusUnitsTakeTheRateOfTheStoredModeAtConstruction)
{
    // The first instance of a process reads the mode from the file only
    // after its members are built: the chorus units must still end up at
    // 44,100 Hz times the stored factor (the host has reported no rate).
    const struct
    {
        std::vector<uint8_t> file;
        int32_t rate;
    } rows[] = {
        { { 6, 2, 0, 1 }, 88200 },
        { { 6, 0, 0, 1 }, 22050 },
        { { 6, 1, 0, 1 }, 44100 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "mode " << int(row.file[1]));
        setCurrent({ 6, 1, 0, 1 }); // what a process holds before its first instance
        writeFile(row.file);
        auto p = makeProcessor();
        ASSERT_EQ(processSettings().oversamplingMode.load(), row.file[1]);
        CChorusUnit left(68, 230, 0.0f), right(83, 247, 0.5f);
        left.setSampleRate(row.rate);
        right.setSampleRate(row.rate);
        for (int l = 0; l < kNumLayers; ++l)
        {
            for (const auto& [unit, want] : { std::pair { p->engine.chorusUnits[l].left.get(), &left },
                                              std::pair { p->engine.chorusUnits[l].right.get(), &right } })
            {
                EXPECT_EQ(unit->lfoIncrement, want->lfoIncrement) << l;
                EXPECT_EQ(unit->lengthA, want->lengthA) << l;
                EXPECT_EQ(unit->lengthB, want->lengthB) << l;
                EXPECT_EQ(unit->filterB0, want->filterB0) << l;
                EXPECT_EQ(unit->lowpass1Gain, want->lowpass1Gain) << l;
            }
        }
        p.reset();
    }
    setCurrent({ 6, 1, 0, 1 });
}

TEST(SettingsBytes, ValidateReplacesOnlyIllegalBytes)
{
    for (int v = 0; v < 256; ++v)
    {
        const SettingsBytes s = validateSettings({ uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(v) });
        const bool poly = v == 2 || v == 4 || v == 6 || v == 8 || v == 12 || v == 16 || v == 24 || v == 32;
        EXPECT_EQ(s.polyphony, poly ? v : 6) << v;
        EXPECT_EQ(s.oversamplingMode, v <= 2 ? v : 1) << v;
        EXPECT_EQ(s.hqDistortion, v <= 1 ? v : 0) << v;
        EXPECT_EQ(s.reservedSetting, v >= 1 && v <= 4 ? v : 1) << v;
    }
}
