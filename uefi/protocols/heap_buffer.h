// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// HEAP_BUFFER_PROTOCOL: data only, the head of the heap buffer list that
// all drivers with the heap buffer service share.
#pragma once
#include "uefi/uefi_types.h"

typedef struct {
  UINT64 Revision;  // holds 1; never read
  LIST_ENTRY BufferList;
} HEAP_BUFFER_PROTOCOL;
static_assert(OFFSET_OF(HEAP_BUFFER_PROTOCOL, Revision) == 0, "revision word at 0");
static_assert(OFFSET_OF(HEAP_BUFFER_PROTOCOL, BufferList) == 8, "BufferList at 8");
static_assert(sizeof(HEAP_BUFFER_PROTOCOL) == 24, "HEAP_BUFFER_PROTOCOL size");
