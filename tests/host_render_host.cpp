// The built plug-in as a host sees it: the render host loads the shared
// library from a copy in a fresh folder (so the plug-in's data folder lands
// there) and drives it through the VST 2.4 interface only.
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include "support/TempFolder.h"
#include "support/HostRun.h"

using namespace halvorine::test;

namespace {

const char* const kPluginPath = HALVORINE_PLUGIN_PATH;
const char* const kHostPath = HALVORINE_RENDER_HOST_PATH;
const char* const kOldEntryPluginPath = HALVORINE_OLD_ENTRY_PLUGIN_PATH;
const juce::File kTestData { HALVORINE_TESTDATA_DIR };


// A fresh folder holding a copy of the plug-in; removed with the object.
class Sandbox
{
public:
    // The copy keeps the file name of the built library, so host() can name it relative to the
    // folder. Each object gets its own folder, so tests share neither data folders nor output
    // files.
    Sandbox()
    {
        folder = halvorine::test::uniqueTempFolder("halvorine_host_");
        folder.createDirectory();
        const juce::File built(kPluginPath);
        plugin = folder.getChildFile(built.getFileName());
        built.copyFileTo(plugin);
    }
    ~Sandbox() { folder.deleteRecursively(); }

    // The plug-in is named relative to the folder, as a user would type it.
    RunResult host(std::vector<std::string> args) const
    {
        // The host program and the plug-in go in front of the caller's options. The child runs in
        // the sandbox folder, which is why "./" finds the copy and why relative names such as
        // "demo.wav" can be read back through file().
        args.insert(args.begin(), { kHostPath, "./" + plugin.getFileName().toStdString() });
        return runProgram(folder, args);
    }

    juce::File file(const std::string& name) const { return folder.getChildFile(name); }
    std::string path(const std::string& name) const { return file(name).getFullPathName().toStdString(); }

    // A file that is missing or cannot be read comes back as an empty vector, not as a failure, so
    // a test that compares two files should first make sure that one of them has content.
    std::vector<uint8_t> bytes(const std::string& name) const
    {
        juce::MemoryBlock block;
        file(name).loadFileAsData(block);
        const auto* p = static_cast<const uint8_t*>(block.getData());
        return std::vector<uint8_t>(p, p + block.getSize());
    }

    void write(const std::string& name, const std::vector<uint8_t>& data) const
    {
        // JUCE's replaceWithData deletes the file when it is given no bytes. Empty data therefore
        // passes whatever the call returns, and the file is created again below so that an empty
        // file exists. The ASSERT macro needs this method to return void.
        ASSERT_TRUE(file(name).replaceWithData(data.data(), data.size()) || data.empty());
        if (data.empty())
            file(name).create();
    }

    juce::File folder;
    juce::File plugin;
};


// "param I = V" lines of --get-param.
std::map<int, float> paramReadings(const std::string& text)
{
    // The whole line must match, so "param 70 = 0.125" gives {70, 0.125}, while a line with more
    // words between the index and the equals sign is passed over. When an index is printed twice,
    // the later value wins.
    std::map<int, float> values;
    const std::regex pattern(R"(^param (\d+) = (\S+)$)");
    std::istringstream lines(text);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_match(line, m, pattern))
            values[std::stoi(m[1])] = std::stof(m[2]);
    return values;
}

class RenderHost : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so a build without one of the two
    // targets reports that reason instead of a string of failed launches.
    void SetUp() override
    {
        ASSERT_STRNE(kPluginPath, "") << "the plug-in target is not part of this build";
        ASSERT_STRNE(kHostPath, "") << "the render host target is not part of this build";
        ASSERT_TRUE(juce::File(kPluginPath).existsAsFile()) << kPluginPath;
    }
};

// --- identity ---------------------------------------------------------------------

TEST_F(RenderHost, ExportsTheEntryPoint)
{
    Sandbox box;
    // nm lists the dynamic symbol table without undefined entries, so the name is found only if
    // the library itself exports it. The letter T in the pattern demands a global symbol in the
    // code section.
    const RunResult r = runProgram(box.folder, { "nm", "-D", "--defined-only", box.plugin.getFullPathName().toStdString() });
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\bT VSTPluginMain\b)"))) << r.out.substr(0, 2000);
}

// Plug-ins built for older hosts export "main" only; the host takes it when
// there is no VSTPluginMain, as sequencers do, and plays them.
TEST_F(RenderHost, LoadsAPluginThroughTheOldEntryName)
{
    ASSERT_STRNE(kOldEntryPluginPath, "");
    Sandbox box;
    // This goes through runProgram directly because host() would put the sandbox's own plug-in on
    // the command line. The sandbox serves just as the working folder for old.wav.
    const RunResult r = runProgram(box.folder, { kHostPath, kOldEntryPluginPath, "--info", "--tail", "0.1", "--out", "old.wav" });
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const auto fields = keyValueLines(r.out);
    // The count() guard turns a missing line into an empty string, and so into a readable
    // mismatch, where at() alone would throw.
    EXPECT_EQ(fields.count("entry point") ? fields.at("entry point") : "", "main") << describe(r);
    EXPECT_EQ(fields.count("effect name") ? fields.at("effect name") : "", "OldEntry") << describe(r);
    // 44 bytes is the size of a plain PCM WAV header, so a file no larger than that holds no
    // audio.
    EXPECT_GT(box.file("old.wav").getSize(), 44) << describe(r);
}

TEST_F(RenderHost, InfoShowsTheInstrumentsIdentity)
{
    Sandbox box;
    const RunResult r = box.host({ "--info" });
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const auto fields = keyValueLines(r.out);

    struct Row
    {
        const char* key;
        const char* expected;
    };
    // Values are compared as the exact text the host prints. The unique id appears twice in one
    // value: 'H', 'l', 'v', 'd' are 0x48, 0x6c, 0x76, 0x64, which makes 0x486c7664.
    const Row rows[] = {
        { "effect name", "HalvorineDemo" },
        { "product", "HalvorineDemo" },
        { "vendor", "Tarnwick" },
        { "vendor version", "800" },
        { "unique id", "Hlvd (0x486c7664)" },
        { "vst version", "2400" },
        { "entry point", "VSTPluginMain" },
        { "category", "2 (synth)" },
        { "inputs", "0" },
        { "outputs", "2" },
        { "initial delay", "0" },
        { "programs", "128" },
        { "parameters", "264" },
        { "can do receiveVstEvents", "1" },
        { "can do receiveVstMidiEvent", "1" },
        { "can do receiveVstMidiEvents", "1" },
        { "can do sendVstEvents", "1" },
        { "can do sendVstMidiEvent", "1" },
        { "can do sendVstMidiEvents", "1" },
        { "can do receiveVstTimeInfo", "1" },
        { "can do conformsToWindowRules", "1" },
        { "can do offline", "0" },
        { "can do midiProgramNames", "0" },
        { "can do MPE", "0" },
        { "output 0", "0" },
        { "output 1", "1" },
    };
    for (const auto& row : rows)
    {
        const auto it = fields.find(row.key);
        // A missing line ends the test, since the iterator could not be read; a wrong value is
        // only recorded, so one run shows all the mismatches up to that point.
        ASSERT_NE(it, fields.end()) << "no '" << row.key << "' line\n" << describe(r);
        EXPECT_EQ(it->second, row.expected) << row.key;
    }

    // Flags: replacing, program chunks, synth, an editor; no "no sound in stop".
    const std::string flags = fields.count("flags") ? fields.at("flags") : "";
    for (const char* flag : { "canReplacing", "programChunks", "isSynth", "hasEditor" })
        EXPECT_NE(flags.find(flag), std::string::npos) << flag << " missing from " << flags;
    EXPECT_EQ(flags.find("noSoundInStop"), std::string::npos) << flags;

    // The instance made its data folder beside the plug-in file it came from.
    EXPECT_TRUE(box.file("Halvorine_Data").isDirectory());
}

TEST_F(RenderHost, InfoListsProgramsAndParameterNames)
{
    Sandbox box;
    const RunResult r = box.host({ "--info" });
    ASSERT_EQ(r.exitCode, 0) << describe(r);

    std::map<int, std::string> programs, parameters;
    std::map<int, float> values;
    const std::regex programLine(R"(^program (\d+): (.*)$)");
    // The name group is greedy and the value may hold no spaces, so the split falls on the last "
    // = " of the line.
    const std::regex parameterLine(R"(^parameter (\d+): (.*) = (\S+)$)");
    std::istringstream lines(r.out);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
    {
        if (std::regex_match(line, m, programLine))
            programs[std::stoi(m[1])] = m[2];
        else if (std::regex_match(line, m, parameterLine))
        {
            parameters[std::stoi(m[1])] = m[2];
            values[std::stoi(m[1])] = std::stof(m[3]);
        }
    }

    // The maps are keyed by index, so a line repeated for the same index does not raise the count:
    // 128 means 128 different indices.
    ASSERT_EQ(programs.size(), 128u);
    for (const auto& [index, name] : programs)
        EXPECT_EQ(name, "---") << "program " << index;

    ASSERT_EQ(parameters.size(), 264u);
    struct Row
    {
        int index;
        const char* name;
    };
    // An index is the layer times 66 plus the control's place in the layer. 133 = 2 * 66 + 1 is
    // the second entry of layer C, and 263 = 3 * 66 + 65 the last of layer D.
    const Row rows[] = {
        { 0, "A:Lfo1_Rate" },   { 1, "A:Lfo1_Rate_S" },       { 9, "A:ModEnv_Attack_S" },
        { 12, "A:Osc1_FM_Amt" }, { 64, "A:Gat_Level" },        { 65, "A:Gat_Level_S" },
        { 66, "B:Lfo1_Rate" },  { 133, "C:Lfo1_Rate_S" },     { 263, "D:Gat_Level_S" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(parameters[row.index], row.name) << "parameter " << row.index;

    // Every name: the layer letter of its 66-index group, and "_S" for a sense,
    // with the same control name as its value partner.
    for (const auto& [index, name] : parameters)
    {
        // Two characters of layer prefix and at least one of control name; the substr(2) calls
        // below depend on the prefix being there.
        ASSERT_GE(name.size(), 3u) << index;
        EXPECT_EQ(name.substr(0, 2), std::string(1, char('A' + index / 66)) + ":") << index;
        // Even indices hold values and odd ones the sense of the value just before. The suffix and
        // the parity are compared in both directions, so a value whose name ends in "_S" fails as
        // well.
        const bool sense = name.size() > 2 && name.compare(name.size() - 2, 2, "_S") == 0;
        EXPECT_EQ(sense, index % 2 == 1) << index << " " << name;
        if (index % 2 == 1)
        {
            EXPECT_EQ(name, parameters[index - 1] + "_S") << index;
        }
        // The remainder leads to the same control in layer A: for 133 it is 1, so "C:Lfo1_Rate_S"
        // is compared with "A:Lfo1_Rate_S" after the two-character prefix is dropped.
        EXPECT_EQ(name.substr(2), parameters[index % 66].substr(2)) << "layers share control names: " << index;
        EXPECT_TRUE(std::isfinite(values[index])) << index;
    }
}

// --- parameters and state ---------------------------------------------------------

struct ParamWrite
{
    int index;
    float value;
};

// Raw values: out of the host's 0..1 range and negative senses included.
const ParamWrite kWrites[] = { { 0, 1.5f }, { 1, -0.5f }, { 3, 0.75f }, { 70, 0.125f }, { 263, 0.3f } };

// Builds one --set-param per entry, and with `read` a --get-param for the same index right behind
// it, so that one host run both writes and reports the values.
std::vector<std::string> writeArgs(const ParamWrite* writes, size_t count, bool read)
{
    std::vector<std::string> args;
    for (size_t i = 0; i < count; ++i)
    {
        char text[64];
        // Nine significant digits are enough to carry any float through text and back unchanged:
        // 0.3f goes out as 0.300000012 and is parsed to the same bits. Fewer digits would break
        // the exact comparisons in the tests.
        std::snprintf(text, sizeof(text), "%d=%.9g", writes[i].index, double(writes[i].value));
        args.insert(args.end(), { "--set-param", text });
        if (read)
            args.insert(args.end(), { "--get-param", std::to_string(writes[i].index) });
    }
    return args;
}

// The reading half alone, for an instance that must have got its values from somewhere other than
// the command line.
std::vector<std::string> readArgs(const ParamWrite* writes, size_t count)
{
    std::vector<std::string> args;
    for (size_t i = 0; i < count; ++i)
        args.insert(args.end(), { "--get-param", std::to_string(writes[i].index) });
    return args;
}

TEST_F(RenderHost, ParameterWritesReadBackUnchanged)
{
    Sandbox box;
    const RunResult r = box.host(writeArgs(kWrites, std::size(kWrites), true));
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const auto read = paramReadings(r.out);
    for (const auto& w : kWrites)
    {
        ASSERT_TRUE(read.count(w.index)) << w.index << "\n" << describe(r);
        // Exact equality is intended: the writes include 1.5 and -0.5, and a plug-in or host that
        // clamped to 0..1 would return 1 and 0.
        EXPECT_EQ(read.at(w.index), w.value) << "parameter " << w.index;
    }
}

TEST_F(RenderHost, StateChunkCarriesParametersAndProgramToAFreshInstance)
{
    Sandbox box;
    // The two runs are separate processes, so the chunk file is the only way for the values to
    // reach the second one; it is given no --set-param.
    std::vector<std::string> save = writeArgs(kWrites, std::size(kWrites), false);
    save.insert(save.end(), { "--save-chunk", "changed.chunk" });
    const RunResult saved = box.host(save);
    ASSERT_EQ(saved.exitCode, 0) << describe(saved);
    ASSERT_GT(box.file("changed.chunk").getSize(), 0) << describe(saved);

    std::vector<std::string> load = readArgs(kWrites, std::size(kWrites));
    // The reads stand before --load-chunk on the command line, yet they are expected to show the
    // loaded values. The test thus relies on the host loading the chunk before it answers them,
    // whatever the order of the options.
    load.insert(load.end(), { "--load-chunk", "changed.chunk", "--save-chunk", "again.chunk" });
    const RunResult loaded = box.host(load);
    ASSERT_EQ(loaded.exitCode, 0) << describe(loaded);
    const auto read = paramReadings(loaded.out);
    // A parameter that was not reported becomes NAN, which equals nothing, so it fails here
    // without the exception that at() would throw.
    for (const auto& w : kWrites)
        EXPECT_EQ(read.count(w.index) ? read.at(w.index) : NAN, w.value) << "parameter " << w.index;
    // Nothing in between plays, so the state must come back byte for byte.
    EXPECT_EQ(box.bytes("again.chunk"), box.bytes("changed.chunk"));

    // The current program travels with the bank.
    const RunResult withProgram = box.host({ "--program", "7", "--save-chunk", "program7.chunk" });
    ASSERT_EQ(withProgram.exitCode, 0) << describe(withProgram);
    const RunResult restored = box.host({ "--load-chunk", "program7.chunk", "--info" });
    ASSERT_EQ(restored.exitCode, 0) << describe(restored);
    // The line holds the program's index and its name; "---" is the name that all 128 programs
    // carry in a fresh instance.
    EXPECT_EQ(keyValueLines(restored.out)["current program"], "7 (---)");
}

TEST_F(RenderHost, ForeignOrBrokenChunksChangeNothing)
{
    Sandbox box;
    // A distinctive state to start from, handed in as a bank file.
    std::vector<std::string> save = writeArgs(kWrites, std::size(kWrites), false);
    save.insert(save.end(), { "--save-chunk", "state.chunk" });
    const RunResult saved = box.host(save);
    ASSERT_EQ(saved.exitCode, 0) << describe(saved);
    const std::vector<uint8_t> state = box.bytes("state.chunk");
    // This bound keeps the edits below inside the data: the cut at 160 bytes must really shorten
    // it, and the offsets 16 and size - 12 must exist.
    ASSERT_GT(state.size(), 200u);

    // Returns the first n bytes of the saved state, or all of them if n is larger.
    auto cut = [&](size_t n) { return std::vector<uint8_t>(state.begin(), state.begin() + std::min(n, state.size())); };
    std::vector<uint8_t> wrongTrailer = state;
    // Flipping all bits guarantees a different byte whatever was stored there, while the length
    // stays right, so only a check of the content can reject this case.
    wrongTrailer[wrongTrailer.size() - 12] ^= 0xff;
    std::vector<uint8_t> wrongId = state;
    // One flipped bit gives another valid-looking id: the leading 'H' (0x48) becomes 'h' (0x68).
    // Everything else in the chunk still matches.
    wrongId[16] ^= 0x20; // fxID

    struct Case
    {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        { "one byte short", cut(state.size() - 1) },
        { "header only", cut(160) },
        { "a dozen bytes", cut(12) },
        { "one byte long", [&] { auto v = state; v.push_back(0); return v; }() },
        { "damaged trailer", wrongTrailer },
        { "another plug-in id", wrongId },
        { "text", { 'h', 'e', 'l', 'l', 'o', '\n' } },
    };
    // Presets and a bank from other plug-ins: these are whole, well-formed files, unlike the
    // damaged copies above.
    for (const char* name : { "Below.fxp", "Bouncing_Phaser.fxp", "FMer_Runner.fxp", "rfawcett160_bank.fxb" })
    {
        juce::MemoryBlock block;
        ASSERT_TRUE(kTestData.getChildFile("foreign-fx").getChildFile(name).loadFileAsData(block)) << name;
        const auto* p = static_cast<const uint8_t*>(block.getData());
        cases.push_back({ name, std::vector<uint8_t>(p, p + block.getSize()) });
    }

    for (const auto& c : cases)
    {
        box.write("case.bin", c.bytes);
        // Three steps in one run: --bank puts the distinctive state in place, --load-chunk offers
        // the bad data, and --save-chunk shows what is left. The exit code must still be 0, as a
        // refused chunk is not an error of the host.
        const RunResult r = box.host({ "--bank", "state.chunk", "--load-chunk", "case.bin", "--save-chunk", "out.chunk" });
        ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << describe(r);
        EXPECT_EQ(box.bytes("out.chunk"), state) << c.name << " changed the state";
    }
}

// --- bad input --------------------------------------------------------------------

TEST_F(RenderHost, BadInputFailsWithAClearMessage)
{
    Sandbox box;
    box.file("notes.txt").replaceWithText("this is not a MIDI file\n");
    box.file("fake.so").replaceWithText("not a library either\n");
    const std::string midi = kTestData.getChildFile("midi").getFullPathName().toStdString();
    // The plug-in is spelled out per case here, not added by host(), because some cases replace it
    // with a wrong file or leave it out.
    const std::string plugin = "./" + box.plugin.getFileName().toStdString();

    struct Case
    {
        const char* what;
        std::vector<std::string> args; // after the host itself
        const char* message;
    };
    // Each message is a fragment looked for in the error output. The limits are the first values
    // past the end: parameters run from 0 to 263 and programs from 0 to 127.
    const Case cases[] = {
        { "missing plug-in", { "/nonexistent/HalvorineDemo.so", "--info" }, "does not exist" },
        { "library without the entry point", { "/lib/x86_64-linux-gnu/libm.so.6", "--info" }, "exports no VSTPluginMain" },
        { "file that is no library", { "./fake.so", "--info" }, "cannot load" },
        { "no plug-in at all", { "--info" }, "no plug-in given" },
        { "MIDI with a broken header", { plugin, "--midi", midi + "/MIDIBadHeaderSMTPE.mid", "--out", "x.wav" },
          "is not a standard MIDI file" },
        { "MIDI with a broken track length", { plugin, "--midi", midi + "/MIDIBadTrackLength.mid", "--out", "x.wav" },
          "is not a standard MIDI file" },
        { "text as MIDI", { plugin, "--midi", "notes.txt", "--out", "x.wav" }, "is not a standard MIDI file" },
        { "missing MIDI file", { plugin, "--midi", "absent.mid", "--out", "x.wav" }, "does not exist" },
        { "missing chunk file", { plugin, "--load-chunk", "absent.chunk" }, "does not exist" },
        { "text as bank", { plugin, "--bank", "notes.txt" }, "is not a bank file" },
        { "unknown option", { plugin, "--loudness", "11" }, "unknown option" },
        { "rate that is no number", { plugin, "--rate", "fast" }, "bad value" },
        { "parameter write without value", { plugin, "--set-param", "5" }, "bad value" },
        { "parameter beyond the last", { plugin, "--get-param", "264" }, "out of range" },
        { "program beyond the last", { plugin, "--program", "128" }, "out of range" },
        { "16-bit output", { plugin, "--bits", "16", "--out", "x.wav" }, "bad value" },
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), kHostPath);
        const RunResult r = runProgram(box.folder, args);
        EXPECT_NE(r.exitCode, 0) << c.what << "\n" << describe(r);
        // Codes from 128 up are taken as death by a signal, after the shell's rule of 128 plus the
        // signal number; a segmentation fault would be 139. A refusal must be an orderly exit.
        EXPECT_LT(r.exitCode, 128) << c.what << " crashed\n" << describe(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << describe(r);
        // The input has to be refused before the output file is opened. The sandbox is shared by
        // all cases, so a file left by one would make the later ones fail too.
        EXPECT_FALSE(box.file("x.wav").exists()) << c.what << " left a WAV file";
    }
}

// --- rendering --------------------------------------------------------------------

struct WavFacts
{
    // Stays false when the file cannot be opened as WAV; the other fields then keep their defaults
    // and mean nothing, so tests check this one first.
    bool ok = false;
    int channels = 0;
    int bits = 0;
    double rate = 0.0;
    int64_t length = 0;
    bool finite = true;
    float peak = 0.0f;
};

// This function hides the readWav of halvorine::test for the tests below, because they sit in the
// same unnamed namespace. Outside it, a call with just a file would find both.
WavFacts readWav(const juce::File& file)
{
    WavFacts facts;
    juce::WavAudioFormat wav;
    // The reader takes over the stream, and the `true` has the stream deleted when no reader can
    // be made, so neither path leaks it.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
    if (reader == nullptr)
        return facts;
    facts.ok = true;
    facts.channels = int(reader->numChannels);
    facts.bits = int(reader->bitsPerSample);
    facts.rate = reader->sampleRate;
    facts.length = reader->lengthInSamples;
    // The file is read in pieces of at most 65536 frames, which bounds the memory for long
    // renderings. The last piece is shorter, and only its n frames are examined, since the rest of
    // the buffer still holds older samples.
    juce::AudioBuffer<float> buffer(facts.channels, 65536);
    for (int64_t at = 0; at < facts.length; at += buffer.getNumSamples())
    {
        const int n = int(std::min<int64_t>(buffer.getNumSamples(), facts.length - at));
        reader->read(&buffer, 0, n, at, true, true);
        for (int c = 0; c < facts.channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float s = buffer.getSample(c, i);
                facts.finite = facts.finite && std::isfinite(s);
                // A NaN does not show up in the peak, because the comparison inside std::max is
                // false for it and the old value stays. The finite flag is what catches it.
                facts.peak = std::max(facts.peak, std::fabs(s));
            }
    }
    return facts;
}

// Sample of the last event the host sends (meta data is not sent), computed
// here independently of the host.
int64_t lastEventSample(const juce::File& midiFile, double rate)
{
    juce::FileInputStream stream(midiFile);
    juce::MidiFile midi;
    if (! midi.readFrom(stream))
        return -1;
    // Until this call the time stamps are ticks. The conversion applies the file's tempo changes,
    // so it has to come before any stamp is multiplied by the rate.
    midi.convertTimestampTicksToSeconds();
    double last = 0.0;
    // The latest event may be in any track, so the maximum runs over all of them. A last event at
    // 2.0 s gives sample 96000 at 48 kHz.
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* holder : *midi.getTrack(t))
            if (! holder->message.isMetaEvent())
                last = std::max(last, holder->message.getTimeStamp());
    return std::llround(last * rate);
}

std::pair<long long, long long> eventCounts(const std::string& out)
{
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(midi events: sent (\d+), returned (\d+))")))
        return { std::stoll(m[1]), std::stoll(m[2]) };
    // Two different negative numbers, so that a missing line fails both checks in the caller: sent
    // is not above 0 and returned does not equal sent.
    return { -1, -2 };
}

TEST_F(RenderHost, MidiFilesRenderToTheExpectedLength)
{
    struct Case
    {
        const char* file;
        double rate;
        int block;
        int bits;
    };
    // The cases vary file format, rate, bit depth and block size together. Blocks of 100 and 333
    // samples are no powers of two, so the length may not depend on the block grid.
    const Case cases[] = {
        { "MIDIOkFormat0.mid", 44100.0, 512, 32 },     { "MIDIOkFormat1.mid", 48000.0, 100, 24 },
        { "MIDIOkFormat2.mid", 44100.0, 512, 32 },     { "pitchBendTest.mid", 44100.0, 64, 32 },
        { "bach_format0.mid", 44100.0, 512, 24 },      { "beat.mid", 96000.0, 1024, 32 },
        { "230_bpm_multitrack.mid", 44100.0, 512, 32 }, { "tchaikovsky_seasons.mid", 22050.0, 333, 32 },
    };
    // Must agree with the "0.5" passed to --tail below. At 22050 Hz it adds 11025 samples to the
    // expected length.
    constexpr double tail = 0.5;
    Sandbox box;
    for (const auto& c : cases)
    {
        const juce::File midi = kTestData.getChildFile("midi").getChildFile(c.file);
        const RunResult r = box.host({ "--midi", midi.getFullPathName().toStdString(), "--out", "render.wav",
                                       "--rate", juce::String(c.rate).toStdString(), "--block",
                                       std::to_string(c.block), "--bits", std::to_string(c.bits), "--tail", "0.5" });
        ASSERT_EQ(r.exitCode, 0) << c.file << "\n" << describe(r);

        const int64_t last = lastEventSample(midi, c.rate);
        ASSERT_GE(last, 0) << c.file;
        const WavFacts wav = readWav(box.file("render.wav"));
        ASSERT_TRUE(wav.ok) << c.file;
        EXPECT_EQ(wav.channels, 2) << c.file;
        EXPECT_EQ(wav.bits, c.bits) << c.file;
        EXPECT_EQ(wav.rate, c.rate) << c.file;
        EXPECT_EQ(wav.length, last + std::llround(tail * c.rate)) << c.file;
        EXPECT_TRUE(wav.finite) << c.file;

        // The instrument hands every incoming event back to the host.
        const auto [sent, returned] = eventCounts(r.out);
        // Without this check, a run that sent no events at all would satisfy the equality below
        // with 0 on both sides.
        EXPECT_GT(sent, 0) << c.file;
        EXPECT_EQ(returned, sent) << c.file;
    }
}

// First sample of a 32-bit float WAV whose magnitude exceeds `threshold`.
int64_t firstAudibleSample(const juce::File& file, float threshold)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
    if (reader == nullptr)
        return -1;
    // The whole file goes into one buffer, which suits the short notes rendered here. The frame
    // loop is the outer one, so the result is the earliest frame at which either channel is loud
    // enough; silence gives -1.
    juce::AudioBuffer<float> buffer(int(reader->numChannels), int(reader->lengthInSamples));
    reader->read(&buffer, 0, int(reader->lengthInSamples), 0, true, true);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            if (std::fabs(buffer.getSample(c, i)) > threshold)
                return i;
    return -1;
}

TEST_F(RenderHost, NotesStartOnTheirSampleWhateverTheBlockSize)
{
    // At 120 BPM and 480 ticks per quarter note, 16 ticks are 735 samples at
    // 44.1 kHz, so these notes fall on whole samples inside a block.
    struct Case
    {
        int tick;
        int block;
    };
    // Tick 1008 is sample 46305, which is 225 samples into a block of 512, 33 into one of 64 and
    // 305 into one of 1000. Tick 4096 is sample 188160, or 3840 into a block of 4096. A host or
    // plug-in that started notes at block boundaries would miss these.
    const Case cases[] = { { 1008, 512 }, { 1008, 64 }, { 1008, 1000 }, { 1008, 1 }, { 16, 512 }, { 4096, 4096 } };
    Sandbox box;
    for (const auto& c : cases)
    {
        juce::MidiMessageSequence track;
        track.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), c.tick);
        track.addEvent(juce::MidiMessage::noteOff(1, 60), c.tick + 480);
        juce::MidiFile midi;
        // The file has no tempo event, so the MIDI default of 120 BPM applies and a quarter note
        // of 480 ticks lasts half a second.
        midi.setTicksPerQuarterNote(480);
        midi.addTrack(track);
        const juce::File file = box.file("note.mid");
        // A JUCE file stream writes at the end of an existing file, so the previous case's file
        // has to go first.
        file.deleteFile();
        {
            // The inner scope closes the stream, and so flushes it, before the host process opens
            // the file.
            juce::FileOutputStream out(file);
            ASSERT_TRUE(midi.writeTo(out));
        }
        // The division is exact because every tick in the table is a multiple of 16: 1008 * 735 /
        // 16 = 46305.
        const int64_t noteSample = int64_t(c.tick) * 735 / 16;
        const RunResult r = box.host({ "--midi", "note.mid", "--out", "note.wav", "--block", std::to_string(c.block),
                                       "--tail", "0.25" });
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        const int64_t onset = firstAudibleSample(box.file("note.wav"), 1.0e-6f);
        // The onset may lie at most 8 samples after the note, so for tick 1008 from 46305 to
        // 46313, and not one sample before it. A silent file gives -1 and fails here.
        EXPECT_GE(onset, noteSample) << "tick " << c.tick << ", block " << c.block;
        EXPECT_LE(onset, noteSample + 8) << "tick " << c.tick << ", block " << c.block;
    }
}

TEST_F(RenderHost, BuiltInPhraseSounds)
{
    Sandbox box;
    // With no --midi the host plays its own phrase, and with no --bits it is expected to write
    // 32-bit samples.
    const RunResult r = box.host({ "--out", "demo.wav" });
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const WavFacts wav = readWav(box.file("demo.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.bits, 32);
    // About eight seconds of notes and the default two-second tail.
    EXPECT_NEAR(double(wav.length) / wav.rate, 10.0, 0.1);
    EXPECT_TRUE(wav.finite);
    EXPECT_GT(wav.peak, 1.0e-3f) << "the default program played the phrase in silence";
    // Float output may go past 1.0 without clipping, so the upper bound is loose and only catches
    // a runaway level.
    EXPECT_LE(wav.peak, 4.0f);
}

} // namespace
