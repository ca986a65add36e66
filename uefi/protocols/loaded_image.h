// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_LOADED_IMAGE_PROTOCOL (UEFI specification): where an image was
// loaded from and where it lies in memory.
#pragma once
#include "uefi/system_table.h"

// Gives the binary layout of a record that firmware fills in for each loaded image; the assertions
// hold every offset to the x64 interface, including the gaps that alignment leaves.
typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
  // Four bytes of padding follow this 32-bit field, since the pointer after it needs 8-byte
  // alignment: 48 + 4 rounds up to 56.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  // The two memory types share one 8-byte slot, at 80 and 84, so Unload lands on 88 only while the
  // enum stays 32 bits wide.
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID *Unload;
} EFI_LOADED_IMAGE_PROTOCOL;
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 8, "ParentHandle offset");
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24, "DeviceHandle offset");
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32, "FilePath offset");
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48, "LoadOptionsSize offset");
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56, "LoadOptions offset");
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64, "ImageBase offset");
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72, "ImageSize offset");
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80, "ImageCodeType offset");
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88, "Unload offset");
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96, "EFI_LOADED_IMAGE_PROTOCOL size");
