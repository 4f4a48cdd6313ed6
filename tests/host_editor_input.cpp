// The real plug-in's editor answers real input: under Xvfb the render host
// opens the editor in an X window, xdotool drags a knob, clicks a layer
// button and opens the right-button menu, and the host reads the edited
// parameters back through the plug-in's interface after the window closes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "support/XServerRun.h"

using namespace halvorine::test;

namespace {

// The session, in editor pixels. The knob of LFO 1's rate is hit at
// (86..110, 40..64); a drag up by 25 pixels adds 0.1.
const char* const kScript = R"(#!/bin/sh
host="$1"; plugin="$2"
"$host" --plugin "$plugin" --editor 10 --get-param 0 --get-param 66 > host.out 2> host.err &
hp=$!
win=
for i in $(seq 1 100); do
    win=$(xdotool search --name '^HalvorineDemo$' 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    sleep 0.1
done
if [ -z "$win" ]; then echo "no editor window" >&2; wait $hp; exit 3; fi
sleep 1
xdotool getwindowgeometry --shell "$win" > geometry.txt
import -window "$win" before.png
xdotool mousemove --window "$win" 98 52 mousedown 1; sleep 0.2
xdotool mousemove --window "$win" 98 40; sleep 0.2
xdotool mousemove --window "$win" 98 27; sleep 0.2
xdotool mouseup 1; sleep 0.3
xdotool mousemove --window "$win" 70 300 click 1; sleep 0.5
import -window "$win" layer.png
xdotool mousemove --window "$win" 98 52 mousedown 1; sleep 0.2
xdotool mousemove --window "$win" 98 27; sleep 0.2
xdotool mousemove --window "$win" 98 2; sleep 0.2
xdotool mouseup 1; sleep 0.3
xdotool mousemove --window "$win" 600 20 click 3; sleep 0.8
import -window root menu.png
xdotool key Escape; sleep 0.3
wait $hp
)";

float readParam(const std::string& out, const std::string& label)
{
    std::smatch m;
    if (! std::regex_search(out, m, std::regex(label + " = ([-0-9.e]+)")))
        return -99.0f;
    return std::strtof(m[1].str().c_str(), nullptr);
}

int countColour(const juce::Image& image, int left, int top, int w, int h, juce::Colour colour)
{
    int n = 0;
    for (int y = top; y < top + h; ++y)
        for (int x = left; x < left + w; ++x)
            n += image.getPixelAt(x, y).getARGB() == colour.getARGB();
    return n;
}

} // namespace

TEST(HostEditorInput, KnobLayerButtonAndMenuAnswerRealInput)
{
    HALVORINE_REQUIRE_TOOLS("/usr/bin/xvfb-run", "/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import");
    HostSandbox box;
    ASSERT_TRUE(box.ok);
    ASSERT_TRUE(buildWaveTableCache(box));
    const RunResult r = runXvfbSession(box, kScript, 40);
    const std::string out = box.file("host.out").loadFileAsString().toStdString();
    const std::string err = box.file("host.err").loadFileAsString().toStdString();
    ASSERT_EQ(r.exitCode, 0) << describe(r) << "\n--- host\n" << out << err.substr(0, 2000);
    ASSERT_NE(out.find("editor closed"), std::string::npos) << out;

    // The drag on layer A, then on layer B after its button was clicked.
    EXPECT_EQ(readParam(out, "param 0"), 0.0f) << out;
    EXPECT_EQ(readParam(out, "param 66"), 0.0f) << out;
    EXPECT_NEAR(readParam(out, "param 0 after the editor"), 0.1f, 1e-6f) << out;
    EXPECT_NEAR(readParam(out, "param 66 after the editor"), 0.2f, 1e-6f) << out;

    // The screenshot shows layer B selected: its button is the lit layer
    // sprite, and A's the plain button.
    const juce::Image sprites = skinImage("sprite_sheet.png");
    const juce::Image before = juce::ImageFileFormat::loadFrom(box.file("before.png"));
    const juce::Image layer = juce::ImageFileFormat::loadFrom(box.file("layer.png"));
    ASSERT_TRUE(sprites.isValid() && before.isValid() && layer.isValid());
    EXPECT_TRUE(samePixels(before, 21, 294, sprites, 0, 14, 31, 14));
    EXPECT_TRUE(samePixels(before, 59, 294, sprites, 0, 0, 31, 14));
    EXPECT_TRUE(samePixels(layer, 59, 294, sprites, 0, 14, 31, 14));
    EXPECT_TRUE(samePixels(layer, 21, 294, sprites, 0, 0, 31, 14));

    // The right-button menu is open at the click, its first row in the
    // look-and-feel's highlight colour; the editor itself has none of it.
    const juce::Image menu = juce::ImageFileFormat::loadFrom(box.file("menu.png"));
    ASSERT_TRUE(menu.isValid());
    const juce::String geometry = box.file("geometry.txt").loadFileAsString();
    const int wx = geometry.fromFirstOccurrenceOf("X=", false, false).getIntValue();
    const int wy = geometry.fromFirstOccurrenceOf("Y=", false, false).getIntValue();
    const juce::Colour highlight(69, 133, 212);
    EXPECT_EQ(countColour(before, 0, 0, 890, 400, highlight), 0);
    EXPECT_GT(countColour(menu, wx + 590, wy + 10, 200, 40, highlight), 400) << geometry;
}
