/*
 * Restyles popup menus on top of LookAndFeel_V4 and counts instances in an atomic that the
 * constructor raises and the destructor lowers.
 */
#include "editor/HalvorineLookAndFeel.h"

namespace halvorine {

std::atomic<int> HalvorineLookAndFeel::live { 0 };

HalvorineLookAndFeel::HalvorineLookAndFeel()
{
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(69, 133, 212));
    ++live;
}

HalvorineLookAndFeel::~HalvorineLookAndFeel() { --live; }

juce::Font HalvorineLookAndFeel::getPopupMenuFont() { return juce::Font(13.0f, juce::Font::plain); }

} // namespace halvorine
