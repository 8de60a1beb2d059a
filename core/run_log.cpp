#include "core/run_log.h"

namespace run_log {
namespace {

// Plain data, made before any constructor runs: the log is usable from the first instruction.
enum State { kOff, kWaiting, kOpen, kFailedState, kRefusedState };
State state = kOff;
#ifdef _WIN32
HANDLE file = nullptr;
#endif
char buffer[16384];
uint32_t used = 0;
uint32_t removed = 0;

void Put(const char* bytes, uint32_t count) {
    if (state != kWaiting && state != kOpen) return;
    while (count) {
        if (used == sizeof buffer) {
            if (state == kWaiting) return;  // nothing to write into yet: the rest is lost
            Flush();
        }
        uint32_t room = sizeof buffer - used;
        uint32_t take = count < room ? count : room;
        for (uint32_t i = 0; i < take; ++i) buffer[used + i] = bytes[i];
        used += take;
        bytes += take;
        count -= take;
    }
}

uint32_t LengthOf(const char* text) {
    uint32_t n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace

void Begin() { state = kWaiting; }
bool IsOn() { return state == kWaiting || state == kOpen; }
bool Failed() { return state == kFailedState || state == kRefusedState; }
bool Refused() { return state == kRefusedState; }

bool Open(const char* path) {
    if (state != kWaiting) return state == kOpen;
#ifdef _WIN32
    HANDLE opened = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened != INVALID_HANDLE_VALUE) {
        file = opened;
        state = kOpen;
        return true;
    }
#endif
    state = kFailedState;
    used = 0;
    return false;
}

void Refuse() {
    state = kRefusedState;
    used = 0;
}

void Flush() {
    if (state != kOpen) return;
#ifdef _WIN32
    DWORD written = 0;
    if (used && !WriteFile(file, buffer, used, &written, nullptr)) state = kFailedState;
#endif
    used = 0;
}

void Close() {
    Flush();
#ifdef _WIN32
    if (file) CloseHandle(file);
    file = nullptr;
#endif
    if (state == kOpen) state = kOff;
}

void Text(const char* text) {
    if (text) Put(text, LengthOf(text));
}

void Bytes(const ByteString& text) {
    uint32_t n = 0;
    while (n < text.Length() && text.CharAt(n)) ++n;
    Put(reinterpret_cast<const char*>(text.Bytes()), n);
}

void Number(uint32_t value) {
    char digits[10];
    uint32_t n = 0;
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    Put(digits + sizeof digits - n, n);
}

void EndLine() { Put("\r\n", 2); }

void Event(const char* stage, Kind kind, const char* what, const ByteString& path) {
    if (!IsOn()) return;
    if (kind == kRemoved) ++removed;
    Text(stage);
    Text(": ");
    Text(what);
    Text(": ");
    Bytes(path);
    EndLine();
}

void Error(const char* stage, const char* what, uint32_t error, const ByteString& path) {
    if (!IsOn()) return;
    Text(stage);
    Text(": ");
    Text(what);
    Text(", error ");
    Number(error);
#ifdef _WIN32
    char message[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  message, sizeof message, nullptr);
    while (length && (message[length - 1] == '\r' || message[length - 1] == '\n' || message[length - 1] == ' '))
        --length;
    if (length) {
        Text(" (");
        Put(message, length);
        Text(")");
    }
#endif
    Text(": ");
    Bytes(path);
    EndLine();
}

bool IsWaiting() { return state == kWaiting; }
uint32_t RemovedCount() { return removed; }

}  // namespace run_log
