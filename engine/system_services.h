// Operating-system services for the shared-file and backup stages: a DLL's own unregistration
// before it is deleted, and a file's fixed version number. No state of their own.
#pragma once

#include <stdint.h>

#include "engine/version_compare.h"

// Lets the DLL at path remove its COM registration through its "DllUnregisterServer" export.
// A file that is no DLL, cannot be loaded, lacks the export, or faults while loading,
// unregistering or unloading is passed over quietly; the thread's COM state is left as it was.
void UnregisterDll(const char* path);

enum FileVersionResult {
    kVersionRead = 1,
    kNoVersionInformation = -1,  // none, or it cannot be read
    kNoMemoryForVersion = -2,
    kVersionBlockUnreadable = -3,
    kNoFixedVersion = -4,
};

// Both halves of the file's fixed version; the out-parameters are written only when the result
// is kVersionRead.
FileVersionResult ReadFileVersion(const char* path, uint32_t* versionMS, uint32_t* versionLS);
