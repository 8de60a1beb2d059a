// /REBOOTOK: listed files and directories that are still in use go at the next start of Windows.
//
// Windows NT carries out its pending deletions in the order they were queued, and a directory
// whose files are queued after it stays. So files are queued as the file stage meets them, and
// directories only after self-removal has queued the uninstaller itself, deepest first. The
// Windows 95 family takes files through wininit.ini and cannot remove a directory at restart:
// its directories stay and are reported.
#pragma once

#include "core/byte_string.h"

class RestartQueue {
public:
    // ownPathGoes: self-removal will queue the uninstaller's own file, so that a directory
    // holding it can go too.
    RestartQueue(bool windowsNt, const ByteString& ownPath, bool ownPathGoes);
    RestartQueue(const RestartQueue&) = delete;
    RestartQueue& operator=(const RestartQueue&) = delete;

    // A listed file whose delete failed and that is still there. False when it cannot be
    // queued (no administrator: the system refuses the pending deletion).
    bool QueueFile(const ByteString& path);
    // End of the file stage: the 95 family's entries go into wininit.ini in one edit; those
    // that cannot be written there become failures.
    void FinishFiles();
    // A listed directory that could not be removed.
    void NoteDirectory(const ByteString& path);
    // End of the directory stage: a noted directory stays to be queued when all that it still
    // holds will go at restart; the others become failures, in list order.
    void FinishDirectories();
    // After self-removal: the directories kept by FinishDirectories, deepest first.
    void QueueDirectories();
    // What waits for the restart and counts as the product's (process_state.h).
    const ByteString& Queued() const { return queued_; }

private:
    bool WillGo(const ByteString& entry, bool* ofProduct) const;
    bool AllContentWillGo(const ByteString& directory, bool* ofProduct) const;

    bool windowsNt_;
    const ByteString& ownPath_;
    bool ownPathGoes_;
    ByteString queued_;
    ByteString queuedFiles_;     // queued, or on the 95 family waiting for wininit.ini
    ByteString notedDirectories_;
    ByteString goingDirectories_;  // each line: '+' when it holds a queued file of the product, else '-'; the path
};

// wininit.ini's "[Rename]" entries "NUL=" + each short path (CR LF lines), in that order, in one
// careful edit of the file. False when the file was left alone or could not be written.
bool AddWininitEntries(const ByteString& shortPaths);
