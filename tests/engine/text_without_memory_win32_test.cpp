// What each user of ByteString::CStr does when the NUL cannot be added for want of memory: it
// never hands unterminated bytes, nor an empty text, to the system; an entry whose text it cannot
// have is passed over (and recorded where its stage records failures), and a line the stage could
// not read is never acted on in its place.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/process_state.h"
#include "engine/stages.h"
#include "engine/uninstall_run.h"
#include "info/payload.h"
#include "tests/engine/memory_refusal.h"
#include "tests/support/sandbox.h"
#include "tests/support/system_state.h"
#include "tests/support/window_answerer.h"
#include "tools/driver/window_driver.h"
#include "ui/dialogs.h"
#include "ui/progress_window.h"

namespace {

using corvel_test::ControlText;
using corvel_test::FileExists;
using corvel_test::kMessageBoxTextId;
using corvel_test::Sandbox;
using corvel_test::WindowAnswerer;
using corvel_test::WriteFileBytes;
using corvel_test::MemoryRefusal;

// Ends each line with CR LF. A line may itself hold several fields: the RestoreBackups rows join
// theirs with tabs.
ByteString ListOf(const std::vector<std::string>& lines) {
    ByteString list;
    for (const std::string& line : lines) {
        list.Append(line.c_str());
        list.Append("\r\n");
    }
    return ByteString(list);
}

void SetCount(const std::string& path, DWORD count) { ASSERT_TRUE(corvel_test::SetSharedCount(path, count)); }

// The count under SharedDLLs, or -1 when there is none; the value is removed.
long TakeCount(const std::string& path) {
    // Reads first and deletes afterwards, so that checking a count also cleans the machine's
    // registry. The -1 is unambiguous for the small counts used here; 0xFFFFFFFF would look the
    // same.
    DWORD count = 0;
    bool present = corvel_test::GetSharedCount(path, &count);
    corvel_test::DeleteSharedCount(path);
    return present ? static_cast<long>(count) : -1;
}

// Copies by length and does not go through CStr, which is the function being refused memory here
// and would itself need room for a NUL.
std::string Text(const ByteString& s) { return std::string(reinterpret_cast<const char*>(s.Bytes()), s.Length()); }

// One user of CStr: the text to refuse, and the call with its checks.
struct Caller {
    const char* name;
    // Must give, byte for byte, the text that the code under test will want terminated, because
    // the refusal matches the exact content of a block. It is a function because most paths depend
    // on the sandbox.
    std::function<std::string(const Sandbox&)> refusedText;
    // Runs while the refusal is in force. A failed ASSERT inside returns from this function only,
    // and the loop still checks the refusal count.
    std::function<void(const Sandbox&, const MemoryRefusal&)> runAndCheck;
};

TEST(TextWithoutMemory, EveryCallerPassesOverWhatItCannotHaveAsText) {
    // The WindowAnswerer rows for message boxes look for this caption, so it has to be set before
    // any row runs.
    lstrcpynA(AppCaption, "Corvel Uninstaller", sizeof AppCaption);
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    // The stage rows share a pattern: two entries, of which the first is refused its text and the
    // second must be handled normally. That shows both that the entry was passed over and that the
    // stage went on.
    const Caller callers[] = {
        {"RemoveFiles", [](const Sandbox& s) { return s.Path("a.txt"); },
         [](const Sandbox& s, const MemoryRefusal&) {
             ASSERT_TRUE(WriteFileBytes(s.Path("a.txt"), "a") && WriteFileBytes(s.Path("b.txt"), "b"));
             RemoveFiles(ListOf({s.Path("a.txt"), s.Path("b.txt")}));
             EXPECT_TRUE(FileExists(s.Path("a.txt")));
             EXPECT_FALSE(FileExists(s.Path("b.txt")));
             // The failed path is recorded although it could not be had NUL-terminated; the list
             // keeps it with its CR LF.
             EXPECT_EQ(s.Path("a.txt") + "\r\n", Text(FailedFiles));
         }},
        {"RemoveDirectories", [](const Sandbox& s) { return s.Path("d1"); },
         [](const Sandbox& s, const MemoryRefusal&) {
             ASSERT_TRUE(CreateDirectoryA(s.Path("d1").c_str(), nullptr) && CreateDirectoryA(s.Path("d2").c_str(), nullptr));
             RemoveDirectories(ListOf({s.Path("d1"), s.Path("d2")}));
             EXPECT_TRUE(GetFileAttributesA(s.Path("d1").c_str()) != INVALID_FILE_ATTRIBUTES);
             EXPECT_TRUE(GetFileAttributesA(s.Path("d2").c_str()) == INVALID_FILE_ATTRIBUTES);
             EXPECT_EQ(s.Path("d1") + "\r\n", Text(FailedDirectories));
         }},
        {"ReleaseSharedFiles", [](const Sandbox& s) { return s.Path("one.dll"); },
         [](const Sandbox& s, const MemoryRefusal&) {
             // A count of 3 stays above zero when lowered, so the row needs no DLL on disk and
             // raises no removal.
             SetCount(s.Path("one.dll"), 3);
             SetCount(s.Path("two.dll"), 3);
             ReleaseSharedFiles(ListOf({s.Path("one.dll"), s.Path("two.dll")}), nullptr, nullptr, true);
             EXPECT_EQ(3, TakeCount(s.Path("one.dll"))) << "passed over";
             EXPECT_EQ(2, TakeCount(s.Path("two.dll")));
         }},
        {"RestoreBackups, discarding", [](const Sandbox& s) { return s.Path("b1.bak"); },
         [](const Sandbox& s, const MemoryRefusal&) {
             ASSERT_TRUE(WriteFileBytes(s.Path("b1.bak"), "1") && WriteFileBytes(s.Path("b2.bak"), "2"));
             // Here the refused text is the backup's own path. In discarding mode the second
             // backup is simply deleted, and its target is never looked for.
             RestoreBackups(ListOf({s.Path("b1.bak") + "\t" + s.Path("t1") + "\t0\t0\t0\t0",
                                    s.Path("b2.bak") + "\t" + s.Path("t2") + "\t0\t0\t0\t0"}),
                            nullptr, true);
             EXPECT_TRUE(FileExists(s.Path("b1.bak"))) << "kept";
             EXPECT_FALSE(FileExists(s.Path("b2.bak")));
         }},
        {"RestoreBackups, restoring", [](const Sandbox& s) { return s.Path("t1"); },
         [](const Sandbox& s, const MemoryRefusal&) {
             // Targets that are gone are due for restoring.
             ASSERT_TRUE(WriteFileBytes(s.Path("b1.bak"), "1") && WriteFileBytes(s.Path("b2.bak"), "2"));
             // One Yes is enough for the row, and the count below confirms that a single question
             // came.
             WindowAnswerer answerer(AppCaption, {IDYES}, IDNO, kMessageBoxTextId);
             RestoreBackups(ListOf({s.Path("b1.bak") + "\t" + s.Path("t1") + "\t0\t0\t0\t0",
                                    s.Path("b2.bak") + "\t" + s.Path("t2") + "\t0\t0\t0\t0"}),
                            nullptr, false);
             EXPECT_EQ(1u, answerer.Asked());
             EXPECT_FALSE(FileExists(s.Path("t1")));
             // The refused text is the target and not the backup, so the backup could still be
             // named. It must survive nonetheless, being the only copy of a file that was not
             // restored.
             EXPECT_TRUE(FileExists(s.Path("b1.bak"))) << "neither restored nor deleted";
             EXPECT_TRUE(FileExists(s.Path("t2")));
             EXPECT_FALSE(FileExists(s.Path("b2.bak")));
         }},
        {"ScheduleSelfRemoval", [](const Sandbox& s) { return s.Path("self.exe"); },
         [](const Sandbox& s, const MemoryRefusal&) {
             ASSERT_TRUE(WriteFileBytes(s.Path("self.exe"), "MZ"));
             ByteString ownPath(s.Path("self.exe").c_str());
             ScheduleSelfRemoval(ownPath);
             EXPECT_FALSE(corvel_test::IsPendingDeletion(s.Path("self.exe"))) << "nothing scheduled";
         }},
        {"LoadPayload",
         [](const Sandbox&) {
             // The text wanted is the path of the running executable, here the test program
             // itself, so the row asks the system for it instead of using the sandbox.
             char path[MAX_PATH + 1] = {};
             GetModuleFileNameA(nullptr, path, MAX_PATH);
             return std::string(path);
         },
         [](const Sandbox&, const MemoryRefusal&) {
             ByteString ownPath, info;
             EXPECT_FALSE(LoadPayload(true, ownPath, info));
         }},
        {"start-up, the mutex", [](const Sandbox&) { return std::string("kexo_Textless Product_mutex"); },
         [](const Sandbox&, const MemoryRefusal&) {
             UninstallRun run;
             // Silent mode leaves out the confirmation, so the mutex name is the text that stops
             // the run. With no name there must be no mutex either, not an unnamed one.
             run.silentMode = true;
             run.productName.Assign("Textless Product");
             HeaderLine header;
             EXPECT_FALSE(ConfirmRun(run, header));
             EXPECT_EQ(nullptr, run.instanceMutex);
         }},
        {"start-up, the confirmation",
         [](const Sandbox&) {
             return std::string("This will remove Textless Product from your system, do you want to continue?");
         },
         [](const Sandbox&, const MemoryRefusal&) {
             UninstallRun run;
             run.productName.Assign("Textless Product");
             HeaderLine header;
             // The answer is OK throughout, so the false result cannot come from a user who
             // declined.
             WindowAnswerer answerer(AppCaption, {IDOK}, IDOK, kMessageBoxTextId);
             EXPECT_FALSE(ConfirmRun(run, header));
             EXPECT_EQ(std::vector<std::string>{"Out of memory. Aborting."}, answerer.Texts()) << "never an empty question";
             // The mutex may already exist when the confirmation fails. The next row uses the same
             // product name, and so the same mutex name, and must not find it still held.
             if (run.instanceMutex) CloseHandle(run.instanceMutex);
         }},
        {"start-up, the pre-uninstall program", [](const Sandbox& s) { return s.Path("pre.exe"); },
         [](const Sandbox& s, const MemoryRefusal&) {
             UninstallRun run;
             run.silentMode = true;
             run.productName.Assign("Textless Product");
             HeaderLine header;
             header.namesProgram = true;
             header.preUninstallProgram.Assign(s.Path("pre.exe").c_str());
             // A false result does not tell why the run stopped; the refusal count checked by the
             // loop ties it to this program's path.
             EXPECT_FALSE(ConfirmRun(run, header)) << "the veto cannot be asked: the run stops";
             if (run.instanceMutex) CloseHandle(run.instanceMutex);
         }},
        {"progress window, title", [](const Sandbox&) { return std::string("Removing Textless from your system..."); },
         [instance](const Sandbox&, const MemoryRefusal&) {
             ProgressWindow window;
             // The window must open even without its title text: a missing caption is no reason to
             // stop the run.
             ASSERT_TRUE(window.Open(instance, ByteString("Textless")));
             EXPECT_EQ("", ControlText(window.Handle(), IDC_TITLE));
             DestroyWindow(window.Handle());
         }},
        {"progress window, finish",
         [](const Sandbox&) { return std::string("Uninstallation complete.\nSome elements couldn't be removed."); },
         [instance](const Sandbox&, const MemoryRefusal&) {
             // A recorded failure selects the closing text that mentions remaining elements, which
             // is the text this row refuses. With an empty list the wording would differ and
             // nothing would be refused.
             FailedFiles.Assign("C:\\locked\r\n");
             ProgressWindow window;
             ASSERT_TRUE(window.Open(instance, ByteString("Textless")));
             window.ShowFinish();
             EXPECT_EQ("", ControlText(window.Handle(), IDC_STATUS));
             EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window.Handle(), IDC_CLOSE))) << "the rest of the finish stands";
             DestroyWindow(window.Handle());
         }},
        {"Details dialog", [](const Sandbox&) { return std::string("Couldn't delete following files:\r\nC:\\locked\r\n"); },
         [instance](const Sandbox&, const MemoryRefusal&) {
             FailedFiles.Assign("C:\\locked\r\n");
             WindowAnswerer answerer("Details", {IDOK}, IDOK, IDC_DETAILS_TEXT);
             ShowDetailsDialog(instance, nullptr);
             // One empty text means that the dialog did appear, and could be closed, without its
             // list.
             EXPECT_EQ(std::vector<std::string>{""}, answerer.Texts());
         }},
        {"shared-file question",
         [](const Sandbox&) {
             return std::string("Shared file C:\\q.dll doesn't seem to be used by any programs. Do you want to remove this file?");
         },
         [instance](const Sandbox&, const MemoryRefusal&) {
             WindowAnswerer answerer("Remove shared file", {IDC_NO}, IDC_NO, IDC_SHARED_TEXT);
             // The dialog still opens and returns the button pressed. The answer is No, so a
             // question whose text is missing does not lead to a removal in this row.
             EXPECT_EQ(IDC_NO, AskAboutUnusedSharedFile(instance, nullptr, "C:\\q.dll"));
             EXPECT_EQ(std::vector<std::string>{""}, answerer.Texts());
         }},
    };
    Sandbox scratch;
    for (const Caller& caller : callers) {
        SCOPED_TRACE(caller.name);
        // These lists are global and the rows above fill them, so each row starts from empty ones.
        FailedFiles.Assign("");
        FailedDirectories.Assign("");
        // Worked out before the refusal exists, so that building the text cannot trigger it.
        std::string text = caller.refusedText(scratch);
        {
            MemoryRefusal refusal = MemoryRefusal::OfTerminating(text);
            ASSERT_TRUE(refusal.Armed());
            caller.runAndCheck(scratch, refusal);
            // Zero would mean that the row never asked for this exact text and proved nothing;
            // more than one would mean that the request was repeated after the refusal.
            EXPECT_EQ(1, refusal.Refused()) << "the text \"" << text << "\" was never made NUL-terminated";
        }
        // Rows reuse names such as b1.bak and t1, so the directory is emptied and made again. This
        // comes after the block, when memory requests are passed on normally again.
        corvel_test::RemoveTree(scratch.Root());
        CreateDirectoryA(scratch.Root().c_str(), nullptr);
    }
    FailedFiles.Assign("");
    FailedDirectories.Assign("");
}

TEST(TextWithoutMemory, AStageNeverActsOnALineItCouldNotRead) {
    Sandbox scratch;
    // Paths of different lengths, so that only the second line's copy asks for its size.
    const std::string first = scratch.Path("one.dll"), second = scratch.Path("second-of-two.dll");
    ASSERT_NE(first.size(), second.size());
    SetCount(first, 3);
    SetCount(second, 3);
    // Built before the refusal is armed, because the list's own growth could otherwise use up the
    // single refused request.
    ByteString list = ListOf({first, second});
    {
        MemoryRefusal refusal = MemoryRefusal::OfResizeTo(second.size());
        ASSERT_TRUE(refusal.Armed());
        ReleaseSharedFiles(list, nullptr, nullptr, true);
        EXPECT_EQ(1, refusal.Refused());
    }
    // If a failed read left the first line in place and the stage acted on it again, the count
    // would go from 3 to 1 instead of 2.
    EXPECT_EQ(2, TakeCount(first)) << "lowered once: the unread line is not the first one again";
    EXPECT_EQ(3, TakeCount(second)) << "not read, not acted on";
}

}  // namespace
