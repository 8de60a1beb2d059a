// The storage rule that ByteString and PointerList share: one movable global memory block, kept
// locked for the owner's life and resized to an exact size at every change.
#pragma once

#include "core/platform.h"

constexpr UINT kLockedBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Unlocks, resizes to exactly bytes (allocating when there is no block yet) and locks again.
// On failure the block keeps its size and *address its old value; a block that was resized but
// cannot be addressed gives false with *address null, so that its owner keeps no content.
bool ResizeLockedBlock(HGLOBAL& block, SIZE_T bytes, void** address);

// Unlocks and frees the block; both handle and address become null.
void FreeLockedBlock(HGLOBAL& block, void** address);
