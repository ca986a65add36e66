// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_SYSTEM_TABLE and its configuration table. The driver keeps the
// system table, boot services and runtime services pointers and scans the
// configuration table for the HOB list.
#pragma once
#include "uefi/boot_services.h"

typedef enum { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific } EFI_RESET_TYPE;
static_assert(sizeof(EFI_RESET_TYPE) == 4, "enums are 32-bit at UEFI interfaces");

typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus,
                                       IN UINTN DataSize, IN VOID *ResetData OPTIONAL);

// The driver only keeps the runtime services table; the VM test
// application calls ResetSystem to power the machine off.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  VOID *GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  VOID *GetVariable;
  VOID *GetNextVariableName;
  VOID *SetVariable;
  VOID *GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  VOID *UpdateCapsule;
  VOID *QueryCapsuleCapabilities;
  VOID *QueryVariableInfo;
} EFI_RUNTIME_SERVICES;
static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68, "ResetSystem slot");
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x88, "EFI_RUNTIME_SERVICES size");

typedef struct {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "EFI_CONFIGURATION_TABLE size");
static_assert(OFFSET_OF(EFI_CONFIGURATION_TABLE, VendorTable) == 16, "VendorTable offset");

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ull  // "IBI SYST"

static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, FirmwareVendor) == 24, "FirmwareVendor offset");
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConsoleInHandle) == 40, "ConsoleInHandle offset");
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == 88, "RuntimeServices offset");
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 96, "BootServices offset");
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104,
              "NumberOfTableEntries offset");
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConfigurationTable) == 112,
              "ConfigurationTable offset");
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "EFI_SYSTEM_TABLE size");

// The image entry point of a UEFI driver.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(IN EFI_HANDLE ImageHandle,
                                                 IN EFI_SYSTEM_TABLE *SystemTable);
