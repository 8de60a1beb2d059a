// Movable global memory for the host build, with the contract the containers rely on:
// a handle survives resizing, the address comes from locking, growth is zero-filled when
// GMEM_ZEROINIT is given, and a failed resize leaves the block as it was.
#include "core/platform.h"

#include <stdlib.h>
#include <string.h>

namespace {

// A handle is the address of this header, so it stays the same when realloc moves the bytes it
// points to.
struct HostBlock {
    SIZE_T size;
    unsigned char* bytes;
    int locks;
};

// Negative means no limit. At 0 the counter stays put, so every further request fails until
// HostMemoryFailAfter sets it again.
long g_allocationsUntilFailure = -1;

bool AllocationAllowed() {
    if (g_allocationsUntilFailure < 0) return true;
    if (g_allocationsUntilFailure == 0) return false;
    --g_allocationsUntilFailure;
    return true;
}

}  // namespace

// After a count of 2, two requests succeed and the third fails.
void HostMemoryFailAfter(long count) { g_allocationsUntilFailure = count > 0 ? count : -1; }

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    if (!AllocationAllowed()) return nullptr;
    HostBlock* block = static_cast<HostBlock*>(calloc(1, sizeof(HostBlock)));
    if (!block) return nullptr;
    // A block of size 0 has a valid handle but null bytes, so GlobalLock on it returns null.
    if (bytes) {
        block->bytes = static_cast<unsigned char*>(malloc(bytes));
        if (!block->bytes) {
            free(block);
            return nullptr;
        }
        if (flags & GMEM_ZEROINIT) memset(block->bytes, 0, bytes);
    }
    block->size = bytes;
    return block;
}

HGLOBAL GlobalReAlloc(HGLOBAL handle, SIZE_T bytes, UINT flags) {
    HostBlock* block = static_cast<HostBlock*>(handle);
    if (!block || !AllocationAllowed()) return nullptr;
    // Handled apart because realloc with size 0 may return null, which would look like a failure;
    // here the handle stays valid.
    if (bytes == 0) {
        free(block->bytes);
        block->bytes = nullptr;
        block->size = 0;
        return block;
    }
    // The result goes into its own variable because a failed realloc leaves the old bytes
    // allocated, and the block must keep pointing to them.
    unsigned char* grown = static_cast<unsigned char*>(realloc(block->bytes, bytes));
    if (!grown) return nullptr;
    // Growing from 4 to 10 bytes clears the 6 bytes from offset 4 and leaves the first 4 alone.
    if ((flags & GMEM_ZEROINIT) && bytes > block->size) memset(grown + block->size, 0, bytes - block->size);
    block->bytes = grown;
    block->size = bytes;
    return block;
}

LPVOID GlobalLock(HGLOBAL handle) {
    HostBlock* block = static_cast<HostBlock*>(handle);
    if (!block || !block->bytes) return nullptr;
    ++block->locks;
    return block->bytes;
}

BOOL GlobalUnlock(HGLOBAL handle) {
    HostBlock* block = static_cast<HostBlock*>(handle);
    if (block && block->locks > 0) --block->locks;
    // As in Win32, the result is nonzero while locks remain, so 0 after the last unlock is no
    // error.
    return block && block->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
    HostBlock* block = static_cast<HostBlock*>(handle);
    if (block) {
        free(block->bytes);
        free(block);
    }
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL handle) {
    HostBlock* block = static_cast<HostBlock*>(handle);
    return block ? block->size : 0;
}
