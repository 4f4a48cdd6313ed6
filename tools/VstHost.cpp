/*
 * Loads a plug-in library, checks the effect it returns, then drives it through its dispatcher and
 * audio functions while answering the calls it makes back. The working order is load, open,
 * resume, one processBlock per block, then suspend and unload. Calls from the plug-in reach a
 * static callback, which finds the host through a field of the effect, or through loadingHost
 * while that field is unset, and passes them to answer. The two directions share state: open and
 * processBlock write the sample rate, block size, time info and process level, and answer reports
 * them.
 */
#include "tools/VstHost.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace halvorine {

namespace {

using vst2::VstIntPtr;

// Both export names, VSTPluginMain and the older main, are called through this one signature: host
// callback in, effect out.
typedef vst2::AEffect* (*PluginEntry)(vst2::audioMasterCallback);

// The host the next plug-in belongs to: the entry point calls back before the
// effect exists, and some plug-ins call back before their AEffect is returned.
std::atomic<CVstHost*> loadingHost { nullptr };

constexpr const char* kHostVendor = "Tarnwick";
constexpr const char* kHostProduct = "Halvorine Render Host";
constexpr int kHostVersion = 800;

// Buffers handed to the plug-in for texts. The interface's limits are far
// smaller, but plug-ins (the framework among them) write up to 65 bytes.
constexpr size_t kTextBufferSize = 512;

// The cast makes the shift happen in the pointer-sized type. The limit is 1,073,741,824 bytes;
// getChunk still accepts exactly that size and turns anything larger into an empty result.
constexpr VstIntPtr kMaxChunkBytes = VstIntPtr(1) << 30;

// answer compares a plug-in's question with these texts and replies 1 on a match; any other
// question gets 0, so an entry here is a promise to the plug-in.
const char* const kHostCanDo[] = { "sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
                                   "receiveVstMidiEvent", "startStopProcess" };

// The platform's loader, in one place: a full path for the file, open,
// look up, close. Windows paths are UTF-8 here and wide for the system.
#ifdef _WIN32
std::wstring widePath(const std::string& utf8)
{
    // With a length of -1 the count includes the terminator: "a.dll" gives 6. A failed conversion
    // gives 0, and the result is then an empty string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? size_t(n) : 1, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], n);
    // Going through c_str() ends the string at the terminator, so the extra character counted
    // above does not become part of the path.
    return wide.c_str();
}

bool fullLibraryPath(const std::string& path, std::string& fullPath)
{
    wchar_t resolved[32768];
    const DWORD n = GetFullPathNameW(widePath(path).c_str(), 32768, resolved, nullptr);
    // GetFullPathNameW works on the text alone and succeeds for files that do not exist, hence the
    // attribute query. A result of 32768 or more means that the path did not fit.
    if (n == 0 || n >= 32768 || GetFileAttributesW(resolved) == INVALID_FILE_ATTRIBUTES)
        return false;
    // A UTF-16 unit needs at most three bytes in UTF-8, so four per unit leave room for the
    // longest path and its terminator.
    char utf8[4 * 32768];
    if (WideCharToMultiByte(CP_UTF8, 0, resolved, -1, utf8, sizeof(utf8), nullptr, nullptr) == 0)
        return false;
    fullPath = utf8;
    return true;
}

void* openLibrary(const std::string& fullPath, std::string& reason)
{
    HMODULE module = LoadLibraryW(widePath(fullPath).c_str());
    if (module == nullptr)
        reason = "LoadLibrary error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* librarySymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

constexpr char kPathSeparator = '\\';
#else
bool fullLibraryPath(const std::string& path, std::string& fullPath)
{
    // realpath fails for a missing file and sets errno, which load puts into its message. It also
    // follows symbolic links, so the plug-in folder becomes that of the link's target.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return false;
    fullPath = resolved;
    return true;
}

void* openLibrary(const std::string& fullPath, std::string& reason)
{
    // Clears an older error, so that the text read after a failed dlopen belongs to this call.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here, where the reason can be reported, instead of at
    // a first call during rendering. RTLD_LOCAL keeps the plug-in's symbols from being used to
    // resolve those of libraries loaded later.
    void* library = dlopen(fullPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        const char* text = dlerror();
        reason = text != nullptr ? text : "unknown dlopen failure";
    }
    return library;
}

// dlsym also searches the libraries this one depends on; an entry point
// counts only where the plug-in defines it itself (an old plug-in's "main"
// must not be some other module's).
void* librarySymbol(void* library, const char* name)
{
    void* symbol = dlsym(library, name);
    Dl_info where {};
    link_map* self = nullptr;
    // dladdr names the file that holds the symbol's address, and the link map names the file
    // behind the handle. If the two differ, the symbol came from a dependency and counts as
    // missing.
    if (symbol == nullptr || dladdr(symbol, &where) == 0 || where.dli_fname == nullptr
        || dlinfo(library, RTLD_DI_LINKMAP, &self) != 0 || self == nullptr || self->l_name == nullptr
        || std::strcmp(where.dli_fname, self->l_name) != 0)
        return nullptr;
    return symbol;
}

void closeLibrary(void* library) { dlclose(library); }

constexpr char kPathSeparator = '/';
#endif

// The capacity includes the terminator and must be at least 1, because 0 would wrap around in the
// subtraction. With a capacity of 5, "Tarnwick" arrives as "Tarn".
void copyText(void* destination, const char* text, size_t capacity)
{
    auto* out = static_cast<char*>(destination);
    const size_t n = std::min(std::strlen(text), capacity - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

} // namespace

CVstHost::CVstHost() = default;

CVstHost::~CVstHost()
{
    unload();
    // The exchange clears loadingHost only while it still names this host, so a host that started
    // loading later keeps its entry. It needs a local variable because a failed exchange
    // overwrites the expected value. unload comes first so that callbacks made while closing can
    // still find the host.
    CVstHost* self = this;
    loadingHost.compare_exchange_strong(self, nullptr);
}

bool CVstHost::load(const std::string& path, std::string& error)
{
    unload();

    // dlopen searches the library path for names without a slash, and the
    // plug-in finds its data folder from its own path: always pass a full one.
    std::string fullPath;
    if (! fullLibraryPath(path, fullPath))
    {
        error = "plug-in file '" + path + "' does not exist or cannot be reached: " + std::strerror(errno);
        return false;
    }
    // The trailing separator is kept: "/opt/x/plug.so" gives "/opt/x/".
    pluginFolder = fullPath.substr(0, fullPath.find_last_of(kPathSeparator) + 1);

    std::string reason;
    library = openLibrary(fullPath, reason);
    if (library == nullptr)
    {
        error = "cannot load '" + path + "': " + reason;
        return false;
    }

    // Plug-ins built for hosts older than 2.4 export the same entry as "main",
    // and hosts still take it where VSTPluginMain is missing.
    const char* name = "VSTPluginMain";
    auto entry = reinterpret_cast<PluginEntry>(librarySymbol(library, name));
    if (entry == nullptr)
    {
        name = "main";
        entry = reinterpret_cast<PluginEntry>(librarySymbol(library, name));
    }
    if (entry == nullptr)
    {
        error = "'" + path + "' is not a VST 2.4 plug-in: it exports no VSTPluginMain (nor an old main)";
        unload();
        return false;
    }

    // Must come before the entry call, since the plug-in may call back from inside it. The value
    // stays set afterwards, until another load replaces it or this host is destroyed.
    loadingHost.store(this);
    vst2::AEffect* created = entry(&CVstHost::hostCallback);
    if (created == nullptr)
    {
        error = std::string(name) + " of '" + path + "' returned no effect";
        unload();
        return false;
    }
    if (created->magic != vst2::kEffectMagic)
    {
        char text[96];
        std::snprintf(text, sizeof(text), "0x%08x instead of 0x%08x", unsigned(created->magic),
                      unsigned(vst2::kEffectMagic));
        error = std::string(name) + " of '" + path + "' returned an effect with a bad magic number " + text;
        // Nothing can be trusted in a record without the magic: not even its
        // dispatcher, so the effect is abandoned rather than closed.
        unload();
        return false;
    }
    // One of the two audio functions is enough, as processBlock can use either. aeffect is still
    // null here, so unload releases the library without sending effClose through a dispatcher that
    // may be missing.
    if (created->dispatcher == nullptr || (created->processReplacing == nullptr && created->process == nullptr))
    {
        error = "the effect of '" + path + "' lacks a dispatcher or a process function";
        unload();
        return false;
    }
    // open and processBlock convert these counts to size_t for buffer sizes and indexes, where a
    // negative one would become huge.
    if (created->numInputs < 0 || created->numOutputs < 0 || created->numInputs > 256 || created->numOutputs > 256
        || created->numParams < 0 || created->numPrograms < 0)
    {
        error = "the effect of '" + path + "' reports impossible channel, program or parameter counts";
        // The dispatcher is known to exist by now, so the effect is handed to unload, which closes
        // it properly before releasing the library.
        aeffect = created;
        unload();
        return false;
    }
    aeffect = created;
    // From here on hostCallback finds this host through the effect itself, which lets several
    // hosts exist side by side.
    aeffect->resvd1 = reinterpret_cast<VstIntPtr>(this);
    entryName = name;
    return true;
}

// Can be called in any state and repeatedly, because each step checks what exists and resets it.
// The effect has to be closed before the library, since its code lives there.
void CVstHost::unload()
{
    if (aeffect != nullptr)
    {
        if (isResumed)
            suspend();
        // effClose frees the effect whether or not it was opened.
        dispatch(vst2::effClose);
        aeffect = nullptr;
        isOpen = false;
    }
    if (library != nullptr)
    {
        closeLibrary(library);
        library = nullptr;
    }
    entryName = "";
}

// Needs a loaded effect: the pointer is used without a check. The result is the plug-in's own
// answer, unchanged.
VstIntPtr CVstHost::dispatch(int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    return aeffect->dispatcher(aeffect, opcode, index, value, ptr, opt);
}

void CVstHost::open(double rate, int maxBlockSize)
{
    // Stored before effOpen, so that a plug-in asking for the rate or block size while it opens
    // already gets the new values.
    sampleRate.store(rate);
    blockSize.store(maxBlockSize);
    dispatch(vst2::effOpen);
    isOpen = true;
    dispatch(vst2::effSetSampleRate, 0, 0, nullptr, float(rate));
    dispatch(vst2::effSetBlockSize, 0, maxBlockSize);

    const size_t block = size_t(maxBlockSize);
    // The first two outputs go straight into the caller's buffers, so scratch holds just the
    // inputs and the outputs after those. With 2 inputs, 6 outputs and blocks of 512, that is (2 +
    // 4) * 512 = 3072 floats.
    const size_t extraOutputs = aeffect->numOutputs > 2 ? size_t(aeffect->numOutputs - 2) : 0;
    scratch.assign((size_t(aeffect->numInputs) + extraOutputs) * block, 0.0f);
    // The extra element keeps the pointer arrays non-empty for a plug-in without inputs or
    // outputs.
    inputPointers.assign(size_t(aeffect->numInputs) + 1, nullptr);
    outputPointers.assign(size_t(aeffect->numOutputs) + 1, nullptr);
    for (int i = 0; i < aeffect->numInputs; ++i)
        inputPointers[size_t(i)] = scratch.data() + size_t(i) * block;
    // Continues after the inputs: in the same example output 2 starts at (2 + 2 - 2) * 512 = 1024,
    // just past input 1. Entries 0 and 1 are filled in by processBlock.
    for (size_t i = 2; i < size_t(aeffect->numOutputs); ++i)
        outputPointers[i] = scratch.data() + (size_t(aeffect->numInputs) + i - 2) * block;
}

void CVstHost::resume()
{
    if (isResumed)
        return;
    // The sample format is settled while the plug-in is still switched off, ahead of
    // effMainsChanged.
    dispatch(vst2::effSetProcessPrecision, 0, vst2::kVstProcessPrecision32);
    dispatch(vst2::effMainsChanged, 0, 1);
    dispatch(vst2::effStartProcess);
    isResumed = true;
    // Event positions are therefore counted from the latest resume, not from the first.
    samplePosition = 0;
}

void CVstHost::suspend()
{
    if (! isResumed)
        return;
    // Undoes resume in reverse order: processing stops before the plug-in is switched off.
    dispatch(vst2::effStopProcess);
    dispatch(vst2::effMainsChanged, 0, 0);
    isResumed = false;
}

std::string CVstHost::readString(int opcode, int index)
{
    // A plug-in that ignores the opcode leaves the zeros, which read as an empty string. The last
    // byte is forced to zero so that an unterminated answer still ends inside the buffer.
    char text[kTextBufferSize] = {};
    dispatch(opcode, index, 0, text);
    text[kTextBufferSize - 1] = 0;
    return text;
}

std::string CVstHost::getEffectName() { return readString(vst2::effGetEffectName, 0); }
std::string CVstHost::getProductString() { return readString(vst2::effGetProductString, 0); }
std::string CVstHost::getVendorString() { return readString(vst2::effGetVendorString, 0); }
int CVstHost::getVendorVersion() { return int(dispatch(vst2::effGetVendorVersion)); }
int CVstHost::getVstVersion() { return int(dispatch(vst2::effGetVstVersion)); }
int CVstHost::getCategory() { return int(dispatch(vst2::effGetPlugCategory)); }

// Hands back the plug-in's reply as it is; by VST convention 1 means yes, -1 no and 0 unknown.
int CVstHost::canDo(const char* query)
{
    return int(dispatch(vst2::effCanDo, 0, 0, const_cast<char*>(query)));
}

std::string CVstHost::getOutputPinLabel(int index, bool& ok)
{
    vst2::VstPinProperties pin {};
    ok = dispatch(vst2::effGetOutputProperties, index, 0, &pin) != 0;
    pin.label[sizeof(pin.label) - 1] = 0;
    return ok ? std::string(pin.label) : std::string();
}

int CVstHost::getProgram() { return int(dispatch(vst2::effGetProgram)); }
void CVstHost::setProgram(int index) { dispatch(vst2::effSetProgram, 0, index); }
std::string CVstHost::getProgramName() { return readString(vst2::effGetProgramName, 0); }

std::string CVstHost::getProgramNameIndexed(int index, bool& ok)
{
    char text[kTextBufferSize] = {};
    // Unlike getOutputPinLabel, the text is returned even when ok is false, so callers should look
    // at ok first.
    ok = dispatch(vst2::effGetProgramNameIndexed, index, -1, text) != 0;
    text[kTextBufferSize - 1] = 0;
    return text;
}

// Plug-ins without parameters may leave these functions out.
float CVstHost::getParameter(int index)
{
    return aeffect->getParameter != nullptr ? aeffect->getParameter(aeffect, index) : 0.0f;
}

void CVstHost::setParameter(int index, float value)
{
    if (aeffect->setParameter != nullptr)
        aeffect->setParameter(aeffect, index, value);
}
std::string CVstHost::getParamName(int index) { return readString(vst2::effGetParamName, index); }

std::vector<uint8_t> CVstHost::getChunk(bool bank)
{
    void* data = nullptr;
    // The plug-in points data at memory of its own, and the return value is its size in bytes.
    // Copying it frees the caller from depending on how long the plug-in keeps that memory.
    const VstIntPtr size = dispatch(vst2::effGetChunk, bank ? 0 : 1, 0, &data);
    // A size beyond any sane state is a broken answer, not a chunk to copy.
    if (size <= 0 || data == nullptr || size > kMaxChunkBytes)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

void CVstHost::setChunk(const std::vector<uint8_t>& data, bool bank)
{
    // The plug-in may read the chunk in place; hand it a copy it may not keep.
    std::vector<uint8_t> copy(data);
    // The copy lives until the dispatcher returns. An empty chunk is passed as a null pointer with
    // size 0.
    dispatch(vst2::effSetChunk, bank ? 0 : 1, VstIntPtr(copy.size()), copy.empty() ? nullptr : copy.data());
}

void CVstHost::reserveEvents(int maxEventsPerBlock)
{
    if (maxEventsPerBlock <= eventCapacity)
        return;
    // The capacity only grows. The list keeps room for at least two pointers, matching the array
    // declared in VstEvents: a capacity of 1 takes 4 words, one of 100 takes 102.
    eventCapacity = maxEventsPerBlock;
    // numEvents and reserved take the first two words, then one per pointer.
    eventListWords.assign(2 + size_t(std::max(eventCapacity, 2)), nullptr);
    eventSlots.assign(size_t(eventCapacity), EventSlot {});
}

// Sends the events first, then updates the time info, then renders. numSamples must be at least 1
// and no larger than the block size given to open, which sized the scratch channels.
void CVstHost::processBlock(const HostMidiEvent* events, int numEvents, float* left, float* right, int numSamples)
{
    if (numEvents > 0)
    {
        // Only a caller that skipped reserveEvents gets here with too small a list.
        if (numEvents > eventCapacity)
            reserveEvents(numEvents);
        auto* list = reinterpret_cast<vst2::VstEvents*>(eventListWords.data());
        vst2::VstEvent** pointers = &list->events[0];
        for (int i = 0; i < numEvents; ++i)
        {
            const HostMidiEvent& source = events[i];
            EventSlot& slot = eventSlots[size_t(i)];
            // Slots are reused from block to block, for short messages and system-exclusive ones
            // alike, so leftovers of the other kind must go.
            std::memset(&slot, 0, sizeof(slot));
            // Turns the absolute position into an offset, clamped to the block. In a block of 512
            // samples starting at 1024, an event at 1100 gets 76, one at 1000 gets 0 and one at
            // 2000 gets 511.
            const int64_t offset = source.samplePosition - samplePosition;
            const auto delta = vst2::VstInt32(std::min<int64_t>(std::max<int64_t>(offset, 0), numSamples - 1));
            if (source.sysex != nullptr)
            {
                slot.sysex.type = vst2::kVstSysExType;
                slot.sysex.byteSize = sizeof(vst2::VstMidiSysexEvent);
                slot.sysex.deltaFrames = delta;
                slot.sysex.dumpBytes = source.sysexBytes;
                // The message is not copied, so the caller's bytes must stay valid until this call
                // returns.
                slot.sysex.sysexDump = reinterpret_cast<char*>(const_cast<uint8_t*>(source.sysex));
            }
            else
            {
                slot.midi.type = vst2::kVstMidiType;
                slot.midi.byteSize = sizeof(vst2::VstMidiEvent);
                slot.midi.deltaFrames = delta;
                std::memcpy(slot.midi.midiData, source.bytes, size_t(std::min(source.numBytes, 4)));
                // Matches note-offs on all 16 channels, 0x80 to 0x8f, and repeats their third byte
                // in the separate field. A note-on with velocity 0 is not treated as one.
                if ((source.bytes[0] & 0xf0) == 0x80)
                    slot.midi.noteOffVelocity = char(source.bytes[2]);
            }
            pointers[i] = &slot.head;
        }
        list->numEvents = numEvents;
        list->reserved = 0;
        // The list and slots are members, so the pointers handed over here remain usable while the
        // audio function runs below.
        dispatch(vst2::effProcessEvents, 0, 0, list);
    }

    timeInfo.samplePos = double(samplePosition);
    timeInfo.sampleRate = sampleRate.load();
    timeInfo.tempo = kTempo;
    // Seconds times beats per second: sample 110250 at 44100 Hz is 2.5 s, which at tempo 120 is
    // quarter note 5. With four quarters to the bar, that bar started at 4.
    timeInfo.ppqPos = timeInfo.samplePos / timeInfo.sampleRate * (kTempo / 60.0);
    timeInfo.barStartPos = std::floor(timeInfo.ppqPos / 4.0) * 4.0;
    timeInfo.timeSigNumerator = 4;
    timeInfo.timeSigDenominator = 4;
    // Position 0 occurs in the first block after resume, which is the one flagged as a transport
    // change.
    timeInfo.flags = vst2::kVstTransportPlaying | vst2::kVstTempoValid | vst2::kVstPpqPosValid | vst2::kVstBarsValid
                     | vst2::kVstTimeSigValid | (samplePosition == 0 ? vst2::kVstTransportChanged : 0);

    const int numInputs = aeffect->numInputs;
    const int numOutputs = aeffect->numOutputs;
    // Cleared for each block, because a plug-in could have written into its input buffers during
    // the last one.
    for (int i = 0; i < numInputs; ++i)
        std::memset(inputPointers[size_t(i)], 0, size_t(numSamples) * sizeof(float));
    if (numOutputs >= 1)
        outputPointers[0] = left;
    if (numOutputs >= 2)
        outputPointers[1] = right;

    // A plug-in that asks for its process level during the audio call is told realtime; outside it
    // the answer is user.
    processLevel.store(vst2::kVstProcessLevelRealtime);
    if (aeffect->processReplacing != nullptr)
    {
        aeffect->processReplacing(aeffect, inputPointers.data(), outputPointers.data(), numSamples);
    }
    else
    {
        // Plug-ins older than 2.4 may only accumulate into the outputs.
        std::memset(left, 0, size_t(numSamples) * sizeof(float));
        std::memset(right, 0, size_t(numSamples) * sizeof(float));
        for (int i = 2; i < numOutputs; ++i)
            std::memset(outputPointers[size_t(i)], 0, size_t(numSamples) * sizeof(float));
        aeffect->process(aeffect, inputPointers.data(), outputPointers.data(), numSamples);
    }
    processLevel.store(vst2::kVstProcessLevelUser);

    // A mono plug-in has written only to left, so right gets a copy. Without outputs neither
    // buffer was the plug-in's to fill, and both become silence.
    if (numOutputs == 1)
        std::memcpy(right, left, size_t(numSamples) * sizeof(float));
    else if (numOutputs == 0)
    {
        std::memset(left, 0, size_t(numSamples) * sizeof(float));
        std::memset(right, 0, size_t(numSamples) * sizeof(float));
    }
    // Advanced last, since the event offsets and time info above need the position where the block
    // starts.
    samplePosition += numSamples;
}

VstIntPtr CVstHost::hostCallback(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                 VstIntPtr value, void* ptr, float opt)
{
    CVstHost* host = nullptr;
    // During loading an effect can pass itself before load has set resvd1; such calls fall through
    // to loadingHost, like those without an effect.
    if (effect != nullptr && effect->magic == vst2::kEffectMagic && effect->resvd1 != 0)
        host = reinterpret_cast<CVstHost*>(effect->resvd1);
    else
        host = loadingHost.load();
    // The version is answered even without a host, as plug-ins commonly ask for it before they
    // create anything.
    if (host == nullptr)
        return opcode == vst2::audioMasterVersion ? kVstVersion : 0;
    return host->answer(effect, opcode, index, value, ptr, opt);
}

// Every opcode has an answer; the ones this host does not offer answer 0, and
// no pointer is followed unless the opcode defines it.
VstIntPtr CVstHost::answer(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index, VstIntPtr value,
                           void* ptr, float opt)
{
    switch (opcode)
    {
    case vst2::audioMasterAutomate:
        automationCalls.fetch_add(1);
        return 0;
    case vst2::audioMasterVersion:
        return kVstVersion;
    case vst2::audioMasterCurrentId:
        return effect != nullptr ? effect->uniqueID : 0;
    case vst2::audioMasterIdle:
        return 0;
    case vst2::audioMasterGetTime:
        // Hands out the member itself, so its contents are those processBlock last wrote, and
        // zeros before the first block.
        return reinterpret_cast<VstIntPtr>(&timeInfo);
    case vst2::audioMasterProcessEvents:
        if (ptr != nullptr)
        {
            const auto* list = static_cast<const vst2::VstEvents*>(ptr);
            // Returned events are counted but not read or stored.
            if (list->numEvents > 0)
                midiEventsReturned.fetch_add(list->numEvents);
        }
        return 1;
    case vst2::audioMasterGetSampleRate:
        // The answer is an integer, so a fractional rate loses its fraction.
        return VstIntPtr(sampleRate.load());
    case vst2::audioMasterGetBlockSize:
        return blockSize.load();
    case vst2::audioMasterGetInputLatency:
    case vst2::audioMasterGetOutputLatency:
        return 0;
    case vst2::audioMasterGetCurrentProcessLevel:
        return processLevel.load();
    case vst2::audioMasterGetAutomationState:
        return vst2::kVstAutomationOff;
    case vst2::audioMasterGetVendorString:
        if (ptr == nullptr)
            return 0;
        copyText(ptr, kHostVendor, vst2::kVstMaxVendorStrLen);
        return 1;
    case vst2::audioMasterGetProductString:
        if (ptr == nullptr)
            return 0;
        copyText(ptr, kHostProduct, vst2::kVstMaxProductStrLen);
        return 1;
    case vst2::audioMasterGetVendorVersion:
        return kHostVersion;
    case vst2::audioMasterCanDo:
        if (ptr != nullptr)
        {
            const auto* query = static_cast<const char*>(ptr);
            for (const char* offered : kHostCanDo)
                if (std::strncmp(query, offered, 64) == 0)
                    return 1;
        }
        return 0;
    case vst2::audioMasterGetLanguage:
        return vst2::kVstLangEnglish;
    case vst2::audioMasterGetDirectory:
        // The pointer belongs to pluginFolder and holds until the next load assigns a new folder
        // or the host is destroyed.
        return reinterpret_cast<VstIntPtr>(pluginFolder.c_str());
    default:
        // audioMasterWantMidi, audioMasterIOChanged, audioMasterSizeWindow,
        // audioMasterUpdateDisplay, audioMasterBeginEdit/EndEdit, file
        // selectors, vendor-specific and retired opcodes: nothing to do here.
        (void) index;
        (void) value;
        (void) opt;
        return 0;
    }
}

} // namespace halvorine
