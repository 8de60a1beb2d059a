// Operating-system services for the shared-file and backup stages: a DLL's own unregistration
// before it is deleted, and a file's fixed version number. No state of their own.
#pragma once

#include <stdint.h>

#include "engine/version_compare.h"

// Lets the DLL at path remove its COM registration through its "DllUnregisterServer" export.
// A file that is no DLL, cannot be loaded, lacks the export, or faults while loading,
// unregistering or unloading is passed over quietly; the thread's COM state is left as it was.
void UnregisterDll(const char* path);

// 1 and both halves of the file version; -1 no version information (or it cannot be read), -2 no
// memory for the version block, -3 the block cannot be read, -4 no fixed version record. The
// out-parameters are written only when the result is 1.
int ReadFileVersion(const char* path, uint32_t* versionMS, uint32_t* versionLS);
