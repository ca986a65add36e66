// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// PCD_PROTOCOL (dynamic PCD access). Only Get64 (fifth function) and Set64
// (nineteenth function) are called; the other slots keep their places.
#pragma once
#include "uefi/status.h"

// Types the two PCD calls in use and places them in a table of 31 pointer-sized slots. Neither
// call takes a This pointer, and Get64 returns the value itself, so it has no status with which to
// report a failure.
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET64)(IN UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET64)(IN UINTN TokenNumber, IN UINT64 Value);

// Position alone selects a function: Get64 is read at 4 * 8 = 32 and Set64 at 18 * 8 = 144.
typedef struct {
  VOID *SetSku;
  VOID *Get8;
  VOID *Get16;
  VOID *Get32;
  PCD_PROTOCOL_GET64 Get64;
  VOID *GetPtr;
  VOID *GetBool;
  VOID *GetSize;
  VOID *Get8Ex;
  VOID *Get16Ex;
  VOID *Get32Ex;
  VOID *Get64Ex;
  VOID *GetPtrEx;
  VOID *GetBoolEx;
  VOID *GetSizeEx;
  VOID *Set8;
  VOID *Set16;
  VOID *Set32;
  PCD_PROTOCOL_SET64 Set64;
  VOID *SetPtr;
  VOID *SetBool;
  VOID *Set8Ex;
  VOID *Set16Ex;
  VOID *Set32Ex;
  VOID *Set64Ex;
  VOID *SetPtrEx;
  VOID *SetBoolEx;
  VOID *CallbackOnSet;
  VOID *CancelCallback;
  VOID *GetNextToken;
  VOID *GetNextTokenSpace;
} PCD_PROTOCOL;
static_assert(OFFSET_OF(PCD_PROTOCOL, Get64) == 4 * 8, "Get64 is the fifth function");
static_assert(OFFSET_OF(PCD_PROTOCOL, Set64) == 18 * 8, "Set64 is the nineteenth function");
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8, "PCD_PROTOCOL size");
