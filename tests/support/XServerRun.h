#pragma once
// What the tests of the editor in a real X server share: the tools they
// need, the Xvfb command line, a plug-in folder whose wave-table cache is
// already built, and pixel comparisons against the committed skin images.

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include "HostRun.h"

namespace halvorine::test {

inline bool haveTools(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        if (! juce::File(tool).existsAsFile())
            return false;
    return true;
}

// Skips the test when a tool is missing, except where scripts/test.sh asks
// for the real X server: there a missing tool fails it.
#define HALVORINE_REQUIRE_TOOLS(...)                                                                                  \
    if (! ::halvorine::test::haveTools({ __VA_ARGS__ }))                                                              \
    {                                                                                                                 \
        ASSERT_EQ(std::getenv("HALVORINE_REQUIRE_XVFB"), nullptr) << "missing one of: " #__VA_ARGS__;                 \
        GTEST_SKIP() << "missing one of: " #__VA_ARGS__ " (scripts/install-deps.sh installs them)";                   \
    }

// `command` run inside a fresh Xvfb server with a 1280 x 1024 screen.
inline std::vector<std::string> underXvfb(std::vector<std::string> command)
{
    command.insert(command.begin(), { "/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24" });
    return command;
}

// Runs a shell script as session.sh in the sandbox under a fresh Xvfb, with
// the render host and the plug-in (relative to the folder) as $1 and $2.
inline RunResult runXvfbSession(const HostSandbox& box, const char* script, int timeoutSeconds)
{
    if (! box.file("session.sh").replaceWithText(script, false, false, "\n"))
        return RunResult {};
    return runProgram(box.folder,
                      underXvfb({ "/bin/sh", "session.sh", HALVORINE_RENDER_HOST_PATH,
                                  "./" + box.plugin.getFileName().toStdString() }),
                      timeoutSeconds);
}

// The wave-table cache is built first, without a display, so the first-build
// notice (a modal alert when there is a display) cannot block the editor.
inline ::testing::AssertionResult buildWaveTableCache(const HostSandbox& box)
{
    const RunResult r = box.host({ "--info" });
    if (r.exitCode == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(r);
}

inline juce::Image skinImage(const char* name)
{
    return juce::ImageFileFormat::loadFrom(juce::File(HALVORINE_RESOURCES_DIR).getChildFile(name));
}

// Whether the w x h rectangle of `a` at (ax, ay) equals that of `b` at (bx, by).
inline bool samePixels(const juce::Image& a, int ax, int ay, const juce::Image& b, int bx, int by, int w, int h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (a.getPixelAt(ax + x, ay + y).getARGB() != b.getPixelAt(bx + x, by + y).getARGB())
                return false;
    return true;
}

} // namespace halvorine::test
