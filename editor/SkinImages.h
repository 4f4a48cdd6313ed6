#pragma once
// The ten skin images of the editor, decoded from the PNG data compiled into
// the plug-in. Decoded once and shared: the processor keeps the set between
// the editors the host's wrapper creates for one window, and every editor
// holds it while it is open. An image that fails to decode stays invalid and
// draws nothing.

#include <atomic>
#include <memory>

#include <juce_graphics/juce_graphics.h>

namespace halvorine {

struct CSkinImages
{
    CSkinImages();
    ~CSkinImages();
    CSkinImages(const CSkinImages&) = delete;
    CSkinImages& operator=(const CSkinImages&) = delete;

    juce::Image backgroundImage;
    juce::Image delayPanelImage;
    juce::Image gatePanelImage;
    juce::Image gateCellsImage;
    juce::Image knobStrip;
    juce::Image morphIndicatorStrip;
    juce::Image spriteSheet;
    juce::Image pitchStickStrip;
    juce::Image modWheelStrip;
    juce::Image bitmapFont;

    // The set kept in `keeper`, decoded into it first when it holds none.
    static std::shared_ptr<const CSkinImages> shared(std::shared_ptr<const void>& keeper);

    // How many sets exist right now, and how many were ever decoded (tests).
    static int liveSets() { return live.load(); }
    static int decodedSets() { return decoded.load(); }

private:
    static std::atomic<int> live;
    static std::atomic<int> decoded;
};

} // namespace halvorine
