// The real plug-in opens its editor in a real X server: the render host makes
// a top-level window under Xvfb, hands it over with effEditOpen, idles the
// editor and takes a screenshot, which must show the skin at 890 x 400.
#include <gtest/gtest.h>

#include <cstdlib>

#include <juce_graphics/juce_graphics.h>

#include "support/HostRun.h"

using namespace halvorine::test;

namespace {

bool haveXvfb() { return juce::File("/usr/bin/xvfb-run").existsAsFile() && juce::File("/usr/bin/Xvfb").existsAsFile(); }

juce::Image resource(const char* name)
{
    return juce::ImageFileFormat::loadFrom(juce::File(HALVORINE_RESOURCES_DIR).getChildFile(name));
}

} // namespace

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
    if (!haveXvfb())
    {
        // scripts/test.sh asks for the real-window test; there it may not be skipped.
        ASSERT_EQ(std::getenv("HALVORINE_REQUIRE_XVFB"), nullptr) << "xvfb-run is not installed";
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps.sh installs it)";
    }
    HostSandbox box;
    ASSERT_TRUE(box.ok);
    // The wave-table cache is built first, without a display, so the first-
    // build notice (a modal alert when there is a display) cannot block the open.
    const RunResult cache = box.host({ "--info" });
    ASSERT_EQ(cache.exitCode, 0) << describe(cache);

    const std::string shot = box.path("editor.png");
    const RunResult r = runProgram(box.folder,
                                   { "/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", HALVORINE_RENDER_HOST_PATH,
                                     "--plugin", "./" + box.plugin.getFileName().toStdString(), "--editor", "1.5",
                                     "--editor-shot", shot },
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
    const juce::Image background = resource("background.png");
    ASSERT_TRUE(background.isValid());
    int same = 0, total = 0;
    for (int y = 340; y < 396; ++y)
        for (int x = 515; x < 880; ++x, ++total)
            same += image.getPixelAt(x, y).getARGB() == background.getPixelAt(x, y).getARGB();
    EXPECT_EQ(same, total);

    // The status line shows the first program: its first four cells are the
    // font's glyphs of "Prg ".
    const juce::Image font = resource("bitmap_font.png");
    ASSERT_TRUE(font.isValid());
    const char* expected = "Prg ";
    for (int i = 0; i < 4; ++i)
    {
        bool match = true;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 5; ++x)
                match = match
                        && image.getPixelAt(324 + 6 * i + x, 347 + y).getARGB()
                               == font.getPixelAt((expected[i] - 32) * 6 + x, y).getARGB();
        EXPECT_TRUE(match) << "cell " << i;
    }
}
