// The committed skin images are exactly what the skin generator draws, and
// they have the sizes, colour types and layouts the editor relies on.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include "editor/EditorGeometry.h"
#include "support/TempFolder.h"

namespace {

// Checks the skin images at three levels: raw bytes against a fresh run of the generator, PNG
// header fields, and decoded pixels. The byte check walks this list, while the header and pixel
// checks carry tables of their own, so a new image has to be entered in each place that should
// cover it. The tests share no state and can run in any order.
const char* const kImages[] = { "background.png", "delay_panel.png", "gate_panel.png", "gate_cells.png",
                                "knob_strip.png", "morph_indicator.png", "sprite_sheet.png", "pitch_stick.png",
                                "mod_wheel.png", "bitmap_font.png" };

juce::File resources() { return juce::File(HALVORINE_RESOURCES_DIR); }

} // namespace

TEST(Skin, GeneratorReproducesTheCommittedImages)
{
    const juce::String tool = HALVORINE_SKIN_TOOL_PATH;
    if (tool.isEmpty())
        GTEST_SKIP() << "the skin generator is not built in this tree";
    const juce::File out = halvorine::test::uniqueTempFolder("halvorine_skin_");
    ASSERT_TRUE(out.isDirectory());
    juce::ChildProcess generator;
    ASSERT_TRUE(generator.start(juce::StringArray { tool, out.getFullPathName() }));
    ASSERT_TRUE(generator.waitForProcessToFinish(20000));
    ASSERT_EQ(generator.getExitCode(), 0u) << generator.readAllProcessOutput();
    for (const char* name : kImages)
    {
        juce::MemoryBlock made, committed;
        ASSERT_TRUE(out.getChildFile(name).loadFileAsData(made)) << name;
        ASSERT_TRUE(resources().getChildFile(name).loadFileAsData(committed)) << name;
        // Whole files are compared, so a change in PNG compression or metadata counts as a
        // difference even where the pixels agree. EXPECT lets the loop go on and name further
        // images that differ.
        EXPECT_TRUE(made == committed) << name << " differs from the generator's output: run halvorine_skin resources";
    }
    out.deleteRecursively();
}

TEST(Skin, SizesAndColourTypes)
{
    struct Expect
    {
        const char* name;
        int w, h;
        int colourType; // PNG IHDR: 2 RGB, 6 RGBA
    };
    const Expect expected[] = {
        { "background.png", 890, 400, 2 },   { "delay_panel.png", 308, 62, 2 },     { "gate_panel.png", 308, 62, 2 },
        { "gate_cells.png", 193, 46, 2 },     { "knob_strip.png", 3096, 24, 2 },    { "morph_indicator.png", 3096, 24, 6 },
        { "sprite_sheet.png", 254, 32, 2 },   { "pitch_stick.png", 6579, 18, 2 },   { "mod_wheel.png", 903, 82, 2 },
        { "bitmap_font.png", 570, 10, 2 },
    };
    for (const Expect& e : expected)
    {
        juce::MemoryBlock data;
        ASSERT_TRUE(resources().getChildFile(e.name).loadFileAsData(data)) << e.name;
        // A PNG begins with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes together, so
        // this guards the fixed offsets read below, the highest being 28.
        ASSERT_GT(data.getSize(), 33u);
        const auto* b = static_cast<const uint8_t*>(data.getData());
        // PNG stores its integers high byte first. For a width of 890 the bytes are 0, 0, 3 and
        // 122, and 3 * 256 + 122 = 890.
        const int w = (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
        const int h = (b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23];
        EXPECT_EQ(w, e.w) << e.name;
        EXPECT_EQ(h, e.h) << e.name;
        EXPECT_EQ(b[24], 8) << e.name;            // bit depth
        EXPECT_EQ(b[25], e.colourType) << e.name; // colour type
        EXPECT_EQ(b[28], 0) << e.name;            // not interlaced
    }
}

// Every frame of a strip, every cell of the gate sheet and every state of a
// sprite differ, so the panel tests can tell what was drawn.
TEST(Skin, EveryStateDiffersInPixels)
{
    auto load = [](const char* name) { return juce::ImageFileFormat::loadFrom(resources().getChildFile(name)); };
    // Compares two w by h areas given by their top left corners and stops at the first differing
    // pixel. JUCE returns a transparent colour for a position outside the image, so two areas past
    // the edge would count as equal.
    auto same = [](const juce::Image& a, int ax, int ay, const juce::Image& b, int bx, int by, int w, int h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (a.getPixelAt(ax + x, ay + y) != b.getPixelAt(bx + x, by + y))
                    return false;
        return true;
    };
    struct Strip
    {
        const char* name;
        int frameWidth, frames;
    };
    for (const Strip& s : { Strip { "knob_strip.png", 24, 129 }, Strip { "morph_indicator.png", 24, 129 },
                            Strip { "pitch_stick.png", 51, 129 }, Strip { "mod_wheel.png", 7, 129 },
                            Strip { "gate_cells.png", 6, 32 } })
    {
        const juce::Image image = load(s.name);
        ASSERT_TRUE(image.isValid()) << s.name;
        // Takes each pair once, 129 * 128 / 2 = 8256 pairs for a long strip. A frame count of 32
        // also marks the gate sheet, where just the upper row, 23 high, is compared; the other
        // strips use their full height.
        for (int a = 0; a < s.frames; ++a)
            for (int b = a + 1; b < s.frames; ++b)
                ASSERT_FALSE(same(image, s.frameWidth * a, 0, image, s.frameWidth * b, 0, s.frameWidth, s.frames == 32 ? 23 : image.getHeight()))
                    << s.name << " frames " << a << " and " << b;
    }
    const juce::Image cells = load("gate_cells.png");
    for (int i = 0; i < 32; ++i)
        EXPECT_FALSE(same(cells, 6 * i, 0, cells, 6 * i, 23, 6, 23)) << i;
    const juce::Image sheet = load("sprite_sheet.png");
    namespace skin = halvorine::geometry::skin;
    const halvorine::geometry::Rect buttons[] = { skin::kButtonReleased, skin::kButtonPressed, skin::kLayerButtonReleased,
                                                  skin::kLayerButtonPressed };
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            EXPECT_FALSE(same(sheet, buttons[a].left, buttons[a].top, sheet, buttons[b].left, buttons[b].top, 31, 14));
    EXPECT_FALSE(same(sheet, 62, 0, sheet, 76, 0, 14, 31));
    EXPECT_FALSE(same(sheet, 90, 0, sheet, 90, 4, 4, 4));
    EXPECT_FALSE(same(sheet, 90, 0, sheet, 90, 8, 4, 4));
    EXPECT_FALSE(same(sheet, 90, 4, sheet, 90, 8, 4, 4));
    // Ten cells, each 16 wide, start at x = 94; the last runs from 238 to 254, the sheet's right
    // edge.
    for (int a = 0; a < 10; ++a)
        for (int b = a + 1; b < 10; ++b)
            EXPECT_FALSE(same(sheet, 94 + 16 * a, 0, sheet, 94 + 16 * b, 0, 16, 32)) << a << " " << b;
}
