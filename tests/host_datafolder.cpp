// The data folder of the real plug-in binary, loaded by the render host from
// a fresh folder: created beside the library, settings written at shut-down,
// bank files listed in order and loaded at start and by controller 32, a
// file in the folder's place survived by a headless host, a rebuilt cache
// written where the old one was, and the temporaries of writers that were
// killed removed at start-up.
#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/FxFile.h"
#include "patch/PatchRecords.h"
#include "support/TempFolder.h"
#include "support/HostRun.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

const char* const kPluginPath = HALVORINE_PLUGIN_PATH;
const char* const kHostPath = HALVORINE_RENDER_HOST_PATH;

// The value of the first "program 0: NAME" line of --info output.
std::string programZeroName(const std::string& info)
{
    const std::string key = "\nprogram 0: ";
    const auto at = info.find(key);
    if (at == std::string::npos)
        return "(no program 0 line)";
    const auto start = at + key.size();
    return info.substr(start, info.find('\n', start) - start);
}

// A fresh folder holding copies of the render host and the plug-in library,
// in one folder or in two.
class DataFolderSandbox
{
public:
    explicit DataFolderSandbox(bool separateFolders = false)
    {
        root = halvorine::test::uniqueTempFolder("halvorine_hostdata_");
        root.createDirectory();
        hostDir = separateFolders ? root.getChildFile("host") : root;
        pluginDir = separateFolders ? root.getChildFile("plug") : root;
        hostDir.createDirectory();
        pluginDir.createDirectory();
        const juce::File builtPlugin(kPluginPath);
        plugin = pluginDir.getChildFile(builtPlugin.getFileName());
        host = hostDir.getChildFile(juce::File(kHostPath).getFileName());
        ok = builtPlugin.copyFileTo(plugin) && juce::File(kHostPath).copyFileTo(host)
             && host.setExecutePermission(true);
    }
    ~DataFolderSandbox() { root.deleteRecursively(); }

    RunResult run(std::vector<std::string> args) const
    {
        // The plug-in named relative to the working directory, as typed.
        const std::string rel = plugin.getRelativePathFrom(hostDir).toStdString();
        args.insert(args.begin(), { host.getFullPathName().toStdString(), "--plugin", "./" + rel });
        return runProgram(hostDir, args);
    }

    juce::File dataFolder() const { return pluginDir.getChildFile("Halvorine_Data"); }

    void writeBank(const std::string& fileName, const char* programName) const
    {
        CBank b;
        std::memset(&b, 0, sizeof(b));
        initBank(b);
        std::strncpy(b.programs[0].name, programName, 31);
        std::vector<uint8_t> image;
        appendBankFileImage(image, b);
        dataFolder().getChildFile(fileName).replaceWithData(image.data(), image.size());
    }

    // A MIDI file holding one controller 32 message at its start.
    std::string bankSelectMidi(int value) const
    {
        juce::MidiMessageSequence track;
        track.addEvent(juce::MidiMessage::controllerEvent(1, 32, value), 0.0);
        track.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 10.0);
        track.addEvent(juce::MidiMessage::noteOff(1, 60), 200.0);
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote(480);
        midi.addTrack(track);
        const juce::File f = hostDir.getChildFile("cc32_" + std::to_string(value) + ".mid");
        f.deleteFile();
        juce::FileOutputStream stream(f);
        midi.writeTo(stream);
        return f.getFullPathName().toStdString();
    }

    juce::File root, hostDir, pluginDir, plugin, host;
    bool ok = false;
};

std::string chunkProgramZeroName(const std::vector<uint8_t>& chunk)
{
    if (chunk.size() < sizeof(FxHeader) + 32)
        return "(short chunk)";
    const char* name = reinterpret_cast<const char*>(chunk.data() + sizeof(FxHeader));
    return std::string(name, strnlen(name, 32));
}

} // namespace

TEST(HostDataFolder, FirstLoadCreatesTheFolderAndShutDownWritesTheSettings)
{
    DataFolderSandbox box;
    ASSERT_TRUE(box.ok);
    const RunResult r = box.run({ "--info" });
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(box.dataFolder().isDirectory());
    EXPECT_EQ(fileBytes(box.dataFolder().getChildFile("halvorine.cfg")), (std::vector<uint8_t> { 6, 1, 0, 1 }));
    EXPECT_EQ(box.dataFolder().getChildFile("halv_wt_cache.dat").getSize(), 25174016);
    EXPECT_EQ(programZeroName(r.out), "---"); // no bank file yet: the default bank
}

TEST(HostDataFolder, TheFolderGoesBesideTheLibraryNotTheHost)
{
    DataFolderSandbox box(true);
    ASSERT_TRUE(box.ok);
    const RunResult r = box.run({ "--info" });
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(box.dataFolder().isDirectory());
    EXPECT_FALSE(box.hostDir.getChildFile("Halvorine_Data").exists());
}

TEST(HostDataFolder, BanksAreListedInOrderAndPickedByControllerThirtyTwo)
{
    DataFolderSandbox box;
    ASSERT_TRUE(box.ok);
    ASSERT_TRUE(box.dataFolder().createDirectory().wasOk());
    box.writeBank("arp.fxb", "from arp");
    box.writeBank("Pads.fxb", "from Pads");
    box.writeBank("Bass.fxb", "from Bass");

    const RunResult info = box.run({ "--info" });
    ASSERT_EQ(info.exitCode, 0) << describe(info);
    EXPECT_EQ(programZeroName(info.out), "from Bass"); // entry 0 of Bass, Pads, arp

    struct Case
    {
        int value;
        const char* name;
    };
    for (const Case& c : { Case { 1, "from Pads" }, Case { 2, "from arp" }, Case { 5, "from Bass" } })
    {
        const juce::File chunk = box.hostDir.getChildFile("chunk.bin");
        chunk.deleteFile();
        const RunResult r = box.run({ "--midi", box.bankSelectMidi(c.value), "--tail", "0.1", "--save-chunk",
                                      chunk.getFullPathName().toStdString() });
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_EQ(chunkProgramZeroName(fileBytes(chunk)), c.name) << "controller 32 value " << c.value;
    }
}

TEST(HostDataFolder, AFileInTheFolderPlaceNeitherCrashesNorHangsAHeadlessHost)
{
    DataFolderSandbox box;
    ASSERT_TRUE(box.ok);
    ASSERT_TRUE(box.dataFolder().replaceWithText("not a folder"));
    const RunResult r = box.run({ "--info" });
    EXPECT_FALSE(r.timedOut) << describe(r);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(programZeroName(r.out), "---");
    EXPECT_TRUE(box.dataFolder().existsAsFile());
    EXPECT_EQ(box.dataFolder().loadFileAsString(), "not a folder");
}

TEST(HostDataFolder, ARebuiltCacheKeepsTheModeAndTheLinkOfTheOldOne)
{
    // A cache of the wrong size is rebuilt and written anew; a link to a
    // cache still to be made gets its file where it points.
    struct Case
    {
        const char* what;
        bool linked;
        mode_t mode;
    };
    for (const Case& c : { Case { "a private cache cut short", false, 0600 },
                           Case { "a link to a cache not made yet", true, newFileBits() } })
    {
        SCOPED_TRACE(c.what);
        DataFolderSandbox box;
        ASSERT_TRUE(box.ok);
        ASSERT_TRUE(box.dataFolder().createDirectory());
        const juce::File cache = box.dataFolder().getChildFile("halv_wt_cache.dat");
        const juce::File real = c.linked ? box.root.getChildFile("caches/tables.dat") : cache;
        if (c.linked)
        {
            ASSERT_TRUE(real.getParentDirectory().createDirectory());
            ASSERT_EQ(::symlink(real.getFullPathName().toRawUTF8(), cache.getFullPathName().toRawUTF8()), 0);
        }
        else
        {
            ASSERT_TRUE(cache.replaceWithText("cut short"));
            ASSERT_EQ(::chmod(cache.getFullPathName().toRawUTF8(), c.mode), 0);
        }
        const RunResult r = box.run({ "--info" });
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_EQ(real.getSize(), 25174016);
        EXPECT_EQ(permissionBits(real), c.mode);
        EXPECT_EQ(cache.isSymbolicLink(), c.linked);
        EXPECT_TRUE(real.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*.tmp*").isEmpty());
    }
}

TEST(HostDataFolder, StartUpRemovesOnlyOurTemporariesWhoseProcessIsGone)
{
    DataFolderSandbox box;
    ASSERT_TRUE(box.ok);
    ASSERT_EQ(box.run({ "--info" }).exitCode, 0); // the folder, the cache and the settings

    // A process id that no process has any more: a child that has ended and
    // been reaped. This test's own process stands for a host still running.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    ASSERT_NE(kill(child, 0), 0);
    const std::string dead = std::to_string(child), live = std::to_string(getpid());

    struct Case
    {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        { "halvorine.cfg.tmp" + dead, true },
        { "halv_wt_cache.dat.tmp" + dead, true },
        { "Bass.fxb.tmp" + dead, true },
        { "lead.fxp.tmp" + dead, true },
        { "LOUD.FXB.tmp" + dead, true },
        { "halvorine.cfg.tmp" + live, false }, // its writer may be about to rename it
        { "Bass.fxb.tmp" + live, false },
        { "unison.cfg.tmp" + dead, false }, // never written by the plug-in
        { "notes.txt.tmp" + dead, false },
        { "halvorine.cfg.tmp", false },
        { "halvorine.cfg.tmp" + dead + "x", false },
        { "halvorine.cfg.tmpold", false },
        { "halvorine.cfg.bak" + dead, false },
        { "Bass.fxb.tmp" + dead + ".txt", false },
        { ".tmp" + dead, false },
    };
    for (const Case& c : cases)
        ASSERT_TRUE(box.dataFolder().getChildFile(c.name).replaceWithText("left over"));
    // Not files: a folder and a link under our naming stay too.
    ASSERT_TRUE(box.dataFolder().getChildFile("Pads.fxb.tmp" + dead).createDirectory());
    ASSERT_EQ(::symlink("halvorine.cfg", box.dataFolder().getChildFile("x.fxb.tmp" + dead).getFullPathName().toRawUTF8()),
              0);

    const RunResult r = box.run({ "--info" });
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    for (const Case& c : cases)
        EXPECT_EQ(box.dataFolder().getChildFile(c.name).exists(), ! c.removed) << c.name;
    EXPECT_TRUE(box.dataFolder().getChildFile("Pads.fxb.tmp" + dead).isDirectory());
    EXPECT_TRUE(box.dataFolder().getChildFile("x.fxb.tmp" + dead).isSymbolicLink());
    EXPECT_EQ(fileBytes(box.dataFolder().getChildFile("halvorine.cfg")), (std::vector<uint8_t> { 6, 1, 0, 1 }));
}
