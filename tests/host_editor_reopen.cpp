// The real plug-in's editor opened and closed again and again in a host that
// treats its window as Ardour 7 does: the child reparented into the host's
// window is kept as the plug-in's window, across closings, and moved to the
// origin when a child of the host's window changes size. When the editor
// window is that child, the next opening moves the destroyed one (BadWindow
// on X_ConfigureWindow, which ended Ardour); with the plug-in's own window in
// between, the host never takes an editor window for its child.
#include <gtest/gtest.h>

#include "support/XServerRun.h"

using namespace halvorine::test;

TEST(HostEditorReopen, AHostThatKeepsTheReparentedWindowGetsNoXError)
{
    HALVORINE_REQUIRE_TOOLS("/usr/bin/xvfb-run", "/usr/bin/Xvfb");
    HostSandbox box;
    ASSERT_TRUE(box.ok);
    ASSERT_TRUE(buildWaveTableCache(box));

    const RunResult r
        = runProgram(box.folder,
                     underXvfb({ HALVORINE_RENDER_HOST_PATH, "--plugin", "./" + box.plugin.getFileName().toStdString(),
                                 "--editor-reopen", "12" }),
                     60);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_NE(r.out.find("editor reopened 12 times"), std::string::npos) << describe(r);
    EXPECT_NE(r.out.find(" 0 X errors"), std::string::npos) << describe(r);
    EXPECT_EQ(r.err.find("X error"), std::string::npos) << describe(r);
}
