/*
 * Builds the editor's popup menus from the current patch and process settings, and carries out the
 * command id that a menu choice yields. buildMenus() fills the sub-menus, ticks the entries that
 * match the present state and hangs them under one main menu. handleMenuCommand() takes an id back
 * and turns it into a patch edit, a store into the process-wide settings or a call on the
 * processor. Its result tells the caller whether a repaint is due, and how soon. Ticks are worked
 * out only while building, so the menus must be built again after a change to show it.
 */
#include "editor/EditorMenus.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/CHalvorine.h"
#include "core/UnisonPresets.h"
#include "editor/EditorModal.h"
#include "patch/ProcessSettings.h"

namespace halvorine {

// The position in this table is the offset of the command id from kCmdVoicesBase, both when the
// menu is built and when a choice is handled. The entry "8 Voices" sits at index 3, so its id is
// kCmdVoicesBase + 3, and choosing it stores 8.
const uint8_t kPolyphonyChoices[kNumPolyphonyChoices] = { 2, 4, 6, 8, 12, 16, 24, 32 };

// Takes an explicit length, so the bytes need no terminating zero.
juce::String menuText(const char* bytes, std::size_t length)
{
    // The check comes first because the name may hold bytes in some other encoding, which must not
    // be decoded as UTF-8.
    if (juce::CharPointer_UTF8::isValidString(bytes, int(length)))
        return juce::String::fromUTF8(bytes, int(length));
    // Each byte above 127 becomes one question mark, so the three bytes 'B', 0xE9, 'a' turn into
    // "B?a". What remains is plain ASCII, which is what the juce::String constructor for a char
    // pointer expects.
    std::string ascii(bytes, length);
    for (char& c : ascii)
        if ((uint8_t(c) & 0x80) != 0)
            c = '?';
    return juce::String(ascii.c_str());
}

namespace {

// The two whole-value states of fxBypass. 255 means "All" as a state of its own and is not treated
// as a sum of effect bits; the ticks and toggledFxBypass() both single it out.
constexpr uint8_t kBypassNoneValue = 0;
constexpr uint8_t kBypassAllValue = 255;

uint8_t toggled(uint8_t flag) { return flag == 0 ? 1 : 0; }

} // namespace

CEditorMenus::CEditorMenus(CHalvorine& p) : processor(p), commands(p) {}

CEditorMenus::~CEditorMenus() = default;

// JUCE reports 0 when a menu is dismissed, so an id passed here must not be 0. The fixed true
// keeps the item enabled.
void CEditorMenus::addMenuItem(juce::PopupMenu& menu, const juce::String& text, int id, bool ticked)
{
    menu.addItem(id, text, true, ticked);
}

void CEditorMenus::addMainSubMenu(const juce::String& name, const juce::PopupMenu& subMenu)
{
    main.addSubMenu(name, subMenu, true);
}

// Item n gets the id kCmdUnisonBase + n, and handleMenuCommand() subtracts the base again to find
// the preset.
void CEditorMenus::buildUnisonMenu()
{
    const int count = numUnisonPresets();
    for (int n = 0; n < count; ++n)
    {
        CUnisonPreset preset;
        // Stopping here, rather than skipping, means the ids in the menu run without gaps.
        if (! unisonPreset(n, preset))
            break;
        // strnlen stops at the end of the array, so a name that fills the whole field without a
        // terminating zero is still read within bounds.
        const juce::String name = menuText(preset.name, strnlen(preset.name, sizeof(preset.name)));
        addMenuItem(unison, name, kCmdUnisonBase + n, false);
    }
}

// Each setting is an independent atomic value, so relaxed loads are enough. Polyphony and mode are
// read once, before the items are added, so a change made meanwhile cannot tick two entries of one
// group. A stored polyphony that is not in the table leaves all the voice entries unticked.
void CEditorMenus::buildConfigMenu()
{
    const ProcessSettings& settings = processSettings();
    const uint8_t polyphony = settings.polyphony.load(std::memory_order_relaxed);
    const uint8_t mode = settings.oversamplingMode.load(std::memory_order_relaxed);
    for (int n = 0; n < kNumPolyphonyChoices; ++n)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "%d Voices", int(kPolyphonyChoices[n]));
        addMenuItem(config, text, kCmdVoicesBase + n, polyphony == kPolyphonyChoices[n]);
    }
    addMenuSeparator(config);
    addMenuItem(config, "2x undersampling", kCmdUndersampling, mode == kOversamplingHalf);
    addMenuItem(config, "No oversampling", kCmdNoOversampling, mode == kOversamplingNone);
    addMenuItem(config, "2x oversampling", kCmdOversampling, mode == kOversamplingDouble);
    addMenuSeparator(config);
    addMenuItem(config, "HQ Distortion", kCmdHqDistortion, settings.hqDistortion.load(std::memory_order_relaxed) == 1);
}

// Starts by emptying every menu, so repeated calls do not pile up duplicate items.
void CEditorMenus::buildMenus()
{
    // Value menus: each sub-menu is complete before it is copied into its
    // parent, which is why the order below is fixed.
    main = copy = paste = randomize = reset = unison = sync = swap = fxBypass = config = import = exportMenu =
        juce::PopupMenu();
    // One snapshot supplies the bypass, velocity and chorus ticks below.
    const CEditorCommands::Snapshot state = commands.snapshot();

    buildUnisonMenu();

    addMenuItem(copy, "Layer", kCmdCopyLayer, false);
    addMenuItem(copy, "Program", kCmdCopyProgram, false);
    addMenuItem(copy, "Gate", kCmdCopyGate, false);
    addMenuItem(copy, "Delay", kCmdCopyDelay, false);

    addMenuItem(paste, "Layer", kCmdPasteLayer, false);
    addMenuItem(paste, "Program", kCmdPasteProgram, false);
    addMenuItem(paste, "Gate", kCmdPasteGate, false);
    addMenuItem(paste, "Delay", kCmdPasteDelay, false);

    addMenuItem(randomize, "Layer", kCmdRandomizeLayer, false);
    addMenuItem(randomize, "Layer Morphing", kCmdRandomizeLayerMorph, false);
    addMenuItem(randomize, "Gate", kCmdRandomizeGate, false);
    addMenuItem(randomize, "Program", kCmdRandomizeProgram, false);

    addMenuItem(reset, "Layer", kCmdResetLayer, false);
    addMenuItem(reset, "Program", kCmdResetProgram, false);
    addMenuItem(reset, "Delay", kCmdResetDelay, false);
    addMenuItem(reset, "Gate", kCmdResetGate, false);
    addMenuItem(reset, "Effects", kCmdResetEffects, false);
    addMenuItem(reset, "Bank...", kCmdResetBank, false);

    addMenuItem(sync, "All", kCmdSyncAll, false);
    addMenuItem(sync, "LFO 1", kCmdSyncLfo1, false);
    addMenuItem(sync, "LFO 2", kCmdSyncLfo2, false);
    addMenuItem(sync, "Panning", kCmdSyncPan, false);
    addMenuItem(sync, "Delay", kCmdSyncDelay, false);

    const uint8_t bypass = state.globals.fxBypass;
    // 255 has every bit set, so without this test "All" would tick the five effects as well. With
    // 255 only "All" is ticked, with 0 only "None", and otherwise the effects whose bits are set.
    const bool some = bypass != kBypassAllValue;
    addMenuItem(fxBypass, "None", kCmdBypassNone, bypass == kBypassNoneValue);
    addMenuItem(fxBypass, "All", kCmdBypassAll, bypass == kBypassAllValue);
    addMenuSeparator(fxBypass);
    addMenuItem(fxBypass, "Chorus", kCmdBypassChorus, some && (bypass & kBypassChorus) != 0);
    addMenuItem(fxBypass, "Delay", kCmdBypassDelay, some && (bypass & kBypassDelay) != 0);
    addMenuItem(fxBypass, "Gate", kCmdBypassGate, some && (bypass & kBypassGate) != 0);
    addMenuItem(fxBypass, "Panning", kCmdBypassPanning, some && (bypass & kBypassAutoPan) != 0);
    addMenuItem(fxBypass, "Phaser", kCmdBypassPhaser, some && (bypass & kBypassPhaser) != 0);

    addMenuItem(swap, "FX Panel", kCmdSwapFxPanel, false);
    // The field is an "off" flag, so the tick is inverted: 0 shows as ticked.
    addMenuItem(swap, "Vel to Morph", kCmdSwapVelToMorph, state.layer.velToMorphOff == 0);
    swap.addSubMenu("FX Bypass", fxBypass, true);
    addMenuItem(swap, "Classic Chorus", kCmdClassicChorus, state.globals.chorusType != 0);

    buildConfigMenu();

    addMenuItem(import, "Import Clavia Nord Lead 2 patch...", kCmdImportNordLead2, false);
    addMenuItem(import, "Import Halvorine fxp...", kCmdImportFxp, false);
    addMenuItem(exportMenu, "Export Program", kCmdExportProgram, false);
    addMenuItem(exportMenu, "Export Bank", kCmdExportBank, false);

    addMainSubMenu("Copy", copy);
    addMainSubMenu("Paste", paste);
    addMainSubMenu("Randomize", randomize);
    addMainSubMenu("Reset", reset);
    addMainSubMenu("Unison", unison);
    addMenuSeparator(main);
    addMainSubMenu("Sync", sync);
    addMainSubMenu("Swap", swap);
    addMenuSeparator(main);
    addMainSubMenu("Config", config);
    addMainSubMenu("Import", import);
    addMainSubMenu("Export", exportMenu);
    addMenuItem(main, "Rename...", kCmdRename, false);
}

// From "None" or "All" the chosen effect becomes the only one bypassed; otherwise its bit is
// flipped and the others are kept. With bit 4, 255 gives 4, 5 gives 1, and 4 gives 0, which is
// "None" again.
uint8_t CEditorMenus::toggledFxBypass(uint8_t value, uint8_t bit)
{
    if (value == kBypassNoneValue || value == kBypassAllValue)
        return bit;
    return uint8_t(value ^ bit);
}

// The old value is read inside the edit, not taken from the snapshot behind the menu, which may be
// out of date by the time an item is chosen.
void CEditorMenus::toggleFxBypass(uint8_t bit)
{
    commands.edit([&](EditTarget& t) { t.globals.fxBypass = toggledFxBypass(t.globals.fxBypass, bit); });
}

// The member pointer lets one function serve the four sync flags and velToMorphOff.
void CEditorMenus::toggleLayerFlag(uint8_t CLayer::*flag)
{
    // 0 becomes 1, anything else 0.
    commands.edit([flag](EditTarget& t) { t.layer.*flag = toggled(t.layer.*flag); });
}

// Voice and unison ids are computed from a base, so they are tested as ranges before the switch
// handles the single commands. An id that matches nothing changes nothing and asks for no repaint.
MenuRepaint CEditorMenus::handleMenuCommand(int id)
{
    using R = MenuRepaint;
    ProcessSettings& settings = processSettings();

    // The upper bound also guards the table index: the last id accepted is kCmdVoicesBase + 7,
    // which stores 32.
    if (id >= kCmdVoicesBase && id < kCmdVoicesBase + kNumPolyphonyChoices)
    {
        settings.polyphony.store(kPolyphonyChoices[id - kCmdVoicesBase], std::memory_order_relaxed);
        return R::none;
    }
    if (id >= kCmdUnisonBase && id < kCmdUnisonBase + kMaxUnisonPresets)
    {
        processor.applyUnisonPreset(id - kCmdUnisonBase); // ignores an index past the loaded table
        return R::now;
    }

    switch (id)
    {
        case kCmdCopyLayer: commands.copyLayer(); return R::none;
        case kCmdCopyProgram: commands.copyProgram(); return R::none;
        // The gate commands leave activeControl alone: a code left set after a
        // menu would make the MIDI intake drop every controller, a sustain
        // pedal's release among them, until the next click in the editor.
        case kCmdCopyGate: commands.copyGate(); return R::none;
        case kCmdCopyDelay: commands.copyDelay(); return R::none;
        case kCmdPasteLayer: commands.pasteLayer(); return R::pending;
        case kCmdPasteProgram: commands.pasteProgram(); return R::pending;
        case kCmdPasteGate: commands.pasteGate(); return R::none;
        case kCmdPasteDelay: commands.pasteDelay(); return R::pending;
        case kCmdRandomizeLayer: commands.randomizeLayer(); return R::pending;
        case kCmdRandomizeLayerMorph: commands.randomizeLayerMorph(); return R::pending;
        case kCmdRandomizeGate: commands.randomizeGate(); return R::now;
        case kCmdRandomizeProgram: commands.randomizeProgram(); return R::pending;
        case kCmdResetLayer: commands.resetLayer(); return R::pending;
        case kCmdResetProgram: commands.resetProgram(); return R::pending;
        case kCmdResetDelay: commands.resetDelay(); return R::pending;
        case kCmdResetGate: commands.resetGate(); return R::pending;
        case kCmdResetEffects: commands.resetEffects(); return R::pending;
        case kCmdResetBank:
        {
            // The question is modal: this object may be gone when it returns,
            // so only locals are used after it.
            CEditorCommands bankCommands = commands;
            // A null SafePointer can mean that the window was destroyed or that there never was
            // one. Noting beforehand whether an owner existed tells the two apart: without an
            // owner the reset goes ahead on OK, while an owner lost during the question cancels
            // it.
            const bool watched = ownerComponent != nullptr;
            juce::Component::SafePointer<juce::Component> owner(ownerComponent);
            const bool ok = CEditorModal::askOkCancel("Halvorine", "Do you want to reset all programs?");
            if (! ok || (watched && owner == nullptr))
                return R::none;
            bankCommands.resetBank();
            return R::pending;
        }
        // Sets the flags instead of toggling them, so a mixed state such as 1, 0, 1, 0 becomes all
        // 1, and choosing it twice changes nothing more.
        case kCmdSyncAll:
            commands.edit([](EditTarget& t) {
                t.layer.lfo1Sync = 1;
                t.layer.lfo2Sync = 1;
                t.layer.delaySync = 1;
                t.layer.panSync = 1;
            });
            return R::now;
        case kCmdSyncLfo1: toggleLayerFlag(&CLayer::lfo1Sync); return R::now;
        case kCmdSyncLfo2: toggleLayerFlag(&CLayer::lfo2Sync); return R::now;
        case kCmdSyncPan: toggleLayerFlag(&CLayer::panSync); return R::now;
        case kCmdSyncDelay: toggleLayerFlag(&CLayer::delaySync); return R::now;
        case kCmdSwapFxPanel:
            // Any value other than 1 goes to 1, and only 1 goes back to 0.
            commands.edit([](EditTarget& t) { t.processor.fxPanel = t.processor.fxPanel != 1 ? 1 : 0; });
            return R::now;
        case kCmdSwapVelToMorph: toggleLayerFlag(&CLayer::velToMorphOff); return R::now;
        case kCmdBypassNone:
            commands.edit([](EditTarget& t) { t.globals.fxBypass = kBypassNoneValue; });
            return R::none;
        case kCmdBypassAll:
            commands.edit([](EditTarget& t) { t.globals.fxBypass = kBypassAllValue; });
            return R::none;
        case kCmdBypassChorus: toggleFxBypass(kBypassChorus); return R::none;
        case kCmdBypassDelay: toggleFxBypass(kBypassDelay); return R::none;
        case kCmdBypassGate: toggleFxBypass(kBypassGate); return R::none;
        case kCmdBypassPanning: toggleFxBypass(kBypassAutoPan); return R::none;
        case kCmdBypassPhaser: toggleFxBypass(kBypassPhaser); return R::none;
        case kCmdClassicChorus:
            // Flips the lowest bit alone, so 0 and 1 alternate.
            commands.edit([](EditTarget& t) { t.globals.chorusType = uint8_t(t.globals.chorusType ^ 1); });
            return R::none;
        case kCmdUndersampling: commands.setOversamplingMode(kOversamplingHalf); return R::none;
        case kCmdNoOversampling: commands.setOversamplingMode(kOversamplingNone); return R::none;
        case kCmdOversampling: commands.setOversamplingMode(kOversamplingDouble); return R::none;
        case kCmdHqDistortion:
            // 0 becomes 1, the one value the Config menu ticks, and anything else becomes 0.
            settings.hqDistortion.store(settings.hqDistortion.load(std::memory_order_relaxed) == 0 ? 1 : 0,
                                        std::memory_order_relaxed);
            return R::none;
        // The file operations open their own dialogs and post the change
        // message themselves; nothing of this object is used after them.
        case kCmdImportNordLead2: processor.importNordLead2(); return R::none;
        case kCmdImportFxp: processor.importFxp(); return R::none;
        // The argument selects the scope: true for the single program, false for the bank.
        case kCmdExportProgram: processor.exportFxFile(true); return R::none;
        case kCmdExportBank: processor.exportFxFile(false); return R::none;
        case kCmdRename: processor.showRenameDialog(); return R::none;
        default: return R::none;
    }
}

} // namespace halvorine
