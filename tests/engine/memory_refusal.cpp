/*
 * Makes chosen GlobalReAlloc calls of this executable fail as if memory had run out, and passes
 * the rest to the real function. A MemoryRefusal object swaps the executable's import-table slot
 * for a replacement and puts the saved entry back when destroyed. The replacement receives no
 * object, so its rule and count sit in one global; a second object must not be created while one
 * is armed, or it would save the replacement as the system entry.
 */
#include "tests/engine/memory_refusal.h"

#include <string.h>

namespace corvel_test {
namespace {

typedef HGLOBAL(WINAPI* ReAllocEntry)(HGLOBAL, SIZE_T, UINT);

struct Refusal {
    ReAllocEntry system = nullptr;
    ReAllocEntry* slot = nullptr;
    bool byText = false;
    std::string text;
    SIZE_T bytes = 0;
    // Limits a refusal by size to the first matching call; matching by text ignores it.
    bool spent = false;
    int refused = 0;
};

Refusal g_refusal;

// The sizes are compared first, so memcmp stays inside the block. A block that cannot be locked
// matches only the empty text.
bool HoldsExactly(HGLOBAL block, const std::string& text) {
    if (GlobalSize(block) != text.size()) return false;
    void* bytes = GlobalLock(block);
    if (!bytes) return text.empty();
    bool same = memcmp(bytes, text.data(), text.size()) == 0;
    GlobalUnlock(block);
    return same;
}

HGLOBAL WINAPI RefusingReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags) {
    // For the text "abc", each resize of a 3-byte block holding exactly "abc" to 4 bytes is
    // refused.
    bool refuse = g_refusal.byText ? bytes == g_refusal.text.size() + 1 && HoldsExactly(block, g_refusal.text)
                                   : !g_refusal.spent && bytes == g_refusal.bytes;
    if (refuse) {
        g_refusal.spent = true;
        ++g_refusal.refused;
        // The block is left untouched, as after a real failure, so the caller still owns it.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return g_refusal.system(block, bytes, flags);
}

// The import-table slot through which this executable calls kernel32's GlobalReAlloc.
ReAllocEntry* FindSlot() {
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    IMAGE_NT_HEADERS* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return nullptr;
    for (IMAGE_IMPORT_DESCRIPTOR* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "kernel32.dll") != 0) continue;
        // The loader overwrites the slots with addresses, so names are read from the parallel
        // original table and both pointers advance together.
        IMAGE_THUNK_DATA* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const IMAGE_IMPORT_BY_NAME* entry = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(entry->Name), "GlobalReAlloc") == 0)
                return reinterpret_cast<ReAllocEntry*>(&slots->u1.Function);
        }
    }
    return nullptr;
}

bool WriteSlot(ReAllocEntry* slot, ReAllocEntry entry) {
    DWORD old = 0;
    // The page holding the slot may be read-only, so it is made writable just for the store.
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
    *slot = entry;
    VirtualProtect(slot, sizeof *slot, old, &old);
    return true;
}

}  // namespace

MemoryRefusal::MemoryRefusal(const std::string& text, SIZE_T bytes) {
    g_refusal = Refusal();
    g_refusal.byText = bytes == 0;
    g_refusal.text = text;
    g_refusal.bytes = bytes;
    g_refusal.slot = FindSlot();
    if (!g_refusal.slot) return;
    // Saved before the swap, because the replacement forwards through it.
    g_refusal.system = *g_refusal.slot;
    armed_ = WriteSlot(g_refusal.slot, RefusingReAlloc);
}

MemoryRefusal MemoryRefusal::OfTerminating(const std::string& text) { return MemoryRefusal(text, 0); }

MemoryRefusal MemoryRefusal::OfResizeTo(SIZE_T bytes) { return MemoryRefusal(std::string(), bytes); }

// Hands over the duty to restore, so only one destructor writes the slot back.
MemoryRefusal::MemoryRefusal(MemoryRefusal&& other) noexcept : armed_(other.armed_) { other.armed_ = false; }

MemoryRefusal::~MemoryRefusal() {
    if (armed_) WriteSlot(g_refusal.slot, g_refusal.system);
}

int MemoryRefusal::Refused() const { return g_refusal.refused; }

}  // namespace corvel_test
