/*
 * Resizing unlocks the block so that it may move, then locks it again and hands back the address
 * that replaces the owner's old one.
 */
#include "core/locked_block.h"

bool ResizeLockedBlock(HGLOBAL& block, SIZE_T bytes, void** address) {
    if (block) GlobalUnlock(block);
    HGLOBAL resized = block ? GlobalReAlloc(block, bytes, kLockedBlockFlags) : GlobalAlloc(kLockedBlockFlags, bytes);
    if (!resized) {
        // The block was unlocked above, so the unchanged one needs its lock back.
        if (block) *address = GlobalLock(block);
        return false;
    }
    block = resized;
    *address = GlobalLock(block);
    // A block of zero bytes may have no address.
    return bytes == 0 || *address != nullptr;
}

void FreeLockedBlock(HGLOBAL& block, void** address) {
    if (block) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
    block = nullptr;
    *address = nullptr;
}
