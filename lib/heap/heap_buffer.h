// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Byte layouts of the heap buffer service that other drivers and the boot
// phase before this one see (buffer header, list node, heap-buffer HOB),
// and the service's internal routines: node lookup and creation, the HOB
// import and the list primitives.
#pragma once
#include "lib/heap/heap_service.h"
#include "uefi/hob.h"
#include "uefi/protocols/heap_buffer.h"

#define HEAP_BUFFER_SIGNATURE 0x50414548u  // "HEAP"
#define HEAP_BUFFER_IN_USE 1

#pragma pack(push, 1)
typedef struct {
  UINT32 Signature;
  UINT32 BufferHandle;
  UINT32 BufferSize;  // data bytes
  UINT8 Persist;      // 1 to 8; HEAP_PERSIST_RUNTIME outlives boot services
  UINT8 InUse;
  UINT16 Reserved;
} HEAP_BUFFER_HEADER;

// A heap-buffer HOB: a GUID extension HOB named gHeapBufferHobGuid whose
// data is a buffer header followed by BufferSize content bytes.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  HEAP_BUFFER_HEADER Buffer;
} HEAP_BUFFER_HOB;
#pragma pack(pop)

static_assert(sizeof(HEAP_BUFFER_HEADER) == 16, "HEAP_BUFFER_HEADER is 16 bytes");
static_assert(OFFSET_OF(HEAP_BUFFER_HEADER, BufferHandle) == 4, "BufferHandle at 4");
static_assert(OFFSET_OF(HEAP_BUFFER_HEADER, BufferSize) == 8, "BufferSize at 8");
static_assert(OFFSET_OF(HEAP_BUFFER_HEADER, Persist) == 12, "Persist at 12");
static_assert(OFFSET_OF(HEAP_BUFFER_HEADER, InUse) == 13, "InUse at 13");
static_assert(OFFSET_OF(HEAP_BUFFER_HEADER, Reserved) == 14, "Reserved at 14");

static_assert(sizeof(HEAP_BUFFER_HOB) == 40, "heap-buffer HOB contents start at 40");
static_assert(OFFSET_OF(HEAP_BUFFER_HOB, Header.HobLength) == 2, "HobLength at 2");
static_assert(OFFSET_OF(HEAP_BUFFER_HOB, Name) == 8, "HOB name at 8");
static_assert(OFFSET_OF(HEAP_BUFFER_HOB, Buffer) == 24, "buffer header at HOB offset 24");

// One pool block per buffer: the link, the header, then BufferSize data
// bytes. Not packed, so that Link stays addressable as a LIST_ENTRY; the
// natural layout has no padding, as the asserts pin.
typedef struct {
  LIST_ENTRY Link;
  HEAP_BUFFER_HEADER Header;
} HEAP_BUFFER_NODE;
static_assert(OFFSET_OF(HEAP_BUFFER_NODE, Link) == 0, "Link at 0");
static_assert(OFFSET_OF(HEAP_BUFFER_NODE, Header) == 16, "Header at 16");
static_assert(sizeof(HEAP_BUFFER_NODE) == 32, "data starts 32 bytes into the node");

#define HEAP_BUFFER_NODE_DATA(Node) (reinterpret_cast<UINT8 *>(Node) + sizeof(HEAP_BUFFER_NODE))

// A walk of the HOB list reads at most this many bytes from its start when
// the list does not state its own end (no hand-off information table). The
// list has no length of its own; this bound is far beyond any real list.
#define HEAP_HOB_LIST_MAX_SIZE 0x1000000u

// The service's layers, each using only those below it:
//   heap_service.cpp  the constructor and the requests
//   heap_import.cpp   the HOB import (HeapImportHobs)
//   heap_nodes.cpp    the list head in use, node lookup and creation
//   heap_list.cpp     the list primitives

// The list head in use: this driver's own instance's, or the one found.
extern LIST_ENTRY *mHeapBufferList;

HEAP_BUFFER_NODE *HeapFindNode(UINT32 BufferHandle);
EFI_STATUS HeapCreateNode(const HEAP_BUFFER_HEADER *Header, HEAP_BUFFER_NODE **Node);
BOOLEAN HeapIsValidPersist(UINT8 Persist);
VOID HeapImportHobs(VOID);

// Circular doubly linked list with a head element.
VOID HeapInitializeListHead(LIST_ENTRY *Head);
VOID HeapInsertTailList(LIST_ENTRY *Head, LIST_ENTRY *Entry);
LIST_ENTRY *HeapGetFirstNode(const LIST_ENTRY *Head);
LIST_ENTRY *HeapGetNextNode(const LIST_ENTRY *Entry);
BOOLEAN HeapIsListEnd(const LIST_ENTRY *Head, const LIST_ENTRY *Entry);
