/*
 * Decodes the embedded PNGs into one set of images and hands the set out by shared pointer. The
 * caller's keeper owns it as a pointer to void, so its holder needs no knowledge of the type; the
 * first call fills the keeper and later calls return the same set. Of the two counters, live falls
 * again on destruction while decoded only grows.
 */
#include "editor/SkinImages.h"

#include "BinaryData.h"

namespace halvorine {

std::atomic<int> CSkinImages::live { 0 };
std::atomic<int> CSkinImages::decoded { 0 };

namespace {

juce::Image decode(const char* data, int size) { return juce::ImageFileFormat::loadFrom(data, (size_t)size); }

} // namespace

CSkinImages::CSkinImages()
{
    // In the order the images were always decoded in.
    backgroundImage = decode(BinaryData::background_png, BinaryData::background_pngSize);
    delayPanelImage = decode(BinaryData::delay_panel_png, BinaryData::delay_panel_pngSize);
    knobStrip = decode(BinaryData::knob_strip_png, BinaryData::knob_strip_pngSize);
    gateCellsImage = decode(BinaryData::gate_cells_png, BinaryData::gate_cells_pngSize);
    morphIndicatorStrip = decode(BinaryData::morph_indicator_png, BinaryData::morph_indicator_pngSize);
    spriteSheet = decode(BinaryData::sprite_sheet_png, BinaryData::sprite_sheet_pngSize);
    pitchStickStrip = decode(BinaryData::pitch_stick_png, BinaryData::pitch_stick_pngSize);
    modWheelStrip = decode(BinaryData::mod_wheel_png, BinaryData::mod_wheel_pngSize);
    bitmapFont = decode(BinaryData::bitmap_font_png, BinaryData::bitmap_font_pngSize);
    gatePanelImage = decode(BinaryData::gate_panel_png, BinaryData::gate_panel_pngSize);
    ++live;
    ++decoded;
}

CSkinImages::~CSkinImages() { --live; }

std::shared_ptr<const CSkinImages> CSkinImages::shared(std::shared_ptr<const void>& keeper)
{
    // No lock guards this test and fill, so calls on one keeper must not overlap.
    if (keeper == nullptr)
        keeper = std::make_shared<const CSkinImages>();
    // The cast is unchecked: a keeper must hold a CSkinImages or nothing.
    return std::static_pointer_cast<const CSkinImages>(keeper);
}

} // namespace halvorine
