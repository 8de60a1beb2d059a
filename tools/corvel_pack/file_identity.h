// What stands at a path, and whether two paths name one file, by the file system's identity of
// the file (device and inode; volume and file index on Windows), never by name.
#pragma once

#include <string>

enum class PathKind { kMissing, kRegular, kDirectory, kDevice, kFifo, kOther };

PathKind KindOfPath(const std::string& path);

// True when both exist and are the same file, whatever names, links or letter case lead to it.
bool SameFile(const std::string& a, const std::string& b);

// "a FIFO", "a device", ... for a message.
const char* DescribePathKind(PathKind kind);
