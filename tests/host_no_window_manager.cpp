// The real plug-in on an X server where no window manager runs (a bare Xvfb,
// as in CI or a headless scan), in a host that installs no X error handler:
// Xlib's default handler ends the host at the first X error, so every
// request the plug-in's windows send must be one the server accepts. The
// first window is the wave-table notice when there is no cache (dismissed
// with Return, as a user would) and the editor when there is one.
#include <gtest/gtest.h>

#include "support/XServerRun.h"

using namespace halvorine::test;

namespace {

const char* const kScript = R"(#!/bin/sh
host="$1"; plugin="$2"
"$host" --plugin "$plugin" --editor 1 --fatal-x-errors > host.out 2> host.err &
hp=$!
for i in $(seq 1 150); do
    kill -0 $hp 2>/dev/null || break
    win=$(xdotool search --name '^Waveform data not found$' 2>/dev/null | head -n 1)
    if [ -n "$win" ]; then
        echo "$win" > notice.txt
        sleep 0.3
        xdotool mousemove --window "$win" 10 10; sleep 0.2
        xdotool key Return
        break
    fi
    sleep 0.1
done
wait $hp
)";

struct FirstWindow
{
    const char* name;
    bool cacheFirst; // with a cache there is no notice: the editor is the first window
};

void PrintTo(const FirstWindow& first, std::ostream* out)
{
    *out << first.name;
}

class HostNoWindowManager : public ::testing::TestWithParam<FirstWindow>
{ };

} // namespace

TEST_P(HostNoWindowManager, AHostWithoutAnXErrorHandlerStaysAlive)
{
    HALVORINE_REQUIRE_TOOLS("/usr/bin/xvfb-run", "/usr/bin/Xvfb", "/usr/bin/xdotool");
    HostSandbox box;
    ASSERT_TRUE(box.ok);
    if (GetParam().cacheFirst)
    {
        ASSERT_TRUE(buildWaveTableCache(box));
    }
    const RunResult r = runXvfbSession(box, kScript, 60);
    const std::string out = box.file("host.out").loadFileAsString().toStdString();
    const std::string err = box.file("host.err").loadFileAsString().toStdString();
    const std::string all = describe(r) + "\n--- host\n" + out + err.substr(0, 2000);
    EXPECT_EQ(r.exitCode, 0) << all;
    EXPECT_EQ(err.find("X Error"), std::string::npos) << all;
    EXPECT_NE(out.find("editor open: 890x400"), std::string::npos) << all;
    EXPECT_NE(out.find("editor closed"), std::string::npos) << all;
    EXPECT_EQ(box.file("notice.txt").existsAsFile(), ! GetParam().cacheFirst) << all;
    EXPECT_EQ(box.dataFolder().getChildFile("halv_wt_cache.dat").getSize(), 25174016) << all;
}

INSTANTIATE_TEST_SUITE_P(FirstWindows, HostNoWindowManager,
                         ::testing::Values(FirstWindow { "TheEditor", true }, FirstWindow { "TheNotice", false }),
                         [](const auto& info) { return std::string(info.param.name); });
