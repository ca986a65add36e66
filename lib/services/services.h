// Module-wide table pointers, one set per loaded image, all null at load.
// The driver's start-up fills them in first (driver/entry.cpp); every
// boot-service call of every library goes through gBS.
#pragma once
#include "uefi/system_table.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
