// PointerList: an ordered list of pointers that it does not own.
//
// Design rules:
// - Storage is one movable global memory block, kept locked, resized to exactly count pointers
//   at every change (an empty list has a block of size 0).
// - Entries are compared by address; no pointer stands in the list twice.
// - Results: 1 success, -1 refused (already present, out of range, not found, no memory).
#pragma once

#include <stdint.h>

#include "core/platform.h"

class PointerList {
public:
    PointerList();
    PointerList(const PointerList&) = delete;
    PointerList& operator=(const PointerList&) = delete;
    ~PointerList();

    int32_t Count() const { return count_; }
    bool Modified() const { return modified_; }

    void* Get(int32_t index) const;
    int32_t IndexOf(const void* pointer) const;
    // Appends, then moves the entry to position when 0 <= position < count; -1 keeps it last.
    int Add(void* pointer, int32_t position);
    int Move(int32_t from, int32_t to);
    int Remove(const void* pointer);
    // Unlocks and frees the block; the list is not used again afterwards.
    void Release();

private:
    bool Resize(int32_t newCount);

    bool modified_;
    HGLOBAL block_;
    void** entries_;
    int32_t count_;
};
