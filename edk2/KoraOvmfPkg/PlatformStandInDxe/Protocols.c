/** @file
  What the stand-in supplies around OVMF: the platform's debug print, PCIe
  services and SMM communication protocols (the shared core's recorders),
  PCD tokens 455 and 456 over OVMF's own PCD protocol (OVMF defines no such
  tokens; its DEBUG PcdDxe asserts on them), the HOB list the data names,
  and the withdrawal and return of OVMF's own protocols so that each one is
  there at the moment the data says.

  Copyright (c) 2026, the kora developers.
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#include "StandIn.h"

#include <Pi/PiHob.h>
#include <Guid/HobList.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/DxeSmmReadyToLock.h>
#include <Protocol/Pcd.h>
#include <Protocol/S3SaveState.h>
#include <Protocol/SmmCommunication.h>

typedef struct {
  EFI_GUID      *Guid;
  EFI_HANDLE    Handle;    // where OVMF had it (NULL: OVMF had none)
  VOID          *Interface;
  BOOLEAN       Present;   // OVMF had it
  BOOLEAN       Withdrawn; // and it is gone until an install action
} FIRMWARE_PROTOCOL;

STATIC FIRMWARE_PROTOCOL  mFirmware[KORA_VM_PROTOCOL_COUNT];

STATIC PCD_PROTOCOL  mPcdWrapper;
STATIC PCD_PROTOCOL  *mOvmfPcd;
STATIC VOID          *mHobList;
STATIC VOID          *mOvmfHobList;
STATIC BOOLEAN       mHobListReplaced;
STATIC UINT8         mOwnS3SaveState[64];

STATIC
EFI_GUID *
GuidOf (
  IN UINT32  Protocol
  )
{
  switch (Protocol) {
    case KORA_VM_PROTOCOL_DEBUG_PRINT: return &gDebugPrintProtocolGuid;
    case KORA_VM_PROTOCOL_PCD: return &gPcdProtocolGuid;
    case KORA_VM_PROTOCOL_S3_SAVE_STATE: return &gEfiS3SaveStateProtocolGuid;
    case KORA_VM_PROTOCOL_PCIE_SERVICES: return &gPcieServicesProtocolGuid;
    case KORA_VM_PROTOCOL_SMM_COMMUNICATION: return &gEfiSmmCommunicationProtocolGuid;
    case KORA_VM_PROTOCOL_READY_TO_LOCK: return &gEfiDxeSmmReadyToLockProtocolGuid;
    case KORA_VM_PROTOCOL_ACPI_TABLE: return &gEfiAcpiTableProtocolGuid;
    default: return NULL;
  }
}

VOID *
VmHostAllocatePool (
  EFI_MEMORY_TYPE  Type,
  UINTN            Size
  )
{
  VOID  *Buffer;

  Buffer = NULL;
  if (EFI_ERROR (gBS->AllocatePool (Type, Size, &Buffer))) {
    return NULL;
  }

  return Buffer;
}

//
// The platform's protocols: their functions are the shared core's
// recorders (vm/core/platform.c).
//

STATIC
VOID
EFIAPI
DebugPrint (
  IN UINT64       Level,
  IN CONST CHAR8  *Format,
  IN VA_LIST      Marker
  )
{
  // The UEFI x64 list is the address of consecutive 8-byte slots.
  RecordMessage (Level, Format, (CONST UINT64 *)Marker);
}

STATIC DEBUG_PRINT_PROTOCOL  mDebugPrint = { DebugPrint };

STATIC
EFI_STATUS
EFIAPI
GetPcieTopology (
  IN  PCIE_SERVICES_PROTOCOL  *This,
  OUT VOID                    **Topology
  )
{
  return AnswerTopology (Topology);
}

STATIC PCIE_SERVICES_PROTOCOL  mPcieServices = { GetPcieTopology };

STATIC
EFI_STATUS
EFIAPI
Communicate (
  IN CONST EFI_SMM_COMMUNICATION_PROTOCOL  *This,
  IN OUT VOID                              *CommBuffer,
  IN OUT UINTN                             *CommSize OPTIONAL
  )
{
  return RecordCommunicate (CommBuffer, CommSize);
}

STATIC EFI_SMM_COMMUNICATION_PROTOCOL  mSmmCommunication = { Communicate };

//
// PCD: tokens 455 and 456 served by the core, every other call OVMF's.
//

STATIC
UINT64
EFIAPI
PcdGet64 (
  IN UINTN  Token
  )
{
  return PcdTokenServed (Token) ? PcdServedGet64 (Token) : mOvmfPcd->Get64 (Token);
}

STATIC
EFI_STATUS
EFIAPI
PcdSet64 (
  IN UINTN   Token,
  IN UINT64  Value
  )
{
  if (!PcdTokenServed (Token)) {
    return mOvmfPcd->Set64 (Token, Value);
  }

  PcdServedSet64 (Token, Value);
  return EFI_SUCCESS;
}

// OVMF's PcdDxe knows neither token and asserts on them: the other
// functions of the wrapper that take a token number refuse the two.
STATIC
UINTN
EFIAPI
PcdGetSize (
  IN UINTN  Token
  )
{
  return PcdTokenServed (Token) ? sizeof (UINT64) : mOvmfPcd->GetSize (Token);
}

STATIC
EFI_STATUS
InstallOn (
  IN FIRMWARE_PROTOCOL  *P,
  IN VOID               *Interface
  )
{
  EFI_HANDLE  Handle;
  EFI_STATUS  Status;

  Handle = P->Handle;
  Status = EFI_INVALID_PARAMETER;
  if (Handle != NULL) {
    Status = gBS->InstallProtocolInterface (&Handle, P->Guid, EFI_NATIVE_INTERFACE, Interface);
  }

  // The old handle went away with its last protocol: a new one.
  if (Status == EFI_INVALID_PARAMETER) {
    Handle = NULL;
    Status = gBS->InstallProtocolInterface (&Handle, P->Guid, EFI_NATIVE_INTERFACE, Interface);
  }

  if (!EFI_ERROR (Status)) {
    P->Handle    = Handle;
    P->Withdrawn = FALSE;
  }

  return Status;
}

VOID
WithdrawFirmwareProtocols (
  VOID
  )
{
  STATIC CONST UINT32  FirmwareOwned[] = {
    KORA_VM_PROTOCOL_PCD,              KORA_VM_PROTOCOL_S3_SAVE_STATE,
    KORA_VM_PROTOCOL_SMM_COMMUNICATION,KORA_VM_PROTOCOL_READY_TO_LOCK,
    KORA_VM_PROTOCOL_ACPI_TABLE
  };
  UINT32                  Protocol;
  UINTN                   Index;
  UINTN                   I;
  FIRMWARE_PROTOCOL       *P;
  KORA_VM_DUMP_WITHDRAW   W;
  EFI_HANDLE              Handles[8];
  UINTN                   Size;
  EFI_STATUS              Status;
  VOID                    *Interface;

  for (Protocol = 1; Protocol < KORA_VM_PROTOCOL_COUNT; Protocol++) {
    mFirmware[Protocol].Guid = GuidOf (Protocol);
  }

  for (Index = 0; Index < ARRAY_SIZE (FirmwareOwned); Index++) {
    Protocol = FirmwareOwned[Index];
    P        = &mFirmware[Protocol];
    ZeroBytes (&W, sizeof W);
    W.Protocol = Protocol;
    Size       = sizeof Handles;
    Status     = gBS->LocateHandle (ByProtocol, P->Guid, NULL, &Size, Handles);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      DumpTextValue ("NOTE", "OVMF has the protocol on more handles than the stand-in withdraws; protocol", Protocol);
    }

    if (!EFI_ERROR (Status)) {
      W.Present  = 1;
      P->Present = TRUE;
      P->Handle  = Handles[0];
      Status     = gBS->HandleProtocol (P->Handle, P->Guid, &P->Interface);
      for (I = 0; !EFI_ERROR (Status) && I < Size / sizeof (EFI_HANDLE); I++) {
        Status = gBS->HandleProtocol (Handles[I], P->Guid, &Interface);
        if (!EFI_ERROR (Status)) {
          Status = gBS->UninstallProtocolInterface (Handles[I], P->Guid, Interface);
        }
      }

      W.Status = Status;
      if (EFI_ERROR (Status)) {
        DumpTextValue ("NOTE", "OVMF did not let a protocol go; protocol", Protocol);
      } else {
        P->Withdrawn = TRUE;
      }
    } else {
      W.Status = EFI_SUCCESS;
    }

    DumpRecord ("WDRW", &W, sizeof W);
  }

  if (mFirmware[KORA_VM_PROTOCOL_PCD].Present) {
    mOvmfPcd          = (PCD_PROTOCOL *)mFirmware[KORA_VM_PROTOCOL_PCD].Interface;
    CopyBytes (&mPcdWrapper, mOvmfPcd, sizeof mPcdWrapper);
    mPcdWrapper.Get64   = PcdGet64;
    mPcdWrapper.Set64   = PcdSet64;
    mPcdWrapper.GetSize = PcdGetSize;
  }
}

BOOLEAN
FirmwareProtocolWithdrawn (
  IN UINT32  Protocol
  )
{
  return Protocol < KORA_VM_PROTOCOL_COUNT && mFirmware[Protocol].Withdrawn;
}

BOOLEAN
PreparePlatform (
  VOID
  )
{
  UINTN       I;
  EFI_STATUS  Status;

  if (!PreparePlatformData (&mHobList)) {
    return FALSE;
  }

  for (I = 0; I < gST->NumberOfTableEntries; I++) {
    if (SameBytes (&gST->ConfigurationTable[I].VendorGuid, &gEfiHobListGuid, sizeof (EFI_GUID))) {
      mOvmfHobList = gST->ConfigurationTable[I].VendorTable;
      break;
    }
  }

  Status = gBS->InstallConfigurationTable (&gEfiHobListGuid, mHobList);
  if (EFI_ERROR (Status) && !((mHobList == NULL) && (Status == EFI_NOT_FOUND))) {
    DumpTextValue ("FAIL", "the HOB list entry could not be replaced:", Status);
    return FALSE;
  }

  mHobListReplaced = TRUE;
  return TRUE;
}

EFI_STATUS
InstallPlatformProtocol (
  IN UINT32  Protocol
  )
{
  FIRMWARE_PROTOCOL  *P;

  if ((Protocol == 0) || (Protocol >= KORA_VM_PROTOCOL_COUNT)) {
    return EFI_INVALID_PARAMETER;
  }

  P = &mFirmware[Protocol];
  switch (Protocol) {
    case KORA_VM_PROTOCOL_DEBUG_PRINT:
      return InstallOn (P, &mDebugPrint);
    case KORA_VM_PROTOCOL_PCIE_SERVICES:
      return InstallOn (P, &mPcieServices);
    case KORA_VM_PROTOCOL_SMM_COMMUNICATION:
      return InstallOn (P, &mSmmCommunication);
    case KORA_VM_PROTOCOL_PCD:
      if (mOvmfPcd == NULL) {
        DumpText ("NOTE", "OVMF has no PCD protocol to wrap");
        return EFI_NOT_FOUND;
      }

      return InstallOn (P, &mPcdWrapper);
    case KORA_VM_PROTOCOL_S3_SAVE_STATE:
      return InstallOn (P, P->Present ? P->Interface : mOwnS3SaveState);
    case KORA_VM_PROTOCOL_READY_TO_LOCK:
      return InstallOn (P, P->Present ? P->Interface : NULL);
    case KORA_VM_PROTOCOL_ACPI_TABLE:
      if (!P->Present) {
        DumpText ("NOTE", "OVMF has no ACPI table protocol");
        return EFI_NOT_FOUND;
      }

      return InstallOn (P, P->Interface);
    default:
      return EFI_INVALID_PARAMETER;
  }
}

VOID
RestoreHobList (
  VOID
  )
{
  if (mHobListReplaced) {
    gBS->InstallConfigurationTable (&gEfiHobListGuid, mOvmfHobList);
  }

  mHobListReplaced = FALSE;
}
