#pragma once
// The editor's popup menus: the main menu tree with its sub-menus, and the
// commands their items run.

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvorine {

class CHalvorine;

class CEditorMenus
{
public:
    explicit CEditorMenus(CHalvorine& processor);
    ~CEditorMenus();

    // Builds the main menu and its sub-menus afresh from the current state.
    void buildMenus();
    const juce::PopupMenu& mainMenu() const { return main; }

    // Runs the command of a menu item id; unknown ids change nothing.
    // Returns true when the editor should repaint.
    bool handleMenuCommand(int id);

private:
    CHalvorine& processor;
    juce::PopupMenu main;
};

} // namespace halvorine
