#include "core/NordLead2Import.h"
#include "platform/Utf8Files.h"

#include <cstring>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/CHalvorine.h"
#include "core/ProgramFiles.h"

namespace halvorine {

namespace {

// Values 1 to 25 set these pairs' values, values 26 to 50 their senses.
CMorphParam CLayer::*const kDumpPairs[25] = {
    &CLayer::osc2Coarse,   &CLayer::osc2Finetune, &CLayer::oscMix,       &CLayer::filFreq,
    &CLayer::filResonance, &CLayer::filEnvAmt,    &CLayer::oscPWidth,    &CLayer::osc1FmAmt,
    &CLayer::filAttack,    &CLayer::filDecay,     &CLayer::filSustain,   &CLayer::filRelease,
    &CLayer::ampAttack,    &CLayer::ampDecay,     &CLayer::ampSustain,   &CLayer::ampRelease,
    &CLayer::portTime,     &CLayer::ampGain,      &CLayer::modEnvAttack, &CLayer::modEnvDecay,
    &CLayer::modEnvAmount, &CLayer::lfo1Rate,     &CLayer::lfo1Amt,      &CLayer::lfo2Rate,
    &CLayer::lfo2Amt,
};

// Values 51 to 65 are stored as raw bytes; value 53 (nullptr here) carries
// two fields and is handled on its own.
uint8_t CLayer::*const kDumpBytes[15] = {
    &CLayer::osc1Wave,     &CLayer::osc2Wave,       nullptr,           &CLayer::filterType,
    &CLayer::osc2KeyTrack, &CLayer::filterKeyTrack, &CLayer::lfo1Wave, &CLayer::lfo1Dest,
    &CLayer::voiceMode,    &CLayer::modWheelDest,   &CLayer::layerFx,  &CLayer::modEnvDest,
    &CLayer::portaMode,    &CLayer::velToFilterEnv, &CLayer::octave,
};

// LFO 2 selector (value 66), by s: arpOn, arpMode, lfo2Dest; -1 keeps the field.
struct SelectorRow
{
    int8_t arpOn, arpMode, lfo2Dest;
};
const SelectorRow kSelector[9] = {
    { 1, kArpDown, -1 },         { 1, kArpUp, -1 },              { 1, kArpUpDown, -1 },
    { 0, -1, kLfo2ToAmplitude }, { 0, -1, kLfo2ToBothPitches },  { 1, kArpRandom, -1 },
    { 1, kArpRandomWalk, -1 },   { 0, -1, kLfo2ToCutoff },       { 0, -1, kLfo2ToNone },
};

int readByteOrZero(std::FILE* file)
{
    const int c = std::fgetc(file);
    return c == EOF ? 0 : c;
}

bool isPathSeparator(juce::juce_wchar c)
{
    return c == juce::File::getSeparatorChar() || c == '/';
}

} // namespace

uint8_t readSysexNibbleByte(std::FILE* file)
{
    const int a = readByteOrZero(file);
    const int b = readByteOrZero(file);
    return uint8_t((b * 16 + a) & 255);
}

bool readNordLead2Patch(std::FILE* file, NordLead2Patch& patch)
{
    for (uint8_t& h : patch.header)
        h = uint8_t(readByteOrZero(file));
    for (uint8_t& v : patch.values)
        v = readSysexNibbleByte(file);
    patch.end = uint8_t(readByteOrZero(file));
    // Once the end of the file is reached every further read gives 0 and
    // leaves the stream at its end.
    return std::feof(file) == 0 && std::ferror(file) == 0;
}

void applyNordLead2Patch(CLayer& layer, const NordLead2Patch& patch)
{
    auto s = [&](int k) { return int(int8_t(patch.values[k - 1])); };

    (layer.*kDumpPairs[0]).value = float(s(1)) / 120.0f; // coarse tune in semitones
    for (int k = 2; k <= 25; ++k)
        (layer.*kDumpPairs[k - 1]).value = float(s(k)) / 127.0f;
    for (int k = 26; k <= 50; ++k)
        (layer.*kDumpPairs[k - 26]).sense = float(s(k)) * 0.0078125f;

    for (int k = 51; k <= 65; ++k)
    {
        const uint8_t v = patch.values[k - 1];
        if (k == 53)
        {
            layer.distortionType = uint8_t(v >> 4);
            layer.oscFlags = uint8_t(v & 3);
        }
        else
        {
            layer.*kDumpBytes[k - 51] = v;
        }
    }

    const int selector = s(66);
    if (selector >= 0 && selector < 9)
    {
        const SelectorRow& row = kSelector[selector];
        layer.arpOn = uint8_t(row.arpOn);
        if (row.arpMode >= 0)
            layer.arpMode = uint8_t(row.arpMode);
        if (row.lfo2Dest >= 0)
            layer.lfo2Dest = uint8_t(row.lfo2Dest);
    }

    // A random-walk arpeggiator (selector 6, or one the layer already had) is
    // not kept: the layer gets a cross-fed delay timed and fed by the LFO 2
    // pairs instead, and every other layer the fixed delay.
    if (layer.arpOn != 0 && layer.arpMode == kArpRandomWalk)
    {
        layer.arpOn = 0;
        layer.arpMode = 0;
        layer.dlyLevel = { 0.5f, 0.5f };
        layer.lDlyTime = layer.lfo2Rate;
        layer.rDlyTime = layer.lfo2Rate;
        layer.lDlyFdbck = layer.lfo2Amt;
        layer.rDlyFdbck = layer.lfo2Amt;
        layer.delayTopology = kDelayCrossFed;
    }
    else
    {
        layer.dlyLevel = { 0.0f, 0.0f };
        layer.lDlyTime = { 0.2f, 0.0f };
        layer.rDlyTime = { 0.15f, 0.0f };
        layer.lDlyFdbck = { 0.75f, 0.0f };
        layer.rDlyFdbck = { 0.75f, 0.0f };
        layer.delayTopology = kDelayIndependent;
    }
    layer.delaySync = 0;
}

void nordLead2ProgramName(const juce::String& fileName, char (&name)[kNordLead2NameBytes + 1])
{
    const char* utf8 = fileName.toRawUTF8();
    size_t length = std::strlen(utf8);
    if (const char* dot = std::strchr(utf8, '.'))
        length = size_t(dot - utf8);
    if (length > size_t(kNordLead2NameBytes))
    {
        length = size_t(kNordLead2NameBytes);
        // Back off to the start of a character cut in two, so the name stays
        // valid UTF-8.
        while (length > 0 && (uint8_t(utf8[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(name, utf8, length);
    name[length] = 0;
}

int importNordLead2File(CHalvorine& processor, const juce::String& path, int startProgram)
{
    std::FILE* file = openFileUtf8(path.toRawUTF8(), "rb");
    if (file == nullptr)
        return 0;

    int nameStart = 0;
    for (int i = path.length(); --i >= 0;)
    {
        if (isPathSeparator(path[i]))
        {
            nameStart = i + 1;
            break;
        }
    }
    char name[kNordLead2NameBytes + 1];
    nordLead2ProgramName(path.substring(nameStart), name);

    // Messages are decoded outside the lock and applied in batches, in file
    // order: the memory held stays small whatever the file's size, and each
    // batch lands between two render blocks.
    constexpr std::size_t kBatch = 256;
    std::vector<NordLead2Patch> patches;
    patches.reserve(kBatch);
    uint32_t applied = 0;
    auto applyBatch = [&] {
        const juce::ScopedLock lock(processor.getCallbackLock());
        // A bank file can leave editedLayer above 3; the import then fills
        // layer A, the layer every reset of the edited layer returns to, and
        // leaves the byte itself alone (the import never changes editedLayer).
        const uint8_t edited = processor.bank.globals.editedLayer;
        const int layerIndex = edited < kNumLayers ? edited : 0;
        for (const NordLead2Patch& patch : patches)
        {
            CProgram& program = processor.bank.programs[(uint32_t(startProgram) + applied) & 127u];
            std::memcpy(program.name, name, std::strlen(name) + 1);
            applyNordLead2Patch(program.layers[layerIndex], patch);
            ++applied;
        }
        patches.clear();
    };

    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    {
        if (c != 0xF0)
            continue;
        NordLead2Patch patch;
        readNordLead2Patch(file, patch); // a message cut short still counts, its missing bytes as 0
        patches.push_back(patch);
        if (patches.size() == kBatch)
            applyBatch();
    }
    std::fclose(file);
    if (! patches.empty())
        applyBatch();
    return int(applied);
}

void importNordLead2Files(CHalvorine& processor, const juce::StringArray& paths)
{
    int program = processor.getCurrentProgram();
    for (const juce::String& path : paths)
        importNordLead2File(processor, path, program++);
    processor.postChange();
}

bool chooseNordLead2Files(juce::StringArray& paths)
{
    if (! canShowDialogs())
        return false;
    juce::FileChooser chooser("Halvorine - Import Patch File(s) -> Clavia Nord Lead 2 (*.syx,*.ngf)",
                              juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory),
                              "*.syx;*.ngf", true);
    if (! chooser.browseForMultipleFilesToOpen(nullptr))
        return false;
    for (const juce::File& f : chooser.getResults())
        paths.add(f.getFullPathName());
    return true;
}

} // namespace halvorine
