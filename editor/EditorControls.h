#pragma once
// Hit-testing, clicks, knob dragging, release and auto-repeat of the editor.
// The editor forwards its mouse events and timer ticks here. Every control is
// a rectangle of the 890 x 400 window; a press runs every test of the four
// tables in their fixed order, and the code of the last control hit stays in
// the processor's activeControl until the left release.

#include <cstdint>
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/EditorCommands.h"

namespace halvorine {

class CHalvorine;
class CEditorMenus;

class CEditorControls
{
public:
    // `editor` is the window the controls repaint and whose lifetime the
    // modal popups watch.
    CEditorControls(juce::Component& editor, CHalvorine& processor, CEditorMenus& menus);
    // Lets go of a control still held: a window closed in the middle of a
    // drag would otherwise leave the MIDI intake ignoring every controller
    // (and the stick's bend) until the next editor opened and was clicked.
    ~CEditorControls();

    void mouseDown(const juce::MouseEvent& e);
    void mouseDrag(const juce::MouseEvent& e);
    void mouseUp(const juce::MouseEvent& e);
    // The editor's 100 ms timer: deferred repaints, the program buttons'
    // auto-repeat, the voice-count digits.
    void timerTick();

    // A repaint is due at the next tick. The editor's change callback, which
    // repaints at once, clears it.
    bool isRepaintPending() const { return repaintPending != 0; }
    void clearRepaintPending() { repaintPending = 0; }
    uint8_t getAutoRepeatTicks() const { return autoRepeatTicks; }

    // Both edges inclusive: an area of width 31 covers 32 pixel columns.
    static bool hitRect(int x, int y, int left, int top, int width, int height)
    {
        return x >= left && x <= left + width && y >= top && y <= top + height;
    }

    // The three-LED selector: diff is the old byte minus k (0, 2, 4 for the
    // lowest, middle and highest LED), modulo 256.
    static uint8_t nextSelectorValue(uint8_t diff, int k);
    // The same, where a click on the lone lit LED turns all three off (5).
    static uint8_t nextSelectorValueOff(uint8_t diff, int k);
    // The two mod-envelope LEDs: bit 1 the lower, bit 2 the upper.
    static uint8_t nextModEnvDest(uint8_t modEnvDest, uint8_t bit);

private:
    struct Press;

    bool runMenu(const juce::PopupMenu& menu);
    // Shows one of the press's popups; a choice of 1..count is applied and
    // repainted. False when the editor went away meanwhile.
    bool choose(const juce::PopupMenu& menu, int count, const std::function<void(int)>& apply);
    bool pressButtons(const Press& press);
    // True when an LED was hit (the caller repaints, outside the lock).
    bool pressLeds(EditTarget& t, const Press& press);
    void pressKnobsAndPanel(EditTarget& t, const Press& press);
    bool programListPopup();
    bool bankListPopup();
    bool bendRangePopup();
    bool filterTypePopup();
    void repaintAfter(int repaint);

    juce::Component& editor;
    CHalvorine& processor;
    CEditorMenus& menus;
    CEditorCommands commands;

    // Timer ticks counted while a program button is held; the press sets 0.
    uint8_t autoRepeatTicks = 0;
    uint8_t repaintPending = 0;
};

} // namespace halvorine
