// corvel-pack's memory on Windows: small blocks from free lists of their size, large ones kept
// for the next request instead of going back to the system.
//
// Reading a manifest of tens of thousands of lines makes and drops hundreds of thousands of small
// strings, and grows a few buffers of megabytes step by step. Under Wine the heap takes about
// 250 ns to give and take back a small block (HeapAlloc and HeapFree, measured), and a block of
// megabytes goes back to the system when it is freed, so that the next one is paged in afresh at
// about 1 ms a megabyte. Blocks of up to 256 bytes therefore come from free lists in 1 MiB chunks,
// and a freed large block waits in a short list for the next large request that it can hold.
// Every block starts 16 bytes after a header that says where it goes back to. corvel-pack runs
// one thread.
//
// The C runtime's malloc, calloc, realloc and free are these too, for the whole program: the
// writer's C code and the C++ code then take up each other's freed blocks (the uninstaller is
// composed into the block that held the manifest's text). The runtime's own allocations, such as
// a FILE's buffer, stay its own: it allocates and frees them itself, and hands none to the
// program to free. Chunks and large blocks come from the process's heap.
#include <stdint.h>
#include <string.h>
#include <windows.h>

#include <new>
#include <utility>

namespace {

const size_t kHeader = 16;  // keeps the blocks 16-byte aligned, as operator new's are
const size_t kGranule = 16;
const size_t kLargest = 256;
const size_t kClasses = kLargest / kGranule;
const size_t kChunk = size_t(1) << 20;
const uint32_t kLarge = 0xFFFFFFFFu;
const size_t kKeptLarge = 32;

struct FreeBlock {
    FreeBlock* next;
};

struct Header {
    uint32_t sizeClass;  // kLarge for a large block
    uint32_t capacity;   // a large block's bytes after the header
};

FreeBlock* freeLists[kClasses];
char* chunkNext;
char* chunkEnd;
char* keptLarge[kKeptLarge];  // freed large blocks, header first
size_t keptCount;

Header* HeaderOf(char* block) { return reinterpret_cast<Header*>(block); }

void* TakeLarge(size_t size) {
    // The smallest kept block that holds size, unless it is more than four times too large.
    size_t best = keptCount;
    for (size_t i = 0; i < keptCount; ++i) {
        uint32_t capacity = HeaderOf(keptLarge[i])->capacity;
        if (capacity >= size && capacity / 4 <= size && (best == keptCount || capacity < HeaderOf(keptLarge[best])->capacity))
            best = i;
    }
    if (best < keptCount) {
        char* block = keptLarge[best];
        keptLarge[best] = keptLarge[--keptCount];
        return block + kHeader;
    }
    if (size > 0xFFFFFFFFu - kHeader) return nullptr;
    char* block = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, kHeader + size));
    if (!block) return nullptr;
    *HeaderOf(block) = Header{kLarge, static_cast<uint32_t>(size)};
    return block + kHeader;
}

void GiveLarge(char* block) {
    if (keptCount < kKeptLarge) {
        keptLarge[keptCount++] = block;
        return;
    }
    // The list is full: the smallest block goes back to the system.
    size_t smallest = 0;
    for (size_t i = 1; i < keptCount; ++i)
        if (HeaderOf(keptLarge[i])->capacity < HeaderOf(keptLarge[smallest])->capacity) smallest = i;
    if (HeaderOf(keptLarge[smallest])->capacity < HeaderOf(block)->capacity) std::swap(keptLarge[smallest], block);
    HeapFree(GetProcessHeap(), 0, block);
}

void* Take(size_t size) {
    if (size == 0) size = 1;
    if (size > kLargest) return TakeLarge(size);
    size_t sizeClass = (size - 1) / kGranule;
    if (FreeBlock* block = freeLists[sizeClass]) {
        freeLists[sizeClass] = block->next;
        return block;
    }
    size_t whole = kHeader + (sizeClass + 1) * kGranule;
    if (static_cast<size_t>(chunkEnd - chunkNext) < whole) {
        // The rest of a chunk is left unused: at most one block's worth.
        chunkNext = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, kChunk));
        if (!chunkNext) {
            chunkEnd = nullptr;
            return nullptr;
        }
        chunkEnd = chunkNext + kChunk;
    }
    char* block = chunkNext;
    chunkNext += whole;
    *HeaderOf(block) = Header{static_cast<uint32_t>(sizeClass), 0};
    return block + kHeader;
}

void Give(void* pointer) {
    if (!pointer) return;
    char* block = static_cast<char*>(pointer) - kHeader;
    uint32_t sizeClass = HeaderOf(block)->sizeClass;
    if (sizeClass == kLarge) return GiveLarge(block);
    FreeBlock* free = static_cast<FreeBlock*>(pointer);
    free->next = freeLists[sizeClass];
    freeLists[sizeClass] = free;
}

size_t CapacityOf(void* pointer) {
    const Header* header = HeaderOf(static_cast<char*>(pointer) - kHeader);
    return header->sizeClass == kLarge ? header->capacity : (header->sizeClass + 1) * kGranule;
}

// As the C runtime's realloc: a null pointer is a new block, a size of 0 frees it.
void* Resize(void* pointer, size_t size) {
    if (!pointer) return Take(size);
    if (size == 0) {
        Give(pointer);
        return nullptr;
    }
    const size_t capacity = CapacityOf(pointer);
    if (size <= capacity) return pointer;
    void* block = Take(size);
    if (!block) return nullptr;
    memcpy(block, pointer, capacity);
    Give(pointer);
    return block;
}

}  // namespace

extern "C" {
void* malloc(size_t size) { return Take(size); }
void* calloc(size_t count, size_t size) {
    if (size && count > SIZE_MAX / size) return nullptr;
    void* block = Take(count * size);
    if (block) memset(block, 0, count * size);
    return block;
}
void* realloc(void* pointer, size_t size) { return Resize(pointer, size); }
void free(void* pointer) { Give(pointer); }
}

void* operator new(size_t size) {
    void* block = Take(size);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void operator delete(void* pointer) noexcept { Give(pointer); }
void operator delete[](void* pointer) noexcept { Give(pointer); }
void operator delete(void* pointer, size_t) noexcept { Give(pointer); }
void operator delete[](void* pointer, size_t) noexcept { Give(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Give(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Give(pointer); }
