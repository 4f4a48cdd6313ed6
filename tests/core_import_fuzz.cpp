// Random and mutated files into both importers. Whatever a file holds, an
// import may change only its target programs: the name field's start and
// the dump's fields of the one target layer (Nord Lead 2), or the current
// program (program files). Everything else in the processor stays as it was.
// The seed is fixed so a failure repeats; HALVORINE_FUZZ_SEED picks another.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "core/FxFile.h"
#include "core/NordLead2Import.h"
#include "core/ProgramFiles.h"
#include "support/ProcessorFixture.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

// Reads the seed from the environment on each call, in base 10. Text that does not start with a
// number gives seed 0, since strtoul then returns 0. The tests add 0, 1 and 2 to it, so each draws
// a stream of its own from one setting.
uint32_t fuzzSeed()
{
    if (const char* s = std::getenv("HALVORINE_FUZZ_SEED"))
        return uint32_t(std::strtoul(s, nullptr, 10));
    return 20261227u;
}

// Offsets a Nord Lead 2 message may write in CLayer.
bool writtenByDump(size_t o)
{
    // Start offsets of the fields held as a CMorphParam. A hit on any byte of the pair counts,
    // because a dump sets both its value and its sense.
    static const size_t pairs[] = {
        offsetof(CLayer, osc2Coarse),   offsetof(CLayer, osc2Finetune), offsetof(CLayer, oscMix),
        offsetof(CLayer, filFreq),      offsetof(CLayer, filResonance), offsetof(CLayer, filEnvAmt),
        offsetof(CLayer, oscPWidth),    offsetof(CLayer, osc1FmAmt),    offsetof(CLayer, filAttack),
        offsetof(CLayer, filDecay),     offsetof(CLayer, filSustain),   offsetof(CLayer, filRelease),
        offsetof(CLayer, ampAttack),    offsetof(CLayer, ampDecay),     offsetof(CLayer, ampSustain),
        offsetof(CLayer, ampRelease),   offsetof(CLayer, portTime),     offsetof(CLayer, ampGain),
        offsetof(CLayer, modEnvAttack), offsetof(CLayer, modEnvDecay),  offsetof(CLayer, modEnvAmount),
        offsetof(CLayer, lfo1Rate),     offsetof(CLayer, lfo1Amt),      offsetof(CLayer, lfo2Rate),
        offsetof(CLayer, lfo2Amt),
    };
    // Fields of a single byte, so only the exact offset matches.
    static const size_t bytes[] = {
        offsetof(CLayer, osc1Wave),     offsetof(CLayer, osc2Wave),     offsetof(CLayer, distortionType),
        offsetof(CLayer, oscFlags),     offsetof(CLayer, filterType),   offsetof(CLayer, osc2KeyTrack),
        offsetof(CLayer, filterKeyTrack), offsetof(CLayer, lfo1Wave),   offsetof(CLayer, lfo1Dest),
        offsetof(CLayer, voiceMode),    offsetof(CLayer, modWheelDest), offsetof(CLayer, layerFx),
        offsetof(CLayer, modEnvDest),   offsetof(CLayer, portaMode),    offsetof(CLayer, velToFilterEnv),
        offsetof(CLayer, octave),       offsetof(CLayer, arpOn),        offsetof(CLayer, arpMode),
        offsetof(CLayer, lfo2Dest),
    };
    for (size_t p : pairs)
        if (o >= p && o < p + sizeof(CMorphParam))
            return true;
    for (size_t b : bytes)
        if (o == b)
            return true;
    // The delay fields are taken as one run from dlyLevel to delaySync, which relies on their
    // order in CLayer. A new field placed between the two would be accepted as written by a dump
    // without anyone listing it.
    return o >= offsetof(CLayer, dlyLevel) && o <= offsetof(CLayer, delaySync);
}

// The messages a file holds: every 0xF0 outside a message starts one, which
// then takes 138 more bytes, or what is left of the file.
int countMessages(const std::vector<uint8_t>& file)
{
    int n = 0;
    for (size_t i = 0; i < file.size();)
    {
        if (file[i] == 0xF0)
        {
            ++n;
            // Steps over the 0xF0 and the 138 bytes after it, so a 0xF0 inside a message is not
            // counted again. The step may pass the end of the file; the loop then stops with the
            // cut message already counted. A file of 140 bytes, all 0xF0, gives 2.
            i += 139;
        }
        else
            ++i;
    }
    return n;
}

// Builds one complete message of 139 bytes: six leading bytes, 66 values as two nibbles each, and
// the end byte. No byte between the first and the last exceeds 0x7F, so an unmutated dump counts
// as exactly one message.
std::vector<uint8_t> validDump(std::mt19937& random)
{
    std::vector<uint8_t> m = { 0xF0, 0x33, 0x7F, 0x04, 0x20, 0x00 };
    for (int k = 0; k < 66; ++k)
    {
        const uint8_t v = uint8_t(random());
        // The low nibble goes first: 0xA7 is sent as 0x07, 0x0A.
        m.push_back(uint8_t(v & 15));
        m.push_back(uint8_t(v >> 4));
    }
    m.push_back(0xF7);
    return m;
}

// Applies one to eight edits in turn, each to the result of the one before. A cut can empty the
// vector halfway through, so every case has to cope with no bytes at all; a modulo by the size
// would otherwise divide by zero.
void mutate(std::vector<uint8_t>& bytes, std::mt19937& random)
{
    const int edits = 1 + int(random() % 8);
    for (int e = 0; e < edits; ++e)
    {
        switch (random() % 5)
        {
            case 0: // flip a byte
                if (! bytes.empty())
                    bytes[random() % bytes.size()] = uint8_t(random());
                break;
            case 1: // start a message anywhere
                if (! bytes.empty())
                    bytes[random() % bytes.size()] = 0xF0;
                break;
            case 2: // cut the file short
                // The new length is always below the old one, so a cut removes at least one byte
                // and may remove them all.
                bytes.resize(bytes.empty() ? 0 : random() % bytes.size());
                break;
            case 3: // insert a few bytes
            {
                // The extra 1 allows an insertion after the last byte. Everything behind the spot
                // shifts, which moves later message starts and changes a program file's length.
                const size_t at = bytes.empty() ? 0 : random() % (bytes.size() + 1);
                const int n = 1 + int(random() % 4);
                for (int i = 0; i < n; ++i)
                    bytes.insert(bytes.begin() + long(at), uint8_t(random()));
                break;
            }
            default: // change a header byte of a program file
                // Indices 0 to 19 cover both tags that the program file test looks for, at 0 and
                // at 16, so this edit can turn a good file into one that must be refused.
                if (bytes.size() > 20)
                    bytes[random() % 20] = uint8_t(random());
                break;
        }
    }
}

// The processor's members around the bank, compared whole: a write past the
// bank's ends or into the interaction state shows here.
struct Snapshot
{
    // Copies the state by value, so it must be built after the round's set-up and directly before
    // the import. Anything changed in between would be blamed on the importer.
    explicit Snapshot(const CHalvorine& p)
        : bank(p.bank), programClipboard(p.programClipboard), layerClipboard(p.layerClipboard),
          currentProgram(p.currentProgram), currentBank(p.currentBank), senseMode(p.senseMode),
          activeControl(p.activeControl)
    {
        std::memcpy(gateClipboard, p.gateClipboard, sizeof(gateClipboard));
        std::memcpy(delayClipboard, p.delayClipboard, sizeof(delayClipboard));
    }
    // Leaves bank.programs out, because an import may change those; each test compares them
    // against its own expectation. The checks are non-fatal, so one round reports every member
    // that differs.
    void expectSurroundingsUnchanged(const CHalvorine& p) const
    {
        EXPECT_EQ(std::memcmp(&programClipboard, &p.programClipboard, sizeof(CProgram)), 0);
        EXPECT_EQ(std::memcmp(&layerClipboard, &p.layerClipboard, sizeof(CLayer)), 0);
        EXPECT_EQ(std::memcmp(gateClipboard, p.gateClipboard, sizeof(gateClipboard)), 0);
        EXPECT_EQ(std::memcmp(delayClipboard, p.delayClipboard, sizeof(delayClipboard)), 0);
        EXPECT_EQ(std::memcmp(&bank.globals, &p.bank.globals, sizeof(CBankGlobals)), 0);
        EXPECT_EQ(currentProgram, p.currentProgram);
        EXPECT_EQ(currentBank, p.currentBank);
        EXPECT_EQ(senseMode, p.senseMode);
        EXPECT_EQ(activeControl, p.activeControl);
    }
    CBank bank;
    CProgram programClipboard;
    CLayer layerClipboard;
    // The sizes of these two arrays set how many bytes are copied and compared, so they have to
    // follow the processor's clipboards when those change size.
    uint8_t gateClipboard[32];
    uint8_t delayClipboard[42];
    uint8_t currentProgram, currentBank, senseMode, activeControl;
};

// Gives each test a processor and a temporary folder. The processor lives through all rounds of a
// test, so damage done by one import stays in place for the next round's starting state.
class ImportFuzz : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A name of its own: ctest runs the cases of this file side by side.
        dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getChildFile("halv_fuzz_" + juce::Uuid().toString());
        // A fatal failure here keeps the test body from running, so no import is tried without its
        // folder.
        ASSERT_TRUE(dir.createDirectory());
        p = makeProcessor();
    }
    void TearDown() override { dir.deleteRecursively(); }

    // A fresh random bank now and then; between, each round starts from
    // what the last one left.
    void randomiseProcessor(std::mt19937& random, int round)
    {
        // Round 0 also meets this condition, so the first import already works on random contents.
        if (round % 50 == 0)
        {
            // Raw bytes can form float patterns such as NaN, which never equals itself. That is
            // why the tests compare banks with memcmp and not field by field.
            auto* b = reinterpret_cast<uint8_t*>(&p->bank);
            for (size_t i = 0; i < sizeof(CBank); ++i)
                b[i] = uint8_t(random());
        }
        // Kept within 0..127 because the program file test uses it as an index into the bank's
        // programs.
        p->currentProgram = uint8_t(random() % 128);
    }

    juce::File dir;
    std::unique_ptr<CHalvorine> p;
};

} // namespace

TEST_F(ImportFuzz, NordLead2WritesOnlyTargetNamesAndLayer)
{
    std::mt19937 random(fuzzSeed());
    const juce::File file = dir.getChildFile("Fuzz.dump.syx");
    // The file is called Fuzz.dump.syx; the program name ends at the first dot, not at the
    // extension.
    const char* expectedName = "Fuzz";
    int failures = 0;
    for (int round = 0; round < 1500 && failures < 5; ++round)
    {
        SCOPED_TRACE(::testing::Message() << "round " << round << ", seed " << fuzzSeed());
        randomiseProcessor(random, round);
        // Edited layers above 3 come from bank files; they must never index
        // past the program.
        p->bank.globals.editedLayer = uint8_t(random() % 3 == 0 ? random() : random() % 4);

        std::vector<uint8_t> bytes;
        switch (round % 4)
        {
            case 0: // noise, rich in message starts
            {
                // Up to 1,499 bytes, enough for ten whole messages and a cut one.
                bytes.resize(random() % 1500);
                for (auto& x : bytes)
                    x = random() % 6 == 0 ? 0xF0 : uint8_t(random());
                break;
            }
            case 1: // well-formed dumps, then mutated
            {
                const int n = 1 + int(random() % 3);
                for (int i = 0; i < n; ++i)
                {
                    const auto m = validDump(random);
                    bytes.insert(bytes.end(), m.begin(), m.end());
                }
                mutate(bytes, random);
                break;
            }
            case 2: // nothing but message starts: more messages than programs
                // The length lies between 100 * 139 and 199 * 139 + 138 bytes, which makes 100 to
                // 200 messages. Above 128 the import comes round to programs it has already
                // written.
                bytes.assign(139 * size_t(100 + random() % 100) + random() % 139, 0xF0);
                break;
            default: // short files
                // At most seven bytes, so a message that starts here is always cut, and an empty
                // file is possible too.
                bytes.resize(random() % 8);
                for (auto& x : bytes)
                    x = random() % 2 ? 0xF0 : uint8_t(random());
                break;
        }
        file.replaceWithData(bytes.data(), bytes.size());

        const Snapshot before(*p);
        // Runs from -100 to 299. The fold with & 127 works for negative numbers as well: -100
        // lands on program 28, and 299 on 43.
        const int start = int(random() % 400) - 100; // any start number is folded onto 0..127
        const int messages = countMessages(bytes);
        EXPECT_EQ(importNordLead2File(*p, file.getFullPathName(), start), messages);

        std::set<int> targets;
        // Stops once all programs are in the set, since further messages add nothing. Three
        // messages from start 126 give programs 126, 127 and 0.
        for (int n = 0; n < messages && int(targets.size()) < kNumPrograms; ++n)
            targets.insert((start + n) & 127);
        // Read from the snapshot, so the expected layer does not depend on what the import left
        // behind. Numbers from 4 to 255 fall back to layer 0.
        const uint8_t edited = before.bank.globals.editedLayer;
        const int layer = edited < 4 ? edited : 0;

        before.expectSurroundingsUnchanged(*p);
        for (int i = 0; i < kNumPrograms; ++i)
        {
            const CProgram& now = p->bank.programs[i];
            const CProgram& was = before.bank.programs[i];
            if (targets.count(i) == 0)
            {
                EXPECT_EQ(std::memcmp(&now, &was, sizeof(CProgram)), 0) << "program " << i;
                continue;
            }
            EXPECT_STREQ(now.name, expectedName);
            // The name and its closing zero take 5 bytes; the other 27 of the 32 must keep their
            // old contents.
            EXPECT_EQ(std::memcmp(now.name + 5, was.name + 5, 27), 0);
            for (int l = 0; l < kNumLayers; ++l)
            {
                const auto* a = reinterpret_cast<const uint8_t*>(&now.layers[l]);
                const auto* b = reinterpret_cast<const uint8_t*>(&was.layers[l]);
                for (size_t o = 0; o < sizeof(CLayer); ++o)
                    if (l != layer || ! writtenByDump(o))
                        if (a[o] != b[o])
                        {
                            ADD_FAILURE() << "program " << i << " layer " << l << " offset " << o;
                            // One report per layer is enough; without the break a misplaced block
                            // write would flood the log.
                            break;
                        }
            }
        }
        // HasFailure stays true once anything has failed, so every later round counts too, and the
        // loop ends four rounds after the first bad one.
        if (::testing::Test::HasFailure())
            ++failures;
    }
}

TEST_F(ImportFuzz, ProgramFileWritesOnlyTheCurrentProgram)
{
    std::mt19937 random(fuzzSeed() + 1);
    const juce::File file = dir.getChildFile("fuzz.fxp");
    int failures = 0;
    for (int round = 0; round < 1500 && failures < 5; ++round)
    {
        SCOPED_TRACE(::testing::Message() << "round " << round << ", seed " << fuzzSeed());
        randomiseProcessor(random, round);
        std::vector<uint8_t> bytes;
        switch (round % 3)
        {
            case 0: // one of ours, mutated
            {
                CProgram program;
                auto* b = reinterpret_cast<uint8_t*>(&program);
                // The name is random as well, so it may come without a closing zero, which the
                // expectation below allows for.
                for (size_t i = 0; i < sizeof(program); ++i)
                    b[i] = uint8_t(random());
                appendProgramFileImage(bytes, program);
                mutate(bytes, random);
                break;
            }
            case 1: // our header over noise of a random size around 2,160
            {
                CProgram program {};
                appendProgramFileImage(bytes, program);
                // Gives 2,158 to 2,162 bytes, of which only 2,160 is accepted, so lengths just
                // beside the right one are tried as well.
                bytes.resize(2160 + random() % 5 - 2);
                for (size_t i = 160; i < bytes.size(); ++i)
                    bytes[i] = uint8_t(random());
                break;
            }
            default: // noise
                bytes.resize(random() % 3000);
                for (auto& x : bytes)
                    x = uint8_t(random());
                break;
        }
        file.replaceWithData(bytes.data(), bytes.size());

        const Snapshot before(*p);
        // The length is tested first, so both tags are compared only when their bytes exist.
        // Nothing else in the first 160 bytes counts: a file mutated elsewhere in the header must
        // still load.
        const bool ours = bytes.size() == 2160 && std::memcmp(bytes.data(), "CcnK", 4) == 0
                          && std::memcmp(bytes.data() + 16, "HTvk", 4) == 0;
        // Drops a change still pending from earlier, so that the result after the import speaks
        // for this file alone.
        p->takePendingChange();
        EXPECT_EQ(importFxpFromPath(*p, file.getFullPathName()), ours);
        EXPECT_EQ(p->takePendingChange(), ours);

        before.expectSurroundingsUnchanged(*p);
        CBank expected = before.bank;
        if (ours)
        {
            CProgram& target = expected.programs[before.currentProgram];
            std::memcpy(&target, bytes.data() + 160, sizeof(CProgram));
            // A name that fills all 32 bytes loses its last one to the closing zero; any shorter
            // name is taken over byte for byte.
            if (std::memchr(target.name, 0, 32) == nullptr)
                target.name[31] = 0;
        }
        // Compares the whole bank, so a refused file must leave it identical, and an accepted one
        // may differ only in the current program.
        EXPECT_EQ(std::memcmp(&expected, &p->bank, sizeof(CBank)), 0);
        if (::testing::Test::HasFailure())
            ++failures;
    }
}

// A dump's raw bytes reach the engine unexamined (wave, filter, octave and
// mode bytes far outside their sets): the current program, filled from
// random dumps on all four layers, must still render finite samples.
TEST_F(ImportFuzz, ImportedGarbageRenders)
{
    std::mt19937 random(fuzzSeed() + 2);
    const juce::File file = dir.getChildFile("Garbage.syx");
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE(::testing::Message() << "round " << round << ", seed " << fuzzSeed());
        // The same number is passed to the import as its start below, so the dumps land in the
        // program that is played.
        p->currentProgram = uint8_t(round);
        for (int layer = 0; layer < kNumLayers; ++layer)
        {
            std::vector<uint8_t> bytes = validDump(random);
            // Odd rounds use damaged dumps. An edit can remove the message start altogether, and
            // the layer then keeps what it held before.
            if (round % 2)
                mutate(bytes, random);
            file.replaceWithData(bytes.data(), bytes.size());
            // Has to be set before each import, as it alone decides which of the four layers the
            // dump fills.
            p->bank.globals.editedLayer = uint8_t(layer);
            importNordLead2File(*p, file.getFullPathName(), round);
            // A dump does not write this field, so it is switched on by hand to bring all four
            // layers into the sound.
            p->bank.programs[round].layers[layer].layerEnabled = 1;
        }
        std::vector<TimedMessage> events;
        for (int k = 0; k < 6; ++k)
            events.push_back(noteOn(k * 10, 36 + int(random() % 60), 1 + int(random() % 127)));
        bool finite = true;
        // Eight blocks of 256 make 2,048 samples. The notes start in the first block and are never
        // released, so the later blocks render them held.
        for (int block = 0; block < 8; ++block)
        {
            auto out = runBlock(*p, 256, block == 0 ? events : std::vector<TimedMessage> {});
            // Gathers all samples into one flag, so a bad round gives a single failure and not
            // thousands.
            for (int c = 0; c < out.getNumChannels(); ++c)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    finite = finite && std::isfinite(out.getSample(c, i));
        }
        EXPECT_TRUE(finite);
    }
}
