// Pictures of the three windows for the documentation and for looking at the layout:
// <win32 build dir>/screenshots/*.png. Runs alone so that no other test's window lies on top.
#include <gtest/gtest.h>

#include "tests/support/product.h"
#include "tests/support/ui_probe_session.h"
#include "tools/driver/screenshot.h"
#include "tools/driver/window_driver.h"
#include "ui/resource_ids.h"

namespace {

using corvel_test::ProbeSession;

// Runs two probes one after the other and saves a picture of each window once it is ready. The
// first is given a failed file, directory and key, so that the finished progress window shows its
// Details button and the dialog has all three lists to show. The second opens the shared-file
// question. Each block ends its probe through a button and checks the exit code, and its scope
// destroys that session before the next begins.
TEST(ScreenshotsTest, ProgressWindowDetailsAndSharedFileQuestion) {
    {
        ProbeSession probe;
        // The inner quotes keep each path with spaces as one argument; split up, the probe would
        // reject the rest and exit with 99.
        ASSERT_TRUE(probe.Start("progress --finish --file \"C:\\Program Files\\Probe Product\\probe.exe\" "
                                "--dir \"C:\\Program Files\\Probe Product\" --key HKEY_LOCAL_MACHINE\\Software\\Probe"));
        HWND window = probe.WaitForWindow(corvel_test::kUninstallerCaption);
        ASSERT_NE(nullptr, window);
        // The final status text marks the point at which the finished layout can be pictured.
        ASSERT_TRUE(corvel_test::WaitForControlText(window, IDC_STATUS,
                                                "Uninstallation complete.\nSome elements couldn't be removed.", corvel_test::kWindowTimeoutMs));
        ASSERT_TRUE(IsWindowVisible(GetDlgItem(window, IDC_DETAILS_BUTTON)));
        EXPECT_TRUE(corvel_test::SaveWindowScreenshot(window, "progress-window"));
        ASSERT_TRUE(corvel_test::PressButton(window, IDC_DETAILS_BUTTON));
        HWND details = probe.WaitForWindow("Details");
        ASSERT_NE(nullptr, details);
        EXPECT_TRUE(corvel_test::SaveWindowScreenshot(details, "details-dialog"));
        ASSERT_TRUE(corvel_test::PressButton(details, IDOK));
        ASSERT_TRUE(corvel_test::WaitForWindowGone(details, corvel_test::kWindowTimeoutMs));
        ASSERT_TRUE(corvel_test::PressButton(window, IDC_CLOSE));
        EXPECT_EQ(1u, probe.ExitCode());
    }
    {
        ProbeSession probe;
        ASSERT_TRUE(probe.Start("shared --path C:\\Windows\\System\\probeshr.dll"));
        HWND question = probe.WaitForWindow("Remove shared file");
        ASSERT_NE(nullptr, question);
        EXPECT_TRUE(corvel_test::SaveWindowScreenshot(question, "shared-file-dialog"));
        ASSERT_TRUE(corvel_test::PressButton(question, IDC_NO_TO_ALL));
        EXPECT_EQ(DWORD(IDC_NO_TO_ALL), probe.ExitCode());
    }
}

}  // namespace
