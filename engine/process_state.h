// State that lives as long as the process: the message-box caption and the three failure lists.
//
// The failure lists are made, empty, by static initialisation before the entry function runs, in
// the order FailedKeys, FailedFiles, FailedDirectories, and released in the reverse order after
// it has returned. Each entry is a path followed by CR LF.
#pragma once

#include "core/byte_string.h"

extern char AppCaption[32];
extern ByteString FailedKeys;
extern ByteString FailedFiles;
extern ByteString FailedDirectories;
