#include "core/process_state.h"

char AppCaption[32];

// One translation unit, so construction follows the order written here and destruction
// (at process exit, after the entry function) the reverse.
ByteString FailedKeys;
ByteString FailedFiles;
ByteString FailedDirectories;
ByteString QueuedEntries;

bool AnyRemovalFailed() { return FailedDirectories.Length() || FailedFiles.Length() || FailedKeys.Length(); }

bool AnyRemovalQueued() { return QueuedEntries.Length() != 0; }
