#include "editor/EditorControls.h"

#include "core/CHalvorine.h"
#include "editor/EditorMenus.h"

namespace halvorine {

CEditorControls::CEditorControls(CHalvorineEditor& e, CHalvorine& p, CEditorMenus& m)
    : editor(e), processor(p), menus(m)
{
}

CEditorControls::~CEditorControls() = default;

void CEditorControls::mouseDown(const juce::MouseEvent&) {}
void CEditorControls::mouseDrag(const juce::MouseEvent&) {}
void CEditorControls::mouseUp(const juce::MouseEvent&) {}
void CEditorControls::timerTick() {}

} // namespace halvorine
