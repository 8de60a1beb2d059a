// The removal stages, in the order in which the run sequence calls them, and self-removal.
#pragma once

#include "core/byte_string.h"

class RestartQueue;

void ReleaseSharedFiles(const ByteString& sharedList, HINSTANCE instance, HWND progressWindow, bool silentMode);
// restoreWhenSilent (/RESTORE): a silent run restores as the answer Yes does.
void RestoreBackups(const ByteString& backupList, HWND progressWindow, bool silentMode, bool restoreWhenSilent = false);
// With a restart queue (/REBOOTOK), what stays is queued where it can go at the next restart.
void RemoveFiles(const ByteString& fileList, RestartQueue* queue = nullptr);
void RemoveDirectories(const ByteString& directoryList, RestartQueue* queue = nullptr);
// RemoveRegistryEntries and CheckRegistryAccess: info/registry_tree.h.
void ScheduleSelfRemoval(ByteString& ownPath);

// Clears only the read-only attribute of path before it is removed.
void ClearReadOnly(const char* path);
