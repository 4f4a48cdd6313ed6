#pragma once
// The editor window: a fixed 890 x 400 panel drawn entirely from the skin
// images. It has no child components; every control is a rectangle of the
// panel (EditorGeometry.h). Mouse events and timer ticks go to the controls
// (EditorControls.h), the popup menus live in EditorMenus.h, and paint draws
// from a snapshot of the processor (PanelSnapshot.h).

#include <atomic>
#include <cstdint>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/EditorControls.h"
#include "editor/EditorMenus.h"
#include "editor/HalvorineLookAndFeel.h"
#include "editor/PanelSnapshot.h"
#include "editor/RepaintFallback.h"
#include "editor/SkinImages.h"

namespace halvorine {

class CHalvorine;

class CHalvorineEditor : public juce::AudioProcessorEditor, public juce::ChangeListener, public juce::Timer
{
public:
    // `skinKeeper` is where the decoded skin is kept between editors (the
    // processor's); it is decoded into it when empty.
    CHalvorineEditor(CHalvorine& owner, std::shared_ptr<const void>& skinKeeper);
    ~CHalvorineEditor() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    // Empty on purpose: a change of modifier keys is not passed to the parent.
    void modifierKeysChanged(const juce::ModifierKeys&) override {}
    void resized() override {}
    void moved() override {}
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    // --- for tests -----------------------------------------------------------------
    const CSkinImages& skinImages() const { return *skin; }
    static int liveEditors() { return live.load(); }

    // Drawing primitives: unscaled copies of skin-image rectangles. A source
    // rectangle that is not wholly inside its image draws nothing (the
    // framework would draw the clipped part shifted).
    void drawSprite(juce::Graphics& g, int x, int y, int w, int h, int srcX, int srcY, const juce::Image& image) const;
    void drawFrame24(juce::Graphics& g, int x, int y, int srcX, const juce::Image& image) const;
    void drawButton(juce::Graphics& g, int x, int y, bool lit) const;
    void drawLayerButton(juce::Graphics& g, int x, bool pressed) const;
    void drawSwitch(juce::Graphics& g, int x, int y, bool pressed) const;
    void drawLed(juce::Graphics& g, int x, int y, bool lit) const;
    void drawLedAlt(juce::Graphics& g, int y) const;
    void drawKnob(juce::Graphics& g, int x, int y, const CMorphParam& pair) const;
    void drawMorphIndicator(juce::Graphics& g, int x, int y, int frame) const;
    void drawMasterKnob(juce::Graphics& g, float masterVolume) const;
    void drawDigit(juce::Graphics& g, int x, int y, int digit) const;
    void drawText(juce::Graphics& g, int x, int y, const char* text, int width) const;

    // Paint of a given snapshot (paint() takes one from the processor).
    void paintPanel(juce::Graphics& g, const CPanelSnapshot& s) const;

private:

    // Kept alive while any editor is open; outlives every popup it shows.
    juce::SharedResourcePointer<HalvorineLookAndFeel> lookAndFeel;
    CHalvorine& processor;
    std::shared_ptr<const CSkinImages> skin;
    CEditorMenus menus;
    CEditorControls controls;
#if JUCE_WINDOWS
    CRepaintFallback repaintFallback { *this };
#endif

    static std::atomic<int> live;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CHalvorineEditor)
};

} // namespace halvorine
