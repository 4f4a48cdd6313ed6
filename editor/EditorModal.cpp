/*
 * Both calls go through the same three steps: an installed script answers first, a desktop without
 * displays gives the negative answer, and otherwise JUCE opens the real window.
 */
#include "editor/EditorModal.h"

namespace halvorine {

namespace {
CEditorModal::Script* activeScript = nullptr;

bool canShowWindows()
{
    return juce::Desktop::getInstance().getDisplays().displays.size() > 0;
}
} // namespace

void CEditorModal::setScript(Script* script) { activeScript = script; }

int CEditorModal::showMenu(const juce::PopupMenu& menu)
{
    // A script may fill in just one of its two functions; a question it leaves empty takes the
    // normal path.
    if (activeScript != nullptr && activeScript->menu)
        return activeScript->menu(menu);
    if (!canShowWindows())
        return 0;
    juce::PopupMenu shown(menu);
    return shown.show();
}

bool CEditorModal::askOkCancel(const juce::String& title, const juce::String& text)
{
    if (activeScript != nullptr && activeScript->okCancel)
        return activeScript->okCancel(title, text);
    if (!canShowWindows())
        return false;
    return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, title, text, {}, {}, nullptr);
}

} // namespace halvorine
