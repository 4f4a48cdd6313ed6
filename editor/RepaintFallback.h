#pragma once
// Repaints that reach the screen on Windows when no vertical blank comes.
//
// On Windows the framework keeps every repaint of a window until its display
// thread reports a vertical blank, and only then hands the area to the
// system. Where no vertical blank is ever reported (wine stubs the display
// wait, and a display that sleeps or a remote session can do the same), the
// window keeps its first picture for good while its controls go on changing.
// This watches the framework's vertical blanks on the editor's window and,
// once they have been missing for a few frames, flushes the window's pending
// repaints itself at about the display's rate. While vertical blanks arrive
// it does nothing. Other platforms repaint without waiting and do not use it.

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvorine {

#if JUCE_WINDOWS

class CRepaintFallback : private juce::Timer
{
public:
    explicit CRepaintFallback(juce::Component& window);
    ~CRepaintFallback() override;

private:
    void timerCallback() override;

    juce::Component& window;
    double lastVBlankMs;
    juce::VBlankAttachment vblank;

    JUCE_DECLARE_NON_COPYABLE(CRepaintFallback)
};

#endif

} // namespace halvorine
