#include "core/CHalvorine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "core/DataFolder.h"
#include "core/EditorCommands.h"
#include "core/FxFile.h"
#include "core/NordLead2Import.h"
#include "core/ProgramFiles.h"
#include "core/RawFile.h"
#include "core/SettingsFile.h"
#include "patch/SharedCurves.h"
#include "core/UnisonPresets.h"
#include "editor/CHalvorineEditor.h"
#include "engine/AlignedBuffer.h"
#include "engine/WaveTables.h"

namespace halvorine {

namespace {

// Trailer of the host state chunk, after the bank-file image.
constexpr uint32_t kStateTag = fourCC('H', 'l', 'v', 'S');
constexpr uint32_t kStateVersion = 1;
constexpr size_t kStateTrailerSize = 12;

void putLE32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t getLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A header that names one of our files of the given kind and size.
bool isOurImage(const uint8_t* p, size_t size, bool program)
{
    const size_t expected = program ? kProgramFileSize : kBankFileSize;
    if (size < expected)
        return false;
    return headerField(p, offsetof(FxHeader, chunkMagic)) == kChunkMagic
        && headerField(p, offsetof(FxHeader, fxID)) == kFxID
        && headerField(p, offsetof(FxHeader, fxMagic)) == (program ? kProgramMagic : kBankMagic)
        && headerField(p, offsetof(FxHeader, chunkSize)) == (program ? sizeof(CProgram) : sizeof(CBank));
}

float* allocateAligned(uint32_t n) { return allocateAlignedBuffer(n); }

// The notice before the first build of the wave tables, which takes minutes.
// A headless host has nobody to tell: the build just runs.
void showWaveTableBuildNotice(const std::string& cachePath)
{
    if (! canShowModalAlert())
        return;
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::InfoIcon, kWaveTableNoticeTitle,
                                      juce::String(kWaveTableNoticeMessage) + juce::String::fromUTF8(cachePath.c_str()));
}

} // namespace

CHalvorine::CHalvorine()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      engine(bank, currentProgram, *this)
{
    // The clipboards start as default records, so a paste before any copy
    // puts a well-formed program or layer into the bank.
    std::memset(&programClipboard, 0, sizeof(programClipboard));
    initProgram(programClipboard);
    std::memset(&layerClipboard, 0, sizeof(layerClipboard));
    initLayer(layerClipboard);
    std::memset(gateClipboard, 0, sizeof(gateClipboard));
    std::memcpy(delayClipboard, reinterpret_cast<const uint8_t*>(&layerClipboard) + offsetof(CLayer, dlyLevel), sizeof(delayClipboard));
    std::memset(midiMessages, 0, sizeof(midiMessages));
    std::memset(midiPositions, 0, sizeof(midiPositions));

    // A cache name taken by something other than a file (a FIFO would block
    // the read for ever) is left alone: the tables are built in memory.
    std::string cachePath = dataFilePath(kWaveTableCacheFileName);
    if (existsAsNonRegularFile(cachePath.c_str()))
        cachePath.clear();
    loadOrBuildWaveTables(cachePath, showWaveTableBuildNotice);
    readSettingsFile(dataFilePath(kSettingsFileName));
    numMidiEvents = 0;
    loadUnisonPresets(dataFilePath(kUnisonFileName));
    seedRandom((unsigned) std::time(nullptr));

    // Bytes no initialiser writes start at zero.
    std::memset(&bank, 0, sizeof(bank));
    initBank(bank);
    loadBank(0);

    activeVoiceCount = 0;
    engine.lastVelocity = 0;
    currentProgram = 0;
    senseMode = 0;
    bank.globals.editedLayer = 0;
    activeControl = 0;
    currentBank = 0;
    fxPanel = 0;
    gatePaintValue = 0;
    engine.gateClock = 0;
    for (float& g : engine.gateLevel)
        g = 1.0f;
    std::memset(engine.heldKeys, 0, sizeof(engine.heldKeys));
    engine.sustainDown = 0;

    changePoster.startTimerHz(30);

    // Last: the settings file read above may have changed the oversampling
    // mode since the engine set its chorus units up for the one before.
    engine.setChorusUnitSampleRate();
}

CHalvorine::~CHalvorine()
{
    writeSettingsFile(dataFilePath(kSettingsFileName));
    changePoster.stopTimer();
    freeAlignedBuffer(workRight);
    freeAlignedBuffer(workLeft);
}

// --- identity -------------------------------------------------------------------

const juce::String CHalvorine::getName() const { return "HalvorineDemo"; }

void CHalvorine::prepareToPlay(double, int maximumExpectedSamplesPerBlock)
{
    // Grow the work buffers ahead of the first block, so a host that keeps to
    // its announced block size never makes the audio thread allocate.
    if (maximumExpectedSamplesPerBlock > 0)
    {
        const juce::ScopedLock lock(getCallbackLock());
        growWorkBuffers(uint32_t(maximumExpectedSamplesPerBlock));
        engine.prepare(maximumExpectedSamplesPerBlock);
    }
}

void CHalvorine::releaseResources() {}

const juce::String CHalvorine::getInputChannelName(int channelIndex) const { return juce::String(channelIndex); }
const juce::String CHalvorine::getOutputChannelName(int channelIndex) const { return juce::String(channelIndex); }
bool CHalvorine::isInputChannelStereoPair(int) const { return false; }
bool CHalvorine::isOutputChannelStereoPair(int) const { return true; }
bool CHalvorine::acceptsMidi() const { return true; }
bool CHalvorine::producesMidi() const { return true; }
double CHalvorine::getTailLengthSeconds() const { return 0.0; }

bool CHalvorine::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // No inputs; two outputs, or one that gets their sum. Without this the
    // wrapper would offer the host up to 64 output pins.
    const auto out = layouts.getMainOutputChannelSet();
    return layouts.getMainInputChannelSet().isDisabled()
        && (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono());
}

bool CHalvorine::hasEditor() const { return true; }

juce::AudioProcessorEditor* CHalvorine::createEditor()
{
    // The editor installs the shared look-and-feel as the default itself; the
    // skin it decodes stays with the processor for the next editor.
    auto* editor = new CHalvorineEditor(*this, editorSkin);
    return editor;
}

// --- host context for the engine ------------------------------------------------

double CHalvorine::hostSampleRate() const { return getSampleRate(); }

bool CHalvorine::hostTempo(double& bpm) const
{
    auto* head = getPlayHead();
    if (head == nullptr)
        return false;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return false;
    const auto tempo = position->getBpm();
    if (! tempo.hasValue())
        return false;
    bpm = *tempo;
    return true;
}

// --- audio thread -------------------------------------------------------------------

bool CHalvorine::growWorkBuffers(uint32_t n)
{
    if (workLeftCapacity < n)
    {
        freeAlignedBuffer(workLeft);
        workLeft = allocateAligned(n);
        workLeftCapacity = workLeft != nullptr ? n : 0;
    }
    if (workRightCapacity < n)
    {
        freeAlignedBuffer(workRight);
        workRight = allocateAligned(n);
        workRightCapacity = workRight != nullptr ? n : 0;
    }
    return workLeft != nullptr && workRight != nullptr;
}

void CHalvorine::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    double tempo = 0.0;
    lastTempo.store(hostTempo(tempo) ? tempo : 0.0, std::memory_order_relaxed);

    // 1-2: copy the events, at most kMaxMidiEvents of them, in buffer order.
    int count = 0;
    for (const auto meta : midi)
    {
        if (count >= kMaxMidiEvents)
            break;
        CMidiEvent& e = midiMessages[count];
        const int size = meta.numBytes;
        for (int b = 0; b < 3; ++b)
            e.bytes[b] = b < size ? meta.data[b] : 0;
        midiPositions[count] = meta.samplePosition;
        ++count;
    }
    numMidiEvents = count;

    // 3: exchange sort of neighbours; stable, one pass over ordered input.
    if (numMidiEvents > 1)
    {
        bool exchanged = true;
        while (exchanged)
        {
            exchanged = false;
            for (int j = 0; j < numMidiEvents - 1; ++j)
            {
                if (midiPositions[j] > midiPositions[j + 1])
                {
                    std::swap(midiPositions[j], midiPositions[j + 1]);
                    std::swap(midiMessages[j], midiMessages[j + 1]);
                    exchanged = true;
                }
            }
        }
    }

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    // 4: grow-only work buffers. A block they cannot hold is silent.
    if (n > 0 && ! growWorkBuffers(uint32_t(n)))
    {
        buffer.clear();
        numMidiEvents = 0;
        return;
    }

    engine.beginBlock();
    dispatchMidiAndRender(workLeft, workRight, n);

    if (n <= 0 || channels <= 0)
        return;
    if (channels == 2)
    {
        std::memcpy(buffer.getWritePointer(0), workLeft, sizeof(float) * size_t(n));
        std::memcpy(buffer.getWritePointer(1), workRight, sizeof(float) * size_t(n));
    }
    else
    {
        float* out = buffer.getWritePointer(0);
        for (int i = 0; i < n; ++i)
            out[i] = workLeft[i] + workRight[i];
    }
    // 7: the MIDI buffer is left as it came, so the host gets its events back.
}

// The framework's default bypass drops the blocks' MIDI, so a note-off sent
// while bypassed is lost and the note sounds on once the bypass ends. Bypassed
// blocks are rendered as usual and then silenced instead: every key, pedal and
// controller change still lands, the host hears nothing, and the sound after
// the bypass is the one it would have been without it.
void CHalvorine::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlock(buffer, midi);
    buffer.clear();
}

void CHalvorine::dispatchMidiAndRender(float* left, float* right, int n)
{
    if (n > 0)
    {
        std::memset(left, 0, sizeof(float) * size_t(n));
        std::memset(right, 0, sizeof(float) * size_t(n));
    }

    int rendered = 0;
    for (int i = 0; i < numMidiEvents; ++i)
    {
        int p = midiPositions[i];
        if (p < rendered)
            p = rendered;
        if (p > n)
            p = n;
        if (p > rendered)
        {
            if (sliceObserver != nullptr)
                sliceObserver->sliceRendered(rendered, p - rendered);
            engine.renderBlock(left + rendered, right + rendered, p - rendered);
            rendered = p;
        }
        applyMidiEvent(midiMessages[i]);
    }
    if (rendered < n)
    {
        if (sliceObserver != nullptr)
            sliceObserver->sliceRendered(rendered, n - rendered);
        engine.renderBlock(left + rendered, right + rendered, n - rendered);
    }

    int active = 0;
    for (const CVoice& v : engine.voices)
        if (v.ampEnv.state != kEnvIdle)
            ++active;
    activeVoiceCount = uint8_t(active);
    numMidiEvents = 0;
}

void CHalvorine::applyMidiEvent(const CMidiEvent& event)
{
    const uint8_t s = event.bytes[0];
    // Data bytes carry 7 bits; a stray top bit would turn into negative
    // values or out-of-set mode bytes.
    const uint8_t d1 = event.bytes[1] & 0x7F;
    const uint8_t d2 = event.bytes[2] & 0x7F;

    switch (s & 0xF0)
    {
        case 0x80:
            engine.noteOff(d1);
            break;
        case 0x90:
            if (d2 > 0)
                engine.noteOn(d1, d2);
            else
                engine.noteOff(d1);
            break;
        case 0xB0:
            if (activeControl == 0)
                applyController(s & 0x0F, d1, d2);
            postChange();
            break;
        case 0xC0:
            currentProgram = d1;
            postChange();
            break;
        case 0xE0:
            if (activeControl != kControlPitchStick)
                bank.globals.pitchBend = float(d2) / 127.0f;
            postChange();
            break;
        case 0xD0:
            postChange();
            break;
        default:
            break; // polyphonic pressure, system messages, stray data bytes
    }
}

void CHalvorine::applyController(int channel, int controller, uint8_t v)
{
    CLayer& L = bank.programs[currentProgram].layers[channel & 3];
    const float amount = float(v) / 127.0f;
    auto pair = [&](CMorphParam& p) { p.value = amount; };

    switch (controller)
    {
        case 1: bank.globals.modWheel = amount; break;
        case 5: pair(L.portTime); break;
        case 7: pair(L.ampGain); break;
        case 8: pair(L.oscMix); break;
        case 15: L.voiceMode = v; break;
        case 16: L.layerFx = v; break;
        case 17: L.octave = v < 4 ? v : 4; break;
        case 18: L.modWheelDest = v; break;
        case 19: pair(L.lfo1Rate); break;
        case 20: L.lfo1Wave = v; break;
        case 21: L.lfo1Dest = v; break;
        case 22: pair(L.lfo1Amt); break;
        case 23: pair(L.lfo2Rate); break;
        case 24:
        {
            // LFO 2 / arpeggiator selector: value -> (arpOn, field written).
            static const struct { int8_t arpOn; int8_t arpMode; int8_t lfo2Dest; } kSelector[9] = {
                { 1, 0, -1 }, { 1, 2, -1 }, { 1, 1, -1 }, { 0, -1, 1 }, { 0, -1, 2 },
                { 1, 3, -1 }, { 1, 4, -1 }, { 0, -1, 0 }, { 0, -1, 3 },
            };
            if (v < 9)
            {
                L.arpOn = uint8_t(kSelector[v].arpOn);
                if (kSelector[v].arpMode >= 0)
                    L.arpMode = uint8_t(kSelector[v].arpMode);
                if (kSelector[v].lfo2Dest >= 0)
                    L.lfo2Dest = uint8_t(kSelector[v].lfo2Dest);
            }
            break;
        }
        case 25: pair(L.lfo2Amt); break;
        case 26: pair(L.modEnvAttack); break;
        case 27: pair(L.modEnvDecay); break;
        case 28: L.modEnvDest = v; break;
        case 29: pair(L.modEnvAmount); break;
        case 30: L.osc1Wave = v; break;
        case 31: L.osc2Wave = v; break;
        case 32: loadBankThrough(v, bankStaging); break; // the audio thread's own staging image
        case 33: pair(L.osc2Finetune); break;
        case 34: L.osc2KeyTrack = v; break;
        case 35: L.oscFlags = v; break;
        case 36: pair(L.ampDecay); break;
        case 37: pair(L.ampSustain); break;
        case 39: pair(L.filDecay); break;
        case 40: pair(L.filSustain); break;
        case 41: pair(L.filRelease); break;
        case 42: pair(L.filResonance); break;
        case 43: pair(L.filEnvAmt); break;
        case 44: L.filterType = v; break;
        case 45: L.velToFilterEnv = v; break;
        case 46: L.filterKeyTrack = v; break;
        case 64:
            engine.setSustain(v >= 64);
            break;
        case 65: L.portaMode = v; break;
        case 70: pair(L.osc1FmAmt); break;
        case 72: pair(L.ampRelease); break;
        case 73: pair(L.ampAttack); break;
        case 74: pair(L.filFreq); break;
        case 78: L.osc2Coarse.value = float(v) / 120.0f; break; // one semitone a step
        case 79: pair(L.oscPWidth); break;
        case 80: L.distortionType = v; break;
        case 81: pair(L.dlyLevel); break;
        case 82: pair(L.lDlyTime); break;
        case 83: pair(L.rDlyTime); break;
        case 84: pair(L.lDlyFdbck); break;
        case 85: pair(L.rDlyFdbck); break;
        case 86: pair(L.panPosition); break;
        case 87: pair(L.panLfoRate); break;
        case 88: pair(L.panLfoAmt); break;
        case 89: pair(L.filAttack); break;
        case 111: case 112: case 113: case 114:
            bank.programs[currentProgram].layers[controller - 111].layerEnabled = v;
            break;
        case 120: engine.allSoundOff(); break;
        case 123:
            engine.allNotesOff();
            break;
        default: break;
    }
}

// --- parameters -------------------------------------------------------------------

int CHalvorine::getNumParameters() { return kNumHostParameters; }

const juce::String CHalvorine::getParameterName(int index)
{
    // Formed from the index alone, for any index.
    const int k = ((index / 2) % kNumParamIds + kNumParamIds) % kNumParamIds;
    char text[64];
    std::snprintf(text, sizeof(text), "%c:%s%s", char('A' + index / 66), kParamInfo[k].hostName, (index & 1) ? "_S" : "");
    return juce::String(juce::CharPointer_UTF8(text));
}

static float* parameterAddress(CBank& bank, int program, int index)
{
    if (index < 0 || index >= kNumHostParameters)
        return nullptr;
    CMorphParam& pair = layerParam(bank.programs[program].layers[index / 66], (index / 2) % kNumParamIds);
    return (index % 2) == 0 ? &pair.value : &pair.sense;
}

float CHalvorine::getParameter(int index)
{
    const juce::ScopedLock lock(getCallbackLock());
    const float* p = parameterAddress(bank, currentProgram, index);
    return p != nullptr ? *p : 0.0f;
}

const juce::String CHalvorine::getParameterText(int) { return {}; }

void CHalvorine::setParameter(int index, float newValue)
{
    {
        const juce::ScopedLock lock(getCallbackLock());
        if (float* p = parameterAddress(bank, currentProgram, index))
            *p = newValue; // stored raw: no clamping, no mapping
    }
    postChange();
}

// --- programs ---------------------------------------------------------------------

int CHalvorine::getNumPrograms() { return kNumPrograms; }
int CHalvorine::getCurrentProgram()
{
    const juce::ScopedLock lock(getCallbackLock());
    return currentProgram;
}

void CHalvorine::setCurrentProgram(int index)
{
    if (index < 0 || index >= kNumPrograms)
        return;
    {
        const juce::ScopedLock lock(getCallbackLock());
        currentProgram = uint8_t(index);
        bank.globals.editedLayer = 0;
    }
    postChange();
}

const juce::String CHalvorine::getProgramName(int index)
{
    if (index < 0 || index >= kNumPrograms)
        return {};
    char name[33];
    {
        const juce::ScopedLock lock(getCallbackLock());
        std::memcpy(name, bank.programs[index].name, 32);
    }
    name[32] = 0; // a name from a file may fill all 32 bytes
    return juce::String::fromUTF8(name, int(std::strlen(name)));
}

void CHalvorine::changeProgramName(int index, const juce::String& newName)
{
    if (index < 0 || index >= kNumPrograms)
        return;
    char field[32] = {};
    const char* utf8 = newName.toRawUTF8();
    size_t length = std::strlen(utf8);
    if (length > 31)
    {
        // At most 31 bytes, and never half a character: the name stays text.
        length = 31;
        while (length > 0 && (uint8_t(utf8[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(field, utf8, length);
    {
        const juce::ScopedLock lock(getCallbackLock());
        std::memcpy(bank.programs[index].name, field, sizeof(field));
    }
    postChange();
}

// --- host state chunk -------------------------------------------------------------
// The bank chunk is a bank-file image followed by a trailer ("HlvS", version,
// current program), so a plain bank file is a valid chunk too. The program
// chunk is a program-file image.

void CHalvorine::getStateInformation(juce::MemoryBlock& destData)
{
    std::vector<uint8_t> image;
    image.reserve(kBankFileSize + kStateTrailerSize);
    uint8_t program;
    {
        const juce::ScopedLock lock(getCallbackLock());
        appendBankFileImage(image, bank);
        program = currentProgram;
    }
    putLE32(image, kStateTag);
    putLE32(image, kStateVersion);
    putLE32(image, program);
    destData.replaceAll(image.data(), image.size());
}

void CHalvorine::getCurrentProgramStateInformation(juce::MemoryBlock& destData)
{
    std::vector<uint8_t> image;
    image.reserve(kProgramFileSize);
    {
        const juce::ScopedLock lock(getCallbackLock());
        appendProgramFileImage(image, bank.programs[currentProgram]);
    }
    destData.replaceAll(image.data(), image.size());
}

void CHalvorine::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 0)
        return;
    const auto* p = static_cast<const uint8_t*>(data);
    const size_t size = size_t(sizeInBytes);
    bool hasTrailer = false;
    if (size == kBankFileSize + kStateTrailerSize)
        hasTrailer = getLE32(p + kBankFileSize) == kStateTag && getLE32(p + kBankFileSize + 4) == kStateVersion;
    if (! isOurImage(p, size, false) || (size != kBankFileSize && ! hasTrailer))
        return; // anything else is not ours: ignored, nothing changes

    const uint32_t savedProgram = hasTrailer ? getLE32(p + kBankFileSize + 8) : 0;
    {
        const juce::ScopedLock lock(getCallbackLock());
        std::memcpy(&bank, p + sizeof(FxHeader), sizeof(CBank));
        currentProgram = savedProgram < uint32_t(kNumPrograms) ? uint8_t(savedProgram) : 0;
        if (! hasTrailer || bank.globals.editedLayer >= kNumLayers)
            bank.globals.editedLayer = 0;
        repairBankGlobals(bank.globals);
    }
    postChange();
}

void CHalvorine::setCurrentProgramStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 0)
        return;
    const auto* p = static_cast<const uint8_t*>(data);
    if (size_t(sizeInBytes) != kProgramFileSize || ! isOurImage(p, size_t(sizeInBytes), true))
        return;
    {
        const juce::ScopedLock lock(getCallbackLock());
        std::memcpy(&bank.programs[currentProgram], p + sizeof(FxHeader), sizeof(CProgram));
    }
    postChange();
}

void CHalvorine::allSoundOffFromOtherThread()
{
    const juce::ScopedLock lock(getCallbackLock());
    engine.allSoundOff();
}

// --- program and bank files -------------------------------------------------------

void CHalvorine::exportFxFile(bool program)
{
    juce::String path;
    if (chooseExportPath(program, path))
        exportFxFileToPath(*this, program, path);
}

void CHalvorine::importFxp()
{
    juce::String path;
    if (chooseFxpToImport(path))
        importFxpFromPath(*this, path);
}

void CHalvorine::showRenameDialog()
{
    // The name shown is the one renamed, even if a program change arrives
    // while the dialog is open.
    const int program = getCurrentProgram();
    juce::String text;
    if (runRenameDialog(getProgramName(program), text))
        renameProgramTo(*this, program, text);
    postChange(); // also after "Cancel": the editor repaints either way
}

void CHalvorine::importNordLead2()
{
    juce::StringArray paths;
    chooseNordLead2Files(paths);
    importNordLead2Files(*this, paths);
}

// --- banks ----------------------------------------------------------------------------

void CHalvorine::loadBank(int index)
{
    // Called from the message thread (editor, construction): the staging
    // image comes from the heap, so the audio thread's own one is never
    // shared with another thread.
    std::unique_ptr<uint8_t[]> staging(new (std::nothrow) uint8_t[sizeof(CBank)]);
    if (staging == nullptr)
    {
        postChange();
        return;
    }
    loadBankThrough(index, staging.get());
}

void CHalvorine::loadBankThrough(int index, uint8_t* staging)
{
    int mapped = 0;
    char path[kBankFilePathBytes];
    if (! bankFileForIndex(index, mapped, path))
    {
        postChange(); // no bank listed: nothing else changes
        return;
    }

    // Plain system calls: no stream buffer to allocate on the audio thread,
    // and nothing but a regular file is opened (a FIFO would never answer).
    size_t got = 0;
    CRawFile file;
    if (file.openForReading(path))
    {
        uint8_t header[sizeof(FxHeader)]; // skipped unread
        if (file.read(header, sizeof(header)) == sizeof(header))
            got = file.read(staging, sizeof(CBank));
        file.close();
    }

    {
        const juce::ScopedLock lock(getCallbackLock());
        bank.globals.editedLayer = 0;
        currentProgram = 0;
        currentBank = uint8_t(mapped);
        // A short file replaces only the start of the image.
        std::memcpy(&bank, staging, got);
        // Stored unexamined by the file, but every reader indexes the layers
        // with it.
        if (bank.globals.editedLayer >= kNumLayers)
            bank.globals.editedLayer = 0;
        // A NaN or an overflowing master volume or wheel would make every
        // output sample NaN.
        repairBankGlobals(bank.globals);
    }
    postChange(); // whether or not the file could be read
}

void CHalvorine::refreshBankList()
{
    // The folder is listed aside; only the moment the new list goes in holds
    // the callback lock, and that moment takes the current bank's name from
    // the old list and finds it in the new one. A controller-32 load on the
    // audio thread therefore lands wholly before (and is followed to its new
    // place) or wholly after (and indexes the new list), never in between.
    rescanDataFolder([this](const std::function<void()>& swapIn) {
        const juce::ScopedLock lock(getCallbackLock());
        char current[kBankNameBytes];
        copyBankName(currentBank, current);
        swapIn();
        const int found = findBank(current);
        currentBank = uint8_t(found >= 0 ? found : 0);
    });
}

// --- record edits -----------------------------------------------------------------

void CHalvorine::applyUnisonPreset(int index)
{
    CUnisonPreset preset;
    if (! unisonPreset(index, preset))
        return;
    const juce::ScopedLock lock(getCallbackLock());
    halvorine::applyUnisonPreset(bank.programs[currentProgram], preset);
}

} // namespace halvorine

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    halvorine::scanDataFolder();
    return new halvorine::CHalvorine();
}
