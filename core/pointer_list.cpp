/*
 * Keeps the pointers in one block sized to the count: Add grows it before writing the new last
 * slot, and Remove closes the gap before shrinking it. Resize may replace entries_, so no slot
 * address can be kept across a change. Successful changes set modified_, and nothing here clears
 * it.
 */
#include "core/pointer_list.h"

#include "core/locked_block.h"

PointerList::PointerList() : modified_(false), block_(GlobalAlloc(kLockedBlockFlags, 0)), entries_(nullptr), count_(0) {}

PointerList::~PointerList() { Release(); }

void PointerList::Release() {
    void* address = entries_;
    FreeLockedBlock(block_, &address);
    entries_ = nullptr;
    count_ = 0;
}

bool PointerList::Resize(int32_t newCount) {
    void* address = entries_;
    bool resized = ResizeLockedBlock(block_, static_cast<SIZE_T>(newCount) * sizeof(void*), &address);
    entries_ = static_cast<void**>(address);
    // Without an address no entry can be read, so the list becomes empty.
    if (!resized && !entries_) count_ = 0;
    return resized;
}

void* PointerList::Get(int32_t index) const {
    return index >= 0 && index < count_ ? entries_[index] : nullptr;
}

int32_t PointerList::IndexOf(const void* pointer) const {
    for (int32_t i = 0; i < count_; ++i)
        if (entries_[i] == pointer) return i;
    return -1;
}

int PointerList::Add(void* pointer, int32_t position) {
    if (IndexOf(pointer) != -1) return -1;
    // The limit keeps the block's byte size within a signed 32-bit value.
    if (count_ == INT32_MAX / static_cast<int32_t>(sizeof(void*)) || !Resize(count_ + 1)) return -1;
    ++count_;
    entries_[count_ - 1] = pointer;
    modified_ = true;
    // Adding D at 1 to A, B, C first gives A, B, C, D, then A, D, B, C.
    if (position >= 0 && position < count_) Move(count_ - 1, position);
    return 1;
}

int PointerList::Move(int32_t from, int32_t to) {
    if (from == to || from < 0 || to < 0 || from > count_ - 1 || to > count_ - 1) return -1;
    void* moving = entries_[from];
    if (from < to)
        for (int32_t i = from; i < to; ++i) entries_[i] = entries_[i + 1];
    else
        for (int32_t i = from; i > to; --i) entries_[i] = entries_[i - 1];
    entries_[to] = moving;
    modified_ = true;
    return 1;
}

int PointerList::Remove(const void* pointer) {
    int32_t index = IndexOf(pointer);
    if (index == -1) return -1;
    for (int32_t i = index; i + 1 < count_; ++i) entries_[i] = entries_[i + 1];
    --count_;
    // The result can be ignored: if shrinking fails, the remaining entries are already in place
    // and the block merely has a spare slot.
    Resize(count_);
    modified_ = true;
    return 1;
}
