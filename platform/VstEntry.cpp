// The plug-in's VST 2.4 entry point, in front of the framework's.
//
// The framework's wrapper does the work. Its entry point is compiled under
// another name (core/CMakeLists.txt), and the effect it builds gets this
// file's dispatcher, which hands every call on to the wrapper's except where
// the wrapper would answer a host differently from this instrument, or where
// a malformed argument from the host would reach code that trusts it:
// - effCanDo: the instrument's own table of capabilities, 0 for every other
//   query (the wrapper claims "bypass" and others, and dereferences a null query);
// - effGetOutputProperties: pins labelled and flagged by the processor's
//   channel names and stereo pairs ("0" and "1", both stereo);
// - effSetProgramName: the host's text taken as UTF-8 bytes (the wrapper reads
//   them one character per byte, so "Café" came back as "CafÃ©");
// - effProcessEvents: only well-formed MIDI and sysex events reach the
//   framework, which follows every pointer and length it is given, and only
//   as many as the wrapper has room for (see below);
// - null pointers where the wrapper would write through them.
// - effEditOpen and effEditClose on Linux: the editor opens in a window of
//   ours inside the host's (platform/EditorParentWindow.h).
// Before the framework's entry runs, the X atoms its window code takes for
// granted are named on the display (platform/WindowManagerAtoms.h).

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/CHalvorine.h"
#include "platform/EditorParentWindow.h"
#include "platform/FrameworkVstWrapper.h"
#include "platform/WindowManagerAtoms.h"

namespace halvorine::vst2 {
#include "platform/pluginterfaces/vst2.x/aeffectx.h"
} // namespace halvorine::vst2

#if defined(_WIN32)
#define HALVORINE_VST_EXPORT extern "C" __declspec(dllexport)
#else
#define HALVORINE_VST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The framework's entry point and its call of the factory, renamed in the
// framework's source alone (core/CMakeLists.txt).
extern "C" halvorine::vst2::AEffect* halvorineFrameworkVstMain(halvorine::vst2::audioMasterCallback audioMaster);
juce::AudioProcessor* JUCE_CALLTYPE halvorineCreatePluginForVst();

namespace halvorine {
namespace {

using vst2::VstInt32;
using vst2::VstIntPtr;

// The processor the framework's entry point made on this thread: the entry
// learns which processor stands behind the effect it returns by being the
// factory that the framework calls.
thread_local juce::AudioProcessor* processorMadeHere = nullptr;

struct Instance
{
    vst2::AEffect* effect;
    juce::AudioProcessor* processor;
    uintptr_t editorWindow = 0; // ours, between the host's window and the editor's
};

// Live instances, for the calls that need the processor. Only calls off the
// audio thread take this lock, and it is held across such a call so that an
// effClose on another thread cannot delete the processor under it.
std::mutex& instancesLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<Instance>& instances()
{
    static std::vector<Instance> list;
    return list;
}

juce::AudioProcessor* findProcessor(const vst2::AEffect* effect)
{
    for (const Instance& i : instances())
        if (i.effect == effect)
            return i.processor;
    return nullptr;
}

// Every instance's wrapper has the same dispatcher: it is one static
// function of the framework.
std::atomic<vst2::AEffectDispatcherProc> frameworkDispatcher { nullptr };

const char* const kCapabilities[] = { "receiveVstEvents",    "receiveVstMidiEvent", "receiveVstMidiEvents",
                                      "sendVstEvents",       "sendVstMidiEvent",    "sendVstMidiEvents",
                                      "receiveVstTimeInfo",  "conformsToWindowRules" };

VstIntPtr answerCanDo(const void* ptr)
{
    if (ptr == nullptr)
        return 0;
    const auto* query = static_cast<const char*>(ptr);
    for (const char* capability : kCapabilities)
        // A capability is a short word: compare no further than its own end.
        if (std::strncmp(query, capability, std::strlen(capability) + 1) == 0)
            return 1;
    return 0;
}

// The wrapper fills in the speaker details; the label and the stereo flag
// are the processor's, as the processor names its channels.
VstIntPtr answerOutputProperties(vst2::AEffect* effect, vst2::AEffectDispatcherProc wrapper, VstInt32 index,
                                 VstIntPtr value, void* ptr, float opt)
{
    if (ptr == nullptr)
        return 0;
    const VstIntPtr result = wrapper(effect, vst2::effGetOutputProperties, index, value, ptr, opt);
    if (result == 0 || index < 0 || index >= effect->numOutputs)
        return result;
    std::lock_guard<std::mutex> guard(instancesLock());
    juce::AudioProcessor* processor = findProcessor(effect);
    if (processor == nullptr)
        return result;
    auto& pin = *static_cast<vst2::VstPinProperties*>(ptr);
    // The framework keeps these per-channel methods for plug-ins like this one,
    // whose pins are described by them.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    const juce::String name = processor->getOutputChannelName(index);
    const bool stereo = processor->isOutputChannelStereoPair(index);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    name.copyToUTF8(pin.label, sizeof(pin.label));
    name.copyToUTF8(pin.shortLabel, sizeof(pin.shortLabel));
    if (stereo)
        pin.flags |= vst2::kVstPinIsActive | vst2::kVstPinIsStereo;
    else
        pin.flags = (pin.flags | vst2::kVstPinIsActive) & ~VstInt32(vst2::kVstPinIsStereo);
    return result;
}

// Names longer than this are cut before they are read: the program keeps 31
// bytes, and a host's text that runs on without a zero ends here.
constexpr size_t kMaxNameBytes = 256;

VstIntPtr setProgramName(vst2::AEffect* effect, const void* ptr)
{
    // No text is no name: the wrapper would rename the program to "".
    if (ptr == nullptr)
        return 0;
    const auto* text = static_cast<const char*>(ptr);
    const int length = int(strnlen(text, kMaxNameBytes));
    // UTF-8 as it is; bytes that are not UTF-8 (a host writing Latin-1) are
    // read one character per byte, as the wrapper reads every name.
    juce::String name;
    if (juce::CharPointer_UTF8::isValidString(text, length))
        name = juce::String::fromUTF8(text, length);
    else
    {
        juce::juce_wchar characters[kMaxNameBytes + 1] = {};
        for (int i = 0; i < length; ++i)
            characters[i] = juce::juce_wchar(uint8_t(text[i]));
        name = juce::String(juce::CharPointer_UTF32(characters));
    }
    std::lock_guard<std::mutex> guard(instancesLock());
    juce::AudioProcessor* processor = findProcessor(effect);
    if (processor != nullptr && processor->getNumPrograms() > 0)
        processor->changeProgramName(processor->getCurrentProgram(), name);
    return 0; // the wrapper's answer
}

// byteSize counts the event without its first two fields (type and byteSize
// itself) in one reading of the interface and with them in another; hosts
// use both. The lenient reading keeps every host's events: an event is too
// small only when not even that covers the fields the framework reads.
constexpr VstInt32 kEventHead = 2 * VstInt32(sizeof(VstInt32));
constexpr VstInt32 kMinMidiBytes =
    VstInt32(offsetof(vst2::VstMidiEvent, midiData) + sizeof(vst2::VstMidiEvent::midiData)) - kEventHead;
constexpr VstInt32 kMinSysexBytes =
    VstInt32(offsetof(vst2::VstMidiSysexEvent, sysexDump) + sizeof(vst2::VstMidiSysexEvent::sysexDump)) - kEventHead;

bool isWellFormed(const vst2::VstEvent* event)
{
    if (event == nullptr)
        return false;
    if (event->type == vst2::kVstMidiType)
        return event->byteSize >= kMinMidiBytes;
    if (event->type == vst2::kVstSysExType)
    {
        if (event->byteSize < kMinSysexBytes)
            return false;
        const auto* sysex = reinterpret_cast<const vst2::VstMidiSysexEvent*>(event);
        return sysex->sysexDump != nullptr && sysex->dumpBytes > 0;
    }
    return false; // the framework reads no other type
}

// The wrapper keeps a block's events in its own buffer and copies them into
// its own list for the host after the block; both would grow on the audio
// thread for a block denser than any before. They get room for the
// processor's cap of events before the first block, and an event is handed
// on only while it fits, so neither ever grows there: what does not fit is
// dropped, as the processor drops the events beyond its cap. The buffer
// keeps each event as a 32-bit time, a 16-bit length and its bytes (at most
// four of a short message, at most 65,535 of a sysex: it refuses longer
// ones). Its room holds short messages up to the cap whatever else the block
// brings, and sysex events share what is left over them: at least one of
// any size.
constexpr size_t kEventFields = sizeof(int32_t) + sizeof(uint16_t);
constexpr size_t kShortEventBytes = kEventFields + 4;
constexpr size_t kLongestEventBytes = 65535;
constexpr size_t kBlockEventBytes = size_t(kMaxMidiEvents) * kShortEventBytes + kEventFields + kLongestEventBytes;

void reserveBlockEvents(vst2::AEffect* effect)
{
    reserveFrameworkEvents(effect->object, kMaxMidiEvents, kBlockEventBytes);
}

size_t mostBytesHeld(const vst2::VstEvent* event)
{
    if (event->type == vst2::kVstMidiType)
        return kShortEventBytes;
    const auto* sysex = reinterpret_cast<const vst2::VstMidiSysexEvent*>(event);
    return kEventFields + std::min(size_t(sysex->dumpBytes), kLongestEventBytes);
}

VstIntPtr processEvents(vst2::AEffect* effect, vst2::AEffectDispatcherProc wrapper, VstInt32 index,
                        VstIntPtr value, void* ptr, float opt)
{
    constexpr VstIntPtr kTaken = 1; // what the wrapper answers for any list
    if (ptr == nullptr)
        return kTaken;
    const auto* list = static_cast<const vst2::VstEvents*>(ptr);
    const VstInt32 count = list->numEvents;
    // The declared array has two entries; the host's list has `count`.
    vst2::VstEvent* const* events = &list->events[0];
    // Events of earlier calls for the same block count against the room too.
    const juce::MidiBuffer& block = frameworkBlockEvents(effect->object);
    int held = block.getNumEvents();
    // One event at a time, so that the buffer shows after each whether it
    // took the event (it skips those that hold no message).
    vst2::VstEvents one {};
    one.numEvents = 1;
    for (VstInt32 i = 0; i < count && held < kMaxMidiEvents; ++i)
    {
        if (! isWellFormed(events[i]))
            continue;
        // The buffer has at least the room reserved (it never gives room
        // back), and keeps room for the short messages the cap still allows.
        const int bytesBefore = block.data.size();
        const size_t keptForShort = size_t(kMaxMidiEvents - held - 1) * kShortEventBytes;
        if (size_t(bytesBefore) + mostBytesHeld(events[i]) + keptForShort > kBlockEventBytes)
            continue;
        one.events[0] = events[i];
        wrapper(effect, vst2::effProcessEvents, index, value, &one, opt);
        if (block.data.size() != bytesBefore)
            ++held;
    }
    return kTaken;
}

#if defined(__linux__)
// Hands over the instance's window of ours, leaving 0 in its place.
uintptr_t takeEditorWindow(const vst2::AEffect* effect)
{
    std::lock_guard<std::mutex> guard(instancesLock());
    for (Instance& i : instances())
        if (i.effect == effect)
            return std::exchange(i.editorWindow, uintptr_t(0));
    return 0;
}

void keepEditorWindow(const vst2::AEffect* effect, uintptr_t window)
{
    std::lock_guard<std::mutex> guard(instancesLock());
    for (Instance& i : instances())
        if (i.effect == effect)
            i.editorWindow = window;
}

// The lock is not held across the wrapper's calls: a host may answer the
// editor's size request by calling the effect again on this thread.
VstIntPtr closeEditor(vst2::AEffect* effect, vst2::AEffectDispatcherProc wrapper, VstInt32 index, VstIntPtr value,
                      void* ptr, float opt)
{
    VstIntPtr result = 0;
    CEditorParentWindow::close(takeEditorWindow(effect),
                               [&] { result = wrapper(effect, vst2::effEditClose, index, value, ptr, opt); });
    return result;
}

VstIntPtr openEditor(vst2::AEffect* effect, vst2::AEffectDispatcherProc wrapper, VstInt32 index, VstIntPtr value,
                     void* ptr, float opt)
{
    vst2::ERect* rect = nullptr;
    wrapper(effect, vst2::effEditGetRect, 0, 0, &rect, 0.0f);
    const int width = rect != nullptr ? rect->right - rect->left : 0;
    const int height = rect != nullptr ? rect->bottom - rect->top : 0;
    // Opened again without a close: the wrapper replaces the editor, and the
    // window of ours that held the old one goes after it.
    const uintptr_t previous = takeEditorWindow(effect);
    VstIntPtr result = 0;
    const uintptr_t window = CEditorParentWindow::open(uintptr_t(ptr), width, height, [&](uintptr_t parent) {
        result = wrapper(effect, vst2::effEditOpen, index, value, reinterpret_cast<void*>(parent), opt);
        return result != 0;
    });
    if (previous != 0)
        CEditorParentWindow::close(previous, [] {});
    keepEditorWindow(effect, window);
    return result;
}
#endif

VstIntPtr dispatch(vst2::AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    const vst2::AEffectDispatcherProc wrapper = frameworkDispatcher.load(std::memory_order_acquire);
    if (effect == nullptr || wrapper == nullptr)
        return 0;
    switch (opcode)
    {
    case vst2::effCanDo:
        return answerCanDo(ptr);
    case vst2::effGetOutputProperties:
        return answerOutputProperties(effect, wrapper, index, value, ptr, opt);
    case vst2::effGetInputProperties:
    case vst2::effEditGetRect:
    case vst2::effGetChunk:
        // The wrapper writes through these pointers before it looks at them.
        if (ptr == nullptr)
            return 0;
        break;
    case vst2::effSetProgramName:
        return setProgramName(effect, ptr);
    case vst2::effProcessEvents:
        return processEvents(effect, wrapper, index, value, ptr, opt);
    case vst2::effMainsChanged:
    {
        const VstIntPtr result = wrapper(effect, opcode, index, value, ptr, opt);
        // Suspending freed the wrapper's list for the host, and resuming gave
        // it room for a few hundred events only.
        if (value != 0)
            reserveBlockEvents(effect);
        return result;
    }
#if defined(__linux__)
    case vst2::effEditOpen:
        return openEditor(effect, wrapper, index, value, ptr, opt);
    case vst2::effEditClose:
        return closeEditor(effect, wrapper, index, value, ptr, opt);
#endif
    case vst2::effClose:
    {
#if defined(__linux__)
        // The editor and our window go first, while the framework's display
        // is certainly still open.
        {
            bool editorOpen = false;
            {
                std::lock_guard<std::mutex> guard(instancesLock());
                for (const Instance& i : instances())
                    editorOpen = editorOpen || (i.effect == effect && i.editorWindow != 0);
            }
            if (editorOpen)
                closeEditor(effect, wrapper, 0, 0, nullptr, 0.0f);
        }
#endif
        // Forgotten first, so that no call finds the processor being deleted.
        std::lock_guard<std::mutex> guard(instancesLock());
        auto& list = instances();
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->effect == effect)
            {
                list.erase(it);
                break;
            }
        break;
    }
    default:
        break;
    }
    return wrapper(effect, opcode, index, value, ptr, opt);
}

} // namespace
} // namespace halvorine

juce::AudioProcessor* JUCE_CALLTYPE halvorineCreatePluginForVst()
{
    juce::AudioProcessor* processor = createPluginFilter();
    halvorine::processorMadeHere = processor;
    return processor;
}

HALVORINE_VST_EXPORT halvorine::vst2::AEffect* VSTPluginMain(halvorine::vst2::audioMasterCallback audioMaster)
{
    using namespace halvorine;
    processorMadeHere = nullptr;
    vst2::AEffect* effect = nullptr;
    {
        // Open across the framework's entry, which opens the framework's
        // display and may show the first window (the wave-table notice).
        const CWindowManagerAtoms atoms;
        effect = halvorineFrameworkVstMain(audioMaster);
    }
    juce::AudioProcessor* processor = processorMadeHere;
    processorMadeHere = nullptr;
    if (effect == nullptr || processor == nullptr || effect->dispatcher == nullptr)
        return effect;
    // Every wrapper has the same dispatcher; one that had another would be
    // left as it is rather than handed to the wrong function.
    vst2::AEffectDispatcherProc expected = nullptr;
    if (! frameworkDispatcher.compare_exchange_strong(expected, effect->dispatcher, std::memory_order_acq_rel)
        && expected != effect->dispatcher)
        return effect;
    // Room before the first block, also for a host that never resumes the
    // effect before processing (the wrapper then resumes it itself).
    reserveBlockEvents(effect);
    try
    {
        std::lock_guard<std::mutex> guard(instancesLock());
        // Listed before the effect is handed out, so that its first call finds it.
        instances().push_back({ effect, processor, 0 });
    }
    catch (...)
    {
        return effect; // no room to list it: the wrapper alone serves it
    }
    effect->dispatcher = &dispatch;
    return effect;
}
