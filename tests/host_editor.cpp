// The real plug-in opens its editor in a real X server: the render host makes
// a top-level window under Xvfb, hands it over with effEditOpen, idles the
// editor and takes a screenshot, which must show the skin at 890 x 400.
#include <gtest/gtest.h>

#include "support/XServerRun.h"

using namespace halvorine::test;

TEST(HostEditor, WithoutADisplayItSaysSo)
{
    HostSandbox box;
    ASSERT_TRUE(box.ok);
    const RunResult r = box.host({ "--editor", "0.1" });
    EXPECT_NE(r.exitCode, 0) << describe(r);
    EXPECT_NE(r.err.find("DISPLAY is not set"), std::string::npos) << describe(r);
}

TEST(HostEditor, OpensInAnXServerAndShowsTheSkin)
{
    HALVORINE_REQUIRE_TOOLS("/usr/bin/xvfb-run", "/usr/bin/Xvfb");
    HostSandbox box;
    ASSERT_TRUE(box.ok);
    ASSERT_TRUE(buildWaveTableCache(box));

    const std::string shot = box.path("editor.png");
    const RunResult r = runProgram(box.folder,
                                   underXvfb({ HALVORINE_RENDER_HOST_PATH, "--plugin",
                                               "./" + box.plugin.getFileName().toStdString(), "--editor", "1.5",
                                               "--editor-shot", shot }),
                                   30);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_NE(r.out.find("editor open: 890x400"), std::string::npos) << describe(r);
    EXPECT_NE(r.out.find("editor closed"), std::string::npos) << describe(r);

    const juce::Image image = juce::ImageFileFormat::loadFrom(juce::File(shot));
    ASSERT_TRUE(image.isValid()) << describe(r);
    ASSERT_EQ(image.getWidth(), 890);
    ASSERT_EQ(image.getHeight(), 400);

    // Not a blank or black window: the name plate, which no control covers,
    // is the background image pixel for pixel.
    const juce::Image background = skinImage("background.png");
    ASSERT_TRUE(background.isValid());
    int same = 0, total = 0;
    for (int y = 340; y < 396; ++y)
        for (int x = 515; x < 880; ++x, ++total)
            same += image.getPixelAt(x, y).getARGB() == background.getPixelAt(x, y).getARGB();
    EXPECT_EQ(same, total);

    // The status line shows the first program: its first four cells are the
    // font's glyphs of "Prg ".
    const juce::Image font = skinImage("bitmap_font.png");
    ASSERT_TRUE(font.isValid());
    const char* expected = "Prg ";
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(samePixels(image, 324 + 6 * i, 347, font, (expected[i] - 32) * 6, 0, 5, 10)) << "cell " << i;
}

// A host that changes a parameter while the editor is open (automation) sees
// the knob follow in the window: the render host sets LFO 2's rate of layer
// A halfway through the session, with a screenshot just before the write and
// one at the end.
TEST(HostEditor, AHostParameterChangeWhileOpenShowsInTheWindow)
{
    HALVORINE_REQUIRE_TOOLS("/usr/bin/xvfb-run", "/usr/bin/Xvfb");
    HostSandbox box;
    ASSERT_TRUE(box.ok);
    ASSERT_TRUE(buildWaveTableCache(box));

    const std::string before = box.path("before.png"), after = box.path("after.png");
    const RunResult r = runProgram(box.folder,
                                   underXvfb({ HALVORINE_RENDER_HOST_PATH, "--plugin",
                                               "./" + box.plugin.getFileName().toStdString(), "--editor", "1.5",
                                               "--editor-set-param", "4=0.75", "--editor-shot-before-set", before,
                                               "--editor-shot", after, "--get-param", "4" }),
                                   30);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_NE(r.out.find("param 4 = 0\n"), std::string::npos) << describe(r);
    EXPECT_NE(r.out.find("editor: host set param 4 = 0.75\n"), std::string::npos) << describe(r);
    EXPECT_NE(r.out.find("param 4 after the editor = 0.75\n"), std::string::npos) << describe(r);

    const juce::Image first = juce::ImageFileFormat::loadFrom(juce::File(before));
    const juce::Image last = juce::ImageFileFormat::loadFrom(juce::File(after));
    ASSERT_TRUE(first.isValid() && last.isValid()) << describe(r);
    // Before the write the knob at (85, 113) looks like LFO 1's rate above
    // it, both at 0; after it, it has turned and the other has not.
    EXPECT_TRUE(samePixels(first, 85, 113, first, 85, 40, 24, 24));
    EXPECT_FALSE(samePixels(last, 85, 113, last, 85, 40, 24, 24));
    EXPECT_TRUE(samePixels(first, 85, 40, last, 85, 40, 24, 24));
}
