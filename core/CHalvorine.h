#pragma once
// The processor: the glue between the framework and the engine.
//
// How changes reach the audio thread
// ----------------------------------
// The framework's VST wrapper runs every processBlock with the processor's
// callback lock held (getCallbackLock()). That lock is our one mechanism:
// any change from the message thread or a host thread that touches state the
// audio thread uses (bank image, interaction bytes, voices, delay lines) is
// made while holding the same lock, so it lands between two render blocks and
// never inside one. Such a change prepares everything first (reads files,
// parses, validates, allocates) and holds the lock only for the copy itself,
// so the audio thread is never kept waiting for longer than a memcpy.
// Readers on other threads (host parameter and program-name queries, state
// saves, editor snapshots) take the lock too, for the same short copies.
// The editor's clicks, drags and menu commands all go through
// CEditorCommands (EditorCommands.h): each is one step under the lock (a
// program step with its all sound off, a paste, a reset, an oversampling
// change with the chorus re-rate), and no lock is held across a popup or
// dialog.
// Process-wide settings are atomic bytes (ProcessSettings.h); the engine
// latches what must stay fixed over a block at the block's start.
// Change messages are never posted from the calling thread (which may be the
// audio thread): postChange() raises changePending and a message-thread timer
// turns that into the change message.
// Bank loads follow the same rule: the file is read into a staging image
// before the lock is taken, and only the copy into `bank` holds it. On the
// audio thread (MIDI controller 32) the lock is already held, being
// recursive, and the read happens there between two render slices.
// The bank list is process-wide, so it is not under any instance's lock: a
// rescan builds the new list aside as an immutable snapshot and swaps it in
// with an atomic pointer exchange; readers never wait, and the old snapshot
// is freed by the scanning thread (DataFolder.h). refreshBankList does its
// swap inside this instance's callback lock, with the remapping of
// `currentBank`, so a controller-32 load cannot fall between the two.
// Bank, settings and unison files are opened only when they are regular
// files, with plain system calls (RawFile.h).

#include <atomic>
#include <cstdint>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "patch/PatchRecords.h"
#include "engine/HostContext.h"
#include "engine/SynthEngine.h"

namespace halvorine {

// One MIDI event of the current block: the first three bytes of the message
// (zero-padded) and its sample position. Copying only these keeps the audio
// thread free of allocation whatever the host sends (long sysex included).
struct CMidiEvent
{
    uint8_t bytes[3];
};

constexpr int kMaxMidiEvents = 16384;

class CHalvorine : public juce::AudioProcessor,
                   public juce::ChangeBroadcaster,
                   private IHostContext
{
public:
    CHalvorine();
    ~CHalvorine() override;

    // --- host face ----------------------------------------------------------
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // A host's bypass silences the output but keeps the instrument playing:
    // see the definition.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    const juce::String getInputChannelName(int channelIndex) const override;
    const juce::String getOutputChannelName(int channelIndex) const override;
    bool isInputChannelStereoPair(int index) const override;
    bool isOutputChannelStereoPair(int index) const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    double getTailLengthSeconds() const override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    bool hasEditor() const override;
    juce::AudioProcessorEditor* createEditor() override;

    // The (index, length) forms of the framework call these.
    using juce::AudioProcessor::getParameterName;
    using juce::AudioProcessor::getParameterText;
    int getNumParameters() override;
    const juce::String getParameterName(int index) override;
    float getParameter(int index) override;
    const juce::String getParameterText(int index) override;
    void setParameter(int index, float newValue) override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void getCurrentProgramStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void setCurrentProgramStateInformation(const void* data, int sizeInBytes) override;

    // --- driver ---------------------------------------------------------------
    void dispatchMidiAndRender(float* left, float* right, int n);

    // Loads bank `index` of the data folder's list (DataFolder.h), wrapping
    // below 0 to the last and past the end to the first. The file is read
    // into a staging image first; only the copy into `bank` holds the lock.
    void loadBank(int index);

    // Rescans the data folder; `currentBank` follows the current bank's file
    // to its new place in the list (0 when it is gone). The bank in memory
    // stays as it is.
    void refreshBankList();

    // --- record edits from the editor (RecordOps.h), under the lock --------
    // Applies unison preset `index` (UnisonPresets.h) to the current program;
    // an index outside the loaded table does nothing.
    void applyUnisonPreset(int index);

    // All sound off from the message thread (panic, program step, mode
    // change): lands between two render blocks.
    void allSoundOffFromOtherThread();

    // --- program and bank files (message thread, from the editor's menu) ---
    // Each runs its dialog, then the file or text operation of
    // ProgramFiles.h / NordLead2Import.h; without a display nothing opens.
    void exportFxFile(bool program);
    void importFxp();
    void showRenameDialog();
    void importNordLead2();

    // Posts the change message, from any thread: the flag is picked up by a
    // message-thread timer, so neither the audio thread nor a host thread
    // ever touches the message queue.
    void postChange() { changePending.store(true, std::memory_order_relaxed); }

    // The host tempo the audio thread saw at its last block, 0 when the host
    // gave none. The editor shows tempo-synced times from this: the play head
    // may only be asked on the audio thread.
    double publishedTempo() const { return lastTempo.load(std::memory_order_relaxed); }
    bool takePendingChange() { return changePending.exchange(false, std::memory_order_relaxed); }

    // --- interaction state (shared with the editor) --------------------------
    uint8_t currentProgram = 0;
    uint8_t currentBank = 0;
    uint8_t senseMode = 0;
    uint8_t activeControl = 0;
    uint8_t fxPanel = 0;
    uint8_t gatePaintValue = 0;
    uint8_t activeVoiceCount = 0;
    int32_t dragLastY = 0;

    CBank bank;
    CProgram programClipboard;
    CLayer layerClipboard;
    uint8_t gateClipboard[32];
    uint8_t delayClipboard[42];

    CMidiEvent midiMessages[kMaxMidiEvents];
    int32_t midiPositions[kMaxMidiEvents];
    int32_t numMidiEvents = 0;

    float* workLeft = nullptr;
    uint32_t workLeftCapacity = 0;
    float* workRight = nullptr;
    uint32_t workRightCapacity = 0;

    CSynthEngine engine;

    // Lets a test watch where the driver cuts a block: called before each
    // slice is rendered, with its first sample and length.
    struct SliceObserver
    {
        virtual ~SliceObserver() = default;
        virtual void sliceRendered(int start, int count) = 0;
    };
    SliceObserver* sliceObserver = nullptr;

private:
    // IHostContext
    double hostSampleRate() const override;
    bool hostTempo(double& bpm) const override;

    void applyMidiEvent(const CMidiEvent& event);
    void applyController(int channel, int controller, uint8_t value);
    bool growWorkBuffers(uint32_t n);

    struct ChangePoster : juce::Timer
    {
        explicit ChangePoster(CHalvorine& p) : owner(p) {}
        void timerCallback() override
        {
            if (owner.takePendingChange())
                owner.sendChangeMessage();
        }
        CHalvorine& owner;
    };

    std::atomic<bool> changePending { false };
    std::atomic<double> lastTempo { 0.0 };
    // Keeps the editor's decoded skin between the two editors the wrapper
    // makes for one window (size query, then open).
    std::shared_ptr<const void> editorSkin;
    ChangePoster changePoster { *this };

    // Staging image for a bank load off the message thread (controller 32 on
    // the audio thread), which must not allocate. One audio thread per
    // instance, so one image is enough; message-thread loads stage on the heap.
    uint8_t bankStaging[sizeof(CBank)];
    // Reads bank `index` into `staging`, then copies it into the bank under
    // the callback lock.
    void loadBankThrough(int index, uint8_t* staging);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CHalvorine)
};

} // namespace halvorine
