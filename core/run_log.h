// The run's log (/LOG=PATH): one line per event, tagged by stage, in the process's code page.
//
// Lines gather in a fixed buffer and go to the file when it is full and at the end of every
// stage (Flush), so that a run killed mid-stage leaves every stage before it. The file is shared
// for reading while it is written. Until Open, lines wait in the buffer; a log that cannot be
// opened, or may not be (Refuse), records nothing more and the run goes on.
#pragma once

#include <stdint.h>

#include "core/byte_string.h"

namespace run_log {

enum Kind { kNote, kRemoved, kFailed, kQueued };

// Starts recording (the switch was given).
void Begin();
// Whether lines are recorded.
bool IsOn();
// Whether the switch was given and the log could not be written, or was refused.
bool Failed();
// Whether the log was refused because its path names a file of the product.
bool Refused();
// Creates or replaces the file at path. False, with the log off, when it cannot be opened.
bool Open(const char* path);
// The path names a file of the product: nothing is written.
void Refuse();
// Writes what waits in the buffer.
void Flush();
// Flushes and closes the file.
void Close();

// Pieces of a line; Text and Bytes stop at a NUL.
void Text(const char* text);
void Bytes(const ByteString& text);
void Number(uint32_t value);
void EndLine();
// "<stage>: <what>: <path>", counted by kind.
void Event(const char* stage, Kind kind, const char* what, const ByteString& path);
// "<stage>: <what>, error <n> (<system's text>): <path>".
void Error(const char* stage, const char* what, uint32_t error, const ByteString& path);
// Whether lines wait for Open.
bool IsWaiting();
// How many kRemoved events there were.
uint32_t RemovedCount();

}  // namespace run_log
