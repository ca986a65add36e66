// The S3 save library: creates or adopts the S3 private data shared through
// PCD token 455, marks the boot script locked at ready-to-lock and hands the
// S3 table to SMM at ready-to-boot.
#pragma once
#include "uefi/system_table.h"

EFI_STATUS EFIAPI QelS3SaveLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI QelS3SaveLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
