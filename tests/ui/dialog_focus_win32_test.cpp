// Where the keyboard focus is when a dialog opens. Runs alone: while another test's window is
// active, the probe's thread has no focus at all.
#include <gtest/gtest.h>

#include "tests/support/product.h"
#include "tests/support/ui_probe_session.h"
#include "tools/driver/window_driver.h"
#include "ui/resource_ids.h"

namespace {

TEST(DialogFocusTest, TheFirstTabStopHasTheFocusWhenADialogOpens) {
    // probe arguments, dialog caption, the control that must have the focus
    struct Case {
        const char* arguments;
        const char* caption;
        int focused;
    } cases[] = {
        {"details --file C:\\a.txt", "Details", IDOK},
        {"shared --path C:\\a.dll", "Remove shared file", IDC_YES_TO_ALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        corvel_test::ProbeSession probe;
        ASSERT_TRUE(probe.Start(c.arguments));
        HWND dialog = probe.WaitForWindow(c.caption);
        ASSERT_NE(nullptr, dialog);
        EXPECT_EQ(GetDlgItem(dialog, c.focused), corvel_test::FocusOf(dialog));
        ASSERT_TRUE(corvel_test::PressButton(dialog, c.focused));
        EXPECT_NE(corvel_test::kStillRunning, probe.ExitCode());
    }
}

}  // namespace
