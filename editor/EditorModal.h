#pragma once
// The one place where the editor opens something modal: popup menus and the
// OK/Cancel question. Without a display nothing opens (a menu answers 0, the
// question Cancel). Tests install a script that answers instead, so every
// menu command and question can be driven headless.

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvorine {

class CEditorModal
{
public:
    // Shows `menu` modally and returns the id picked, 0 for none.
    static int showMenu(const juce::PopupMenu& menu);
    // Asks an OK/Cancel question; true for OK.
    static bool askOkCancel(const juce::String& title, const juce::String& text);

    struct Script
    {
        std::function<int(const juce::PopupMenu&)> menu;
        std::function<bool(const juce::String&, const juce::String&)> okCancel;
    };
    // Installs a script (nullptr removes it); the caller keeps it alive.
    static void setScript(Script* script);
};

} // namespace halvorine
