#pragma once
// Hit-testing, clicks, knob dragging, release and auto-repeat of the editor.
// The editor forwards its mouse events and timer ticks here.

#include <cstdint>

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvorine {

class CHalvorine;
class CHalvorineEditor;
class CEditorMenus;

class CEditorControls
{
public:
    CEditorControls(CHalvorineEditor& editor, CHalvorine& processor, CEditorMenus& menus);
    ~CEditorControls();

    void mouseDown(const juce::MouseEvent& e);
    void mouseDrag(const juce::MouseEvent& e);
    void mouseUp(const juce::MouseEvent& e);
    // The editor's 100 ms timer.
    void timerTick();

private:
    CHalvorineEditor& editor;
    CHalvorine& processor;
    CEditorMenus& menus;
};

} // namespace halvorine
