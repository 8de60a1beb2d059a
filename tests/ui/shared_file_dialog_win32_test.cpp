// The shared-file question over a progress window (ui_probe shared), driven from here.
#include <gtest/gtest.h>

#include "tests/support/product.h"
#include "tests/support/ui_probe_session.h"
#include "tools/driver/window_driver.h"
#include "ui/resource_ids.h"

namespace {

using corvel_test::ControlText;
using corvel_test::ProbeSession;

// Starts ui_probe in its shared mode, where it opens a progress window, shows the first check mark
// and asks the question with that window as owner. The probe returns the dialog's result as its
// exit code, so the tests learn the answer from ExitCode(). The caption below is how they find the
// question among the probe's windows.
const char kQuestionCaption[] = "Remove shared file";

TEST(SharedFileDialogTest, EachAnswerEndsItWithItsIdAndNothingElseEndsIt) {
    // button pressed, the dialog's result
    struct Case {
        int button;
        const char* name;
    } cases[] = {{IDC_YES, "Yes"}, {IDC_NO, "No"}, {IDC_YES_TO_ALL, "Yes to all"}, {IDC_NO_TO_ALL, "No to all"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSession probe;
        ASSERT_TRUE(probe.Start("shared --path \"C:\\Program Files\\Common Files\\probe shared.dll\""));
        HWND question = probe.WaitForWindow(kQuestionCaption);
        ASSERT_NE(nullptr, question);
        // The name serves both as the trace label and as the caption expected on the button.
        EXPECT_EQ(c.name, ControlText(question, c.button));
        // The cancel command, the close box and WM_CLOSE are handled before the answer arrives;
        // Escape is posted ahead of it.
        ASSERT_TRUE(corvel_test::SendAndWait(question, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)));
        ASSERT_TRUE(corvel_test::SendAndWait(question, WM_SYSCOMMAND, SC_CLOSE));
        ASSERT_TRUE(corvel_test::SendAndWait(question, WM_CLOSE));
        EXPECT_TRUE(IsWindowVisible(question)) << "a close request ended the question";
        ASSERT_TRUE(corvel_test::PostKey(question, VK_ESCAPE));
        ASSERT_TRUE(corvel_test::PressButton(question, c.button));
        // The exit code is the pressed button's ID. Had one of the close requests ended the
        // dialog, its result would show up here instead.
        EXPECT_EQ(DWORD(c.button), probe.ExitCode());
    }
}

TEST(SharedFileDialogTest, AsksAboutThePathOverTheDisabledProgressWindow) {
    ProbeSession probe;
    ASSERT_TRUE(probe.Start("shared --path C:\\Windows\\System\\probe.dll"));
    HWND question = probe.WaitForWindow(kQuestionCaption);
    ASSERT_NE(nullptr, question);
    EXPECT_EQ("Shared file C:\\Windows\\System\\probe.dll doesn't seem to be used by any programs. Do you want to "
              "remove this file?",
              ControlText(question, IDC_SHARED_TEXT));
    // Searching by process ID and caption finds the progress window belonging to this probe, to be
    // compared with the question's owner.
    HWND progress = corvel_test::WaitForWindow(probe.Id(), corvel_test::kUninstallerCaption, corvel_test::kWindowTimeoutMs);
    ASSERT_NE(nullptr, progress);
    EXPECT_EQ(progress, corvel_test::OwnerOf(question));
    EXPECT_FALSE(IsWindowEnabled(progress)) << "the owner stays disabled while the question is open";
    // The probe shows this mark before it asks, so it must already be set while the question is
    // open.
    EXPECT_TRUE(corvel_test::HasVisibleStyle(progress, IDC_CHECK_SHARED)) << "the stage's mark comes before its question";
    ASSERT_TRUE(corvel_test::PressButton(question, IDC_NO));
    EXPECT_EQ(DWORD(IDC_NO), probe.ExitCode());
}

}  // namespace
