// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory routines of the heap buffer service, shared with the table build
// and the S3 save library: overlap-safe copy, byte fill, zero, and pool
// allocation by memory type through the kept boot services pointer.
#pragma once
#include "uefi/boot_services.h"

// Copies Length bytes; safe when the areas overlap. Returns Destination.
VOID *HeapCopyMem(VOID *Destination, const VOID *Source, UINTN Length);
// Fills Length bytes with Value. Returns Buffer.
VOID *HeapSetMem(VOID *Buffer, UINTN Length, UINT8 Value);
// Clears Length bytes. Returns Buffer.
VOID *HeapZeroMem(VOID *Buffer, UINTN Length);

// Pool allocations; each yields null when the boot service reports an error.
VOID *HeapAllocateBootServicesPool(UINTN Size);
VOID *HeapAllocateRuntimeServicesPool(UINTN Size);
VOID *HeapAllocateZeroRuntimeServicesPool(UINTN Size);
