#pragma once
// A minimal VST 2.4 host: loads one plug-in library, answers its callbacks and
// drives it through the binary interface only, the way a sequencer does.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvorine {

namespace vst2 {
#include "platform/pluginterfaces/vst2.x/aeffectx.h"
} // namespace vst2

// One event for the plug-in, at an absolute sample position of the render.
struct HostMidiEvent
{
    int64_t samplePosition = 0;
    uint8_t bytes[4] = {};   // short message: status and data bytes
    int numBytes = 0;
    const uint8_t* sysex = nullptr; // whole system-exclusive message, owned by the caller
    int sysexBytes = 0;
};

class CVstHost
{
public:
    static constexpr double kTempo = 120.0;

    CVstHost();
    ~CVstHost();
    CVstHost(const CVstHost&) = delete;
    CVstHost& operator=(const CVstHost&) = delete;

    // Opens the library and creates the effect; on failure returns false and
    // says why in `error`. The path may be relative.
    bool load(const std::string& path, std::string& error);
    // Suspends, closes the effect and releases the library, as far as reached.
    void unload();

    // effOpen, then the sample rate and the largest block.
    void open(double sampleRate, int maxBlockSize);
    void resume();
    void suspend();

    vst2::VstIntPtr dispatch(int opcode, int index = 0, vst2::VstIntPtr value = 0, void* ptr = nullptr,
                             float opt = 0.0f);
    const vst2::AEffect& effect() const { return *aeffect; }
    // The export the effect came from: VSTPluginMain, or an old plug-in's main.
    const char* entryPoint() const { return entryName; }

    // Identity.
    std::string getEffectName();
    std::string getProductString();
    std::string getVendorString();
    int getVendorVersion();
    int getVstVersion();
    int getCategory();
    int canDo(const char* query);
    std::string getOutputPinLabel(int index, bool& ok);

    // Programs and parameters.
    int getNumPrograms() const { return aeffect->numPrograms; }
    int getProgram();
    void setProgram(int index);
    std::string getProgramName();
    std::string getProgramNameIndexed(int index, bool& ok);
    int getNumParams() const { return aeffect->numParams; }
    float getParameter(int index);
    void setParameter(int index, float value);
    std::string getParamName(int index);

    // State chunks: bank (index 0) or current program (index 1).
    bool usesChunks() const { return (aeffect->flags & vst2::effFlagsProgramChunks) != 0; }
    std::vector<uint8_t> getChunk(bool bank);
    void setChunk(const std::vector<uint8_t>& data, bool bank);

    // Sizes the event list so that blocks with up to `maxEventsPerBlock` events
    // need no allocation while rendering.
    void reserveEvents(int maxEventsPerBlock);
    // Hands `numEvents` events (all inside this block, in time order) to the
    // plug-in and renders `numSamples` samples into two output channels.
    void processBlock(const HostMidiEvent* events, int numEvents, float* left, float* right, int numSamples);

    int64_t getMidiEventsReturned() const { return midiEventsReturned.load(); }
    int64_t getAutomationCalls() const { return automationCalls.load(); }

private:
    union EventSlot
    {
        vst2::VstEvent head;
        vst2::VstMidiEvent midi;
        vst2::VstMidiSysexEvent sysex;
    };

    static vst2::VstIntPtr hostCallback(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                        vst2::VstIntPtr value, void* ptr, float opt);
    vst2::VstIntPtr answer(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value,
                           void* ptr, float opt);
    std::string readString(int opcode, int index);

    void* library = nullptr;
    const char* entryName = "";
    vst2::AEffect* aeffect = nullptr;
    std::string pluginFolder;
    bool isOpen = false;
    bool isResumed = false;

    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> blockSize { 512 };
    std::atomic<int> processLevel { vst2::kVstProcessLevelUser };
    std::atomic<int64_t> midiEventsReturned { 0 };
    std::atomic<int64_t> automationCalls { 0 };

    vst2::VstTimeInfo timeInfo {};
    int64_t samplePosition = 0;

    // VstEvents with room for `eventCapacity` pointers, as pointer-sized words.
    std::vector<void*> eventListWords;
    std::vector<EventSlot> eventSlots;
    int eventCapacity = 0;

    std::vector<float> scratch; // silent inputs and outputs beyond the two we keep
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
};

} // namespace halvorine
