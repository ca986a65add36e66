// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Built into a copy of the driver module: a second entry that keeps the
// table pointers as the start-up does and then runs only the S3 save
// library's constructor, returning the status that the start-up drops.
#include "lib/s3save/s3save_lib.h"
#include "lib/services/services.h"

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI
KoraProbeS3SaveLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  return QelS3SaveLibConstructor(ImageHandle, SystemTable);
}
