// The process start of the uninstaller as it ships: the static objects (the string that Substring
// delivers into and the three failure lists) are made before the entry function and released
// after it, newest first; and a run whose n-th allocation or resize fails, for every n that a
// run reaches, still ends cleanly and releases every block it made, each once. (A run whose
// copy of the command line could not be made has no switches: it asks, and is answered No.)
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/product.h"
#include "tests/support/sandbox.h"
#include "tools/driver/window_driver.h"
#include "tools/writer/payload_writer.h"

namespace corvel_test {
namespace {

struct ProbeRecord {
    bool ended = false;
    DWORD exitCode = 0;
    long allocations = 0;                  // allocation and resize calls
    std::vector<unsigned long> madeBeforeEntry;  // blocks the static phase made, current handles
    std::vector<unsigned long> freedAfterEntry;
    std::vector<std::string> faults;
    unsigned long liveAtEnd = ~0ul;
};

ProbeRecord ReadRecord(const std::string& text) {
    ProbeRecord record;
    std::istringstream lines(text);
    std::string kind, phase;
    while (lines >> kind) {
        if (kind == "phase") {
            lines >> phase;
        } else if (kind == "alloc") {
            long n;
            unsigned long block;
            lines >> n >> block;
            record.allocations = n;
            if (phase == "static" && block) record.madeBeforeEntry.push_back(block);
        } else if (kind == "realloc") {
            long n;
            unsigned long from, to;
            lines >> n >> from >> to;
            record.allocations = n;
            if (to) std::replace(record.madeBeforeEntry.begin(), record.madeBeforeEntry.end(), from, to);
        } else if (kind == "fail") {
            lines >> record.allocations;
        } else if (kind == "free" || kind == "stray") {
            unsigned long block;
            lines >> block;
            if (kind == "stray") record.faults.push_back("freed a block that was not live: " + std::to_string(block));
            if (phase == "exit") record.freedAfterEntry.push_back(block);
        } else if (kind == "live") {
            lines >> record.liveAtEnd;
        } else if (kind == "code") {
            lines >> record.exitCode;
        }
    }
    return record;
}

class ProcessStart : public ::testing::Test {
protected:
    void SetUp() override {
        ScriptContents contents;
        contents.productName = box_.ProductName();
        contents.files = {box_.Path("app\\one.txt"), box_.Path("app\\two.txt")};
        contents.directories = {box_.Path("app")};
        ASSERT_TRUE(WriteFileBytes(box_.Path("app\\one.txt"), "1"));
        ASSERT_TRUE(WriteFileBytes(box_.Path("app\\two.txt"), "2"));
        ASSERT_TRUE(WriteProductUninstallerFrom(WinePathOfUnix(CORVEL_ORDER_PROBE_UNIX_PATH), probePath_, contents));
    }

    // Runs the probe silently, without self-removal; failAt 0 fails nothing.
    ProbeRecord Run(long failAt) {
        std::string log = box_.Path("probe.log");
        DeleteFileA(log.c_str());
        SetEnvironmentVariableA("CORVEL_PROBE_LOG", log.c_str());
        SetEnvironmentVariableA("CORVEL_PROBE_FAIL_AT", std::to_string(failAt).c_str());
        ChildProcess run;
        run.Start(probePath_, "/SILENT /NOREMOVE");
        ProbeRecord record;
        DWORD code = 0;
        // A run that could not keep its command line has no switches and asks; a stop shows its
        // box. Each is answered No, or OK, so that the run ends as a user would end it.
        DWORD start = GetTickCount();
        while (run.IsStarted() && !(record.ended = run.WaitForExit(100, &code)) && GetTickCount() - start < kExitTimeoutMs)
            for (HWND window : VisibleWindowsOf(run.Id())) {
                if (HasControl(window, IDNO))
                    PressButton(window, IDNO);
                else if (HasControl(window, IDOK))
                    PressButton(window, IDOK);
                else
                    PostCloseRequest(window);
            }
        SetEnvironmentVariableA("CORVEL_PROBE_FAIL_AT", nullptr);
        SetEnvironmentVariableA("CORVEL_PROBE_LOG", nullptr);
        if (!record.ended) return record;
        ProbeRecord read = ReadRecord(ReadFileOrEmpty(log));
        read.ended = true;
        // A fault inside the run ends it with an exception code instead of its own.
        if (code != read.exitCode || code > 1) read.faults.push_back("exit code " + std::to_string(code));
        return read;
    }

    Sandbox box_;
    std::string probePath_ = box_.Path("probe.exe");
};

TEST_F(ProcessStart, StaticObjectsAreMadeBeforeTheEntryAndReleasedAfterItNewestFirst) {
    ProbeRecord record = Run(0);
    ASSERT_TRUE(record.ended);
    EXPECT_EQ(1u, record.exitCode);
    EXPECT_EQ(std::vector<std::string>(), record.faults);
    // The Substring result and FailedKeys, FailedFiles, FailedDirectories.
    ASSERT_EQ(4u, record.madeBeforeEntry.size());
    std::vector<unsigned long> newestFirst(record.madeBeforeEntry.rbegin(), record.madeBeforeEntry.rend());
    EXPECT_EQ(newestFirst, record.freedAfterEntry);
    EXPECT_EQ(0u, record.liveAtEnd);
}

TEST_F(ProcessStart, ARunThatFailsToAllocateAtAnyPointStillReleasesWhatItMade) {
    long points = Run(0).allocations;
    ASSERT_GT(points, 10);
    for (long n = 1; n <= points; ++n) {
        // Files the run removed come back, so that every run reaches as far as the first.
        WriteFileBytes(box_.Path("app\\one.txt"), "1");
        WriteFileBytes(box_.Path("app\\two.txt"), "2");
        ProbeRecord record = Run(n);
        ASSERT_TRUE(record.ended) << "allocation " << n << " failed: the run did not end";
        EXPECT_EQ(std::vector<std::string>(), record.faults) << "allocation " << n << " failed";
        EXPECT_EQ(0u, record.liveAtEnd) << "allocation " << n << " failed: blocks left";
    }
}

}  // namespace
}  // namespace corvel_test
