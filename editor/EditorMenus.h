#pragma once
// The editor's popup menus: the main menu tree with its sub-menus, and the
// commands their items run.

#include <cstddef>
#include <cstdint>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/EditorCommands.h"

namespace halvorine {

class CHalvorine;

// A menu item id: one character is its code, two are packed with the first in
// the higher byte ("cg" is 0x6367).
constexpr int menuCode(char a) { return int(a); }
constexpr int menuCode(char a, char b) { return (int(a) << 8) | int(b); }

enum MenuCommand : int
{
    kCmdCopyLayer = menuCode('c'),
    kCmdCopyProgram = menuCode('a'),
    kCmdCopyGate = menuCode('c', 'g'),
    kCmdCopyDelay = menuCode('c', 'd'),
    kCmdPasteLayer = menuCode('p'),
    kCmdPasteProgram = menuCode('s'),
    kCmdPasteGate = menuCode('p', 'g'),
    kCmdPasteDelay = menuCode('p', 'd'),
    kCmdRandomizeLayer = menuCode('r'),
    kCmdRandomizeLayerMorph = menuCode('r', 'm'),
    kCmdRandomizeGate = menuCode('r', 'g'),
    kCmdRandomizeProgram = menuCode('x'),
    kCmdResetLayer = menuCode('i'),
    kCmdResetProgram = menuCode('g'),
    kCmdResetDelay = menuCode('r', 'd'),
    kCmdResetGate = menuCode('r', 'a'),
    kCmdResetEffects = menuCode('r', 'e'),
    kCmdResetBank = menuCode('j'),
    kCmdSyncAll = menuCode('s', 'a'),
    kCmdSyncLfo1 = menuCode('l', '1'),
    kCmdSyncLfo2 = menuCode('l', '2'),
    kCmdSyncPan = menuCode('p', 's'),
    kCmdSyncDelay = menuCode('d', 's'),
    kCmdSwapFxPanel = menuCode('d', 'l'),
    kCmdSwapVelToMorph = menuCode('b', 'u'),
    kCmdBypassNone = menuCode('b', 'n'),
    kCmdBypassAll = menuCode('b', 'a'),
    kCmdBypassChorus = menuCode('b', 'c'),
    kCmdBypassDelay = menuCode('b', 'd'),
    kCmdBypassGate = menuCode('b', 'g'),
    kCmdBypassPanning = menuCode('b', 'p'),
    kCmdBypassPhaser = menuCode('b', 'h'),
    kCmdClassicChorus = menuCode('c', 'c'),
    kCmdUndersampling = menuCode('0', '0'),
    kCmdNoOversampling = menuCode('9'),
    kCmdOversampling = menuCode('0'),
    kCmdHqDistortion = menuCode('h', 'd'),
    kCmdImportNordLead2 = menuCode('i', 'm'),
    kCmdImportFxp = menuCode('x', 'p'),
    kCmdExportProgram = menuCode('n', 'k'),
    kCmdExportBank = menuCode('s', 'e'),
    kCmdRename = menuCode('r', 'n'),
    kCmdVoicesBase = 0x10000000, // + the index in kPolyphonyChoices
    kCmdUnisonBase = 0x20000000  // + the preset's index
};

// Menu text from bytes that a file may have filled with anything (program,
// bank and unison preset names): valid UTF-8 is shown as it is, anything
// else byte by byte with '?' for the bytes outside ASCII.
juce::String menuText(const char* bytes, std::size_t length);

constexpr int kNumPolyphonyChoices = 8;
extern const uint8_t kPolyphonyChoices[kNumPolyphonyChoices];

// What the editor does after a command: nothing, repaint at once, or at the
// next timer tick.
enum class MenuRepaint
{
    none,
    now,
    pending
};

class CEditorMenus
{
public:
    explicit CEditorMenus(CHalvorine& processor);
    ~CEditorMenus();

    // The component whose lifetime the modal calls watch: a command whose
    // question outlived its editor is dropped.
    void setOwner(juce::Component* owner) { ownerComponent = owner; }

    // Builds the main menu and its sub-menus afresh from the current state.
    void buildMenus();
    const juce::PopupMenu& mainMenu() const { return main; }
    const juce::PopupMenu& configMenu() const { return config; }

    // Runs the command of a menu item id; 0 and unknown ids change nothing.
    // May ask a modal question (the bank reset) or open a file dialog: the
    // caller checks that the editor still exists before it uses the result.
    MenuRepaint handleMenuCommand(int id);

    // fxBypass from None or All becomes the bit alone; otherwise the bit flips.
    static uint8_t toggledFxBypass(uint8_t fxBypass, uint8_t bit);

private:
    void buildUnisonMenu();
    void buildConfigMenu();
    static void addMenuItem(juce::PopupMenu& menu, const juce::String& text, int id, bool ticked);
    void addMainSubMenu(const juce::String& name, const juce::PopupMenu& subMenu);
    static void addMenuSeparator(juce::PopupMenu& menu) { menu.addSeparator(); }
    void toggleFxBypass(uint8_t bit);
    void toggleLayerFlag(uint8_t CLayer::*flag);

    CHalvorine& processor;
    CEditorCommands commands;
    juce::Component* ownerComponent = nullptr;

    juce::PopupMenu main, copy, paste, randomize, reset, unison, sync, swap, fxBypass, config, import, exportMenu;
};

} // namespace halvorine
