// The settings file and the other files the real plug-in replaces, seen from
// outside: many host processes starting and closing instances in one data
// folder, and what the file system holds afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/HostRun.h"

using namespace halvorine::test;

namespace {

const std::vector<uint8_t> kStoredSettings { 6, 1, 0, 1 };

// One plug-in copy and its data folder, rendered from by any number of
// render hosts at once, each in a work folder of its own (the host writes
// its output beside it).
class SettingsSandbox : public HostSandbox
{
public:
    SettingsSandbox()
    {
        const juce::File midi = file("note.mid");
        ok = ok
            && writeMidiFile(midi,
                             { { 0.0, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100) },
                               { 0.1, juce::MidiMessage::noteOff(1, 60) } });
    }

    juce::File settings() const { return dataFolder().getChildFile("halvorine.cfg"); }

    // Renders the note in work folder `name`; returns the WAV file's bytes,
    // empty when the run failed.
    std::vector<uint8_t> render(const std::string& name, RunResult* result = nullptr) const
    {
        const juce::File work = file(name);
        work.createDirectory();
        const juce::File wav = work.getChildFile("out.wav");
        wav.deleteFile();
        const RunResult r
            = runProgram(work,
                         { HALVORINE_RENDER_HOST_PATH, "--plugin", plugin.getFullPathName().toStdString(), "--midi",
                           path("note.mid"), "--tail", "0.05", "--out", wav.getFullPathName().toStdString() });
        if (result != nullptr)
            *result = r;
        return r.exitCode == 0 ? fileBytes(wav) : std::vector<uint8_t> {};
    }

    void writeSettings(const std::vector<uint8_t>& bytes) const
    {
        if (bytes.empty())
            ASSERT_TRUE(settings().deleteFile() && settings().create().wasOk());
        else
            ASSERT_TRUE(settings().replaceWithData(bytes.data(), bytes.size()));
    }
};

} // namespace

TEST(HostSettingsFile, ProcessesOpeningAndClosingAtOnceReadOnlyWholeFiles)
{
    // Every instance reads the file when it starts and writes it back when it
    // closes. A reader that caught a file while another process was writing
    // it would render with some other setting (an empty file reads as half
    // rate), and write that back.
    SettingsSandbox box;
    ASSERT_TRUE(box.ok);
    ASSERT_FALSE(box.render("first").empty()); // creates the folder and the cache
    box.writeSettings(kStoredSettings);
    RunResult r;
    const std::vector<uint8_t> reference = box.render("reference", &r);
    ASSERT_FALSE(reference.empty()) << describe(r);
    ASSERT_EQ(fileBytes(box.settings()), kStoredSettings);

    constexpr int kProcesses = 8, kRounds = 10;
    int wrong = 0, failed = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        std::vector<std::vector<uint8_t>> renders(kProcesses);
        std::vector<std::thread> runs;
        for (int p = 0; p < kProcesses; ++p)
            runs.emplace_back([&, p] { renders[p] = box.render("run" + std::to_string(p)); });
        for (std::thread& t : runs)
            t.join();
        for (const auto& wav : renders)
        {
            failed += wav.empty() ? 1 : 0;
            wrong += !wav.empty() && wav != reference ? 1 : 0;
        }
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong, 0) << "of " << kProcesses * kRounds << " renders";
    EXPECT_EQ(fileBytes(box.settings()), kStoredSettings);
}

TEST(HostSettingsFile, AnEmptyFileRendersAsAMissingOne)
{
    // What a write cut short used to leave: the next start must not render
    // at half rate because the file holds no oversampling byte.
    SettingsSandbox box;
    ASSERT_TRUE(box.ok);
    ASSERT_FALSE(box.render("first").empty());
    box.settings().deleteFile();
    const std::vector<uint8_t> missing = box.render("missing");
    ASSERT_FALSE(missing.empty());
    box.writeSettings({});
    ASSERT_EQ(box.settings().getSize(), 0);
    EXPECT_TRUE(box.render("empty") == missing) << "the empty file's render differs";
    EXPECT_EQ(fileBytes(box.settings()), kStoredSettings);
}

TEST(HostSettingsFile, TheWriteKeepsTheFilesModeAndTheLinkToIt)
{
    // A two-byte file reads as 16, 1, 0, 1 and is written back whole at
    // shut-down, so every case shows whether the write reached the file.
    const std::vector<uint8_t> shortFile { 16, 1 }, written { 16, 1, 0, 1 };
    struct Case
    {
        const char* what;
        mode_t mode;
        bool linked;
    };
    for (const Case& c : { Case { "a private file", 0600, false }, Case { "a shared file", 0664, false },
                           Case { "a link to a private file elsewhere", 0600, true } })
    {
        SCOPED_TRACE(c.what);
        SettingsSandbox box;
        ASSERT_TRUE(box.ok);
        ASSERT_FALSE(box.render("first").empty());
        const juce::File real = c.linked ? box.file("kept/halvorine.cfg") : box.settings();
        ASSERT_TRUE(real.getParentDirectory().createDirectory());
        ASSERT_TRUE(real.replaceWithData(shortFile.data(), shortFile.size()));
        ASSERT_EQ(::chmod(real.getFullPathName().toRawUTF8(), c.mode), 0);
        if (c.linked)
        {
            ASSERT_TRUE(box.settings().deleteFile());
            ASSERT_EQ(::symlink("../kept/halvorine.cfg", box.settings().getFullPathName().toRawUTF8()), 0);
        }
        RunResult r;
        ASSERT_FALSE(box.render("run", &r).empty()) << describe(r);
        EXPECT_EQ(fileBytes(real), written);
        EXPECT_EQ(permissionBits(real), c.mode);
        EXPECT_EQ(box.settings().isSymbolicLink(), c.linked);
        EXPECT_TRUE(box.dataFolder().findChildFiles(juce::File::findFiles, false, "*.tmp*").isEmpty());
        EXPECT_TRUE(real.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*.tmp*").isEmpty());
    }
}
