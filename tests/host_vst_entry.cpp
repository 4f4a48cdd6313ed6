// The plug-in's own entry point and dispatcher in front of the framework's
// wrapper, seen from a host: the render host loads the built plug-in and
// makes the calls, well-formed and not, that real hosts make.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/HostRun.h"

using namespace halvorine::test;

namespace {

// The bank chunk is a bank file: a 160-byte header, then program 0, whose
// first 32 bytes are its name field.
constexpr size_t kFirstProgramName = 160;
constexpr size_t kNameField = 32;

bool sameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to)
{
    for (int ch = 0; ch < 2; ++ch)
        if (std::memcmp(a.getReadPointer(ch, from), b.getReadPointer(ch, from), sizeof(float) * size_t(to - from)) != 0)
            return false;
    return true;
}

float peak(const juce::AudioBuffer<float>& audio, int from, int to)
{
    return std::max(audio.getMagnitude(0, from, to - from), audio.getMagnitude(1, from, to - from));
}

class VstEntry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_STRNE(HALVORINE_PLUGIN_PATH, "") << "the plug-in target is not part of this build";
        ASSERT_STRNE(HALVORINE_RENDER_HOST_PATH, "") << "the render host target is not part of this build";
        ASSERT_TRUE(box.ok);
    }

    RunResult render(const std::string& midiName, std::vector<std::string> extra)
    {
        std::vector<std::string> args = { "--midi", midiName, "--tail", "0.8" };
        args.insert(args.end(), extra.begin(), extra.end());
        return box.host(args);
    }

    HostSandbox box;
};

} // namespace

TEST_F(VstEntry, CapabilitiesAndOutputPinsAreTheInstruments)
{
    const RunResult r = box.host({ "--info" });
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const auto info = keyValueLines(r.out);

    struct Row
    {
        const char* key;
        const char* expected;
    };
    const Row rows[] = {
        { "can do receiveVstEvents", "1" },     { "can do receiveVstMidiEvent", "1" },
        { "can do receiveVstMidiEvents", "1" }, { "can do sendVstEvents", "1" },
        { "can do sendVstMidiEvent", "1" },     { "can do sendVstMidiEvents", "1" },
        { "can do receiveVstTimeInfo", "1" },   { "can do conformsToWindowRules", "1" },
        // Everything else is 0, including what the framework would claim.
        { "can do bypass", "0" },               { "can do supportsViewDpiScaling", "0" },
        { "can do openCloseAnyThread", "0" },   { "can do hasCockosExtensions", "0" },
        { "can do MPE", "0" },                  { "can do offline", "0" },
        { "can do midiProgramNames", "0" },
        { "output 0", "0" },                    { "output 0 short label", "0" },
        { "output 1", "1" },                    { "output 1 short label", "1" },
    };
    for (const auto& row : rows)
    {
        const auto it = info.find(row.key);
        ASSERT_NE(it, info.end()) << "no '" << row.key << "' line\n" << describe(r);
        EXPECT_EQ(it->second, row.expected) << row.key;
    }
    for (const char* key : { "output 0 flags", "output 1 flags" })
    {
        ASSERT_EQ(info.count(key), 1u) << key << "\n" << describe(r);
        const std::string& flags = info.at(key);
        EXPECT_NE(flags.find(" active"), std::string::npos) << key << ": " << flags;
        EXPECT_NE(flags.find(" stereo"), std::string::npos) << key << ": " << flags;
    }
}

TEST_F(VstEntry, TheModuleExportsOnlyItsEntryPoint)
{
    const RunResult r = runProgram(box.folder, { "nm", "-D", "--defined-only", box.plugin.getFullPathName().toStdString() });
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::istringstream lines(r.out);
    std::vector<std::string> exported;
    std::string line;
    while (std::getline(lines, line))
        if (! line.empty())
            exported.push_back(line);
    ASSERT_EQ(exported.size(), 1u) << r.out.substr(0, 3000);
    EXPECT_NE(exported[0].find(" T VSTPluginMain"), std::string::npos) << exported[0];
}

TEST_F(VstEntry, ProgramNamesFromTheHostAreTakenAsUtf8)
{
    struct Case
    {
        const char* what;
        std::string sent;
        std::string stored; // the name field up to its zero bytes
    };
    const std::string e = "\xc3\xa9"; // é
    std::string accents;
    for (int i = 0; i < 17; ++i)
        accents += e;
    const Case cases[] = {
        { "UTF-8", "Caf" + e, "Caf" + e },
        { "one byte per character from an older host", "Caf\xe9", "Caf" + e },
        { "40 characters", "0123456789abcdefghijklmnopqrstuvwxyzABCD", "0123456789abcdefghijklmnopqrstu" },
        { "cut at 31 bytes, never inside a character", accents, accents.substr(0, 30) },
    };
    for (const auto& c : cases)
    {
        const RunResult r = box.host({ "--program-name", c.sent, "--save-chunk", "chunk.bin" });
        ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << describe(r);
        const std::vector<uint8_t> chunk = fileBytes(box.file("chunk.bin"));
        ASSERT_GE(chunk.size(), kFirstProgramName + kNameField) << c.what;
        std::string field(reinterpret_cast<const char*>(chunk.data() + kFirstProgramName), kNameField);
        EXPECT_EQ(field, c.stored + std::string(kNameField - c.stored.size(), '\0')) << c.what;
        // The host reads back what it set (as far as its 24-byte name buffer goes).
        if (c.stored.size() <= 24)
        {
            EXPECT_EQ(keyValueLines(r.out)["program name"], c.stored) << c.what;
        }
    }
}

// Null pointers for a capability query, pin properties, a program name and a
// chunk; no event list, a negative count; a list of null events, events
// whose byteSize is too small and sysex events without data or with a size
// of 0 or less, around one good note-on. The plug-in survives all of it, the
// note-on plays, and nothing else changes: the render and the state after it
// equal those of the good note-on sent alone.
TEST_F(VstEntry, MalformedCallsAndEventsReachNothingButTheGoodEvents)
{
    ASSERT_TRUE(writeMidiFile(box.file("off.mid"), { { 0.3, juce::MidiMessage::noteOff(1, 60, juce::uint8(64)) } }));
    ASSERT_TRUE(writeMidiFile(box.file("onoff.mid"), { { 0.0, juce::MidiMessage::noteOn(1, 60, juce::uint8(100)) },
                                                       { 0.3, juce::MidiMessage::noteOff(1, 60, juce::uint8(64)) } }));

    const RunResult probed = render("off.mid", { "--malformed", "--out", "probed.wav", "--save-chunk", "probed.bin" });
    ASSERT_EQ(probed.exitCode, 0) << describe(probed);
    EXPECT_NE(probed.out.find("malformed calls:"), std::string::npos) << describe(probed);
    const RunResult plain = render("onoff.mid", { "--out", "plain.wav", "--save-chunk", "plain.bin" });
    ASSERT_EQ(plain.exitCode, 0) << describe(plain);

    const auto a = readWav(box.file("probed.wav")), b = readWav(box.file("plain.wav"));
    ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
    ASSERT_GT(b.getNumSamples(), 0);
    EXPECT_GT(peak(b, 0, b.getNumSamples()), 0.01f) << "the note should sound";
    EXPECT_TRUE(sameSamples(a, b, 0, a.getNumSamples()));
    EXPECT_EQ(fileBytes(box.file("probed.bin")), fileBytes(box.file("plain.bin")));
}

// A host bypass silences the blocks it covers and nothing else: the keys
// pressed and released meanwhile still count, so after the bypass the
// output is the one it would have been without it, and no note hangs.
TEST_F(VstEntry, BypassSilencesTheOutputButNoNoteHangs)
{
    constexpr int kFrom = 8192, kTo = 32768; // block starts at the default 512
    struct Case
    {
        const char* what;
        double on, off;
    };
    const Case cases[] = {
        { "note off while bypassed", 0.0, 0.3 },
        { "note on while bypassed, off after", 0.25, 0.9 },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(writeMidiFile(box.file("note.mid"), { { c.on, juce::MidiMessage::noteOn(1, 60, juce::uint8(100)) },
                                                          { c.off, juce::MidiMessage::noteOff(1, 60, juce::uint8(64)) } }));
        const RunResult bypassed = render("note.mid", { "--bypass", std::to_string(kFrom) + ":" + std::to_string(kTo),
                                                        "--out", "bypassed.wav" });
        ASSERT_EQ(bypassed.exitCode, 0) << c.what << "\n" << describe(bypassed);
        EXPECT_NE(bypassed.out.find("bypass on at sample 8192"), std::string::npos) << describe(bypassed);
        EXPECT_NE(bypassed.out.find("bypass off at sample 32768"), std::string::npos) << describe(bypassed);
        const RunResult plain = render("note.mid", { "--out", "plain.wav" });
        ASSERT_EQ(plain.exitCode, 0) << c.what << "\n" << describe(plain);

        const auto a = readWav(box.file("bypassed.wav")), b = readWav(box.file("plain.wav"));
        const int n = b.getNumSamples();
        ASSERT_EQ(a.getNumSamples(), n) << c.what;
        ASSERT_GT(n, kTo) << c.what;
        EXPECT_GT(peak(b, kFrom, kTo), 0.01f) << c.what << ": the bypass should hide some sound";
        EXPECT_EQ(peak(a, kFrom, kTo), 0.0f) << c.what;
        EXPECT_TRUE(sameSamples(a, b, 0, kFrom)) << c.what;
        EXPECT_TRUE(sameSamples(a, b, kTo, n)) << c.what << ": the sound after the bypass differs";
    }
}
