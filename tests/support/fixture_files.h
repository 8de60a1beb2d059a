// The files that tests/fixtures builds (DLLs in several modes, with and without version
// resources), as Wine sees them, and the trace their DllUnregisterServer leaves.
#pragma once

#include <stdint.h>

#include <string>

namespace corvel_test {

// "Z:\...\<name>" for a file built in tests/fixtures, e.g. FixturePath("versioned.dll").
std::string FixturePath(const std::string& name);
// The file version of versioned.dll (40961.2.3.65535: parts with the top bit set), as the
// fixed version record's two halves; plain.dll has no version resource.
constexpr uint32_t kVersionedFileVersionMS = 0xA0010002, kVersionedFileVersionLS = 0x0003FFFF;
// Copies a fixture (by name) or any file (by path) to path, replacing what is there.
bool CopyFixture(const std::string& nameOrPath, const std::string& path);
// The trace that a fixture's DllUnregisterServer writes beside the DLL at dllPath: one
// "name=value" CR LF line per fact: "com=initialized" (COM was initialised on the calling
// thread) or "com=uninitialized"; "count=present" or "count=absent" (the DLL's value under
// SharedDLLs); then "unregistered" when the export ran to its end.
std::string TracePathFor(const std::string& dllPath);

}  // namespace corvel_test
