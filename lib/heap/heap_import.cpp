// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Takes over the heap buffers that the previous boot phase handed on in
// heap-buffer HOBs: each live one is copied into a node of its own, under
// its old handle and with its header unchanged.
#include "lib/heap/heap_buffer.h"
#include "lib/heap/heap_memory.h"
#include "lib/heap/hob_reader.h"
#include "lib/services/services.h"
#include "uefi/guids.h"

static BOOLEAN IsHeapBufferHob(const HOB_BLOCK *Hob, UINT16 HobType) {
  EFI_GUID Name;
  return HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
         HobBlockRead(Hob, OFFSET_OF(HEAP_BUFFER_HOB, Name), &Name, sizeof(Name)) &&
         CompareGuid(&Name, &gHeapBufferHobGuid);
}

static VOID ImportHob(const HOB_BLOCK *Hob) {
  HEAP_BUFFER_HEADER Header;
  if (!HobBlockRead(Hob, OFFSET_OF(HEAP_BUFFER_HOB, Buffer), &Header, sizeof(Header)) ||
      Header.Signature != HEAP_BUFFER_SIGNATURE || Header.InUse != HEAP_BUFFER_IN_USE) {
    return;
  }
  // A HOB too short for the contents its header announces is left out as a
  // whole: a buffer with part of its data under a known handle would be
  // worse than none. (The header read above proves Size >= 40.)
  if (Header.BufferSize > Hob->Size - sizeof(HEAP_BUFFER_HOB)) {
    return;
  }
  HEAP_BUFFER_NODE *Node = NULL;
  if (EFI_ERROR(HeapCreateNode(&Header, &Node))) {
    return;
  }
  HobBlockRead(Hob, sizeof(HEAP_BUFFER_HOB), HEAP_BUFFER_NODE_DATA(Node), Header.BufferSize);
}

VOID HeapImportHobs(VOID) {
  if (gHobList == NULL) {
    return;
  }
  HOB_WALK Walk;
  HobWalkBegin(&Walk, gHobList, HEAP_HOB_LIST_MAX_SIZE);
  HOB_BLOCK Hob;
  UINT16 HobType;
  while (HobWalkNext(&Walk, &Hob, &HobType)) {
    if (IsHeapBufferHob(&Hob, HobType)) {
      ImportHob(&Hob);
    }
  }
}
