// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The heap buffer service: buffers named by a 32-bit handle, kept in one
// list that all drivers with the service share (published through
// HEAP_BUFFER_PROTOCOL) and seeded from heap-buffer HOBs of the previous
// boot phase. Started by the driver's start-up; used by the table build.
#pragma once
#include "uefi/system_table.h"

// Result codes of the request operations.
#define HEAP_SUCCESS 0u
#define HEAP_INVALID_PERSIST 1u
#define HEAP_HANDLE_IN_USE_OR_ABSENT 2u
#define HEAP_NO_MEMORY 5u

#define HEAP_PERSIST_RUNTIME 8

#pragma pack(push, 1)
typedef struct {
  UINT32 RequestedBufferSize;  // in
  UINT32 BufferHandle;         // in
  UINT8 Persist;               // in
  UINT64 BufferPointer;        // out: address of the buffer's data
} HEAP_ALLOCATE_PARAMS;

typedef struct {
  UINT32 BufferHandle;   // in
  UINT32 BufferSize;     // out
  UINT64 BufferPointer;  // out
} HEAP_LOCATE_PARAMS;
#pragma pack(pop)
static_assert(sizeof(HEAP_ALLOCATE_PARAMS) == 17, "allocate request is 17 bytes, packed");
static_assert(OFFSET_OF(HEAP_ALLOCATE_PARAMS, BufferHandle) == 4, "BufferHandle at 4");
static_assert(OFFSET_OF(HEAP_ALLOCATE_PARAMS, Persist) == 8, "Persist at 8");
static_assert(OFFSET_OF(HEAP_ALLOCATE_PARAMS, BufferPointer) == 9, "BufferPointer at 9");
static_assert(sizeof(HEAP_LOCATE_PARAMS) == 16, "locate request is 16 bytes");
static_assert(OFFSET_OF(HEAP_LOCATE_PARAMS, BufferSize) == 4, "BufferSize at 4");
static_assert(OFFSET_OF(HEAP_LOCATE_PARAMS, BufferPointer) == 8, "BufferPointer at 8");

EFI_STATUS EFIAPI HeapServiceConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
UINT32 HeapAllocateBuffer(HEAP_ALLOCATE_PARAMS *Request, VOID *Context);
// The same request without the zero fill: the data holds whatever the pool
// gave. Only for a caller of this image that writes every byte of the
// buffer straight away (the table build copies the whole template into it).
UINT32 HeapAllocateBufferUncleared(HEAP_ALLOCATE_PARAMS *Request);
UINT32 HeapLocateBuffer(HEAP_LOCATE_PARAMS *Request, VOID *Context);
