// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/services/services.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;
EFI_S3_SAVE_STATE_PROTOCOL *gS3SaveState;
VOID *gHobList;
