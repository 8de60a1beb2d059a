// The removal stages, in the order in which the run sequence calls them, and self-removal.
#pragma once

#include "core/byte_string.h"

void ReleaseSharedFiles(const ByteString& sharedList, HINSTANCE instance, HWND progressWindow, bool silentMode);
void RestoreBackups(const ByteString& backupList, HWND progressWindow, bool silentMode);
void RemoveFiles(const ByteString& fileList);
void RemoveDirectories(const ByteString& directoryList);
// RemoveRegistryEntries and CheckRegistryAccess: info/registry_tree.h.
void ScheduleSelfRemoval(ByteString& ownPath);

// Clears only the read-only attribute of path before it is removed.
void ClearReadOnly(const char* path);
