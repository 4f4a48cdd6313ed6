#pragma once
// The look-and-feel of every popup menu of the plug-in: a 13-pixel plain
// font and a blue highlight. One instance is shared by all open editors of
// the process (SharedResourcePointer): it lives while any editor does, and
// the last editor to close stops it being the default before it goes.

#include <atomic>

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvorine {

class HalvorineLookAndFeel : public juce::LookAndFeel_V4
{
public:
    HalvorineLookAndFeel();
    ~HalvorineLookAndFeel() override;

    juce::Font getPopupMenuFont() override;

    // How many exist right now (tests check that none outlives its editors).
    static int liveInstances() { return live.load(); }

private:
    static std::atomic<int> live;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HalvorineLookAndFeel)
};

} // namespace halvorine
