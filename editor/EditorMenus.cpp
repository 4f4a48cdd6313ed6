#include "editor/EditorMenus.h"

#include "core/CHalvorine.h"

namespace halvorine {

CEditorMenus::CEditorMenus(CHalvorine& p) : processor(p) {}

CEditorMenus::~CEditorMenus() = default;

void CEditorMenus::buildMenus() { main = juce::PopupMenu(); }

bool CEditorMenus::handleMenuCommand(int) { return false; }

} // namespace halvorine
