// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The S3 save library: creates or adopts the S3 private data shared through
// PCD token 455, marks the boot script locked at ready-to-lock and hands the
// S3 table to SMM at ready-to-boot. The start-up runs the constructor before
// the heap buffer service's, and the destructor when its entry fails.
#pragma once
#include "lib/s3save/s3save_data.h"
#include "uefi/protocols/pcd.h"
#include "uefi/system_table.h"

// Table check results.
#define S3_TABLE_SOUND 0u
#define S3_TABLE_BROKEN 5u

EFI_STATUS EFIAPI QelS3SaveLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI QelS3SaveLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

VOID EFIAPI QelS3SaveBootScriptLockCallBack(EFI_EVENT Event, VOID *Context);
VOID EFIAPI QelS3SaveCloseTableCallBack(EFI_EVENT Event, VOID *Context);
UINT32 QelS3LibCheckTable(VOID);

// The PCD protocol, looked up on first use and kept; null while the
// platform has none.
PCD_PROTOCOL *GetPcdProtocol(VOID);

// The private data this driver uses: its own or the one another driver
// published through token 455.
extern QelS3LibPrivateData *mQelS3LibPrivateData;
