// The unison-preset file: line rules, the 21 fields, clamping, bounds, and
// applying a preset to the current program.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "core/DataFolder.h"
#include "core/UnisonPresets.h"
#include "support/ProcessorFixture.h"
#include "support/TempFolder.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

std::vector<CUnisonPreset> parse(const std::string& text)
{
    std::vector<CUnisonPreset> out(kMaxUnisonPresets + 1);
    const int n = parseUnisonFile(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data(), kMaxUnisonPresets);
    out.resize(size_t(n));
    return out;
}

struct Expected
{
    std::string name;
    std::vector<int> on;
    std::vector<float> gain, pan;
    std::vector<int> octave;
    std::vector<float> fine;
};

void expectPreset(const CUnisonPreset& p, const Expected& e, const std::string& what)
{
    EXPECT_EQ(std::string(p.name), e.name) << what;
    EXPECT_EQ(p.name[kUnisonNameBytes - 1], 0) << what;
    for (int j = 0; j < kNumLayers; ++j)
    {
        EXPECT_EQ(p.layerOn[j], e.on[size_t(j)]) << what << " layer " << j;
        EXPECT_EQ(p.gain[j], e.gain[size_t(j)]) << what << " layer " << j;
        EXPECT_EQ(p.pan[j], e.pan[size_t(j)]) << what << " layer " << j;
        EXPECT_EQ(p.octave[j], e.octave[size_t(j)]) << what << " layer " << j;
        EXPECT_EQ(p.fineTune[j], e.fine[size_t(j)]) << what << " layer " << j;
    }
}

const Expected kZero { "", { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } };

Expected named(const std::string& name)
{
    Expected e = kZero;
    e.name = name;
    return e;
}

const char* const kWide = "Wide 1 1 1 1  1 0.9 0.9 1  0.5 0 1 0.5  0 0 0 -1  0.5 0.48 0.52 0.5";

} // namespace

TEST(UnisonLine, FieldsClampsAndPartialLines)
{
    struct Case
    {
        std::string line;
        Expected expected;
    };
    Expected fatName = named("Fat");
    Expected clamped { "Clamp", { 1, 0, 7, 0 }, { 1, 0, 1, 0.5f }, { 0, 1, 0.25f, 0 }, { 2, -2, 2, -2 }, { 1, 0, 0, 1 } };
    Expected partial = named("Half");
    partial.on = { 1, 1, 0, 0 };
    partial.gain = { 0.5f, 0, 0, 0 };
    const std::vector<Case> cases = {
        { kWide, { "Wide", { 1, 1, 1, 1 }, { 1, 0.9f, 0.9f, 1 }, { 0.5f, 0, 1, 0.5f }, { 0, 0, 0, -1 }, { 0.5f, 0.48f, 0.52f, 0.5f } } },
        // The second word does not parse as a number: every field after the name stays 0.
        { "Fat Unison 1 1 1 1  1 1 1 1  0.5 0 1 0.5  0 0 0 0  0.5 0.5 0.5 0.5", fatName },
        { "Clamp 1 0 7 0  1.5 -1 2 0.5  -0.2 3 0.25 0  3 -3 9 -9  inf -inf nan 1", clamped },
        { "Half 1 1 0 0 0.5", partial },
        { "   ", kZero },
        { "\tTabbed\t1", [] { Expected e = named("Tabbed"); e.on[0] = 1; return e; }() },
    };
    for (const Case& c : cases)
    {
        CUnisonPreset p;
        std::memset(&p, 0x55, sizeof(p));
        parseUnisonLine(c.line.c_str(), p);
        expectPreset(p, c.expected, c.line);
    }
}

TEST(UnisonLine, ALongNameIsCutAndTheNumbersStillParse)
{
    const std::string name40(40, 'N');
    CUnisonPreset p;
    parseUnisonLine((name40 + " 1 0 1 0").c_str(), p);
    EXPECT_EQ(std::string(p.name), std::string(31, 'N'));
    EXPECT_EQ(p.layerOn[0], 1);
    EXPECT_EQ(p.layerOn[2], 1);
    // Digits at the end of the long word are part of the name, not a field.
    parseUnisonLine((name40 + "77 1 1 1 1").c_str(), p);
    EXPECT_EQ(p.layerOn[0], 1);
}

TEST(UnisonFile, LineRules)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        { "CR LF lines", std::string(kWide) + "\r\nSecond 1\r\n", { "Wide", "Second" } },
        { "last line without an end", "One 1\r\nTwo 1", { "One", "Two" } },
        { "comment, empty line, lone CR", "# note\r\n\r\n\rX\r\nKept 1\r\n", { "Kept" } },
        // The byte after a CR is dropped unread even when it is not a LF.
        { "CR then a letter", "Ab 1\rCd 1\r\n", { "Ab", "d" } },
        { "line of blanks", "   \r\nB 1\r\n", { "", "B" } },
        // LF alone is a blank: the whole file is one line, one preset.
        { "LF only", std::string(kWide) + "\nSecond 1 1 1 1\nThird 1\n", { "Wide" } },
        { "LF only, comment first", "# c\nWide 1 1 1 1\n", {} },
        { "empty file", "", {} },
        { "NUL ends the text of a line", std::string("Nul\0Hidden 1\r\nNext 1\r\n", 22), { "Nul", "Next" } },
    };
    for (const Case& c : cases)
    {
        const auto presets = parse(c.text);
        std::vector<std::string> names;
        for (const auto& p : presets)
            names.emplace_back(p.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(UnisonFile, BoundsOfLineAndTable)
{
    // A 300-byte line is cut after 255 bytes; the next line is read whole.
    std::string longLine = "Long 1 1 1 1";
    longLine += std::string(300 - longLine.size() - 2, ' ') + "0.5"; // the gain past byte 255 is lost
    const auto cut = parse(longLine + "\r\nAfter 1 0 0 1\r\n");
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_STREQ(cut[0].name, "Long");
    EXPECT_EQ(cut[0].layerOn[3], 1);
    EXPECT_EQ(cut[0].gain[0], 0.0f);
    EXPECT_STREQ(cut[1].name, "After");
    EXPECT_EQ(cut[1].layerOn[3], 1);

    // Seventy preset lines: the first 64 are kept, the rest ignored.
    std::string text;
    for (int i = 0; i < 70; ++i)
        text += "P" + std::to_string(i) + " 1\r\n# comments do not count\r\n";
    const auto many = parse(text);
    ASSERT_EQ(many.size(), size_t(kMaxUnisonPresets));
    EXPECT_STREQ(many[63].name, "P63");
}

TEST(UnisonApply, CopiesLayerAAndWritesTheFields)
{
    CProgram prog;
    std::memset(&prog, 0, sizeof(prog));
    initProgram(prog);
    prog.layers[0].filterType = kBandPass24;
    prog.layers[0].ampGain.sense = 0.3f;
    prog.layers[1].filterType = kHighPass12;
    CUnisonPreset wide;
    parseUnisonLine(kWide, wide);
    applyUnisonPreset(prog, wide);
    const float gains[] = { 1, 0.9f, 0.9f, 1 };
    const float pans[] = { 0.5f, 0, 1, 0.5f };
    const uint8_t octaves[] = { 2, 2, 2, 1 };
    for (int L = 0; L < 4; ++L)
    {
        const CLayer& l = prog.layers[L];
        EXPECT_EQ(l.layerEnabled, 1) << L;
        EXPECT_EQ(l.filterType, kBandPass24) << L; // a copy of A
        EXPECT_EQ(l.ampGain.value, gains[L]) << L;
        EXPECT_EQ(l.ampGain.sense, 0.3f) << L; // senses are not the preset's
        EXPECT_EQ(l.panPosition.value, pans[L]) << L;
        EXPECT_EQ(l.octave, octaves[L]) << L;
    }
    EXPECT_EQ(prog.layers[1].osc2Finetune.value, 0.48f);

    // Layer A off still gives four layers on; a layer off in the preset is
    // not a copy but still gets the preset's fields.
    initProgram(prog);
    prog.layers[0].layerEnabled = 0;
    prog.layers[2].filterType = kHighPass12;
    CUnisonPreset thirdOff;
    parseUnisonLine("T 1 1 0 1  1 1 0.7 1  0.5 0.5 0.2 0.5  0 0 -2 0  0.5 0.5 0.6 0.5", thirdOff);
    applyUnisonPreset(prog, thirdOff);
    EXPECT_EQ(prog.layers[0].layerEnabled, 1);
    EXPECT_EQ(prog.layers[2].layerEnabled, 0);
    EXPECT_EQ(prog.layers[2].filterType, kHighPass12);
    EXPECT_EQ(prog.layers[2].ampGain.value, 0.7f);
    EXPECT_EQ(prog.layers[2].panPosition.value, 0.2f);
    EXPECT_EQ(prog.layers[2].octave, 0);
    EXPECT_EQ(prog.layers[2].osc2Finetune.value, 0.6f);

    // "Fat Unison ..." switches every layer off.
    CUnisonPreset fat;
    parseUnisonLine("Fat Unison 1 1 1 1", fat);
    applyUnisonPreset(prog, fat);
    for (const CLayer& l : prog.layers)
        EXPECT_EQ(l.layerEnabled, 0);
}

TEST(UnisonLoad, ReadOnceByTheFirstInstance)
{
    const juce::File root = halvorine::test::uniqueTempFolder("halvorine_unison_");
    ASSERT_TRUE(root.getChildFile(kDataFolderName).createDirectory().wasOk());
    setDataFolderOwner(root.getChildFile("HalvorineDemo.so"));
    const juce::File file = root.getChildFile(kDataFolderName).getChildFile(kUnisonFileName);
    ASSERT_TRUE(file.replaceWithText(juce::String(kWide) + "\r\nOther 1 0 0 0\r\n"));
    resetUnisonPresetsForTesting();

    auto p = makeProcessor();
    ASSERT_EQ(numUnisonPresets(), 2);
    CUnisonPreset got;
    ASSERT_TRUE(unisonPreset(1, got));
    EXPECT_STREQ(got.name, "Other");
    EXPECT_FALSE(unisonPreset(2, got));
    EXPECT_FALSE(unisonPreset(-1, got));

    // A second instance does not read the edited file.
    ASSERT_TRUE(file.replaceWithText("Only 1\r\n"));
    auto q = makeProcessor();
    EXPECT_EQ(numUnisonPresets(), 2);

    // The processor applies to its current program; a bad index does nothing.
    q->currentProgram = 3;
    q->applyUnisonPreset(0);
    EXPECT_EQ(q->bank.programs[3].layers[3].octave, 1);
    EXPECT_EQ(q->bank.programs[3].layers[3].layerEnabled, 1);
    const CProgram before = q->bank.programs[3];
    q->applyUnisonPreset(2);
    q->applyUnisonPreset(-1);
    EXPECT_EQ(std::memcmp(&before, &q->bank.programs[3], sizeof(CProgram)), 0);

    p.reset();
    q.reset();
    setDataFolderOwner(juce::File());
    root.deleteRecursively();
}

TEST(UnisonLoad, AMissingFileIsNotLookedForAgain)
{
    resetUnisonPresetsForTesting();
    const juce::File root = halvorine::test::uniqueTempFolder("halvorine_unison_");
    const juce::File file = root.getChildFile(kDataFolderName).getChildFile(kUnisonFileName);
    loadUnisonPresets(file.getFullPathName().toStdString());
    EXPECT_EQ(numUnisonPresets(), 0);
    ASSERT_TRUE(file.create().wasOk());
    ASSERT_TRUE(file.replaceWithText("Late 1\r\n"));
    loadUnisonPresets(file.getFullPathName().toStdString());
    EXPECT_EQ(numUnisonPresets(), 0);
    root.deleteRecursively();
}

TEST(UnisonLine, NumbersReadWithAPointWhateverTheHostLocale)
{
    // Some hosts switch LC_NUMERIC to the user's locale; the file's numbers
    // still use a decimal point.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* comma = nullptr;
    for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8" })
        if (std::setlocale(LC_NUMERIC, name) != nullptr)
        {
            comma = name;
            break;
        }
    if (comma == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    CUnisonPreset p;
    parseUnisonLine(kWide, p);
    float probe = 0.0f;
    std::sscanf("0.5", "%f", &probe); // the host's own parse sees the comma locale
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(probe, 0.0f) << comma;
    EXPECT_EQ(p.gain[1], 0.9f);
    EXPECT_EQ(p.pan[0], 0.5f);
    EXPECT_EQ(p.octave[3], -1);
    EXPECT_EQ(p.fineTune[2], 0.52f);
}

TEST(UnisonLoad, AFileIsReadOnlyUpToItsSixtyFourthPreset)
{
    const juce::File root = halvorine::test::uniqueTempFolder("halvorine_unison_");
    ASSERT_TRUE(root.createDirectory().wasOk());
    const juce::File file = root.getChildFile(kUnisonFileName);
    // CR LF lines, a comment, a cut-short last line ending in a lone CR, then
    // a long tail after the table is full.
    std::string text = "# presets\r\n";
    for (int i = 0; i < 70; ++i)
        text += "P" + std::to_string(i) + " 1 0 0 1\r\n";
    text += std::string(100000, 'x');
    ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
    resetUnisonPresetsForTesting();
    loadUnisonPresets(file.getFullPathName().toStdString());
    ASSERT_EQ(numUnisonPresets(), kMaxUnisonPresets);
    CUnisonPreset last;
    ASSERT_TRUE(unisonPreset(63, last));
    EXPECT_STREQ(last.name, "P63");
    EXPECT_EQ(last.layerOn[3], 1);

    ASSERT_TRUE(file.replaceWithText("Only 1 1\r"));
    resetUnisonPresetsForTesting();
    loadUnisonPresets(file.getFullPathName().toStdString());
    ASSERT_EQ(numUnisonPresets(), 1);
    ASSERT_TRUE(unisonPreset(0, last));
    EXPECT_STREQ(last.name, "Only");
    EXPECT_EQ(last.layerOn[1], 1);
    resetUnisonPresetsForTesting();
    root.deleteRecursively();
}
