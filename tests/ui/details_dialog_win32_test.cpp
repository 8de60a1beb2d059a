// The Details dialog in a process of its own (ui_probe details), driven from here.
#include <gtest/gtest.h>

#include "tests/support/product.h"
#include "tests/support/ui_probe_session.h"
#include "tools/driver/window_driver.h"
#include "ui/resource_ids.h"

namespace {

using corvel_test::ControlStyle;
using corvel_test::ControlText;
using corvel_test::PostCloseRequest;
using corvel_test::PressButton;
using corvel_test::ProbeSession;

// Each case runs a probe process of its own, and the dialog must show only the sections whose list
// has entries, files before directories before keys, with one empty line between sections.
TEST(DetailsDialogTest, ShowsTheFailureListsReadOnly) {
    // probe arguments, the text the dialog must show
    struct Case {
        const char* arguments;
        const char* text;
    } cases[] = {
        {"--key HKEY_CURRENT_USER\\Software\\Probe --key HKEY_LOCAL_MACHINE\\Software\\Probe",
         "Couldn't delete following registry keys:\r\nHKEY_CURRENT_USER\\Software\\Probe\r\n"
         "HKEY_LOCAL_MACHINE\\Software\\Probe\r\n"},
        {"--file \"C:\\Program Files\\Probe\\locked.dll\" --dir \"C:\\Program Files\\Probe\" --key HKEY_USERS\\Probe",
         "Couldn't delete following files:\r\nC:\\Program Files\\Probe\\locked.dll\r\n\r\n"
         "Couldn't remove following directories:\r\nC:\\Program Files\\Probe\r\n\r\n"
         "Couldn't delete following registry keys:\r\nHKEY_USERS\\Probe\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProbeSession probe;
        // A failed ASSERT ends the whole test, later cases included, since the calls below need a
        // running probe and a valid window.
        ASSERT_TRUE(probe.Start(std::string("details ") + c.arguments));
        HWND dialog = probe.WaitForWindow("Details");
        ASSERT_NE(nullptr, dialog);
        EXPECT_EQ(c.text, ControlText(dialog, IDC_DETAILS_TEXT));
        EXPECT_NE(0, ControlStyle(dialog, IDC_DETAILS_TEXT) & ES_READONLY) << "the text must not be editable";
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_DETAILS_TEXT))) << "disabled text cannot be selected";
        ASSERT_TRUE(PressButton(dialog, IDOK));
        EXPECT_EQ(1u, probe.ExitCode());
    }
}

// Each way of closing gets a fresh probe, because closing the dialog ends the process whose exit
// code is checked.
TEST(DetailsDialogTest, CloseAndTheCloseBoxEndItWithOneWhileCancelLeavesItOpen) {
    enum Way { kCloseButton, kCloseBox, kCloseMessage };
    // how the dialog is closed, its name
    struct Case {
        Way way;
        const char* name;
    } cases[] = {{kCloseButton, "Close button"}, {kCloseBox, "close box"}, {kCloseMessage, "WM_CLOSE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSession probe;
        ASSERT_TRUE(probe.Start("details --file C:\\a.txt"));
        HWND dialog = probe.WaitForWindow("Details");
        ASSERT_NE(nullptr, dialog);
        // IDCANCEL is the command that the Esc key sends in a dialog, so this stands for pressing
        // Esc. It has to be handled before the next line looks, as a command still waiting in the
        // queue would leave the dialog visible in any case.
        ASSERT_TRUE(corvel_test::SendAndWait(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)));
        EXPECT_TRUE(IsWindowVisible(dialog)) << "the cancel command closed the dialog";
        switch (c.way) {
        case kCloseButton: ASSERT_TRUE(PressButton(dialog, IDOK)); break;
        // Passing true asks for the close box, false for a bare WM_CLOSE.
        case kCloseBox: ASSERT_TRUE(PostCloseRequest(dialog, true)); break;
        case kCloseMessage: ASSERT_TRUE(PostCloseRequest(dialog, false)); break;
        }
        // The code is 1 for the Close button, whose IDOK has that value, and must be the same for
        // the other two ways.
        EXPECT_EQ(1u, probe.ExitCode());
    }
}

}  // namespace
