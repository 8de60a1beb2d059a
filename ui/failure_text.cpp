#include "ui/failure_text.h"

namespace {

void AppendSection(ByteString& text, const char* heading, const ByteString& entries) {
    if (entries.Length() == 0) return;
    text.Append(heading);
    text.Append("\r\n");
    text.Append(entries);
    text.Append("\r\n");
}

}  // namespace

void ComposeFailureText(ByteString& text, const ByteString& failedFiles, const ByteString& failedDirectories,
                        const ByteString& failedKeys, const ByteString* queued) {
    text.Assign("");
    AppendSection(text, "Couldn't delete following files:", failedFiles);
    AppendSection(text, "Couldn't remove following directories:", failedDirectories);
    AppendSection(text, "Couldn't delete following registry keys:", failedKeys);
    if (queued) AppendSection(text, "Will be removed when Windows restarts:", *queued);
    // Every entry already ends in CR LF: the pair after the last section would leave an empty line.
    if (text.Length() >= 2) text.Erase(text.Length() - 2, 2);
}
