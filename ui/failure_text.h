// The Details text: the three failure lists under their headings, then the entries that wait
// for the next restart (platform-neutral).
#pragma once

#include "core/byte_string.h"

void ComposeFailureText(ByteString& text, const ByteString& failedFiles, const ByteString& failedDirectories,
                        const ByteString& failedKeys, const ByteString* queued = nullptr);
