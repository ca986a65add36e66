/** @file
  HEAP_BUFFER_PROTOCOL: the head of the heap buffer list that every driver
  with the heap buffer service shares (data only), its nodes, and the
  heap-buffer HOB in which the previous boot phase hands buffers over.

  Copyright (c) 2026, the kora developers.
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#ifndef KORA_HEAP_BUFFER_H_
#define KORA_HEAP_BUFFER_H_

#include <Pi/PiHob.h>

#define HEAP_BUFFER_SIGNATURE  0x50414548  // "HEAP"

typedef struct {
  UINT64        Revision;  // 1
  LIST_ENTRY    BufferList;
} HEAP_BUFFER_PROTOCOL;

#pragma pack(1)
typedef struct {
  UINT32    Signature;     // HEAP_BUFFER_SIGNATURE
  UINT32    BufferHandle;
  UINT32    BufferSize;    // data bytes after the node or HOB
  UINT8     Persist;       // 1 to 8; 8 outlives boot services
  UINT8     InUse;
  UINT16    Reserved;
} HEAP_BUFFER_HEADER;

typedef struct {
  EFI_HOB_GENERIC_HEADER    Header;
  EFI_GUID                  Name;  // gHeapBufferHobGuid
  HEAP_BUFFER_HEADER        Buffer;
} HEAP_BUFFER_HOB;
#pragma pack()

typedef struct {
  LIST_ENTRY            Link;
  HEAP_BUFFER_HEADER    Header;
} HEAP_BUFFER_NODE;  // the buffer's data follows the node

STATIC_ASSERT (OFFSET_OF (HEAP_BUFFER_PROTOCOL, BufferList) == 8, "BufferList at 8");
STATIC_ASSERT (sizeof (HEAP_BUFFER_PROTOCOL) == 24, "HEAP_BUFFER_PROTOCOL size");
STATIC_ASSERT (sizeof (HEAP_BUFFER_HEADER) == 16, "HEAP_BUFFER_HEADER size");
STATIC_ASSERT (OFFSET_OF (HEAP_BUFFER_HEADER, Persist) == 12, "Persist at 12");
STATIC_ASSERT (sizeof (HEAP_BUFFER_HOB) == 40, "HOB data at 40");
STATIC_ASSERT (OFFSET_OF (HEAP_BUFFER_HOB, Buffer) == 24, "buffer header at 24");
STATIC_ASSERT (OFFSET_OF (HEAP_BUFFER_NODE, Header) == 16, "node header at 16");
STATIC_ASSERT (sizeof (HEAP_BUFFER_NODE) == 32, "node data at 32");

extern EFI_GUID  gHeapBufferProtocolGuid;
extern EFI_GUID  gHeapBufferHobGuid;

#endif
