#pragma once
// The editor's writes to the bank image, the interaction bytes and the
// process-wide settings, each one step under the processor's callback lock
// (see the top of CHalvorine.h), so a render block sees a command whole or
// not at all. The editor's click and menu code calls these and never takes
// the lock itself; nothing here opens a window, reads a file or allocates
// with the lock held, and no modal call ever runs inside one.

#include <cstddef>
#include <cstdint>

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/CHalvorine.h"

namespace halvorine {

// The ControlCode values the processor and the editor share by number.
enum ControlCode : uint8_t
{
    kControlNone = 0,
    kControlProgramUp = 3,
    kControlProgramDown = 4,
    kControlMorphAssign = 5,
    kControlLayerA = 6, // 6..9 for layers A..D
    kControlOctaveDown = 10,
    kControlOctaveUp = 11,
    kControlWheelDest = 12,
    kControlLayerFx = 13,
    kControlVoiceMode = 14,
    kControlGlideMode = 15,
    kControlLfo1Wave = 16,
    kControlLfo1Dest = 17,
    kControlArp = 18,
    kControlLfo2 = 19,
    kControlModEnvDest = 20,
    kControlOsc1Wave = 21,
    kControlOsc2Wave = 22,
    kControlOsc2KeyTrack = 23,
    kControlSyncRing = 24,
    kControlLimiter = 25,
    kControlVelToFilterEnv = 26,
    kControlFilterKeyTrack = 27,
    kControlDistortion = 28,
    kControlFilterPrevious = 29,
    kControlFilterNext = 30,
    kControlMasterVolume = 32,
    kControlModWheel = 33,
    kControlPitchStick = 34,
    kControlFirstLayerKnob = 35,
    kControlLevelKnob = 60, // dlyLevel or gatLevel, by the effect panel's view
    kControlLastLayerKnob = 67,
    kControlCrossFeed = 68,
    kControlGateStrip = 69,
    kControlGateCopy = 70,
    kControlGatePaste = 71,
    kControlPanic = 82
};

// A bank file or chunk stores editedLayer unexamined, and a byte holds more
// than 128 programs: out of range, both mean the first, here as on screen.
inline int editedLayerIndex(const CBankGlobals& g) { return g.editedLayer < kNumLayers ? g.editedLayer : 0; }
inline int validProgramIndex(uint8_t currentProgram) { return currentProgram < kNumPrograms ? currentProgram : 0; }

// What an edit sees: the current program, its edited layer and the bank tail,
// looked up afresh under the lock (the audio thread may have changed the
// program or loaded a bank since the last look).
struct EditTarget
{
    CHalvorine& processor;
    CProgram& program;
    CLayer& layer;
    CBankGlobals& globals;
};

class CEditorCommands
{
public:
    explicit CEditorCommands(CHalvorine& owner) : processor(owner) {}

    // Runs edit(EditTarget&) with the lock held. For the field writes of a
    // press; the edit must be short and must not allocate.
    template <typename Edit>
    void edit(Edit&& editFunction)
    {
        const juce::ScopedLock lock(processor.getCallbackLock());
        EditTarget target = lookUp();
        editFunction(target);
    }

    // What the menus and the click code read to decide, copied under the lock.
    struct Snapshot
    {
        uint8_t currentProgram;
        uint8_t currentBank;
        uint8_t activeControl;
        uint8_t senseMode;
        uint8_t fxPanel;
        uint8_t editedLayer;
        CLayer layer; // the edited layer
        CBankGlobals globals;
    };
    Snapshot snapshot();

    // Program up (+1) or down (-1) by the buttons: the code of the button,
    // then, inside 0..127, layer A edited, the step and all sound off, all in
    // one step so no block plays the new program over the old voices.
    // Returns whether the program changed.
    bool stepProgram(int direction);

    // The knob edit of a pair of the edited layer.
    void editLayerPair(CMorphParam CLayer::*pair, float delta, bool linkLayers, const juce::ModifierKeys& modifiers);

    // The left release: the stick springs back, the control is let go.
    // Returns whether a control was held.
    bool releaseControl();

    // The gate clipboard moves inside an edit already under way (the gate
    // panel's buttons, tested with the rest of a press).
    static void copyGate(EditTarget& t);
    static void pasteGate(EditTarget& t);

    // --- menu commands ----------------------------------------------------------
    void copyLayer();
    void copyProgram();
    void copyGate();
    void copyDelay();
    void pasteLayer();
    void pasteProgram();
    void pasteGate();
    void pasteDelay();
    void randomizeLayer();
    void randomizeLayerMorph();
    void randomizeGate();
    void randomizeProgram();
    void resetLayer();
    void resetProgram();
    void resetDelay();
    void resetGate();
    void resetEffects();
    void resetBank();
    // The mode, all sound off and the chorus units' new rate in one step: a
    // block rendered between them would run the chorus at the old rate.
    void setOversamplingMode(uint8_t mode);

private:
    EditTarget lookUp();

    CHalvorine& processor;
};

} // namespace halvorine
