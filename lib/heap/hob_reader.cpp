// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/heap/hob_reader.h"

#include "lib/heap/heap_memory.h"

BOOLEAN HobBlockRead(const HOB_BLOCK *Block, UINTN Offset, VOID *Out, UINTN Length) {
  if (Offset > Block->Size || Length > Block->Size - Offset) {
    return FALSE;
  }
  HeapCopyMem(Out, Block->Base + Offset, Length);
  return TRUE;
}

// The end the hand-off information table states (EfiEndOfHobList, the
// address of the end-of-list HOB) as a limit from Start; 0 when the list
// does not open with a usable table. The walk never needs to read the end
// HOB itself, so a list whose end marker is missing stays bounded too.
static UINTN HandoffLimit(const UINT8 *Start, UINTN MaxSize) {
  HOB_BLOCK First = {Start, MaxSize};
  EFI_HOB_GENERIC_HEADER Header;
  if (!HobBlockRead(&First, 0, &Header, sizeof(Header)) || Header.HobType != EFI_HOB_TYPE_HANDOFF ||
      Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE) || Header.HobLength > MaxSize) {
    return 0;
  }
  EFI_PHYSICAL_ADDRESS End;
  if (!HobBlockRead(&First, OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &End,
                    sizeof(End))) {
    return 0;
  }
  UINTN Base = reinterpret_cast<UINTN>(Start);
  if (End < Base + Header.HobLength || End - Base > MaxSize) {
    return 0;
  }
  return (UINTN)(End - Base);
}

VOID HobWalkBegin(HOB_WALK *Walk, const VOID *HobList, UINTN MaxSize) {
  Walk->Start = static_cast<const UINT8 *>(HobList);
  Walk->Position = 0;
  Walk->Done = (HobList == NULL);
  UINTN Base = reinterpret_cast<UINTN>(HobList);
  if (MaxSize > ~Base) {
    MaxSize = ~Base;  // never wrap past the top of the address space
  }
  Walk->Limit = MaxSize;
  if (!Walk->Done) {
    UINTN Stated = HandoffLimit(Walk->Start, MaxSize);
    if (Stated != 0) {
      Walk->Limit = Stated;
    }
  }
}

BOOLEAN HobWalkNext(HOB_WALK *Walk, HOB_BLOCK *Hob, UINT16 *HobType) {
  if (Walk->Done) {
    return FALSE;
  }
  HOB_BLOCK Rest = {Walk->Start + Walk->Position, Walk->Limit - Walk->Position};
  EFI_HOB_GENERIC_HEADER Header;
  if (!HobBlockRead(&Rest, 0, &Header, sizeof(Header)) ||
      Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ||
      Header.HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || Header.HobLength > Rest.Size) {
    Walk->Done = TRUE;
    return FALSE;
  }
  Hob->Base = Rest.Base;
  Hob->Size = Header.HobLength;
  *HobType = Header.HobType;
  Walk->Position += Header.HobLength;
  return TRUE;
}
