// The progress window in a process of its own (ui_probe progress), driven from here: check marks
// as the stages begin, the bold status line, the white panel, and the ways the window is closed.
#include <gtest/gtest.h>

#include "tests/support/product.h"
#include "tests/support/ui_probe_session.h"
#include "tools/driver/window_driver.h"
#include "ui/resource_ids.h"

namespace {

using corvel_test::ControlText;
using corvel_test::IsControlEnabled;
using corvel_test::IsControlVisible;
using corvel_test::PressButton;
using corvel_test::HasVisibleStyle;
using corvel_test::kUninstallerCaption;
using corvel_test::ProbeSession;

// Starts ui_probe through ProbeSession for each case, finds its window by caption, then reads
// control state and sends input from outside the process. With --stepped, a StepEvents object
// paces the probe: each Step() lets one more mark appear, and Release() lets it pass the wait
// after the last mark. Fonts, colours and the mark at which a quit was taken can't be read from
// here, so they come from Report(), read once ExitCode() has returned because the probe saves its
// final report just before it ends. The array has the order in which the probe shows the marks, so
// index i belongs to stage i + 1.
const int kCheckMarks[] = {IDC_CHECK_SHARED, IDC_CHECK_BACKUPS, IDC_CHECK_FILES, IDC_CHECK_DIRECTORIES,
                           IDC_CHECK_REGISTRY};
const char kComplete[] = "Uninstallation complete.";
const char kCompleteWithFailures[] = "Uninstallation complete.\nSome elements couldn't be removed.";

// Counts by each control's own visible style, because IsWindowVisible is false for every child of
// a hidden window. The close-request test still has to count 5 after the progress window has been
// hidden.
int MarksShown(HWND window) {
    int shown = 0;
    for (int id : kCheckMarks) shown += HasVisibleStyle(window, id) ? 1 : 0;
    return shown;
}

TEST(ProgressDialogTest, MarksAppearOneByOneAndTheStatusIsBoldOnWhite) {
    // The events must exist before the probe starts: it opens them by name and exits with 101 if
    // either is missing.
    corvel_test::StepEvents steps;
    ProbeSession probe;
    ASSERT_TRUE(probe.Start("progress --finish --stepped " + steps.Name()));
    HWND window = probe.WaitForWindow(kUninstallerCaption);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(corvel_test::kProbeTitle, ControlText(window, IDC_TITLE));
    EXPECT_EQ("", ControlText(window, IDC_STATUS));
    EXPECT_TRUE(IsControlVisible(window, IDC_CLOSE));
    EXPECT_FALSE(IsControlEnabled(window, IDC_CLOSE)) << "Close is disabled while the stages run";
    EXPECT_FALSE(IsControlVisible(window, IDC_DETAILS_BUTTON));
    EXPECT_EQ(0, MarksShown(window));
    for (int stage = 0; stage < 5; ++stage) {
        ASSERT_TRUE(steps.Step()) << "stage " << stage + 1;
        // All five marks are checked at each stage, so one that shows early or out of order fails
        // too. At stage = 2, marks 0 to 2 must be visible and 3 and 4 not.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(i <= stage, IsControlVisible(window, kCheckMarks[i])) << "mark " << i + 1 << " at stage " << stage + 1;
    }
    // After the fifth mark the probe waits for a sixth go-ahead. Without it the wait times out and
    // the probe returns 103 without showing the finish.
    ASSERT_TRUE(steps.Release());
    ASSERT_TRUE(corvel_test::WaitForControlText(window, IDC_STATUS, kComplete, corvel_test::kWindowTimeoutMs));
    ASSERT_TRUE(PressButton(window, IDC_CLOSE));
    EXPECT_EQ(1u, probe.ExitCode());

    std::map<std::string, std::string> report = probe.Report();
    // 700 is FW_BOLD.
    EXPECT_EQ("700", report["status_font_weight"]);
    EXPECT_EQ("1", report["status_font_is_StatusFont"]) << "the status line shows StatusFont";
    // The probe leaves the weight out of both descriptions, so they can be equal although the
    // status font is bold.
    EXPECT_EQ(report["dialog_font"], report["status_font"]) << "only the weight differs from the dialog font";
    // operator[] yields an empty string for a missing key, so an absent report would pass the
    // comparison above.
    EXPECT_NE("", report["dialog_font"]);
    EXPECT_EQ("ffffff", report["panel_colour"]);
    EXPECT_EQ("ffffff", report["label_colour"]) << "labels are drawn on white";
    EXPECT_EQ(report["button_face_colour"], report["below_separator_colour"])
        << "below the separator the dialog keeps its own colour";
}

TEST(ProgressDialogTest, CloseRequestWhileStagesRunHidesItAtTheNextPumpAndQuitsWithOne) {
    // how the close is requested: as the close box (WM_SYSCOMMAND) or as WM_CLOSE
    for (bool closeBox : {true, false}) {
        SCOPED_TRACE(closeBox ? "close box" : "WM_CLOSE");
        corvel_test::StepEvents steps;
        ProbeSession probe;
        ASSERT_TRUE(probe.Start("progress --stepped " + steps.Name()));
        HWND window = probe.WaitForWindow(kUninstallerCaption);
        ASSERT_NE(nullptr, window);
        ASSERT_TRUE(steps.Step());
        ASSERT_TRUE(steps.Step());
        // The request is posted, and between marks the probe answers sent messages but dispatches
        // no posted ones. It therefore stays queued until the next mark is shown.
        ASSERT_TRUE(corvel_test::PostCloseRequest(window, closeBox));
        EXPECT_TRUE(IsWindowVisible(window)) << "nothing happens while a stage works";
        ASSERT_TRUE(steps.Step());
        EXPECT_FALSE(IsWindowVisible(window)) << "the pump after mark 3 handles the close";
        EXPECT_TRUE(IsWindow(window)) << "the window is hidden, not destroyed";
        ASSERT_TRUE(steps.Step());
        ASSERT_TRUE(steps.Step());
        EXPECT_EQ(5, MarksShown(window)) << "the run goes on after the close";
        ASSERT_TRUE(steps.Release());
        // Without --finish there is no final loop: the 1 is the code of the quit request taken
        // during the stages, and a run without one would return 0.
        EXPECT_EQ(1u, probe.ExitCode());
        // The probe records i + 1 for the loop index at which it first sees the quit, here 2 + 1.
        // A value of 0 would mean before the first mark, -1 not at all.
        EXPECT_EQ("3", probe.Report()["quit_taken_at_mark"]) << "the pump reports the quit request it took";
    }
}

TEST(ProgressDialogTest, AtTheFinishCloseEndsWithOneAndCancelDoesNothing) {
    enum Way { kCloseButton, kCloseBox, kCloseMessage, kEnter };
    // how the window is closed, its name
    struct Case {
        Way way;
        const char* name;
    } cases[] = {{kCloseButton, "Close button"}, {kCloseBox, "close box"}, {kCloseMessage, "WM_CLOSE"}, {kEnter, "Enter"}};
    // Each way of closing ends the process, so every case needs a probe of its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSession probe;
        ASSERT_TRUE(probe.Start("progress --finish"));
        HWND window = probe.WaitForWindow(kUninstallerCaption);
        ASSERT_NE(nullptr, window);
        ASSERT_TRUE(corvel_test::WaitForControlText(window, IDC_STATUS, kComplete, corvel_test::kWindowTimeoutMs));
        EXPECT_EQ(5, MarksShown(window));
        EXPECT_FALSE(IsControlVisible(window, IDC_DETAILS_BUTTON)) << "nothing failed";
        ASSERT_TRUE(corvel_test::SendAndWait(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)));
        ASSERT_TRUE(corvel_test::PostKey(window, VK_ESCAPE));
        // Same control ID as a real click but another notification code in the high word, so a
        // handler that looked at the ID alone would close the window here.
        ASSERT_TRUE(corvel_test::SendAndWait(window, WM_COMMAND, MAKEWPARAM(IDC_CLOSE, BN_SETFOCUS)));
        ASSERT_TRUE(corvel_test::SendAndWait(window, WM_NULL));
        EXPECT_TRUE(IsWindowVisible(window)) << "cancel, Escape or a notification other than a click closed it";
        switch (c.way) {
        case kCloseButton: ASSERT_TRUE(PressButton(window, IDC_CLOSE)); break;
        case kCloseBox: ASSERT_TRUE(corvel_test::PostCloseRequest(window, true)); break;
        case kCloseMessage: ASSERT_TRUE(corvel_test::PostCloseRequest(window, false)); break;
        case kEnter: ASSERT_TRUE(corvel_test::PostKey(window, VK_RETURN)); break;
        }
        EXPECT_EQ(1u, probe.ExitCode());
    }
}

TEST(ProgressDialogTest, DetailsOpensAFreshDialogEachTimeWithTheWindowDisabled) {
    ProbeSession probe;
    // The --file entry fills the list of failed files before the window opens, which is what
    // brings the second status line and the Details button.
    ASSERT_TRUE(probe.Start("progress --finish --file C:\\Probe\\locked.exe"));
    HWND window = probe.WaitForWindow(kUninstallerCaption);
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(corvel_test::WaitForControlText(window, IDC_STATUS, kCompleteWithFailures, corvel_test::kWindowTimeoutMs));
    ASSERT_TRUE(IsControlVisible(window, IDC_DETAILS_BUTTON));
    ASSERT_TRUE(IsControlEnabled(window, IDC_DETAILS_BUTTON));
    HWND previous = nullptr;
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE("press " + std::to_string(press));
        ASSERT_TRUE(PressButton(window, IDC_DETAILS_BUTTON));
        HWND details = probe.WaitForWindow("Details");
        ASSERT_NE(nullptr, details);
        EXPECT_NE(previous, details) << "each press makes a new dialog";
        EXPECT_EQ(window, corvel_test::OwnerOf(details));
        EXPECT_FALSE(IsWindowEnabled(window)) << "the progress window is disabled while Details is open";
        EXPECT_EQ("Couldn't delete following files:\r\nC:\\Probe\\locked.exe\r\n", ControlText(details, IDC_DETAILS_TEXT));
        // The first dialog is ended with OK and the second with its close box, so both ways are
        // shown to leave the progress window open.
        ASSERT_TRUE(press == 1 ? PressButton(details, IDOK) : corvel_test::PostCloseRequest(details, true));
        // The old dialog must be gone before the next press, or the search for "Details" could
        // find it again and the comparison with previous would fail.
        ASSERT_TRUE(corvel_test::WaitForWindowGone(details, corvel_test::kWindowTimeoutMs));
        previous = details;
    }
    ASSERT_TRUE(corvel_test::SendAndWait(window, WM_NULL));
    EXPECT_TRUE(IsWindowEnabled(window));
    EXPECT_TRUE(IsWindowVisible(window)) << "closing Details leaves the progress window open";
    ASSERT_TRUE(PressButton(window, IDC_CLOSE));
    EXPECT_EQ(1u, probe.ExitCode());
}

}  // namespace
