// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Module-wide state kept by the driver's start-up, one set per loaded
// image, all null at load. The start-up (driver/entry.cpp) fills it in
// first; every boot-service call of every library goes through gBS.
#pragma once
#include "uefi/protocols/s3_save_state.h"
#include "uefi/system_table.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
// The S3 save state protocol: looked up at start-up, kept only.
extern EFI_S3_SAVE_STATE_PROTOCOL *gS3SaveState;
// The first HOB of the HOB list (configuration table entry gEfiHobListGuid),
// or null when the configuration table has none.
extern VOID *gHobList;
