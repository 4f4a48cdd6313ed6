/*
 * Turns mouse presses, drags, releases and timer ticks into changes of the processor's state. A
 * press is tried against the button table, then the LED table, then the knob and effect-panel
 * areas, and what it takes hold of is stored as the processor's activeControl. Drags and ticks
 * read that value back to know what to change. State is read and written inside commands.edit,
 * while popups and repaints run outside it. A popup is modal and the editor may be gone when it
 * returns, so a false result from the press functions means that no member may be touched any
 * more.
 */
#include "editor/EditorControls.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/CHalvorine.h"
#include "core/DataFolder.h"
#include "core/RecordOps.h"
#include "editor/EditorGeometry.h"
#include "editor/EditorMenus.h"
#include "editor/EditorModal.h"

namespace halvorine {

namespace {

using geometry::Point;
using geometry::Rect;
namespace hit = geometry::hit;

// Which effect-panel view a control belongs to.
enum class View : uint8_t
{
    both,
    delay,
    gate
};

// fxPanel 0 is the delay view and every other value counts as the gate view, so a row marked delay
// passes for 0 and fails for 1 or 2.
bool inView(View view, uint8_t fxPanel)
{
    return view == View::both || (view == View::delay ? fxPanel == 0 : fxPanel != 0);
}

// A byte field of CLayer by its offset, so one table row names any of them.
#define LAYER_FIELD(name) uint16_t(offsetof(CLayer, name))

// The offset has to come from LAYER_FIELD on a one-byte member. kNoField must be filtered out
// first, since 0xFFFF would be used as a real offset from the start of the layer.
uint8_t& layerByte(CLayer& layer, uint16_t offset) { return reinterpret_cast<uint8_t*>(&layer)[offset]; }

// Any nonzero byte becomes 0, so a stored 2 gives 0. The XOR 1 used by the LED rules would turn
// the same 2 into 3.
uint8_t notByte(uint8_t b) { return b == 0 ? 1 : 0; }

// --- Buttons and fields, in test order ------------------------------------------------

enum class ButtonOp : uint8_t
{
    mainMenu,
    programList,
    configMenu,
    programUp,
    programDown,
    bankPrevious,
    bankNext,
    bankList,
    senseMode,
    layerButton, // arg: layer index
    decrementAbove0,
    incrementBelow, // arg: the top value
    bendDown,
    bendUp,
    bendList,
    cycle,        // arg: n, values 0..n
    notByte,      // 1 when 0, else 0
    addMask,      // (b + 1) AND arg
    subtractMask, // (b - 1) AND arg
    arpeggiator,
    lfo2OrArpMode,
    filterTypeList,
    panic,
    notByteRepaint,
    fxPanel // arg: the view
};

// One clickable rectangle and what it does. For the ops that edit state directly, a code of 0
// leaves activeControl as it was, so the button does not become the held control. The meaning of
// arg depends on the op.
struct ButtonRow
{
    Rect area;
    uint8_t code;
    ButtonOp op;
    uint16_t field;
    uint8_t arg;
    View view;
};

// Marks a row whose op does not work on a single layer byte; the press code turns it into a null
// pointer instead of an offset.
constexpr uint16_t kNoField = 0xFFFF;

// pressButtons walks the rows from top to bottom and does not stop at a hit, so overlapping areas
// act one after the other in this order. When two such rows both store a code, the later one stays
// in activeControl.
const ButtonRow kButtons[] = {
    { hit::kEditButton, 0, ButtonOp::mainMenu, kNoField, 0, View::both },
    { hit::kProgramDigits, 0, ButtonOp::programList, kNoField, 0, View::both },
    { hit::kVoiceDigits, 0, ButtonOp::configMenu, kNoField, 0, View::both },
    { hit::kProgramUp, kControlProgramUp, ButtonOp::programUp, kNoField, 0, View::both },
    { hit::kProgramDown, kControlProgramDown, ButtonOp::programDown, kNoField, 0, View::both },
    { hit::kBankPrevious, 0, ButtonOp::bankPrevious, kNoField, 0, View::both },
    // Column 366 belongs to this arrow and to the bank name: a press there does both.
    { hit::kBankNext, 0, ButtonOp::bankNext, kNoField, 0, View::both },
    { hit::kBankName, 0, ButtonOp::bankList, kNoField, 0, View::both },
    { hit::kMorphAssign, kControlMorphAssign, ButtonOp::senseMode, kNoField, 0, View::both },
    { hit::kLayerButtons[0], kControlLayerA, ButtonOp::layerButton, kNoField, 0, View::both },
    { hit::kLayerButtons[1], uint8_t(kControlLayerA + 1), ButtonOp::layerButton, kNoField, 1, View::both },
    { hit::kLayerButtons[2], uint8_t(kControlLayerA + 2), ButtonOp::layerButton, kNoField, 2, View::both },
    { hit::kLayerButtons[3], uint8_t(kControlLayerA + 3), ButtonOp::layerButton, kNoField, 3, View::both },
    { hit::kOctaveDown, kControlOctaveDown, ButtonOp::decrementAbove0, LAYER_FIELD(octave), 0, View::both },
    { hit::kOctaveUp, kControlOctaveUp, ButtonOp::incrementBelow, LAYER_FIELD(octave), 4, View::both },
    { hit::kBendDown, 0, ButtonOp::bendDown, LAYER_FIELD(bendRange), 0, View::both },
    { hit::kBendUp, 0, ButtonOp::bendUp, LAYER_FIELD(bendRange), 0, View::both },
    { hit::kBendNumber, 0, ButtonOp::bendList, LAYER_FIELD(bendRange), 0, View::both },
    { hit::kWheelDestSwitch, kControlWheelDest, ButtonOp::cycle, LAYER_FIELD(modWheelDest), 5, View::both },
    { hit::kLayerFx, kControlLayerFx, ButtonOp::addMask, LAYER_FIELD(layerFx), 3, View::both },
    { hit::kVoiceMode, kControlVoiceMode, ButtonOp::cycle, LAYER_FIELD(voiceMode), 2, View::both },
    { hit::kPortaMode, kControlGlideMode, ButtonOp::notByte, LAYER_FIELD(portaMode), 0, View::both },
    { hit::kLfo1Wave, kControlLfo1Wave, ButtonOp::cycle, LAYER_FIELD(lfo1Wave), 9, View::both },
    { hit::kLfo1Dest, kControlLfo1Dest, ButtonOp::cycle, LAYER_FIELD(lfo1Dest), 4, View::both },
    { hit::kArp, kControlArp, ButtonOp::arpeggiator, kNoField, 0, View::both },
    { hit::kLfo2, kControlLfo2, ButtonOp::lfo2OrArpMode, kNoField, 0, View::both },
    { hit::kModEnvSwitch, kControlModEnvDest, ButtonOp::cycle, LAYER_FIELD(modEnvDest), 3, View::both },
    { hit::kOsc1Wave, kControlOsc1Wave, ButtonOp::cycle, LAYER_FIELD(osc1Wave), 4, View::both },
    { hit::kOsc2Wave, kControlOsc2Wave, ButtonOp::cycle, LAYER_FIELD(osc2Wave), 4, View::both },
    { hit::kOsc2KeyTrack, kControlOsc2KeyTrack, ButtonOp::notByte, LAYER_FIELD(osc2KeyTrack), 0, View::both },
    { hit::kSyncRing, kControlSyncRing, ButtonOp::cycle, LAYER_FIELD(oscFlags), 3, View::both },
    { hit::kLimiter, kControlLimiter, ButtonOp::notByte, LAYER_FIELD(limiterOn), 0, View::both },
    { hit::kVelToFilterEnv, kControlVelToFilterEnv, ButtonOp::notByte, LAYER_FIELD(velToFilterEnv), 0, View::both },
    { hit::kFilterKeyTrack, kControlFilterKeyTrack, ButtonOp::cycle, LAYER_FIELD(filterKeyTrack), 3, View::both },
    { hit::kDistortion, kControlDistortion, ButtonOp::addMask, LAYER_FIELD(distortionType), 3, View::both },
    { hit::kFilterPrevious, kControlFilterPrevious, ButtonOp::subtractMask, LAYER_FIELD(filterType), 7, View::both },
    { hit::kFilterNext, kControlFilterNext, ButtonOp::addMask, LAYER_FIELD(filterType), 7, View::both },
    { hit::kFilterName, 0, ButtonOp::filterTypeList, LAYER_FIELD(filterType), 0, View::both },
    { hit::kCrossFeed, kControlCrossFeed, ButtonOp::notByte, LAYER_FIELD(delayTopology), 0, View::delay },
    { hit::kPanic, kControlPanic, ButtonOp::panic, kNoField, 0, View::both },
    { hit::kLfo1SyncLed, 0, ButtonOp::notByteRepaint, LAYER_FIELD(lfo1Sync), 0, View::both },
    { hit::kLfo2SyncLed, 0, ButtonOp::notByteRepaint, LAYER_FIELD(lfo2Sync), 0, View::both },
    { hit::kPanSyncLed, 0, ButtonOp::notByteRepaint, LAYER_FIELD(panSync), 0, View::both },
    { hit::kVelToMorphLed, 0, ButtonOp::notByteRepaint, LAYER_FIELD(velToMorphOff), 0, View::both },
    { hit::kDelayViewLed, 0, ButtonOp::fxPanel, kNoField, 0, View::both },
    { hit::kGateViewLed, 0, ButtonOp::fxPanel, kNoField, 1, View::both },
};

// --- The LED click rules, tested after the buttons ------------------------------------

enum class LedRule : uint8_t
{
    toggle,      // byte XOR 1
    bit,         // byte XOR arg
    radio,       // byte = arg
    selector,    // arg: led 1..3
    selectorOff, // arg: led 1..3
    modEnv,      // arg: bit 1 or 2
    arpOrLfo2,   // arg: led 1..3; arpMode selector while arpOn, else lfo2Dest = led - 1
    senseMode,   // the processor's senseMode XOR 1
    layerEnabled // arg: the layer of the current program, XOR 1
};

// An LED is given by its point, and hit::ledArea makes the clickable rectangle from it. There is
// no control code here: an LED press acts once and is never held.
struct LedRow
{
    Point led;
    LedRule rule;
    uint16_t field;
    uint8_t arg;
    View view;
};

// All rows are tested within a single edit, and each rule works on the bytes as the earlier rows
// left them. The button table has already run by then, so an LED lying inside a button's area
// would act on top of that button's change.
const LedRow kLeds[] = {
    { hit::kDelaySyncLed, LedRule::toggle, LAYER_FIELD(delaySync), 0, View::delay },
    { hit::kCrossFeedLed, LedRule::toggle, LAYER_FIELD(delayTopology), 0, View::delay },
    { hit::kVelToFilterEnvLed, LedRule::toggle, LAYER_FIELD(velToFilterEnv), 0, View::both },
    { hit::kFilterKeyTrackLeds[0], LedRule::bit, LAYER_FIELD(filterKeyTrack), 1, View::both },
    { hit::kFilterKeyTrackLeds[1], LedRule::bit, LAYER_FIELD(filterKeyTrack), 2, View::both },
    { hit::kDistortionLeds[0], LedRule::bit, LAYER_FIELD(distortionType), 1, View::both },
    { hit::kDistortionLeds[1], LedRule::bit, LAYER_FIELD(distortionType), 2, View::both },
    { hit::kLimiterLed, LedRule::toggle, LAYER_FIELD(limiterOn), 0, View::both },
    { hit::kOsc2KeyTrackLed, LedRule::toggle, LAYER_FIELD(osc2KeyTrack), 0, View::both },
    { hit::kSyncRingLeds[0], LedRule::bit, LAYER_FIELD(oscFlags), 1, View::both },
    { hit::kSyncRingLeds[1], LedRule::bit, LAYER_FIELD(oscFlags), 2, View::both },
    { hit::kOsc1WaveLeds[0], LedRule::radio, LAYER_FIELD(osc1Wave), 0, View::both },
    { hit::kOsc1WaveLeds[1], LedRule::radio, LAYER_FIELD(osc1Wave), 1, View::both },
    { hit::kOsc1WaveLeds[2], LedRule::radio, LAYER_FIELD(osc1Wave), 2, View::both },
    { hit::kOsc1WaveLeds[3], LedRule::radio, LAYER_FIELD(osc1Wave), 3, View::both },
    { hit::kOsc1WaveLeds[4], LedRule::radio, LAYER_FIELD(osc1Wave), 4, View::both },
    { hit::kOsc2WaveLeds[0], LedRule::radio, LAYER_FIELD(osc2Wave), 0, View::both },
    { hit::kOsc2WaveLeds[1], LedRule::radio, LAYER_FIELD(osc2Wave), 1, View::both },
    { hit::kOsc2WaveLeds[2], LedRule::radio, LAYER_FIELD(osc2Wave), 2, View::both },
    { hit::kOsc2WaveLeds[3], LedRule::radio, LAYER_FIELD(osc2Wave), 3, View::both },
    { hit::kOsc2WaveLeds[4], LedRule::radio, LAYER_FIELD(osc2Wave), 4, View::both },
    { hit::kWheelDestLeds[0], LedRule::selectorOff, LAYER_FIELD(modWheelDest), 1, View::both },
    { hit::kWheelDestLeds[1], LedRule::selectorOff, LAYER_FIELD(modWheelDest), 2, View::both },
    { hit::kWheelDestLeds[2], LedRule::selectorOff, LAYER_FIELD(modWheelDest), 3, View::both },
    { hit::kOctaveLeds[0], LedRule::radio, LAYER_FIELD(octave), 0, View::both },
    { hit::kOctaveLeds[1], LedRule::radio, LAYER_FIELD(octave), 1, View::both },
    { hit::kOctaveLeds[2], LedRule::radio, LAYER_FIELD(octave), 2, View::both },
    { hit::kOctaveLeds[3], LedRule::radio, LAYER_FIELD(octave), 3, View::both },
    { hit::kOctaveLeds[4], LedRule::radio, LAYER_FIELD(octave), 4, View::both },
    { hit::kGlideLed, LedRule::toggle, LAYER_FIELD(portaMode), 0, View::both },
    { hit::kVoiceModeLeds[0], LedRule::radio, LAYER_FIELD(voiceMode), 0, View::both },
    { hit::kVoiceModeLeds[1], LedRule::radio, LAYER_FIELD(voiceMode), 1, View::both },
    { hit::kVoiceModeLeds[2], LedRule::radio, LAYER_FIELD(voiceMode), 2, View::both },
    { hit::kLayerFxLeds[0], LedRule::bit, LAYER_FIELD(layerFx), 1, View::both },
    { hit::kLayerFxLeds[1], LedRule::bit, LAYER_FIELD(layerFx), 2, View::both },
    { hit::kLayerLeds[0], LedRule::layerEnabled, kNoField, 0, View::both },
    { hit::kLayerLeds[1], LedRule::layerEnabled, kNoField, 1, View::both },
    { hit::kLayerLeds[2], LedRule::layerEnabled, kNoField, 2, View::both },
    { hit::kLayerLeds[3], LedRule::layerEnabled, kNoField, 3, View::both },
    { hit::kModEnvLeds[0], LedRule::modEnv, LAYER_FIELD(modEnvDest), 1, View::both },
    { hit::kModEnvLeds[1], LedRule::modEnv, LAYER_FIELD(modEnvDest), 2, View::both },
    { hit::kArpLed, LedRule::toggle, LAYER_FIELD(arpOn), 0, View::both },
    // Tested after the arpeggiator LED, so a press sees arpOn as that left it.
    { hit::kLfo2Leds[0], LedRule::arpOrLfo2, kNoField, 1, View::both },
    { hit::kLfo2Leds[1], LedRule::arpOrLfo2, kNoField, 2, View::both },
    { hit::kLfo2Leds[2], LedRule::arpOrLfo2, kNoField, 3, View::both },
    { hit::kLfo1DestLeds[0], LedRule::selector, LAYER_FIELD(lfo1Dest), 1, View::both },
    { hit::kLfo1DestLeds[1], LedRule::selector, LAYER_FIELD(lfo1Dest), 2, View::both },
    { hit::kLfo1DestLeds[2], LedRule::selector, LAYER_FIELD(lfo1Dest), 3, View::both },
    { hit::kLfo1WaveLeds[0], LedRule::selector, LAYER_FIELD(lfo1Wave), 1, View::both },
    { hit::kLfo1WaveLeds[1], LedRule::selector, LAYER_FIELD(lfo1Wave), 2, View::both },
    { hit::kLfo1WaveLeds[2], LedRule::selector, LAYER_FIELD(lfo1Wave), 3, View::both },
    { hit::kSenseModeLed, LedRule::senseMode, kNoField, 0, View::both },
};

// --- Knobs and dragged controls, then the effect panel, tested last -----------------
// The areas are the geometry's knob tables, tested in their order (see
// pressKnobsAndPanel).

using LayerPair = CMorphParam CLayer::*;

// Returns the field of the first entry with this code. Without a match the result is a null member
// pointer, which tests false in the callers' if conditions.
template <std::size_t N>
LayerPair findPair(const hit::Knob (&table)[N], uint8_t code)
{
    for (const hit::Knob& knob : table)
        if (knob.code == code)
            return knob.field;
    return nullptr;
}

// The pair a layer-knob code edits, or null for any other code. The level
// knob edits the gate level in the gate view.
LayerPair pairForCode(uint8_t code, uint8_t fxPanel)
{
    // Tested before the tables so that the gate view wins over whatever pair they hold for the
    // level knob's code.
    if (code == kControlLevelKnob && fxPanel != 0)
        return &CLayer::gatLevel;
    if (const LayerPair pair = findPair(hit::kLayerKnobs, code))
        return pair;
    // The view is not checked for delay knobs here. That happens at the press, which takes hold of
    // them only while the delay view is shown.
    if (const LayerPair pair = findPair(hit::kDelayKnobs, code))
        return pair;
    return findPair(hit::kPanKnobs, code);
}

// 32 cells of 6 pixels from x 671; the strip's inclusive right edge (863)
// would be a 33rd cell and counts as the last.
int gateStepAt(int x)
{
    // With the strip starting at 671, x 676 gives 5 / 6 = 0, x 677 gives step 1 and x 863 gives
    // 192 / 6 = 32, which the next line brings down to 31. The result can therefore index the 32
    // steps directly.
    const int s = (x - hit::kGateStrip.left) / 6;
    return s < 0 ? 0 : (s > 31 ? 31 : s);
}

void addClamped(float& field, float delta)
{
    field = field + delta;
    // Written so a NaN from a bank file becomes 0: otherwise it would stay
    // NaN under every drag and the control could never be set again.
    if (! (field >= 0.0f))
        field = 0.0f;
    if (field > 1.0f)
        field = 1.0f;
}

// Indexed by the stored filterType, 0..7, so the order is part of the data's meaning. The arrow
// buttons keep to the same range through their mask of 7.
const char* const kFilterTypeNames[8] = { "LowPass 12", "LowPass 24", "HghPass 24", "BndPass 24",
                                          "BndRjct 24", "HghPass 12", "Formant 24", "Phaser 8tp" };

// What a drag, the timer or the end of a press reads, copied under the lock.
struct HeldState
{
    uint8_t activeControl = 0;
    uint8_t fxPanel = 0;
    // The y of the previous mouse event, taken before the current drag overwrites it in the
    // processor; the difference between the two is the distance of this drag step.
    int32_t dragLastY = 0;
};

} // namespace

// The parts of a mouse event that the press code needs, held by value so that they stay valid
// while a popup runs its own event loop.
struct CEditorControls::Press
{
    int x, y;
    juce::ModifierKeys mods;

    bool hits(const Rect& r) const { return hit::hitRect(x, y, r); }
};

CEditorControls::CEditorControls(juce::Component& e, CHalvorine& p, CEditorMenus& m)
    : editor(e), processor(p), menus(m), commands(p)
{
    menus.setOwner(&editor);
}

// activeControl lives in the processor and outlasts the window, so closing the editor with the
// mouse button down has to let go of the control here. The menus lose their owner first, so they
// do not keep a pointer to a component being destroyed.
CEditorControls::~CEditorControls()
{
    menus.setOwner(nullptr);
    commands.releaseControl();
}

// --- selector arithmetic --------------------------------------------------------------

uint8_t CEditorControls::nextSelectorValue(uint8_t diff, int k)
{
    // The callers subtract k in a byte, so a value below k arrives wrapped: 3 - 4 is 255, and the
    // cast to int8_t makes it -1 again.
    switch (int8_t(diff))
    {
        // Even values belong to one LED and the odd value between two of them to both neighbours.
        // Pressing LED 1 (k 0) at value 2 gives 1, adding it to LED 2; pressing it again takes it
        // away and gives 2.
        case 2: return uint8_t(k + 1);
        // For k 4 there is no further LED, so the result stays at 4 instead of becoming 6. That is
        // also how LED 3 comes on from the off value 5 of nextSelectorValueOff.
        case 1: return uint8_t(k == 4 ? 4 : k + 2);
        case -2: return uint8_t(k - 1);
        // Both this LED and the one before it were chosen, so only the one before stays: LED 3 (k
        // 4) at value 3 gives 2.
        case -1: return uint8_t(k - 2);
        // This LED alone, either because it was so already or because the old value was too far
        // away to combine with it, as with LED 3 at value 0.
        default: return uint8_t(k);
    }
}

uint8_t CEditorControls::nextSelectorValueOff(uint8_t diff, int k)
{
    // Pressing the LED that is chosen alone switches the selector off, stored as 5. From 5, LED 1
    // gives 0, LED 2 gives 2 and LED 3 gives 4. The same 5 is the top value of the wheel
    // destination's cycle button.
    return diff == 0 ? 5 : nextSelectorValue(diff, k);
}

uint8_t CEditorControls::nextModEnvDest(uint8_t modEnvDest, uint8_t bit)
{
    // The stored value is a two-bit mask minus one, with 3 standing for an empty mask. Adding one
    // and folding 4 to 0 recovers the mask, which can then be flipped by bit.
    uint8_t b = uint8_t(modEnvDest + 1);
    if (b == 4)
        b = 0;
    b = uint8_t(b ^ bit);
    // Back to the stored form. Stored 0 is mask 1: flipping bit 2 gives mask 3, stored as 2, while
    // flipping bit 1 gives an empty mask, stored as 3.
    return b == 0 ? 3 : uint8_t(b - 1);
}

// --- press --------------------------------------------------------------------------------

bool CEditorControls::runMenu(const juce::PopupMenu& menu)
{
    // Both the menu and the command may be modal; this object may not
    // survive either, so nothing of it is touched unless the editor still exists.
    juce::Component::SafePointer<juce::Component> alive(&editor);
    const int id = CEditorModal::showMenu(menu);
    if (alive == nullptr)
        return false;
    // The id is passed on without a range check, unlike in choose, so the handler decides what it
    // means and how the panel should be repainted.
    const MenuRepaint repaint = menus.handleMenuCommand(id);
    if (alive == nullptr)
        return false;
    // A pending repaint is left to the next timerTick, while now asks for it at once; any other
    // answer leaves the panel as it is.
    if (repaint == MenuRepaint::now)
        editor.repaint();
    else if (repaint == MenuRepaint::pending)
        repaintPending = 1;
    // True says only that the editor still exists, not that a command was chosen or carried out.
    return true;
}

void CEditorControls::mouseDown(const juce::MouseEvent& e)
{
    // Copied first: the popups below are modal, and the event may not outlive them.
    const Press press { e.x, e.y, e.mods };

    if (press.mods.isRightButtonDown())
    {
        menus.buildMenus();
        if (! runMenu(menus.mainMenu()))
            return;
    }

    if (press.mods.isLeftButtonDown())
    {
        // A press that hits nothing must leave no control held from before. Storing y here makes
        // the first drag measure from the point of the press and not from where an earlier drag
        // ended.
        commands.edit([&](EditTarget& t) {
            t.processor.activeControl = kControlNone;
            t.processor.dragLastY = press.y;
        });
        // Called outside any edit because some buttons open modal popups, and the lock must not be
        // held while one is open.
        if (! pressButtons(press))
            return; // the editor went away during a popup
        bool ledHit = false;
        commands.edit([&](EditTarget& t) {
            // LEDs and knobs share one edit, so their changes take effect together. Both functions
            // receive the target of this edit and do not open their own.
            ledHit = pressLeds(t, press);
            pressKnobsAndPanel(t, press);
            // Ctrl+Alt on a layer knob clears its sense; the knob stays held.
            if (press.mods.isCtrlDown() && press.mods.isAltDown())
            {
                // Codes of buttons and of the master controls give a null pair here, so for them
                // Ctrl+Alt changes nothing.
                if (const LayerPair pair = pairForCode(t.processor.activeControl, t.processor.fxPanel))
                    clearParamSense(t.layer.*pair);
            }
        });
        // Outside the lock: the audio thread never waits on the framework.
        if (ledHit)
            editor.repaint();
    }

    // Read after both parts of the press, since buttons and knobs alike may have set it. A right
    // press does not clear it, so a control that is still held also leads to a repaint.
    uint8_t code = 0;
    commands.edit([&](EditTarget& t) { code = t.processor.activeControl; });
    if (code != kControlNone)
    {
        // Besides the direct repaint, the flag makes the next timerTick draw the panel once more.
        repaintPending = 1;
        editor.repaint();
    }
}

// Runs every button under the point, each in its own edit. Returns false as soon as the editor is
// found to be gone; mouseDown must then return without using the object.
bool CEditorControls::pressButtons(const Press& press)
{
    juce::Component::SafePointer<juce::Component> alive(&editor);
    for (const ButtonRow& row : kButtons)
    {
        if (! press.hits(row.area))
            continue;
        // The view is read only after a hit on a row that depends on it, and afresh each time, so
        // a view change made by an earlier row of the same press counts.
        if (row.view != View::both)
        {
            uint8_t panel = 0;
            commands.edit([&](EditTarget& t) { panel = t.processor.fxPanel; });
            if (! inView(row.view, panel))
                continue;
        }

        // Neither this switch nor the inner one has a default, so a compiler that warns about
        // unhandled enumerators will point out a newly added op.
        switch (row.op)
        {
            case ButtonOp::mainMenu:
                menus.buildMenus();
                if (! runMenu(menus.mainMenu()))
                    return false;
                break;
            case ButtonOp::configMenu:
                menus.buildMenus();
                if (! runMenu(menus.configMenu()))
                    return false;
                break;
            case ButtonOp::programList:
                if (! programListPopup())
                    return false;
                break;
            case ButtonOp::bankList:
                if (! bankListPopup())
                    return false;
                break;
            case ButtonOp::bendList:
                if (! bendRangePopup())
                    return false;
                break;
            case ButtonOp::filterTypeList:
                if (! filterTypePopup())
                    return false;
                break;
            case ButtonOp::programUp:
            case ButtonOp::programDown:
                // Restarts the delay before auto-repeat. Without it, a new press would continue
                // from the count left by the last hold, 14 to 16 after a long one, and repeat
                // almost at once.
                autoRepeatTicks = 0;
                if (commands.stepProgram(row.op == ButtonOp::programUp ? 1 : -1))
                {
                    editor.repaint();
                    repaintPending = 1;
                }
                break;
            case ButtonOp::bankPrevious:
            case ButtonOp::bankNext:
            {
                // The index is copied out so that loadBank is called after the edit has ended.
                uint8_t bankIndex = 0;
                commands.edit([&](EditTarget& t) { bankIndex = t.processor.currentBank; });
                // From bank 0 the previous bank is -1, which loadBank wraps to the last.
                processor.loadBank(int(bankIndex) + (row.op == ButtonOp::bankNext ? 1 : -1));
                editor.repaint();
                break;
            }
            case ButtonOp::panic:
                commands.edit([&](EditTarget& t) {
                    t.processor.activeControl = row.code;
                    t.processor.engine.allSoundOff();
                });
                break;
            case ButtonOp::fxPanel:
                commands.edit([&](EditTarget& t) { t.processor.fxPanel = row.arg; });
                editor.repaint();
                break;
            case ButtonOp::senseMode:
            case ButtonOp::layerButton:
            case ButtonOp::decrementAbove0:
            case ButtonOp::incrementBelow:
            case ButtonOp::bendDown:
            case ButtonOp::bendUp:
            case ButtonOp::cycle:
            case ButtonOp::notByte:
            case ButtonOp::notByteRepaint:
            case ButtonOp::addMask:
            case ButtonOp::subtractMask:
            case ButtonOp::arpeggiator:
            case ButtonOp::lfo2OrArpMode:
            {
                // Carried out of the edit so that the repaint is requested only after the lock has
                // been released.
                bool repaint = false;
                commands.edit([&](EditTarget& t) {
                    CHalvorine& p = t.processor;
                    CLayer& L = t.layer;
                    // Null for rows without a field. The ops below that use *b do not check it, so
                    // a row with such an op must name a field.
                    uint8_t* b = row.field != kNoField ? &layerByte(L, row.field) : nullptr;
                    switch (row.op)
                    {
                        case ButtonOp::senseMode: p.senseMode = notByte(p.senseMode); break;
                        case ButtonOp::layerButton:
                        {
                            // While layer 1 is edited, its own button turns it off or on again;
                            // the button of layer 3 turns layer 3 on and makes it the edited one.
                            // A layer switched off this way remains the edited layer.
                            CLayer& target = t.program.layers[row.arg];
                            // The edited layer's own button switches it off or on; another
                            // layer's switches that one on and selects it.
                            const bool own = editedLayerIndex(t.globals) == row.arg;
                            target.layerEnabled = own ? notByte(target.layerEnabled) : 1;
                            t.globals.editedLayer = row.arg;
                            break;
                        }
                        // The octave buttons stop at the ends, 0 here and the row's arg of 4
                        // below, instead of wrapping round.
                        case ButtonOp::decrementAbove0: if (*b > 0) --*b; break;
                        case ButtonOp::incrementBelow: if (*b < row.arg) ++*b; break;
                        // The bend range runs from 1 to 48 and wraps in both directions: down from
                        // 1 gives 48, and up from 48 gives 1.
                        case ButtonOp::bendDown: *b = *b == 1 ? 48 : uint8_t(*b - 1); repaint = true; break;
                        case ButtonOp::bendUp: *b = *b == 48 ? 1 : uint8_t(*b + 1); repaint = true; break;
                        // With arg 5 the values run 0, 1 and so on to 5 and then back to 0. A byte
                        // already above arg, for instance from a loaded program, also returns to
                        // 0.
                        case ButtonOp::cycle: *b = *b < row.arg ? uint8_t(*b + 1) : 0; break;
                        case ButtonOp::notByte: *b = notByte(*b); break;
                        case ButtonOp::notByteRepaint: *b = notByte(*b); repaint = true; break;
                        // The wrap works only when arg is a power of two minus one: with 3, a
                        // value of 3 becomes 4 AND 3, which is 0.
                        case ButtonOp::addMask: *b = uint8_t((*b + 1) & row.arg); break;
                        // From 0 the subtraction gives -1 as an int, and -1 AND 7 is 7, so the
                        // first filter type steps back to the last.
                        case ButtonOp::subtractMask: *b = uint8_t((*b - 1) & row.arg); break;
                        case ButtonOp::arpeggiator:
                            if (L.arpOn != 0)
                            {
                                L.arpOn = 0;
                                // Switching the arpeggiator off here also takes lfo2 off its
                                // destination. The arpeggiator's LED flips only arpOn and leaves
                                // lfo2Dest alone.
                                L.lfo2Dest = kLfo2ToNone;
                            }
                            else
                                L.arpOn = 1;
                            break;
                        case ButtonOp::lfo2OrArpMode:
                            // One button serves two fields: arpMode, cycling through 0..4, while
                            // the arpeggiator is on, otherwise lfo2Dest, cycling through 0..2. An
                            // lfo2Dest of 2 or more goes to 0.
                            if (L.arpOn != 0)
                                L.arpMode = L.arpMode < 4 ? uint8_t(L.arpMode + 1) : 0;
                            else
                                L.lfo2Dest = L.lfo2Dest < 2 ? uint8_t(L.lfo2Dest + 1) : 0;
                            break;
                        case ButtonOp::mainMenu:
                        case ButtonOp::programList:
                        case ButtonOp::configMenu:
                        case ButtonOp::programUp:
                        case ButtonOp::programDown:
                        case ButtonOp::bankPrevious:
                        case ButtonOp::bankNext:
                        case ButtonOp::bankList:
                        case ButtonOp::bendList:
                        case ButtonOp::filterTypeList:
                        case ButtonOp::panic:
                        case ButtonOp::fxPanel: break; // handled above
                    }
                    if (row.code != 0)
                        p.activeControl = row.code;
                });
                // The bend arrows and the notByteRepaint rows have code 0, so mouseDown finds no
                // held control and would not repaint for them. The other ops in this group set a
                // code and are repainted there.
                if (repaint)
                    editor.repaint();
                break;
            }
        }
        // Checked after every row that was hit, before the loop goes on to use members for the
        // next one.
        if (alive == nullptr)
            return false;
    }
    return true;
}

// Runs inside the caller's edit, so it must not open a popup or repaint; it reports a hit and
// leaves the repaint to mouseDown.
bool CEditorControls::pressLeds(EditTarget& t, const Press& press)
{
    bool hitAny = false;
    for (const LedRow& row : kLeds)
    {
        if (! inView(row.view, t.processor.fxPanel) || ! press.hits(hit::ledArea(row.led)))
            continue;
        hitAny = true;
        CLayer& L = t.layer;
        uint8_t* b = row.field != kNoField ? &layerByte(L, row.field) : nullptr;
        // Meaningful only for rules whose arg is an LED number from 1 to 3. For others, such as
        // toggle with arg 0, it is computed but not used.
        const int k = 2 * (row.arg - 1); // the selector LEDs' place: 0, 2, 4
        switch (row.rule)
        {
            case LedRule::toggle: *b = uint8_t(*b ^ 1); break;
            case LedRule::bit: *b = uint8_t(*b ^ row.arg); break;
            case LedRule::radio: *b = row.arg; break;
            case LedRule::selector: *b = nextSelectorValue(uint8_t(*b - k), k); break;
            case LedRule::selectorOff: *b = nextSelectorValueOff(uint8_t(*b - k), k); break;
            case LedRule::modEnv: *b = nextModEnvDest(*b, row.arg); break;
            // In arpeggiator mode the three LEDs combine like a selector, so arpMode can reach the
            // values between them. For lfo2Dest they are plain choices: LED 3 stores 2.
            case LedRule::arpOrLfo2:
                if (L.arpOn != 0)
                    L.arpMode = nextSelectorValue(uint8_t(L.arpMode - k), k);
                else
                    L.lfo2Dest = uint8_t(row.arg - 1);
                break;
            case LedRule::senseMode: t.processor.senseMode = uint8_t(t.processor.senseMode ^ 1); break;
            case LedRule::layerEnabled:
            {
                // The LED only flips whether the layer is enabled. Unlike the layer button it does
                // not make that layer the edited one.
                CLayer& target = t.program.layers[row.arg];
                target.layerEnabled = uint8_t(target.layerEnabled ^ 1);
                break;
            }
        }
    }
    return hitAny;
}

// Also runs inside the caller's edit. The areas are tested one after another without stopping, so
// where two overlap the later one becomes the held control, replacing even a code set by a button.
void CEditorControls::pressKnobsAndPanel(EditTarget& t, const Press& press)
{
    CHalvorine& p = t.processor;
    // The press only takes hold of a knob; the drag edits it.
    auto take = [&](const Rect& area, uint8_t code) {
        if (press.hits(area))
            p.activeControl = code;
    };
    take(hit::kMasterKnob, kControlMasterVolume);
    take(hit::kModWheel, kControlModWheel);
    take(hit::kPitchStick, kControlPitchStick);
    for (const auto& knob : hit::kLayerKnobs)
        take(knob.area, knob.code);

    if (p.fxPanel != 0)
    {
        if (press.hits(hit::kGateStrip))
        {
            // The press flips one step and keeps the result as the value to paint. If the step was
            // 0 it becomes 1, and dragging on writes 1 into each step it crosses, including those
            // already on, instead of flipping them.
            uint8_t& step = t.layer.gatePattern[gateStepAt(press.x)];
            step = notByte(step);
            p.gatePaintValue = step;
            p.activeControl = kControlGateStrip;
        }
        if (press.hits(hit::kGateCopy))
        {
            // Works on the target of the edit already in progress. The copy happens at the press;
            // the code stored after it only marks the button as held.
            CEditorCommands::copyGate(t);
            p.activeControl = kControlGateCopy;
        }
        if (press.hits(hit::kGatePaste))
        {
            CEditorCommands::pasteGate(t);
            p.activeControl = kControlGatePaste;
        }
    }
    else
    {
        // Taken only in the delay view, so a press in the gate view cannot take hold of a delay
        // knob that is not shown.
        for (const auto& knob : hit::kDelayKnobs)
            take(knob.area, knob.code);
    }
    for (const auto& knob : hit::kPanKnobs)
        take(knob.area, knob.code);
}

// --- popups, built afresh on every press so they show the state of the press ---------

bool CEditorControls::choose(const juce::PopupMenu& menu, int count, const std::function<void(int)>& apply)
{
    // The popup is modal: nothing of this object is touched unless the
    // editor outlived it.
    juce::Component::SafePointer<juce::Component> alive(&editor);
    const int d = CEditorModal::showMenu(menu);
    if (alive == nullptr)
        return false;
    // Any other result, such as 0 for a dismissed menu, changes nothing but still returns true,
    // because the editor is alive.
    if (d >= 1 && d <= count)
    {
        // Runs only after the check above, since the functions passed in capture this and use its
        // members.
        apply(d);
        repaintPending = 1;
        editor.repaint();
    }
    return true;
}

bool CEditorControls::programListPopup()
{
    // The names are copied out during one edit, so the menu is built and shown without holding the
    // lock and from a single consistent state of the bank.
    char names[kNumPrograms][32];
    uint8_t current = 0;
    commands.edit([&](EditTarget& t) {
        for (int d = 0; d < kNumPrograms; ++d)
            std::memcpy(names[d], t.processor.bank.programs[d].name, 32);
        current = t.processor.currentProgram;
    });
    juce::PopupMenu menu;
    for (int d = 1; d <= kNumPrograms; ++d)
    {
        // A name from a file may fill its field without a terminator: at
        // most 31 bytes are shown, so an item has at most 36 characters.
        char text[48];
        // The number is padded with zeros, so program 7 starts with 007. A failed format returns a
        // negative count, which becomes an empty text instead of a huge length.
        const int n = std::snprintf(text, sizeof(text), "%.3d: %.*s", d, int(strnlen(names[d - 1], 31)), names[d - 1]);
        // Item ids start at 1 because the menu framework reserves 0 for no choice. The tick
        // therefore compares with current + 1, and the chosen id is lowered by one again when it
        // is applied.
        menu.addItem(d, menuText(text, std::size_t(n < 0 ? 0 : n)), true, d == current + 1);
    }
    return choose(menu, kNumPrograms, [this](int d) { processor.setCurrentProgram(d - 1); });
}

bool CEditorControls::bankListPopup()
{
    // Refreshed before the names are read, so the menu lists the banks as they are at this press.
    // Item d stands both for names[d - 1] and for the bank index d - 1 given to loadBank.
    processor.refreshBankList();
    const std::vector<std::string> names = bankNameList();
    uint8_t current = 0;
    commands.edit([&](EditTarget& t) { current = t.processor.currentBank; });
    juce::PopupMenu menu;
    for (std::size_t d = 1; d <= names.size(); ++d)
        menu.addItem(int(d), menuText(names[d - 1].data(), names[d - 1].size()), true, int(d) == current + 1);

    // Handled here and not through choose because a repaint is left pending in every case where
    // the editor survives, even if the list is empty or nothing was chosen.
    int d = 0;
    if (! names.empty()) // an empty list offers nothing to choose
    {
        juce::Component::SafePointer<juce::Component> alive(&editor);
        d = CEditorModal::showMenu(menu);
        if (alive == nullptr)
            return false;
    }
    if (d >= 1 && d <= int(names.size()))
        processor.loadBank(d - 1);
    repaintPending = 1;
    return true;
}

bool CEditorControls::bendRangePopup()
{
    uint8_t range = 0;
    commands.edit([&](EditTarget& t) { range = t.layer.bendRange; });
    juce::PopupMenu menu;
    // The ids are the bend values themselves, so neither the tick nor the stored choice needs an
    // offset.
    for (int d = 1; d <= 48; ++d)
        menu.addItem(d, juce::String(d), true, d == range);
    return choose(menu, 48,
                  [this](int d) { commands.edit([d](EditTarget& t) { t.layer.bendRange = uint8_t(d); }); });
}

// filterType is stored from 0 while item ids start at 1, so type 3 is ticked as item 4 and
// choosing item 4 stores 3. The choice is written in a new edit after the popup has closed.
bool CEditorControls::filterTypePopup()
{
    uint8_t type = 0;
    commands.edit([&](EditTarget& t) { type = t.layer.filterType; });
    juce::PopupMenu menu;
    for (int d = 1; d <= 8; ++d)
        menu.addItem(d, kFilterTypeNames[d - 1], true, d == type + 1);
    return choose(menu, 8,
                  [this](int d) { commands.edit([d](EditTarget& t) { t.layer.filterType = uint8_t(d - 1); }); });
}

// --- drag and release -----------------------------------------------------------------

void CEditorControls::mouseDrag(const juce::MouseEvent& e)
{
    const int x = e.x;
    const int y = e.y;
    HeldState held;
    // The old y is read and the new one stored in the same edit, so each stretch of the movement
    // is counted once. With nothing held, dragLastY is left unchanged.
    commands.edit([&](EditTarget& t) {
        held.activeControl = t.processor.activeControl;
        held.fxPanel = t.processor.fxPanel;
        held.dragLastY = t.processor.dragLastY;
        if (held.activeControl != kControlNone)
            t.processor.dragLastY = y;
    });
    const uint8_t code = held.activeControl;
    if (code == kControlNone)
        return;

    // Up is positive: 250 pixels cover the range, 1250 with Shift.
    const float rate = e.mods.isShiftDown() ? 0.0008f : 0.004f;
    // Screen y grows downwards, hence old minus new. Moving from 200 up to 175 gives 25 * 0.004 =
    // 0.1, or 0.02 with Shift.
    const float delta = (float(held.dragLastY) - float(y)) * rate;

    switch (code)
    {
        case kControlMasterVolume:
            commands.edit([&](EditTarget& t) { addClamped(t.globals.masterVolume, delta); });
            break;
        case kControlModWheel:
            commands.edit([&](EditTarget& t) { addClamped(t.globals.modWheel, delta); });
            repaintPending = 1;
            break;
        case kControlPitchStick:
        {
            // The stick follows the horizontal position over its 50 pixels.
            float bend = float(x - 130) / 50.0f;
            // An absolute position and not a step: x 130 gives 0, 155 gives 0.5 and 180 gives 1.
            // Positions outside are held at the ends, and the vertical movement is ignored.
            bend = bend < 0.0f ? 0.0f : (bend > 1.0f ? 1.0f : bend);
            commands.edit([&](EditTarget& t) { t.globals.pitchBend = bend; });
            repaintPending = 1;
            break;
        }
        case kControlGateStrip:
            // Leaving the strip only pauses the painting. The strip is still the held control, so
            // coming back goes on with the same value.
            if (hit::hitRect(x, y, hit::kGateStrip))
                commands.edit([&](EditTarget& t) { t.layer.gatePattern[gateStepAt(x)] = t.processor.gatePaintValue; });
            break;
        default:
        {
            // The code may be that of a held button, which has no pair, so dragging from a button
            // edits nothing. The view comes from the copy taken at the start of this drag event.
            if (const LayerPair pair = pairForCode(code, held.fxPanel))
                commands.editLayerPair(pair, delta, e.mods.isAltDown(), e.mods);
            break;
        }
    }
    editor.repaint();
}

void CEditorControls::mouseUp(const juce::MouseEvent& e)
{
    // Only the left release lets go; the released button is still in mods.
    if (e.mods.isLeftButtonDown() && commands.releaseControl())
        repaintPending = 1;
}

// --- timer ---------------------------------------------------------------------------

void CEditorControls::timerTick()
{
    // The flag is used up before the auto-repeat below can set it, so the repaint for a program
    // stepped in this tick comes with the next one.
    if (repaintPending != 0)
        editor.repaint();
    repaintPending = 0;

    uint8_t code = 0;
    // Auto-repeat depends only on the held code. The pointer may leave the arrow and the stepping
    // goes on until the control is released.
    commands.edit([&](EditTarget& t) { code = t.processor.activeControl; });
    if (code == kControlProgramUp || code == kControlProgramDown)
    {
        // The press stepped once; the 17th tick steps again, then every third.
        if (autoRepeatTicks == 16)
        {
            // Read afresh at each repeat, so stepping continues from the current program even if
            // it was changed elsewhere during the hold. It stops at the first and last program
            // without wrapping.
            const int program = processor.getCurrentProgram();
            if (code == kControlProgramUp && program < kNumPrograms - 1)
            {
                processor.setCurrentProgram(program + 1);
                repaintPending = 1;
            }
            else if (code == kControlProgramDown && program > 0)
            {
                processor.setCurrentProgram(program - 1);
                repaintPending = 1;
            }
        }
        // After a press the count goes from 0 to 16 in sixteen ticks, and the next tick steps. The
        // count then becomes 17 and is set back to 14, so two ticks pass at 14 and 15 before the
        // one at 16 steps again.
        ++autoRepeatTicks;
        if (autoRepeatTicks > 16)
            autoRepeatTicks = 14;
    }

    // The voice count is the audio thread's; its two digit cells follow it
    // at every tick.
    if (editor.isShowing())
        for (const Rect& r : geometry::draw::kVoiceDigitCells)
            editor.repaint(r.left, r.top, r.width, r.height);
}

} // namespace halvorine
