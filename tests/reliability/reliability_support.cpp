/*
 * Makes test runs in differently named sandboxes comparable, and works the windows of a running
 * uninstaller in place of a user. A snapshot gathers files, registry keys and shared counts under
 * names freed of letter case and of the sandbox's own name, and two snapshots then reduce to a
 * text that is empty when they agree. The window driver polls a process, answers its questions and
 * closes it, or returns early at a chosen point with that window left unanswered. Paths and shell
 * commands are carried over to the Unix side of Wine, and jobs can be spread over threads. Results
 * go back to the caller; nothing is kept between calls.
 */
#include "tests/reliability/reliability_support.h"

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/product.h"
#include "tests/support/window_driver.h"
#include "ui/resource_ids.h"

namespace corvel_test {

namespace {

const char kBackupQuestionStart[] = "Corvel Installer has taken backup copies";

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Normalised text of a registry value: its type and data.
std::string ValueText(DWORD type, const std::string& data, const std::string& name) {
    return std::to_string(type) + ":" + ReplaceAll(data, name, "<name>");
}

// Walks the tree depth first. `relative` stays as it is on disk through the recursion, and only
// the stored copy `rel` has the sandbox name replaced. A directory that can't be searched adds
// nothing.
void CollectFiles(const std::string& directory, const std::string& relative, const Sandbox& box,
                  const std::set<std::string>& presenceOnly, Snapshot& out) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        std::string path = directory + "\\" + name;
        std::string rel = ReplaceAll(relative.empty() ? name : relative + "\\" + name, box.Name(), "<name>");
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The key ignores letter case while the stored value keeps it. An empty directory is
            // recorded too, so its removal shows up as a difference.
            out.directories[SnapshotKey(box, rel)] = rel;
            CollectFiles(path, relative.empty() ? name : relative + "\\" + name, box, presenceOnly, out);
            continue;
        }
        Snapshot::File file;
        file.name = rel;
        file.readOnly = (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        // The set holds whole paths in upper case, starting with the sandbox root. A file listed
        // there keeps empty bytes, so that its existence and read-only flag are compared but its
        // content is not.
        if (!presenceOnly.count(UpperAscii(path))) {
            std::string bytes;
            ReadFileBytes(path, &bytes);
            // Content may hold paths inside the sandbox; without this, equal runs in two sandboxes
            // would differ. The match is by exact letter case here, unlike in the keys.
            file.bytes = ReplaceAll(bytes, box.Name(), "<name>");
        }
        out.files[SnapshotKey(box, rel)] = file;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
}

void CollectKeys(HKEY root, const std::string& path, const std::string& relative, const Sandbox& box, Snapshot& out) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    // Taking the reference already creates the entry, so a key without values still counts as
    // present. A key that can't be opened gets no entry.
    std::map<std::string, std::string>& values = out.keys[SnapshotKey(box, relative)];
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameLength = sizeof name;
        DWORD type = 0, dataLength = 0;
        // The first call asks only for the type and the data size, the second fetches the data
        // into a buffer of that size.
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &dataLength) != ERROR_SUCCESS) break;
        std::string data(dataLength, '\0');
        // The first call replaced the buffer size with the length of the name, so it has to be set
        // again or the second call would see too small a buffer.
        nameLength = sizeof name;
        RegEnumValueA(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &dataLength);
        data.resize(dataLength);
        values[UpperAscii(std::string(name, nameLength))] = ValueText(type, data, box.Name());
    }
    // The subkey names are gathered first and the key is closed before going down, so only one key
    // is open at a time however deep the tree is.
    std::vector<std::string> subkeys;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameLength = sizeof name;
        if (RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.push_back(std::string(name, nameLength));
    }
    RegCloseKey(key);
    for (const std::string& subkey : subkeys)
        CollectKeys(root, path + "\\" + subkey, relative.empty() ? subkey : relative + "\\" + subkey, box, out);
}

// Other processes add and delete SharedDLLs values all the time, and an enumeration by index
// skips a value whenever one before it goes: the names of several passes, and the candidates
// the caller knows, are each read on their own.
void CollectSharedCounts(const Sandbox& box, const std::vector<std::string>& candidates, Snapshot& out) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    std::string prefix = UpperAscii(box.Root() + "\\");
    // The set merges the candidates with what every pass finds, so a name seen several times is
    // read once.
    std::set<std::string> names(candidates.begin(), candidates.end());
    for (int pass = 0; pass < 3; ++pass) {
        for (DWORD index = 0;; ++index) {
            char name[16384];
            DWORD nameLength = sizeof name;
            LONG result = RegEnumValueA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
            if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) break;
            names.insert(std::string(name, nameLength));
        }
    }
    for (const std::string& name : names) {
        std::string upper = UpperAscii(name);
        // The list is shared by the whole machine; only values named by a path below the sandbox
        // root belong to this run. The backslash in the prefix keeps out a neighbour whose name
        // merely starts the same way.
        if (upper.compare(0, prefix.size(), prefix) != 0) continue;
        BYTE data[64];
        DWORD type = 0, dataLength = sizeof data;
        // A value deleted since its name was found is passed over. One with more than 64 bytes of
        // data is still recorded, by its type and with empty data.
        LONG result = RegQueryValueExA(key, name.c_str(), nullptr, &type, data, &dataLength);
        if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) continue;
        out.sharedCounts[SnapshotKey(box, upper.substr(prefix.size()))] =
            ValueText(type, std::string(reinterpret_cast<char*>(data), result == ERROR_SUCCESS ? dataLength : 0), box.Name());
    }
    RegCloseKey(key);
}

// Writes one line per difference: "-" for an entry only in `want`, "+" for one only in `got`, "~"
// for one in both whose descriptions differ. What `describe` leaves out is not compared: the
// stored spelling of a file name, for instance, never makes a difference.
template <typename Map, typename Describe>
void CompareMaps(const char* what, const Map& want, const Map& got, Describe describe, std::ostringstream& out) {
    for (const auto& entry : want) {
        auto found = got.find(entry.first);
        if (found == got.end())
            out << "- " << what << " " << entry.first << "\n";
        else if (describe(entry.second) != describe(found->second))
            out << "~ " << what << " " << entry.first << ": " << describe(entry.second) << " -> " << describe(found->second)
                << "\n";
    }
    for (const auto& entry : got)
        if (!want.count(entry.first)) out << "+ " << what << " " << entry.first << "\n";
}

HWND FindWindowWithControl(DWORD processId, int controlId) {
    for (HWND window : VisibleWindowsOf(processId))
        if (HasControl(window, controlId)) return window;
    return nullptr;
}

}  // namespace

// Changes only the bytes a to z, whatever the locale; bytes outside ASCII stay as they are.
std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // An empty text is found at every position, so the loop below would insert without end.
    if (from.empty()) return text;
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again: "aba" with "a" to "aa" becomes "aaba", then "aabaa", and ends.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Both sides are put in upper case before the replacement, so the sandbox name is found in any
// spelling. For a sandbox named "Box1", "box1\One.txt" gives "<NAME>\ONE.TXT". Text that already
// holds "<name>" comes to the same key.
std::string SnapshotKey(const Sandbox& box, const std::string& relative) {
    return ReplaceAll(UpperAscii(relative), UpperAscii(box.Name()), "<NAME>");
}

Snapshot TakeSnapshot(const Sandbox& box, const SnapshotOptions& options) {
    Snapshot snapshot;
    std::set<std::string> presenceOnly;
    for (const std::string& path : options.presenceOnly) presenceOnly.insert(UpperAscii(path));
    CollectFiles(box.Root(), "", box, presenceOnly, snapshot);
    CollectKeys(HKEY_CURRENT_USER, box.TestKey(), "", box, snapshot);
    CollectSharedCounts(box, options.sharedCandidates, snapshot);
    return snapshot;
}

// A registry key missing on one side gives a single line, without its values; values are compared
// only for keys that both sides have. File bytes and value data are printed in hex, so that binary
// content stays readable on one line.
std::string DifferencesOf(const Snapshot& want, const Snapshot& got) {
    std::ostringstream out;
    CompareMaps("file", want.files, got.files,
                [](const Snapshot::File& f) { return (f.readOnly ? std::string("read-only ") : std::string()) + Hex(f.bytes); },
                out);
    CompareMaps("directory", want.directories, got.directories, [](const std::string&) { return std::string(); }, out);
    for (const auto& key : want.keys) {
        auto found = got.keys.find(key.first);
        if (found == got.keys.end()) {
            out << "- key " << key.first << "\n";
            continue;
        }
        CompareMaps(("value of " + key.first).c_str(), key.second, found->second, [](const std::string& v) { return Hex(v); },
                    out);
    }
    for (const auto& key : got.keys)
        if (!want.keys.count(key.first)) out << "+ key " << key.first << "\n";
    CompareMaps("shared count", want.sharedCounts, got.sharedCounts, [](const std::string& v) { return Hex(v); }, out);
    return out.str();
}

// Returns when every job is done. Jobs run at the same time and in no fixed order, so `job` must
// allow concurrent calls, and it must not throw, since an exception leaving a thread ends the
// program. With `threads` 0 no job runs.
void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& job) {
    std::atomic<size_t> next(0);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads && t < count; ++t)
        workers.emplace_back([&] {
            // The atomic increment hands each index to one worker alone, and a worker that
            // finishes early takes the next one. With 3 jobs and 8 threads, 3 workers are started.
            for (size_t i = next++; i < count; i = next++) job(i);
        });
    for (std::thread& worker : workers) worker.join();
}

namespace {

// Gives 0 for the points that are not check marks, which turns off the check-mark test in the
// driver's loop.
int CheckMarkOf(WindowedPoint point) {
    switch (point) {
    case WindowedPoint::kMarkShared: return IDC_CHECK_SHARED;
    case WindowedPoint::kMarkBackups: return IDC_CHECK_BACKUPS;
    case WindowedPoint::kMarkFiles: return IDC_CHECK_FILES;
    case WindowedPoint::kMarkDirectories: return IDC_CHECK_DIRECTORIES;
    case WindowedPoint::kMarkRegistry: return IDC_CHECK_REGISTRY;
    default: return 0;
    }
}

}  // namespace

DrivenRun DriveWindowedRun(ChildProcess& run, DWORD timeoutMs, WindowedPoint stopAt, int backupAnswer) {
    return DriveWindowedProcess(run.Id(), run.Handle(), timeoutMs, stopAt, backupAnswer);
}

// `process` must allow waiting and reading the exit code. When `stopAt` is reached the function
// returns at once with `stopped` set, the window still open and the exit not awaited; the caller
// has to carry on from there.
DrivenRun DriveWindowedProcess(DWORD processId, HANDLE process, DWORD timeoutMs, WindowedPoint stopAt, int backupAnswer) {
    DrivenRun result;
    auto running = [&] { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; };
    DWORD start = GetTickCount();
    bool answeredForAll = false;
    // A window can stay visible for a while after its button is pressed; without this set the next
    // round would press and count it again.
    std::set<HWND> answered;
    HWND progress = nullptr;
    int mark = CheckMarkOf(stopAt);
    // Assigns and returns in one step, so `stopped` is true only if the point just reached is the
    // one asked for.
    auto stop = [&](WindowedPoint point) { return result.stopped = stopAt == point; };
    while (GetTickCount() - start < timeoutMs && running()) {
        if (!progress) progress = FindWindowWithControl(processId, IDC_TITLE);
        // Looked at before the status text, so a run that has both the mark and its final status
        // by this round still counts as stopped at the mark.
        if (progress && mark && IsControlVisible(progress, mark)) {
            result.stopped = true;
            return result;
        }
        // A status text that is no longer empty is taken as the sign that the work is over.
        if (progress && !ControlText(progress, IDC_STATUS).empty()) {
            result.finished = true;
            break;
        }
        for (HWND window : VisibleWindowsOf(processId)) {
            if (answered.count(window)) continue;
            if (HasControl(window, IDC_SHARED_TEXT)) {
                if (stop(WindowedPoint::kSharedQuestion)) return result;
                ++result.sharedQuestions;
                // Recorded as a problem but answered all the same, so that the run can go on to
                // its end.
                if (answeredForAll) result.problems.push_back("asked again after \"Yes to all\"");
                PressButton(window, IDC_YES_TO_ALL);
                answeredForAll = true;
                answered.insert(window);
            } else if (HasControl(window, kMessageBoxTextId)) {
                std::string text = ControlText(window, kMessageBoxTextId);
                // The size of the array includes its closing zero, which is not part of the text
                // to compare.
                if (text.compare(0, sizeof kBackupQuestionStart - 1, kBackupQuestionStart) == 0) {
                    if (stop(WindowedPoint::kBackupQuestion)) return result;
                    ++result.backupQuestions;
                    PressButton(window, backupAnswer);
                } else if (text.compare(0, 17, "This will remove ") == 0) {
                    if (stop(WindowedPoint::kConfirmation)) return result;
                    PressButton(window, IDYES);
                } else {
                    result.problems.push_back("unexpected box: " + text);
                    PressButton(window, IDOK);
                }
                answered.insert(window);
            }
        }
        Sleep(10);
    }
    // Reached without a finish when the time ran out or the process ended first; no button is
    // pressed then, and only the exit is awaited.
    if (!result.finished) {
        result.problems.push_back("the run did not reach its finish");
    } else {
        result.status = ControlText(progress, IDC_STATUS);
        if (stop(WindowedPoint::kFinish)) return result;
        if (IsControlVisible(progress, IDC_DETAILS_BUTTON)) {
            PressButton(progress, IDC_DETAILS_BUTTON);
            HWND details = WaitForWindow(processId, "Details", kWindowTimeoutMs);
            if (details) {
                // The text is read before the stop is tested, so a caller that stops here has it
                // too.
                result.details = ControlText(details, IDC_DETAILS_TEXT);
                if (stop(WindowedPoint::kDetails)) return result;
                PressButton(details, IDOK);
                WaitForWindowGone(details, kWindowTimeoutMs);
            } else {
                result.problems.push_back("Details did not open");
            }
        }
        PressButton(progress, IDC_CLOSE);
    }
    DWORD spent = GetTickCount() - start;
    // Waits for what is left of the time, or one second if it is used up: of 30000 ms with 12000
    // spent, 18000 remain. The comparison comes first because the unsigned subtraction would wrap
    // to a huge wait. The exit code is read only if the process has ended.
    result.exited = WaitForSingleObject(process, spent < timeoutMs ? timeoutMs - spent : 1000) == WAIT_OBJECT_0 &&
                    GetExitCodeProcess(process, &result.exitCode);
    return result;
}

// Keeps the lines that name an item: blank lines and the headings that start with "Couldn't " are
// dropped, and the carriage return that getline leaves is cut off.
std::vector<std::string> DetailsEntries(const std::string& details) {
    std::vector<std::string> entries;
    std::istringstream in(details);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.compare(0, 9, "Couldn't ") == 0) continue;
        entries.push_back(line);
    }
    return entries;
}

std::string UnixDriveC() {
    char prefix[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
    // A length of at least the buffer size means that the value did not fit. This case and an
    // unset variable both give an empty path.
    if (length == 0 || length >= sizeof prefix) return "";
    std::string path(prefix, length);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path + "/drive_c";
}

std::string UnixPathOf(const std::string& windowsPath) {
    int wideLength = MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, nullptr, 0);
    std::wstring wide(wideLength, L'\0');
    MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, &wide[0], wideLength);
    // Wine's own mapping finds each directory whatever its letter case on disk.
    typedef char*(CDECL * UnixFileName)(const WCHAR*);
    // Looked up at run time because only Wine's kernel32 has this function; elsewhere the pointer
    // is null and the conversion below is used.
    UnixFileName unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    char* mapped = unixFileName ? unixFileName(wide.c_str()) : nullptr;
    if (mapped) {
        std::string path = mapped;
        // Wine allocates the result on the process heap and leaves it to the caller to free, so it
        // is copied first.
        HeapFree(GetProcessHeap(), 0, mapped);
        return path;
    }
    // Drops the drive, as in "C:\", and takes the rest to lie on drive C: "C:\a\b.txt" becomes
    // "a/b.txt" below drive_c. Lengths are passed explicitly here, so no closing zero gets into
    // the result.
    std::string rest = windowsPath.size() > 3 ? windowsPath.substr(3) : "";
    wideLength = MultiByteToWideChar(CP_ACP, 0, rest.data(), static_cast<int>(rest.size()), nullptr, 0);
    wide.assign(wideLength, L'\0');
    MultiByteToWideChar(CP_ACP, 0, rest.data(), static_cast<int>(rest.size()), &wide[0], wideLength);
    int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(utf8Length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, &utf8[0], utf8Length, nullptr, nullptr);
    // Done after the conversion: in UTF-8 a backslash byte is always a backslash, while in some
    // ANSI code pages it can be the second half of a character.
    for (char& c : utf8)
        if (c == '\\') c = '/';
    return UnixDriveC() + "/" + utf8;
}

// True only if the marker file for success appears within the time. A command that fails, can't be
// started or takes too long gives false alike; one that takes too long is not stopped.
bool RunUnixShell(const std::string& command, DWORD timeoutMs) {
    char temp[MAX_PATH];
    DWORD length = GetTempPathA(sizeof temp, temp);
    char base[MAX_PATH];
    // With 0 as its number the call creates the file itself, which reserves a name that the script
    // and both markers are built on.
    if (length == 0 || length >= sizeof temp || !GetTempFileNameA(temp, "rel", 0, base)) return false;
    std::string done = std::string(base) + ".done", failed = std::string(base) + ".failed";
    // The script travels in a file: Wine splits the command line of a Unix program by the Windows
    // rules, where only double quotes group.
    std::string script = std::string(base) + ".sh";
    // The exit status of the parenthesised commands decides which marker is touched. The
    // parentheses keep an `exit` in `command` from ending the script before that.
    if (!WriteFileBytes(script, "( set -e\n" + command + "\n) && touch '" + UnixPathOf(done) + "' || touch '" +
                                    UnixPathOf(failed) + "'\n"))
        return false;
    std::string commandLine = "/bin/sh \"" + UnixPathOf(script) + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    bool succeeded = false;
    if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        // The handle of a Unix process is signalled at once: its outcome comes through the files.
        DWORD start = GetTickCount();
        while (!(succeeded = FileExists(done)) && !FileExists(failed) && GetTickCount() - start < timeoutMs) Sleep(10);
    }
    // Some of these were never made, as only one marker is expected; deleting a missing file
    // merely fails.
    for (const std::string& path : {std::string(base), done, failed, script}) DeleteFileA(path.c_str());
    return succeeded;
}

}  // namespace corvel_test
