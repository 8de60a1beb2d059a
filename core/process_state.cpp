#include "core/process_state.h"

char AppCaption[32];

// One translation unit, so construction follows the order written here and destruction
// (at process exit, after the entry function) the reverse.
ByteString FailedKeys;
ByteString FailedFiles;
ByteString FailedDirectories;

bool AnyRemovalFailed() { return FailedDirectories.Length() || FailedFiles.Length() || FailedKeys.Length(); }

// A pointer, not an object: nothing is made for it before the entry function.
const ByteString* QueuedEntries = nullptr;

bool AnyRemovalQueued() { return QueuedEntries && QueuedEntries->Length() != 0; }
