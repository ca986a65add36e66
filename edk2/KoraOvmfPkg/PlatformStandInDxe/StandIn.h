/** @file
  KoraPlatformStandInDxe: a stand-in for the platform drivers KoraDxe
  expects and OVMF lacks, on the OVMF build that dispatches KoraDxe from its
  DXE firmware volume. Not a platform driver: it gives the driver the
  platform of the data file kora vm-data writes (the same description and
  builders as the simulation), answers the processor primitives QEMU cannot
  (the shared core, vm/core, also the VM test application's), and dumps what
  the driver did to the debug console (vm/vm_format.h).

  Its dependency expression (BEFORE KoraDxe) puts it right before the
  driver in the dispatcher's queue. The data file's actions then happen at
  the real moments of this firmware:
    - up to the image's start: in this driver's entry, before the driver;
    - the image's start: the dispatcher's, observed through the loaded-image
      notification (the breakpoints go in before the entry runs) and a
      breakpoint on the entry point (its return status);
    - after the image: as the driver's entry point returns, before the
      dispatcher goes on (the breakpoint on the entry point puts the
      stand-in between the two), at the application TPL as in the
      simulation, so that an install notifies the driver inside it;
    - ready-to-lock and ready-to-boot: BDS's own, observed.

  Copyright (c) 2026, the kora developers.
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#ifndef KORA_PLATFORM_STAND_IN_H_
#define KORA_PLATFORM_STAND_IN_H_

#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/KoraDebugPrint.h>
#include <Protocol/KoraHeapBuffer.h>
#include <Protocol/KoraPcieServices.h>
#include <Guid/KoraS3SaveLib.h>

#include "vm/core/vm_core.h"

extern EFI_GUID  gKoraDxeFileGuid;
extern EFI_GUID  gKoraOvmfPlatformDataFileGuid;
extern EFI_GUID  gKoraOvmfPrimitiveMapFileGuid;

//
// Protocols.c: what the stand-in supplies around OVMF.
//
// OVMF's own protocols that the data file times (PCD, S3 save state, SMM
// communication, ready-to-lock, ACPI table) withdrawn before the first
// action, as the test application does; WDRW records.
VOID
WithdrawFirmwareProtocols (
  VOID
  );

// The install action of one protocol (KORA_VM_PROTOCOL_*).
EFI_STATUS
InstallPlatformProtocol (
  IN UINT32  Protocol
  );

// Whether OVMF's own interface of a protocol was withdrawn and not yet
// given back by an install action.
BOOLEAN
FirmwareProtocolWithdrawn (
  IN UINT32  Protocol
  );

// PCD presets, the topology copy, the HOB list entry; before any action.
BOOLEAN
PreparePlatform (
  VOID
  );

// OVMF's own HOB list entry back, for the drivers after KoraDxe.
VOID
RestoreHobList (
  VOID
  );

#endif
