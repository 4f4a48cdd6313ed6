/*
 * Carries out the editor's commands on the live bank: stepping programs, knob edits, copy and
 * paste, randomizing and resetting. Nearly all of them pass a short lambda to edit(), which takes
 * the callback lock, has lookUp() find the current program and edited layer, and runs the lambda
 * on those references. The clipboards belong to the processor, so a copied layer, program, gate or
 * delay outlasts a change of program.
 */
#include "core/EditorCommands.h"

#include <cstring>

#include "core/RecordOps.h"
#include "patch/ProcessSettings.h"
#include "patch/SharedCurves.h"

namespace halvorine {

namespace {

// The delay settings are copied as one run of raw bytes, from dlyLevel up to but not including
// lastNote. A field added to CLayer inside that run becomes part of the clipboard and changes the
// size checked below.
constexpr std::size_t kDelayBytesOffset = offsetof(CLayer, dlyLevel);
static_assert(sizeof(CHalvorine::delayClipboard) == offsetof(CLayer, lastNote) - kDelayBytesOffset,
              "the delay clipboard holds dlyLevel through delaySync");
// copyGate and pasteGate both take their memcpy length from the clipboard, so the two sizes must
// match in either direction.
static_assert(sizeof(CHalvorine::gateClipboard) == sizeof(CLayer::gatePattern), "one gate pattern");

} // namespace

// Call with the lock held: the result is references into the live bank, not copies. An
// out-of-range index falls back to the first entry, so a currentProgram of 200 edits program 0.
EditTarget CEditorCommands::lookUp()
{
    CBank& bank = processor.bank;
    CProgram& program = bank.programs[validProgramIndex(processor.currentProgram)];
    return { processor, program, program.layers[editedLayerIndex(bank.globals)], bank.globals };
}

CEditorCommands::Snapshot CEditorCommands::snapshot()
{
    Snapshot s;
    edit([&](EditTarget& t) {
        s.currentProgram = processor.currentProgram;
        s.currentBank = processor.currentBank;
        s.activeControl = processor.activeControl;
        s.senseMode = processor.senseMode;
        s.fxPanel = processor.fxPanel;
        // The checked index goes here, while the copied globals keep the raw editedLayer byte, so
        // the two can differ.
        s.editedLayer = uint8_t(editedLayerIndex(t.globals));
        s.layer = t.layer;
        s.globals = t.globals;
    });
    return s;
}

bool CEditorCommands::stepProgram(int direction)
{
    bool stepped = false;
    edit([&](EditTarget& t) {
        // Recorded before the range check, so a press at either end still counts as a held control
        // and releaseControl() returns true for it.
        processor.activeControl = direction > 0 ? kControlProgramUp : kControlProgramDown;
        // Computed as int so that 0 minus 1 gives -1 and is refused; in a uint8_t it would wrap to
        // 255.
        const int next = int(processor.currentProgram) + (direction > 0 ? 1 : -1);
        if (next < 0 || next >= kNumPrograms)
            return;
        t.globals.editedLayer = 0;
        processor.currentProgram = uint8_t(next);
        processor.engine.allSoundOff();
        stepped = true;
    });
    return stepped;
}

void CEditorCommands::editLayerPair(CMorphParam CLayer::*pair, float delta, bool linkLayers,
                                    const juce::ModifierKeys& modifiers)
{
    edit([&](EditTarget& t) {
        // The member pointer is applied to the layer found under the lock, so callers need not
        // keep a reference into the bank.
        editPair(t.program, t.layer, t.layer.*pair, delta, linkLayers, processor.senseMode != 0, modifiers.isCtrlDown(),
                 modifiers.isShiftDown());
    });
}

bool CEditorCommands::releaseControl()
{
    bool held = false;
    edit([&](EditTarget& t) {
        held = processor.activeControl != kControlNone;
        // Must be tested before activeControl is cleared below, or the stick would never return to
        // its 0.5 centre.
        if (processor.activeControl == kControlPitchStick)
            t.globals.pitchBend = 0.5f;
        processor.activeControl = kControlNone;
    });
    return held;
}

// --- clipboards -------------------------------------------------------------------

void CEditorCommands::copyLayer()
{
    edit([&](EditTarget& t) { processor.layerClipboard = t.layer; });
}

void CEditorCommands::copyProgram()
{
    edit([&](EditTarget& t) { processor.programClipboard = t.program; });
}

void CEditorCommands::copyGate(EditTarget& t)
{
    std::memcpy(t.processor.gateClipboard, t.layer.gatePattern, sizeof(t.processor.gateClipboard));
}

void CEditorCommands::pasteGate(EditTarget& t)
{
    std::memcpy(t.layer.gatePattern, t.processor.gateClipboard, sizeof(t.processor.gateClipboard));
}

void CEditorCommands::copyGate()
{
    edit([](EditTarget& t) { copyGate(t); });
}

void CEditorCommands::copyDelay()
{
    edit([&](EditTarget& t) {
        std::memcpy(processor.delayClipboard, reinterpret_cast<const uint8_t*>(&t.layer) + kDelayBytesOffset,
                    sizeof(processor.delayClipboard));
    });
}

void CEditorCommands::pasteLayer()
{
    // Replaces the whole record, layerEnabled included, whereas resetLayer() keeps the target's
    // own flag.
    edit([&](EditTarget& t) { t.layer = processor.layerClipboard; });
}

void CEditorCommands::pasteProgram()
{
    edit([&](EditTarget& t) { t.program = processor.programClipboard; });
}

void CEditorCommands::pasteGate()
{
    edit([](EditTarget& t) { pasteGate(t); });
}

void CEditorCommands::pasteDelay()
{
    edit([&](EditTarget& t) {
        std::memcpy(reinterpret_cast<uint8_t*>(&t.layer) + kDelayBytesOffset, processor.delayClipboard,
                    sizeof(processor.delayClipboard));
    });
}

// --- randomize and reset ------------------------------------------------------------
// The randomizers draw from the message thread's own generator; they are a
// few dozen draws, short enough to run with the lock held, and running them
// on the live record keeps whatever they leave alone exactly as it was.

void CEditorCommands::randomizeLayer()
{
    edit([&](EditTarget& t) {
        // The qualified name is needed: unqualified, it would find this class's own
        // randomizeLayer(), which takes no argument.
        halvorine::randomizeLayer(t.layer);
        t.layer.layerEnabled = 1;
    });
}

void CEditorCommands::randomizeLayerMorph()
{
    edit([&](EditTarget& t) {
        halvorine::randomizeLayerMorph(t.layer);
        t.layer.layerEnabled = 1;
    });
}

void CEditorCommands::randomizeGate()
{
    // Drawn before the lock is taken, so only the copy runs under it. Each step becomes 0 or 1.
    uint8_t steps[sizeof(CLayer::gatePattern)];
    for (uint8_t& step : steps)
        step = uint8_t(random15() % 2);
    edit([&](EditTarget& t) { std::memcpy(t.layer.gatePattern, steps, sizeof(steps)); });
}

void CEditorCommands::randomizeProgram()
{
    edit([&](EditTarget& t) { halvorine::randomizeProgram(t.program); });
}

void CEditorCommands::resetLayer()
{
    edit([&](EditTarget& t) {
        // Saved first because initLayer() may overwrite it; a reset thus never switches a layer on
        // or off.
        const uint8_t enabled = t.layer.layerEnabled;
        initLayer(t.layer);
        t.layer.layerEnabled = enabled;
    });
}

void CEditorCommands::resetProgram()
{
    edit([&](EditTarget& t) {
        initProgram(t.program);
        // editedLayer sits in the bank globals, outside the program record, so it is set
        // separately.
        t.globals.editedLayer = 0;
    });
}

void CEditorCommands::resetDelay()
{
    edit([&](EditTarget& t) { resetLayerDelay(t.layer); });
}

void CEditorCommands::resetGate()
{
    edit([&](EditTarget& t) { resetLayerGate(t.layer); });
}

void CEditorCommands::resetEffects()
{
    edit([&](EditTarget& t) { resetLayerEffects(t.layer); });
}

void CEditorCommands::resetBank()
{
    // initBank writes every field of 128 programs: well under a millisecond,
    // and doing it in place keeps the bytes it leaves alone.
    edit([&](EditTarget& t) {
        initBank(processor.bank);
        t.globals.editedLayer = 0;
    });
}

void CEditorCommands::setOversamplingMode(uint8_t mode)
{
    edit([&](EditTarget&) {
        // Stored before the chorus call, which is passed no rate or mode of its own. Relaxed order
        // is enough for blocks rendered under this lock, since the lock itself orders them.
        processSettings().oversamplingMode.store(mode, std::memory_order_relaxed);
        processor.engine.allSoundOff();
        processor.engine.setChorusUnitSampleRate();
    });
}

} // namespace halvorine
