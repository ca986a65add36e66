// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image entry point: keeps the table pointers, starts the support
// libraries, publishes the table-source protocol and arms the table build
// on the ACPI table protocol.
#include "cpu/cpu.h"
#include "driver/table_build.h"
#include "driver/table_source.h"
#include "lib/diag/debug.h"
#include "lib/diag/fatal.h"
#include "lib/diag/post_codes.h"
#include "lib/heap/heap_service.h"
#include "lib/s3save/s3save_lib.h"
#include "lib/services/protocol_notify.h"
#include "lib/services/services.h"
#include "uefi/guids.h"

// The simulation loads the host build as a shared object and looks the
// entry point up by name; the firmware image names it to the linker.
#if defined(__ELF__)
#define KORA_IMAGE_EXPORT __attribute__((visibility("default")))
#else
#define KORA_IMAGE_EXPORT
#endif

static VOID KeepTablePointers(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
}

static VOID LocateS3SaveState(VOID) {
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiS3SaveStateProtocolGuid, NULL, &Interface))) {
    Interface = NULL;
  }
  gS3SaveState = (EFI_S3_SAVE_STATE_PROTOCOL *)Interface;
}

static VOID FindHobList(EFI_SYSTEM_TABLE *SystemTable) {
  gHobList = NULL;
  if (SystemTable->ConfigurationTable == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    EFI_CONFIGURATION_TABLE *Entry = &SystemTable->ConfigurationTable[Index];
    if (CompareGuid(&Entry->VendorGuid, &gEfiHobListGuid)) {
      gHobList = Entry->VendorTable;
      return;
    }
  }
}

// The fixed order matters: every call needs gBS, and the heap buffer
// service imports the buffers handed over in the HOB list.
static VOID RunConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  KeepTablePointers(ImageHandle, SystemTable);
  LocateS3SaveState();
  QelS3SaveLibConstructor(ImageHandle, SystemTable);
  FindHobList(SystemTable);
  HeapServiceConstructor(ImageHandle, SystemTable);
}

static VOID RunDestructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  QelS3SaveLibDestructor(ImageHandle, SystemTable);
}

// Armed in place of the table build when the table-source protocol could
// not be published: the build would find no template, and the firmware
// unloads an image whose entry failed. The table build closes its own event
// when the ACPI table protocol is there, so arming it here would leave the
// failure path no event it could safely close.
static VOID EFIAPI IgnoreAcpiTableNotify(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
}

extern "C" KORA_IMAGE_EXPORT EFI_STATUS EFIAPI QelNbioKoraEntryPoint(EFI_HANDLE ImageHandle,
                                                                     EFI_SYSTEM_TABLE *SystemTable) {
  RunConstructorList(ImageHandle, SystemTable);

  IoWrite32(POST_CODE_PORT, KORA_PROGRESS_ENTRY);
  DebugPrint(DEBUG_LEVEL_GENERAL, "QelNbioKoraEntry\n");

  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->InstallProtocolInterface(
      &Handle, &gKoraTableSourceProtocolGuid, EFI_NATIVE_INTERFACE,
      const_cast<KORA_TABLE_SOURCE_PROTOCOL *>(&gKoraTableSource));

  VOID *Registration = NULL;
  EFI_EVENT AcpiTableEvent = CreateProtocolNotifyEvent(
      &gEfiAcpiTableProtocolGuid, EFI_ERROR(Status) ? IgnoreAcpiTableNotify : InstallKoraAcpiTable,
      &Registration);

  DebugPrint(DEBUG_LEVEL_GENERAL, "QelNbioKoraExit\n");
  IoWrite32(POST_CODE_PORT, KORA_PROGRESS_EXIT);

  if (EFI_ERROR(Status)) {
    // No notification may reach an image that failed to start.
    if (AcpiTableEvent != NULL) {
      gBS->CloseEvent(AcpiTableEvent);
    }
    RunDestructorList(ImageHandle, SystemTable);
  }
  return Status;
}
