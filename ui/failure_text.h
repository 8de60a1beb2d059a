// The Details text: the three failure lists under their headings (platform-neutral).
#pragma once

#include "core/byte_string.h"

void ComposeFailureText(ByteString& text, const ByteString& failedFiles, const ByteString& failedDirectories,
                        const ByteString& failedKeys);
