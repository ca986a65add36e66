// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bounds-checked reading of the HOB list that the previous boot phase left.
// The list states no length of its own, so a walk takes its bound from the
// hand-off information table that opens a PI-built list, or else from
// HEAP_HOB_LIST_MAX_SIZE, and ends at the end-of-list HOB, at a HOB too
// short to hold its own header, or at a HOB that would cross the bound.
// Each HOB is handed out as a block that reads cannot leave.
#pragma once
#include "uefi/hob.h"

typedef struct {
  const UINT8 *Base;
  UINTN Size;
} HOB_BLOCK;

typedef struct {
  const UINT8 *Start;
  UINTN Limit;     // bytes from Start that the walk may read
  UINTN Position;  // offset of the next HOB
  BOOLEAN Done;
} HOB_WALK;

// Copies Length bytes at Offset of the block to Out; FALSE, and nothing
// copied, when they do not all lie inside the block.
BOOLEAN HobBlockRead(const HOB_BLOCK *Block, UINTN Offset, VOID *Out, UINTN Length);

VOID HobWalkBegin(HOB_WALK *Walk, const VOID *HobList, UINTN MaxSize);
// The next HOB before the end of the list, with its type; FALSE at the end.
BOOLEAN HobWalkNext(HOB_WALK *Walk, HOB_BLOCK *Hob, UINT16 *HobType);
