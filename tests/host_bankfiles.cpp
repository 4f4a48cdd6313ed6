// Exported banks as the built plug-in sees them: banks written by the export
// into a data folder beside a copy of the plug-in are listed, the first is
// loaded when the host creates the instance, and MIDI controller 32 loads the
// others, all through the render host and the VST 2.4 interface only.
#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/DataFolder.h"
#include "core/FxFile.h"
#include "core/ProgramFiles.h"
#include "support/ProcessorFixture.h"
#include "support/HostRun.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

const char* const kPluginPath = HALVORINE_PLUGIN_PATH;
const char* const kHostPath = HALVORINE_RENDER_HOST_PATH;


std::vector<std::string> programNames(const std::string& info)
{
    std::vector<std::string> names(128);
    const std::regex pattern(R"(^program (\d+): (.*)$)");
    std::istringstream lines(info);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_match(line, m, pattern) && std::stoi(m[1]) < 128)
            names[size_t(std::stoi(m[1]))] = m[2];
    return names;
}

class HostBankFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_STRNE(kPluginPath, "") << "the plug-in target is not part of this build";
        ASSERT_STRNE(kHostPath, "") << "the render host target is not part of this build";
        // A dot in the folder's name: the export must still give the banks
        // their extension, or the plug-in would never list them.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("halv.bankfiles_" + juce::Uuid().toString());
        ASSERT_TRUE(folder.createDirectory());
        const juce::File plugin(kPluginPath), host(kHostPath);
        pluginCopy = folder.getChildFile(plugin.getFileName());
        hostCopy = folder.getChildFile(host.getFileName());
        ASSERT_TRUE(plugin.copyFileTo(pluginCopy));
        ASSERT_TRUE(host.copyFileTo(hostCopy));
        hostCopy.setExecutePermission(true);

        // The banks are made by an instance of our own, whose data folder
        // lies elsewhere.
        maker = juce::File::getSpecialLocation(juce::File::tempDirectory)
                    .getChildFile("halv_bankmaker_" + juce::Uuid().toString());
        ASSERT_TRUE(maker.createDirectory());
        setDataFolderOwner(maker.getChildFile("HalvorineDemo.so"));
        processor = makeProcessor();
    }
    void TearDown() override
    {
        processor.reset();
        setDataFolderOwner(juce::File());
        folder.deleteRecursively();
        maker.deleteRecursively();
    }

    // Fills the maker's bank with names and values of the given tag and
    // exports it under `chosenName` into the data folder beside the copy.
    CBank exportBank(const char* tag, const char* chosenName)
    {
        CBank& bank = processor->bank;
        initBank(bank);
        for (int i = 0; i < 128; ++i)
        {
            std::snprintf(bank.programs[i].name, 32, "%s %d", tag, i);
            bank.programs[i].layers[i % 4].filFreq.value = float(i) / 128.0f;
        }
        bank.programs[0].layers[0].lfo1Rate.value = tag[0] == 'E' ? 0.3125f : 0.6875f;
        bank.globals.masterVolume = tag[0] == 'E' ? 0.5f : 0.25f;
        bank.globals.editedLayer = 0;
        const juce::File dataFolder = folder.getChildFile(kDataFolderName);
        dataFolder.createDirectory();
        EXPECT_TRUE(exportFxFileToPath(*processor, false, dataFolder.getChildFile(chosenName).getFullPathName()));
        return bank;
    }

    RunResult host(std::vector<std::string> args) const
    {
        args.insert(args.begin(), { hostCopy.getFullPathName().toStdString(), "--plugin",
                                    pluginCopy.getFullPathName().toStdString() });
        return runProgram(folder, args);
    }

    juce::File folder, maker, pluginCopy, hostCopy;
    std::unique_ptr<CHalvorine> processor;
};

// The bank image inside a saved chunk (a bank-file image and a trailer).
std::vector<uint8_t> chunkBank(const std::vector<uint8_t>& chunk)
{
    if (chunk.size() < kBankFileSize)
        return {};
    return std::vector<uint8_t>(chunk.begin() + long(sizeof(FxHeader)), chunk.begin() + long(kBankFileSize));
}

} // namespace

TEST_F(HostBankFiles, ExportedBankIsListedAndLoadedAtStart)
{
    const CBank exported = exportBank("Exported", "Exported"); // no extension typed
    exportBank("Second", "Second.fxb");
    ASSERT_TRUE(folder.getChildFile("Halvorine_Data/Exported.fxb").existsAsFile());

    const RunResult r = host({ "--info", "--get-param", "0", "--save-chunk", "chunk.bin" });
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto names = programNames(r.out);
    for (int i : { 0, 1, 64, 127 })
    {
        EXPECT_EQ(names[size_t(i)], "Exported " + std::to_string(i));
    }
    EXPECT_NE(r.out.find("param 0 = 0.3125"), std::string::npos) << r.out;

    // Nothing has played yet: the instance holds the exported bank byte for byte.
    const auto bank = chunkBank(fileBytes(folder.getChildFile("chunk.bin")));
    ASSERT_EQ(bank.size(), sizeof(CBank));
    EXPECT_EQ(std::memcmp(bank.data(), &exported, sizeof(CBank)), 0);
}

TEST_F(HostBankFiles, ControllerThirtyTwoLoadsTheNextListedBank)
{
    exportBank("Exported", "Exported");
    const CBank second = exportBank("Second", "Second");

    // Controller 32 with value 1 picks the second bank in the sorted list.
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::controllerEvent(1, 32, 1), 0.0);
    track.addEvent(juce::MidiMessage::noteOn(1, 60, uint8_t(100)), 480.0);
    track.addEvent(juce::MidiMessage::noteOff(1, 60), 960.0);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(960);
    midi.addTrack(track);
    {
        juce::FileOutputStream out(folder.getChildFile("bank1.mid"));
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(midi.writeTo(out));
    }

    const RunResult r = host({ "--midi", "bank1.mid", "--tail", "0.2", "--save-chunk", "chunk.bin" });
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto bank = chunkBank(fileBytes(folder.getChildFile("chunk.bin")));
    ASSERT_EQ(bank.size(), sizeof(CBank));
    CBank loaded;
    std::memcpy(&loaded, bank.data(), sizeof(CBank));
    // Program 0 played, so its layers carry running state; every other
    // program and the bank tail are the file's.
    EXPECT_STREQ(loaded.programs[0].name, "Second 0");
    EXPECT_EQ(std::memcmp(&loaded.programs[1], &second.programs[1], sizeof(CProgram) * 127), 0);
    EXPECT_EQ(std::memcmp(&loaded.globals, &second.globals, sizeof(CBankGlobals)), 0);
}
