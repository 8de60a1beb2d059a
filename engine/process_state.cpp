#include "engine/process_state.h"

char AppCaption[32];

// One translation unit, so construction follows the order written here and destruction
// (at process exit, after the entry function) the reverse.
ByteString FailedKeys;
ByteString FailedFiles;
ByteString FailedDirectories;
