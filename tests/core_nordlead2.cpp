// Nord Lead 2 dump import: the value table, the LFO 2 selector, the delay
// set-up, and how files map onto programs, names and layers.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "core/NordLead2Import.h"
#include "support/ProcessorFixture.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

using Values = std::array<uint8_t, 66>;

// Value k (1..66) sent as its low and high nibble bytes.
std::vector<uint8_t> dumpMessage(const Values& v, uint8_t endByte = 0xF7)
{
    // With the six leading bytes, 132 nibble bytes and the end byte, a message is 139 bytes long.
    // Each value is split into nibbles, so even 0xF0 travels as 0x00, 0x0F and cannot look like a
    // message start.
    std::vector<uint8_t> m = { 0xF0, 0x33, 0x7F, 0x04, 0x20, 0x00 };
    for (uint8_t x : v)
    {
        m.push_back(uint8_t(x & 15));
        m.push_back(uint8_t(x >> 4));
    }
    m.push_back(endByte);
    return m;
}

// A plain dump whose osc1Wave (value 51) carries a marker.
std::vector<uint8_t> markedMessage(uint8_t marker, uint8_t endByte = 0xF7)
{
    Values v {};
    for (int k = 0; k < 66; ++k)
        v[size_t(k)] = uint8_t(k * 3 + 1);
    // Values are numbered from 1 but stored from 0, so value 51 sits at index 50. The marker lets
    // a test see which message reached a layer last.
    v[50] = marker;
    v[65] = 7; // selector: LFO 2 to the filter
    return dumpMessage(v, endByte);
}

// Joins the parts without separators, so a test can put stray bytes before, between and after
// messages.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Decodes a message in memory without going through a file, leaving out the leading 0xF0. It reads
// up to index 138 without checking the length, so it needs a complete message.
NordLead2Patch patchOf(const std::vector<uint8_t>& message)
{
    NordLead2Patch patch {};
    std::memcpy(patch.header, message.data() + 1, 5);
    // The low byte is added unmasked and the sum is cut to 8 bits: 0x1F, 0x07 gives 31 + 112 =
    // 0x8F, and 0x03, 0x10 gives 259, which becomes 3.
    for (int k = 0; k < 66; ++k)
        patch.values[k] = uint8_t(message[size_t(6 + 2 * k)] + 16 * message[size_t(7 + 2 * k)]);
    patch.end = message[138];
    return patch;
}

// A layer whose every byte is 0xA5, with the arpeggiator state given.
CLayer patternLayer()
{
    CLayer layer;
    std::memset(&layer, 0xA5, sizeof(layer));
    return layer;
}

// One field that takes two values of the dump. Both numbers count from 1; the divisor scales the
// value only, while the sense is always divided by 128.
struct PairRow
{
    int valueK, senseK;
    CMorphParam CLayer::*pair;
    float divisor;
};
// The sense of each field comes 25 places after its value. Coarse tune alone is divided by 120, so
// that 127 becomes about 1.058 there and exactly 1 in the other fields.
const PairRow kPairRows[] = {
    { 1, 26, &CLayer::osc2Coarse, 120.0f },    { 2, 27, &CLayer::osc2Finetune, 127.0f },
    { 3, 28, &CLayer::oscMix, 127.0f },        { 4, 29, &CLayer::filFreq, 127.0f },
    { 5, 30, &CLayer::filResonance, 127.0f },  { 6, 31, &CLayer::filEnvAmt, 127.0f },
    { 7, 32, &CLayer::oscPWidth, 127.0f },     { 8, 33, &CLayer::osc1FmAmt, 127.0f },
    { 9, 34, &CLayer::filAttack, 127.0f },     { 10, 35, &CLayer::filDecay, 127.0f },
    { 11, 36, &CLayer::filSustain, 127.0f },   { 12, 37, &CLayer::filRelease, 127.0f },
    { 13, 38, &CLayer::ampAttack, 127.0f },    { 14, 39, &CLayer::ampDecay, 127.0f },
    { 15, 40, &CLayer::ampSustain, 127.0f },   { 16, 41, &CLayer::ampRelease, 127.0f },
    { 17, 42, &CLayer::portTime, 127.0f },     { 18, 43, &CLayer::ampGain, 127.0f },
    { 19, 44, &CLayer::modEnvAttack, 127.0f }, { 20, 45, &CLayer::modEnvDecay, 127.0f },
    { 21, 46, &CLayer::modEnvAmount, 127.0f }, { 22, 47, &CLayer::lfo1Rate, 127.0f },
    { 23, 48, &CLayer::lfo1Amt, 127.0f },      { 24, 49, &CLayer::lfo2Rate, 127.0f },
    { 25, 50, &CLayer::lfo2Amt, 127.0f },
};

// A field that takes one dump value unchanged, with k counted from 1.
struct ByteRow
{
    int k;
    uint8_t CLayer::*field;
};
// Values 53 and 66 are absent because neither is a plain copy: 53 is split over two fields, and 66
// is the selector. The tests check both separately.
const ByteRow kByteRows[] = {
    { 51, &CLayer::osc1Wave },     { 52, &CLayer::osc2Wave },       { 54, &CLayer::filterType },
    { 55, &CLayer::osc2KeyTrack }, { 56, &CLayer::filterKeyTrack }, { 57, &CLayer::lfo1Wave },
    { 58, &CLayer::lfo1Dest },     { 59, &CLayer::voiceMode },      { 60, &CLayer::modWheelDest },
    { 61, &CLayer::layerFx },      { 62, &CLayer::modEnvDest },     { 63, &CLayer::portaMode },
    { 64, &CLayer::velToFilterEnv }, { 65, &CLayer::octave },
};

// The CLayer bytes a message may write.
bool writtenByDump(size_t offset)
{
    // The tables hold member pointers, which offsetof does not accept, so offsets are measured as
    // address differences inside this object. It is static because the function runs for every
    // byte of a layer.
    static const CLayer probe {};
    auto at = [](const void* field) {
        return size_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&probe));
    };
    for (const auto& r : kPairRows)
    {
        const size_t start = at(&(probe.*r.pair));
        if (offset >= start && offset < start + sizeof(CMorphParam))
            return true;
    }
    for (const auto& r : kByteRows)
        if (offset == at(&(probe.*r.field)))
            return true;
    // The fields outside the two tables: the two parts of value 53, those that depend on the
    // selector, and the delay fields as one run, which relies on their order in CLayer.
    return offset == offsetof(CLayer, distortionType) || offset == offsetof(CLayer, oscFlags) ||
           offset == offsetof(CLayer, arpOn) || offset == offsetof(CLayer, arpMode) ||
           offset == offsetof(CLayer, lfo2Dest) ||
           (offset >= offsetof(CLayer, dlyLevel) && offset <= offsetof(CLayer, delaySync));
}

// Reads the byte as a signed number, so 0x7F is 127, 0x80 is -128 and 0xE0 is -32.
float sOf(uint8_t v) { return float(int8_t(v)); }

// Gives each test a new processor and a folder for its files, removed again afterwards even when
// the test fails.
class NordLead2Files : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A name of its own: ctest runs the cases of this file side by side.
        dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getChildFile("halv_nl2_" + juce::Uuid().toString());
        ASSERT_TRUE(dir.createDirectory());
        p = makeProcessor();
    }
    void TearDown() override { dir.deleteRecursively(); }

    // Writes the bytes under the given name and returns the full path, which is what the importers
    // take. The name matters to the tests, because the program name is made from it.
    juce::String write(const char* name, const std::vector<uint8_t>& bytes)
    {
        const juce::File f = dir.getChildFile(name);
        f.replaceWithData(bytes.data(), bytes.size());
        return f.getFullPathName();
    }

    juce::File dir;
    std::unique_ptr<CHalvorine> p;
};

} // namespace

TEST(NordLead2Values, EveryValueLandsInItsField)
{
    // Two sets, so each field sees positive and negative numbers.
    for (int set = 0; set < 2; ++set)
    {
        Values v {};
        // The cast wraps both series into a byte: at k = 65 the first gives 458, stored as 202,
        // and the second -75, stored as 181.
        for (int k = 0; k < 66; ++k)
            v[size_t(k)] = uint8_t(set == 0 ? k * 7 + 3 : 250 - k * 5);
        v[65] = 9; // selector outside its table: arpeggiator fields untouched
        CLayer layer = patternLayer();
        applyNordLead2Patch(layer, patchOf(dumpMessage(v)));

        for (const auto& r : kPairRows)
        {
            SCOPED_TRACE(r.valueK);
            // An exact float comparison: the importer has to divide as this line does, since
            // multiplying by a rounded reciprocal could differ in the last bit.
            EXPECT_EQ((layer.*r.pair).value, sOf(v[size_t(r.valueK - 1)]) / r.divisor);
            EXPECT_EQ((layer.*r.pair).sense, sOf(v[size_t(r.senseK - 1)]) * 0.0078125f);
        }
        for (const auto& r : kByteRows)
        {
            EXPECT_EQ(layer.*r.field, v[size_t(r.k - 1)]) << r.k;
        }
        // Value 53 carries the distortion type in its high nibble and the flags in its lowest two
        // bits. Bits 2 and 3 are dropped.
        EXPECT_EQ(layer.distortionType, v[52] >> 4);
        EXPECT_EQ(layer.oscFlags, v[52] & 3);

        // Nothing outside the dump's fields is touched.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&layer);
        // Looks for stray writes through the 0xA5 pattern, so a byte that was set by mistake shows
        // up with its offset.
        for (size_t i = 0; i < sizeof(CLayer); ++i)
        {
            if (! writtenByDump(i))
            {
                EXPECT_EQ(bytes[i], 0xA5) << "offset " << i;
            }
        }
    }
}

TEST(NordLead2Values, NibblePairsAndPackedValue)
{
    // Puts raw bytes in place of one value's nibble pair. That allows bytes above 15, which
    // dumpMessage never produces.
    struct Row
    {
        const char* what;
        int k;
        uint8_t low, high;
        std::function<void(const CLayer&)> check;
    };
    const Row rows[] = {
        { "0x0F 0x07 as a value", 2, 0x0F, 0x07, [](const CLayer& l) { EXPECT_EQ(l.osc2Finetune.value, 1.0f); } },
        { "0x0F 0x07 as a sense", 27, 0x0F, 0x07, [](const CLayer& l) { EXPECT_EQ(l.osc2Finetune.sense, 0.9921875f); } },
        { "0x00 0x08 as a value", 2, 0x00, 0x08,
          [](const CLayer& l) {
              // The value scale is not symmetrical: 127 gives exactly 1, but -128 goes slightly
              // below -1 and must not be clamped. A sense, divided by 128, stops at exactly -1.
              EXPECT_EQ(l.osc2Finetune.value, -128.0f / 127.0f);
              EXPECT_NEAR(l.osc2Finetune.value, -1.0079f, 1e-4);
          } },
        { "0x00 0x08 as a sense", 27, 0x00, 0x08, [](const CLayer& l) { EXPECT_EQ(l.osc2Finetune.sense, -1.0f); } },
        { "coarse tune in semitones", 1, 0x0F, 0x07, [](const CLayer& l) { EXPECT_EQ(l.osc2Coarse.value, 127.0f / 120.0f); } },
        { "low byte added in full", 51, 0x1F, 0x07, [](const CLayer& l) { EXPECT_EQ(l.osc1Wave, 0x8F); } },
        { "sum taken mod 256", 51, 0x03, 0x10, [](const CLayer& l) { EXPECT_EQ(l.osc1Wave, 0x03); } },
        { "value 53 = 0x23", 53, 0x03, 0x02,
          [](const CLayer& l) {
              EXPECT_EQ(l.distortionType, 2);
              EXPECT_EQ(l.oscFlags, 3);
          } },
        { "value 53 = 0xF6", 53, 0x06, 0x0F,
          [](const CLayer& l) {
              EXPECT_EQ(l.distortionType, 15);
              EXPECT_EQ(l.oscFlags, 2);
          } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> m = dumpMessage(Values {});
        // Value k sits behind the six leading bytes, two bytes per value: value 2 is at 8 and 9,
        // value 51 at 106 and 107.
        m[size_t(6 + 2 * (r.k - 1))] = r.low;
        m[size_t(7 + 2 * (r.k - 1))] = r.high;
        CLayer layer = patternLayer();
        applyNordLead2Patch(layer, patchOf(m));
        r.check(layer);
    }
}

TEST(NordLead2Values, Lfo2SelectorAndDelay)
{
    // The result depends on the layer as well as on the selector, so each row gives the state
    // before and after.
    struct Row
    {
        uint8_t selector;
        uint8_t startArpOn, startArpMode, startLfo2Dest;
        uint8_t arpOn, arpMode, lfo2Dest;
        bool echo; // the delay takes its times and feedbacks from LFO 2
    };
    // Start values of 9 make a kept field visible, since no row expects 9 as something newly set.
    // Selector 6 ends in the same state as a kept arpOn of 1 with arpMode 4: both fields become 0
    // and the delay is fed from LFO 2.
    const Row rows[] = {
        { 0, 0, 9, 9, 1, kArpDown, 9, false },
        { 1, 0, 9, 9, 1, kArpUp, 9, false },
        { 2, 0, 9, 9, 1, kArpUpDown, 9, false },
        { 3, 1, 9, 9, 0, 9, kLfo2ToAmplitude, false },
        { 4, 1, 9, 9, 0, 9, kLfo2ToBothPitches, false },
        { 5, 0, 9, 9, 1, kArpRandom, 9, false },
        { 6, 0, 9, 9, 0, 0, 9, true },
        { 7, 1, 9, 9, 0, 9, kLfo2ToCutoff, false },
        { 8, 1, 9, 9, 0, 9, kLfo2ToNone, false },
        { 9, 0, 2, 1, 0, 2, 1, false },       // arpeggiator off: all kept
        { 9, 1, 4, 1, 0, 0, 1, true },        // kept random walk turns into the echo
        { 3, 1, 4, 1, 0, 4, kLfo2ToAmplitude, false }, // random walk, but the arpeggiator off
        { 0xFF, 1, 2, 2, 1, 2, 2, false },    // s = -1
        { 0x80, 0, 0, 0, 0, 0, 0, false },    // s = -128
        { 0x7F, 1, 4, 3, 0, 0, 3, true },
    };
    // Four different numbers, so swapping rate with amount or value with sense would show. They
    // come out as about 0.504 and 0.25 for the rate, and about 0.378 and -0.25 for the amount.
    Values v {};
    v[23] = 0x40; // lfo2Rate value
    v[48] = 0x20; // lfo2Rate sense
    v[24] = 0x30; // lfo2Amt value
    v[49] = 0xE0; // lfo2Amt sense
    const CMorphParam rate { sOf(0x40) / 127.0f, sOf(0x20) * 0.0078125f };
    const CMorphParam amount { sOf(0x30) / 127.0f, sOf(0xE0) * 0.0078125f };
    auto same = [](const CMorphParam& a, const CMorphParam& b) { return a.value == b.value && a.sense == b.sense; };

    for (const auto& r : rows)
    {
        SCOPED_TRACE(::testing::Message() << "selector " << int(r.selector) << " from arpOn " << int(r.startArpOn)
                                          << " arpMode " << int(r.startArpMode));
        v[65] = r.selector;
        CLayer layer = patternLayer();
        // These three fields replace the 0xA5 pattern, because an unknown selector keeps them and
        // the outcome then rests on what was there.
        layer.arpOn = r.startArpOn;
        layer.arpMode = r.startArpMode;
        layer.lfo2Dest = r.startLfo2Dest;
        applyNordLead2Patch(layer, patchOf(dumpMessage(v)));
        EXPECT_EQ(layer.arpOn, r.arpOn);
        EXPECT_EQ(layer.arpMode, r.arpMode);
        EXPECT_EQ(layer.lfo2Dest, r.lfo2Dest);
        if (r.echo)
        {
            // Left and right get the same pair, sense included, so the echo follows whatever
            // modulates the LFO 2 settings.
            EXPECT_TRUE(same(layer.dlyLevel, { 0.5f, 0.5f }));
            EXPECT_TRUE(same(layer.lDlyTime, rate));
            EXPECT_TRUE(same(layer.rDlyTime, rate));
            EXPECT_TRUE(same(layer.lDlyFdbck, amount));
            EXPECT_TRUE(same(layer.rDlyFdbck, amount));
            EXPECT_EQ(layer.delayTopology, 1);
        }
        else
        {
            // Without the echo the level is 0, yet times and feedbacks are still written; the
            // layer's earlier delay settings do not survive an import.
            EXPECT_TRUE(same(layer.dlyLevel, { 0.0f, 0.0f }));
            EXPECT_TRUE(same(layer.lDlyTime, { 0.2f, 0.0f }));
            EXPECT_TRUE(same(layer.rDlyTime, { 0.15f, 0.0f }));
            EXPECT_TRUE(same(layer.lDlyFdbck, { 0.75f, 0.0f }));
            EXPECT_TRUE(same(layer.rDlyFdbck, { 0.75f, 0.0f }));
            EXPECT_EQ(layer.delayTopology, 0);
        }
        // Written in both cases; the layer started with 0xA5 here, so a forgotten write would be
        // noticed.
        EXPECT_EQ(layer.delaySync, 0);
    }
}

TEST(NordLead2Values, ReadSysexNibbleByte)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // Seven bytes make three pairs and a lone low byte, so the last reads run into the end of the
    // file.
    const uint8_t bytes[] = { 0x0F, 0x07, 0x00, 0x08, 0x1F, 0x07, 0x05 };
    std::fwrite(bytes, 1, sizeof(bytes), f);
    // The C standard requires a reposition between writing and reading on the same stream; it also
    // brings the reader back to the first byte.
    std::rewind(f);
    EXPECT_EQ(readSysexNibbleByte(f), 127);
    EXPECT_EQ(readSysexNibbleByte(f), 128);
    EXPECT_EQ(readSysexNibbleByte(f), 0x8F);
    EXPECT_EQ(readSysexNibbleByte(f), 0x05); // the missing high byte counts as 0
    // Nothing is left to read, and both missing bytes count as 0, so the end of the file cannot be
    // told apart from a pair of zeros.
    EXPECT_EQ(readSysexNibbleByte(f), 0);
    std::fclose(f);
}

// Checks the two cuts a file name goes through: at the first dot, and at 16 bytes of UTF-8. A name
// that begins with a dot comes out empty.
TEST(NordLead2Values, ProgramNames)
{
    const std::pair<const char*, const char*> rows[] = {
        { "Pad.old.syx", "Pad" },
        { "AVeryLongPatchName.syx", "AVeryLongPatchNa" },
        { "Strings.ngf", "Strings" },
        { "NoExtension", "NoExtension" },
        { ".hidden.syx", "" },
        { "Exactly16Bytes!!.syx", "Exactly16Bytes!!" },
        // 15 ASCII bytes and a two-byte character: the character is not cut.
        { "ABCDEFGHIJKLMNO\xC3\xA9.syx", "ABCDEFGHIJKLMNO" },
        { "ABCDEFGHIJKLMN\xC3\xA9.syx", "ABCDEFGHIJKLMN\xC3\xA9" },
    };
    for (const auto& [file, expected] : rows)
    {
        // The extra byte is for the closing zero, as a name may use all 16. Fourteen letters and a
        // two-byte character fill it exactly; with fifteen letters the character is left out
        // whole.
        char name[kNordLead2NameBytes + 1];
        nordLead2ProgramName(juce::String::fromUTF8(file), name);
        EXPECT_STREQ(name, expected) << file;
    }
}

// Each file starts at the current program plus its place in the list, however many messages the
// files before it hold. In the first case file two therefore overwrites program 11, which had just
// received the second message of file one.
TEST_F(NordLead2Files, FilesOntoProgramsNamesAndLayers)
{
    struct File
    {
        const char* name;
        std::optional<std::vector<uint8_t>> bytes; // none: the file does not exist
    };
    struct Written
    {
        int program;
        const char* name;
        uint8_t marker; // osc1Wave of the message that wrote it last
    };
    struct Case
    {
        const char* what;
        std::vector<File> files;
        int currentProgram;
        // Numbers above 3 must lead to layer 0, both just outside the range and at the largest
        // byte.
        uint8_t editedLayer;
        int layer; // the layer written
        std::vector<Written> written;
    };
    // A marker of 0 is expected where the message ends before value 51: a message cut to 100 bytes
    // never reaches bytes 106 and 107, and missing values count as 0.
    const std::vector<Case> cases = {
        { "two messages, then a second file",
          { { "Two.syx", concat({ markedMessage(1), markedMessage(2) }) }, { "One.syx", markedMessage(3) } },
          10, 0, 0, { { 10, "Two", 1 }, { 11, "One", 3 } } },
        { "two files from program 127", { { "A.syx", markedMessage(4) }, { "B.syx", markedMessage(5) } }, 127, 0, 0,
          { { 127, "A", 4 }, { 0, "B", 5 } } },
        { "one file wrapping", { { "Many.syx", concat({ markedMessage(1), markedMessage(2), markedMessage(3) }) } }, 126,
          1, 1, { { 126, "Many", 1 }, { 127, "Many", 2 }, { 0, "Many", 3 } } },
        { "name cut at the first dot", { { "Pad.old.syx", markedMessage(6) } }, 0, 0, 0, { { 0, "Pad", 6 } } },
        { "name cut to 16 bytes", { { "AVeryLongPatchName.syx", markedMessage(6) } }, 0, 3, 3,
          { { 0, "AVeryLongPatchNa", 6 } } },
        { "edited layer 2", { { "C.ngf", markedMessage(8) } }, 40, 2, 2, { { 40, "C", 8 } } },
        { "edited layer 5 writes layer A", { { "Five.syx", markedMessage(9) } }, 50, 5, 0, { { 50, "Five", 9 } } },
        { "edited layer 255 writes layer A", { { "Max.syx", markedMessage(9) } }, 51, 255, 0, { { 51, "Max", 9 } } },
        { "bytes around and between messages",
          { { "Noise.syx", concat({ { 0x00, 0x7F, 0xF7 }, markedMessage(1), { 0x12, 0xF7 }, markedMessage(2), { 0x33 } }) } },
          60, 0, 0, { { 60, "Noise", 1 }, { 61, "Noise", 2 } } },
        { "an end byte of 0xF0 starts nothing", { { "End.syx", markedMessage(7, 0xF0) } }, 70, 0, 0, { { 70, "End", 7 } } },
        { "file ending right after 0xF0", { { "Cut.syx", std::vector<uint8_t> { 0x41, 0xF0 } } }, 80, 0, 0,
          { { 80, "Cut", 0 } } },
        { "message cut in its values", { { "Half.syx", [] { auto m = markedMessage(5); m.resize(100); return m; }() } },
          81, 0, 0, { { 81, "Half", 0 } } },
        { "no 0xF0 byte", { { "Plain.syx", std::vector<uint8_t> { 1, 2, 3, 0xF7 } } }, 90, 0, 0, {} },
        { "empty file", { { "Empty.syx", std::vector<uint8_t> {} } }, 90, 0, 0, {} },
        { "a missing file still takes its program number",
          { { "Gone.syx", std::nullopt }, { "Here.syx", markedMessage(7) } }, 20, 0, 0, { { 21, "Here", 7 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CBank& bank = p->bank;
        auto* bytes = reinterpret_cast<uint8_t*>(&bank);
        // A fixed pattern that changes from byte to byte, so that writes to the wrong place are
        // noticed. It covers the whole bank, so the names and the edited layer have to be set
        // after it.
        for (size_t i = 0; i < sizeof(CBank); ++i)
            bytes[i] = uint8_t(i * 131 + 7);
        for (int i = 0; i < kNumPrograms; ++i)
            std::snprintf(bank.programs[i].name, 32, "Untouched program %d", i);
        bank.globals.editedLayer = c.editedLayer;
        p->currentProgram = uint8_t(c.currentProgram);
        // Taken after the set-up and before the import; every check for untouched bytes below
        // refers to this copy.
        const CBank before = bank;

        // Clears the files of the previous case, so that a file meant to be missing really is.
        dir.deleteRecursively();
        dir.createDirectory();
        juce::StringArray paths;
        for (const auto& f : c.files)
            paths.add(f.bytes ? write(f.name, *f.bytes) : dir.getChildFile(f.name).getFullPathName());
        p->takePendingChange();
        importNordLead2Files(*p, paths);
        // A change is expected in every case, even where no file held a message and the bank
        // stayed as it was.
        EXPECT_TRUE(p->takePendingChange());

        // The import writes from the current program onward but must not move the selection.
        EXPECT_EQ(p->currentProgram, c.currentProgram);
        EXPECT_EQ(bank.globals.editedLayer, c.editedLayer);
        EXPECT_EQ(std::memcmp(&before.globals, &bank.globals, sizeof(CBankGlobals)), 0);
        for (int i = 0; i < kNumPrograms; ++i)
        {
            const Written* w = nullptr;
            for (const auto& x : c.written)
                if (x.program == i)
                    w = &x;
            const CProgram& now = bank.programs[i];
            const CProgram& was = before.programs[i];
            if (w == nullptr)
            {
                EXPECT_EQ(std::memcmp(&now, &was, sizeof(CProgram)), 0) << "program " << i;
                continue;
            }
            SCOPED_TRACE(::testing::Message() << "program " << i);
            const size_t length = std::strlen(w->name);
            // Includes the closing zero, so a longer old name cannot show through. For "Two" that
            // is 4 bytes, and the other 28 must keep what they held.
            EXPECT_EQ(std::memcmp(now.name, w->name, length + 1), 0) << now.name;
            EXPECT_EQ(std::memcmp(now.name + length + 1, was.name + length + 1, 32 - length - 1), 0);
            for (int l = 0; l < kNumLayers; ++l)
            {
                if (l != c.layer)
                {
                    EXPECT_EQ(std::memcmp(&now.layers[l], &was.layers[l], sizeof(CLayer)), 0) << "layer " << l;
                    continue;
                }
                // Where several messages fell on one program, the marker shows that the last one
                // won.
                EXPECT_EQ(now.layers[l].osc1Wave, w->marker);
                const auto* a = reinterpret_cast<const uint8_t*>(&now.layers[l]);
                const auto* b = reinterpret_cast<const uint8_t*>(&was.layers[l]);
                for (size_t o = 0; o < sizeof(CLayer); ++o)
                {
                    if (! writtenByDump(o))
                    {
                        EXPECT_EQ(a[o], b[o]) << "offset " << o;
                    }
                }
            }
        }
    }
}

// After the 0xF0 only three bytes follow, which do not even complete the leading part. The message
// still counts as one and is applied with zeros for all its values.
TEST_F(NordLead2Files, CutMessageCountsMissingBytesAsZero)
{
    const juce::String path = write("Cut.syx", { 0xF0, 1, 2, 3 });
    CLayer& layer = p->bank.programs[5].layers[0];
    // Both layers start from the same pattern, so the full memcmp below also covers the bytes a
    // dump leaves alone.
    layer = patternLayer();
    ASSERT_EQ(importNordLead2File(*p, path, 5), 1);

    CLayer expected = patternLayer();
    // The file's leading bytes 1, 2, 3 are zero in this patch, so equality also shows that they
    // have no effect on the layer.
    applyNordLead2Patch(expected, NordLead2Patch {});
    EXPECT_EQ(std::memcmp(&expected, &layer, sizeof(CLayer)), 0);
    // An all-zero dump: selector 0 (arpeggiator down), the fixed delay.
    EXPECT_EQ(layer.filFreq.value, 0.0f);
    EXPECT_EQ(layer.arpOn, 1);
    EXPECT_EQ(layer.arpMode, kArpDown);
    EXPECT_EQ(layer.lDlyTime.value, 0.2f);
}

// Paths that cannot be read as a file must return 0 messages and leave the bank byte for byte as
// it was, names included.
TEST_F(NordLead2Files, UnopenableFileChangesNothing)
{
    const CBank before = p->bank;
    EXPECT_EQ(importNordLead2File(*p, dir.getChildFile("nothing.syx").getFullPathName(), 0), 0);
    EXPECT_EQ(importNordLead2File(*p, dir.getFullPathName(), 0), 0); // a folder
    EXPECT_EQ(importNordLead2File(*p, "", 0), 0);
    EXPECT_EQ(std::memcmp(&before, &p->bank, sizeof(CBank)), 0);
}

TEST_F(NordLead2Files, ALongFileAppliesEveryMessageInFileOrder)
{
    // 300 messages from program 100 wrap round the bank more than twice
    // (and span more than one batch of writes); each program ends with the
    // last message that fell on it.
    std::vector<uint8_t> file;
    for (int n = 0; n < 300; ++n)
    {
        // The marker wraps at 256, but messages that share a program are 128 apart, so two
        // successive ones always carry different markers.
        const std::vector<uint8_t> m = markedMessage(uint8_t(n));
        file.insert(file.end(), m.begin(), m.end());
    }
    p->bank.globals.editedLayer = 2;
    ASSERT_EQ(importNordLead2File(*p, write("Long.syx", file), 100), 300);
    // The last 128 messages, 172 to 299, fall on each program once: 172 lands on (100 + 172) & 127
    // = 16, and 299 on 15. All earlier messages must have been overwritten.
    for (int n = 172; n < 300; ++n)
    {
        const CProgram& program = p->bank.programs[(100 + n) & 127];
        ASSERT_STREQ(program.name, "Long") << n;
        ASSERT_EQ(program.layers[2].osc1Wave, uint8_t(n)) << n;
    }
}
