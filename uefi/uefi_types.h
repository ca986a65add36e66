// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Base types of the UEFI and PI specifications, defined from the compiler's
// own type macros so that no C or C++ library header is needed. Every piece
// of firmware code includes this first.
#pragma once

typedef __UINT8_TYPE__ UINT8;
typedef __UINT16_TYPE__ UINT16;
typedef __UINT32_TYPE__ UINT32;
typedef __UINT64_TYPE__ UINT64;
typedef __INT8_TYPE__ INT8;
typedef __INT16_TYPE__ INT16;
typedef __INT32_TYPE__ INT32;
typedef __INT64_TYPE__ INT64;
typedef __UINTPTR_TYPE__ UINTN;
typedef __INTPTR_TYPE__ INTN;
typedef UINT8 BOOLEAN;
typedef char CHAR8;
typedef UINT16 CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#ifndef NULL
#define NULL nullptr
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// Every UEFI interface, the image entry point and every function handed to
// the platform use the Microsoft x64 calling convention. The firmware target
// already defaults to it; the host build needs it spelled out so that the
// simulated DXE core calls the firmware exactly as a real one does.
#define EFIAPI __attribute__((ms_abi))

// The UEFI x64 variable-argument list: the address of consecutive 8-byte
// slots, one per argument.
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(List, Last) __builtin_ms_va_start(List, Last)
#define VA_END(List) __builtin_ms_va_end(List)

static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2, "UEFI integer widths");
static_assert(sizeof(UINT32) == 4 && sizeof(UINT64) == 8, "UEFI integer widths");
static_assert(sizeof(UINTN) == 8 && sizeof(VOID *) == 8, "x64 natural width");
static_assert(sizeof(CHAR16) == 2, "UCS-2 characters");

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

// Doubly linked list element shared with other drivers (heap buffer list).
typedef struct _LIST_ENTRY {
  struct _LIST_ENTRY *ForwardLink;
  struct _LIST_ENTRY *BackLink;
} LIST_ENTRY;
static_assert(sizeof(LIST_ENTRY) == 16, "LIST_ENTRY is two 64-bit links");

typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");

// offsetof without <stddef.h>.
#define OFFSET_OF(Type, Field) __builtin_offsetof(Type, Field)
