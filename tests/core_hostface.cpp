// What the host sees: parameters, programs, identity and the state chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "core/FxFile.h"
#include "support/ProcessorFixture.h"

using namespace halvorine;
using namespace halvorine::test;

TEST(HostFace, ParameterNames)
{
    auto p = makeProcessor();
    // Each layer has 66 parameters, in pairs: even indexes are the value and odd ones, ending in
    // _S, the sense. Index 66 therefore starts layer B, and 263 = 3 * 66 + 65 is the last sense of
    // layer D.
    const std::vector<std::pair<int, const char*>> names = {
        { 0, "A:Lfo1_Rate" }, { 1, "A:Lfo1_Rate_S" }, { 9, "A:ModEnv_Attack_S" }, { 12, "A:Osc1_FM_Amt" },
        { 64, "A:Gat_Level" }, { 65, "A:Gat_Level_S" }, { 66, "B:Lfo1_Rate" }, { 263, "D:Gat_Level_S" },
    };
    for (const auto& [index, name] : names)
        EXPECT_EQ(p->getParameterName(index), juce::String(name)) << index;
    EXPECT_EQ(p->getNumParameters(), 264);
    EXPECT_EQ(p->getNumPrograms(), 128);
    EXPECT_EQ(p->getParameterText(5), juce::String());
    EXPECT_EQ(p->getOutputChannelName(1), juce::String("1"));
    EXPECT_EQ(p->getName(), juce::String("HalvorineDemo"));
}

TEST(HostFace, ParametersAreStoredAndReadRaw)
{
    auto p = makeProcessor();
    // Refers to layer A of program 0, which is what indexes 0 to 65 reach until the program
    // changes.
    CLayer& a = p->bank.programs[0].layers[0];
    a.lfo1Rate.sense = -0.5f;
    EXPECT_EQ(p->getParameter(1), -0.5f);

    p->setParameter(3, 0.75f);
    EXPECT_EQ(a.lfo1Amt.sense, 0.75f);
    // The value is stored as given, without clamping to the range 0 to 1, and reads back the same.
    p->setParameter(0, 1.5f);
    EXPECT_EQ(a.lfo1Rate.value, 1.5f);
    EXPECT_EQ(p->getParameter(0), 1.5f);

    // Index 12 is the FM amount: the modulation envelope amount is skipped.
    p->setParameter(12, 0.25f);
    EXPECT_EQ(a.osc1FmAmt.value, 0.25f);
    EXPECT_EQ(a.modEnvAmount.value, 0.5f);

    // Index 263 leaves 65 within layer 3, which is the sense half of pair 32, the last one.
    p->setParameter(263, 0.125f);
    EXPECT_EQ(p->bank.programs[0].layers[3].gatLevel.sense, 0.125f);

    const CBank before = p->bank;
    // One below the range, the first index past it, and one far outside. Writes are ignored and
    // reads return 0.
    for (int bad : { -1, 264, 100000 })
    {
        p->setParameter(bad, 9.0f);
        EXPECT_EQ(p->getParameter(bad), 0.0f);
    }
    EXPECT_EQ(std::memcmp(&before, &p->bank, sizeof(CBank)), 0);

    // A program change re-targets every parameter.
    p->bank.programs[5].layers[0].lfo1Rate.value = 0.3f;
    p->bank.globals.editedLayer = 2;
    // Selecting a program through the host puts the edited layer back to 0, unlike a MIDI program
    // change.
    p->setCurrentProgram(5);
    EXPECT_EQ(p->getParameter(0), 0.3f);
    EXPECT_EQ(p->bank.globals.editedLayer, 0);
    // 128 is one past the last program, so the call is ignored and program 5 stays selected.
    p->setCurrentProgram(128);
    EXPECT_EQ(p->getCurrentProgram(), 5);
}

TEST(HostFace, ProgramNames)
{
    auto p = makeProcessor();
    EXPECT_EQ(p->getProgramName(0), juce::String("---"));
    EXPECT_EQ(p->getProgramName(127), juce::String("---"));
    EXPECT_EQ(p->getProgramName(128), juce::String());
    EXPECT_EQ(p->getProgramName(-1), juce::String());

    // Of the 40 characters 31 are kept, which leaves the last of the 32 bytes for the terminator.
    p->changeProgramName(3, "0123456789012345678901234567890123456789");
    EXPECT_EQ(p->getProgramName(3), juce::String("0123456789012345678901234567890"));
    EXPECT_EQ(p->bank.programs[3].name[31], 0);

    // Cut at 31 bytes, backing off to the start of a character.
    p->changeProgramName(5, juce::String::fromUTF8("012345678901234567890123456789\xc3\xa9!"));
    // The accented letter takes bytes 30 and 31, so a cut at 31 bytes would split it. The whole
    // letter is dropped and the 30 digits remain.
    EXPECT_EQ(std::strlen(p->bank.programs[5].name), 30u);

    p->changeProgramName(4, "abc");
    // The rest of the field is filled with zeros, not just terminated. Bank comparisons and chunks
    // cover these bytes too.
    for (int i = 3; i < 32; ++i)
        EXPECT_EQ(p->bank.programs[4].name[i], 0);

    // A name field with no terminator (from a file) is read no further than its 32 bytes.
    std::memset(p->bank.programs[6].name, 'x', 32);
    EXPECT_EQ(p->getProgramName(6), juce::String(std::string(32, 'x')));

    const CBank before = p->bank;
    p->changeProgramName(128, "nope");
    p->changeProgramName(-3, "nope");
    EXPECT_EQ(std::memcmp(&before, &p->bank, sizeof(CBank)), 0);
}

namespace {

// Returns a copy, because the memory block that holds the bytes ends with this function.
std::vector<uint8_t> chunkOf(CHalvorine& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    const auto* bytes = static_cast<const uint8_t*>(block.getData());
    return { bytes, bytes + block.getSize() };
}

// The order matters. Parameters are written to the current program, so program 7 is selected
// first, and the edited layer is set last because selecting a program resets it.
void makeDistinct(CHalvorine& p)
{
    p.changeProgramName(7, "Warm Pad");
    p.setCurrentProgram(7);
    p.setParameter(20, 0.33f);
    p.setParameter(41, -0.25f);
    p.bank.globals.masterVolume = 0.5f;
    p.bank.globals.editedLayer = 2;
}

// A file that cannot be opened gives an empty vector instead of an error, so callers must check
// for that.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

} // namespace

TEST(HostFace, BankChunkRoundTrip)
{
    auto a = makeProcessor();
    makeDistinct(*a);
    const std::vector<uint8_t> chunk = chunkOf(*a);
    // The chunk is a complete bank file followed by a 12-byte trailer, which carries the current
    // program and edited layer across.
    ASSERT_EQ(chunk.size(), kBankFileSize + 12);
    EXPECT_EQ(headerField(chunk.data(), 8), kBankMagic);

    auto b = makeProcessor();
    b->setStateInformation(chunk.data(), int(chunk.size()));
    // Covers the globals as well as the programs, so the master volume and edited layer must also
    // survive.
    EXPECT_EQ(std::memcmp(&a->bank, &b->bank, sizeof(CBank)), 0);
    EXPECT_EQ(b->getCurrentProgram(), 7);
    EXPECT_EQ(b->getProgramName(7), juce::String("Warm Pad"));
    EXPECT_EQ(b->getParameter(20), 0.33f);
    EXPECT_EQ(b->getParameter(41), -0.25f);

    // A plain bank-file image (no trailer) is a chunk too: program 0, layer A.
    auto c = makeProcessor();
    c->setStateInformation(chunk.data(), int(kBankFileSize));
    // Only the programs are compared, since the edited layer is 2 in the source and 0 here.
    EXPECT_EQ(std::memcmp(&a->bank.programs, &c->bank.programs, sizeof(a->bank.programs)), 0);
    EXPECT_EQ(c->getCurrentProgram(), 0);
    EXPECT_EQ(c->bank.globals.editedLayer, 0);
}

TEST(HostFace, ForeignOrBrokenChunksChangeNothing)
{
    auto a = makeProcessor();
    makeDistinct(*a);
    const std::vector<uint8_t> good = chunkOf(*a);

    // Every entry differs from a good chunk in length or in one field, and each must be refused as
    // a whole, with no part of it copied.
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});
    bad.emplace_back(good.begin(), good.begin() + 160);
    bad.emplace_back(good.begin(), good.end() - 1);          // truncated trailer
    bad.emplace_back(good.begin(), good.begin() + kBankFileSize - 1);
    // Flipping one bit keeps the length right, so the refusal has to come from checking that
    // field.
    for (size_t offset : { size_t(0), size_t(8), size_t(16), size_t(159), kBankFileSize })
    {
        std::vector<uint8_t> v = good;
        v[offset] ^= 0x20; // magic, kind, identifier, chunk size, trailer tag
        bad.push_back(v);
    }
    for (const char* name : { "Below.fxp", "Bouncing_Phaser.fxp", "FMer_Runner.fxp", "rfawcett160_bank.fxb" })
    {
        const auto file = readFile(std::string(HALVORINE_TESTDATA_DIR) + "/foreign-fx/" + name);
        ASSERT_FALSE(file.empty()) << name;
        bad.push_back(file);
    }

    auto b = makeProcessor();
    // A nonzero program makes a reset visible: a refused chunk must not send the selection back to
    // 0.
    b->setCurrentProgram(3);
    const CBank before = b->bank;
    for (const auto& chunk : bad)
    {
        // Each chunk goes through both the bank and the program entry point, and neither may
        // change the bank or the selection.
        b->setStateInformation(chunk.empty() ? nullptr : chunk.data(), int(chunk.size()));
        b->setCurrentProgramStateInformation(chunk.empty() ? nullptr : chunk.data(), int(chunk.size()));
        EXPECT_EQ(std::memcmp(&before, &b->bank, sizeof(CBank)), 0) << "chunk of " << chunk.size() << " bytes";
        EXPECT_EQ(b->getCurrentProgram(), 3);
    }
}

TEST(HostFace, ProgramChunkRoundTrip)
{
    auto a = makeProcessor();
    makeDistinct(*a);
    juce::MemoryBlock block;
    a->getCurrentProgramStateInformation(block);
    ASSERT_EQ(block.getSize(), kProgramFileSize);
    const auto* bytes = static_cast<const uint8_t*>(block.getData());
    EXPECT_EQ(headerField(bytes, 8), kProgramMagic);

    auto b = makeProcessor();
    // The program is loaded into whichever slot is current, here 11, and not into slot 7 where it
    // was saved.
    b->setCurrentProgram(11);
    b->setCurrentProgramStateInformation(block.getData(), int(block.getSize()));
    EXPECT_EQ(std::memcmp(&b->bank.programs[11], &a->bank.programs[7], sizeof(CProgram)), 0);
    // A bank chunk is not a program chunk.
    const std::vector<uint8_t> bankChunk = chunkOf(*a);
    const CProgram before = b->bank.programs[11];
    // The length passed is that of a program chunk, so size alone cannot tell them apart and the
    // kind field has to.
    b->setCurrentProgramStateInformation(bankChunk.data(), int(kProgramFileSize));
    EXPECT_EQ(std::memcmp(&b->bank.programs[11], &before, sizeof(CProgram)), 0);
}
