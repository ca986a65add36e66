// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the application supplies around OVMF: the platform's debug print,
// PCIe services and SMM communication protocols (recorders), PCD tokens
// 455 and 456 over OVMF's own PCD protocol, the HOB list the data names,
// and the withdrawal and return of OVMF's own protocols so that each one
// appears at the moment the data's actions say.
#include "uefi/hob.h"
#include "uefi/protocols/debug_print.h"
#include "uefi/protocols/pcie_services.h"
#include "uefi/protocols/s3_save_state.h"
#include "uefi/protocols/smm_communication.h"
#include "vm/app/app.h"

namespace vmapp {
namespace {

struct FirmwareProtocol {
  EFI_GUID *Guid;
  EFI_HANDLE Handle;  // where OVMF had it (null: OVMF had none)
  VOID *Interface;
  BOOLEAN Present;
};
// Indexed by protocol number. Entry 0 is unused, since the numbers start at 1.
FirmwareProtocol mFirmware[KORA_VM_PROTOCOL_COUNT];

PCD_PROTOCOL mPcdWrapper;
PCD_PROTOCOL *mOvmfPcd;
VOID *mHobList;
VOID *mOvmfHobList;
BOOLEAN mHobListReplaced;

EFI_GUID *GuidOf(UINT32 Protocol) {
  switch (Protocol) {
    case KORA_VM_PROTOCOL_DEBUG_PRINT: return &gDebugPrintProtocolGuid;
    case KORA_VM_PROTOCOL_PCD: return &gPcdProtocolGuid;
    case KORA_VM_PROTOCOL_S3_SAVE_STATE: return &gEfiS3SaveStateProtocolGuid;
    case KORA_VM_PROTOCOL_PCIE_SERVICES: return &gPcieServicesProtocolGuid;
    case KORA_VM_PROTOCOL_SMM_COMMUNICATION: return &gEfiSmmCommunicationProtocolGuid;
    case KORA_VM_PROTOCOL_READY_TO_LOCK: return &gEfiDxeSmmReadyToLockProtocolGuid;
    case KORA_VM_PROTOCOL_ACPI_TABLE: return &gEfiAcpiTableProtocolGuid;
    default: return nullptr;
  }
}

// --- The platform's protocols: their functions are the shared core's
// recorders (vm/core/platform.c).

VOID EFIAPI DebugPrint(IN UINT64 Level, IN CONST CHAR8 *Format, IN VA_LIST Marker) {
  // The UEFI x64 list is the address of consecutive 8-byte slots.
  RecordMessage(Level, Format, reinterpret_cast<const UINT64 *>(Marker));
}
DEBUG_PRINT_PROTOCOL mDebugPrint = {DebugPrint};

EFI_STATUS EFIAPI GetPcieTopology(IN PCIE_SERVICES_PROTOCOL *This, OUT VOID **Topology) {
  (void)This;
  return AnswerTopology(Topology);
}
PCIE_SERVICES_PROTOCOL mPcieServices = {GetPcieTopology};

EFI_STATUS EFIAPI Communicate(IN CONST EFI_SMM_COMMUNICATION_PROTOCOL *This, IN OUT VOID *CommBuffer,
                              IN OUT UINTN *CommSize) {
  (void)This;
  return RecordCommunicate(CommBuffer, CommSize);
}
EFI_SMM_COMMUNICATION_PROTOCOL mSmmCommunication = {Communicate};

// PCD: tokens 455 and 456 served by the core, every other call OVMF's.
UINT64 EFIAPI PcdGet64(IN UINTN Token) {
  return PcdTokenServed(Token) ? PcdServedGet64(Token) : mOvmfPcd->Get64(Token);
}

EFI_STATUS EFIAPI PcdSet64(IN UINTN Token, IN UINT64 Value) {
  if (!PcdTokenServed(Token)) return mOvmfPcd->Set64(Token, Value);
  PcdServedSet64(Token, Value);
  return EFI_SUCCESS;
}

EFI_S3_SAVE_STATE_PROTOCOL mOwnS3SaveState;

// Installs on the handle OVMF used, if that still exists, and on a new one otherwise. The handle
// that worked is remembered.
EFI_STATUS InstallOn(FirmwareProtocol &P, VOID *Interface) {
  EFI_HANDLE Handle = P.Handle;
  // This preset sends a protocol without an old handle straight to the second attempt.
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (Handle != nullptr) {
    Status = gBS->InstallProtocolInterface(&Handle, P.Guid, EFI_NATIVE_INTERFACE, Interface);
  }
  // The old handle went away with its last protocol: a new one.
  if (Status == EFI_INVALID_PARAMETER) {
    Handle = nullptr;
    Status = gBS->InstallProtocolInterface(&Handle, P.Guid, EFI_NATIVE_INTERFACE, Interface);
  }
  if (!EFI_ERROR(Status)) P.Handle = Handle;
  return Status;
}

}  // namespace

// Takes the listed protocols off their handles and keeps the first handle and interface of each,
// so the actions can publish them later. It must run before InstallPlatformProtocol, which depends
// on the GUIDs filled in here.
VOID WithdrawFirmwareProtocols(VOID) {
  static const UINT32 kFirmwareOwned[] = {KORA_VM_PROTOCOL_PCD, KORA_VM_PROTOCOL_S3_SAVE_STATE,
                                          KORA_VM_PROTOCOL_SMM_COMMUNICATION, KORA_VM_PROTOCOL_READY_TO_LOCK,
                                          KORA_VM_PROTOCOL_ACPI_TABLE};
  // Covers all protocols, including those OVMF never had, since InstallOn takes the GUID from this
  // table.
  for (UINT32 Protocol = 1; Protocol < KORA_VM_PROTOCOL_COUNT; Protocol++) mFirmware[Protocol].Guid = GuidOf(Protocol);
  for (UINT32 Protocol : kFirmwareOwned) {
    FirmwareProtocol &P = mFirmware[Protocol];
    KORA_VM_DUMP_WITHDRAW W{Protocol, 0, EFI_SUCCESS};
    EFI_HANDLE Handles[8];
    UINTN Size = sizeof Handles;
    EFI_STATUS Status = Service<EFI_LOCATE_HANDLE>(gBS->LocateHandle)(ByProtocol, P.Guid, nullptr, &Size, Handles);
    // With more than 8 handles nothing is withdrawn, and the protocol counts as not present.
    if (Status == EFI_BUFFER_TOO_SMALL) {
      DumpTextValue("NOTE", "OVMF has the protocol on more handles than the application withdraws; protocol", Protocol);
    }
    if (!EFI_ERROR(Status)) {
      W.Present = 1;
      P.Present = TRUE;
      P.Handle = Handles[0];
      Status = Service<EFI_HANDLE_PROTOCOL>(gBS->HandleProtocol)(P.Handle, P.Guid, &P.Interface);
      // LocateHandle has set Size to the bytes it used: 16 bytes are 2 handles. The loop stops at
      // the first failure, whose status goes into the record.
      for (UINTN I = 0; !EFI_ERROR(Status) && I < Size / sizeof(EFI_HANDLE); I++) {
        VOID *Interface = nullptr;
        Status = Service<EFI_HANDLE_PROTOCOL>(gBS->HandleProtocol)(Handles[I], P.Guid, &Interface);
        if (!EFI_ERROR(Status)) Status = Service<EFI_UNINSTALL_PROTOCOL_INTERFACE>(gBS->UninstallProtocolInterface)(Handles[I], P.Guid, Interface);
      }
      W.Status = Status;
      if (EFI_ERROR(Status)) DumpTextValue("NOTE", "OVMF did not let a protocol go; protocol", Protocol);
    }
    DumpRecord("WDRW", &W, sizeof W);
  }
  if (mFirmware[KORA_VM_PROTOCOL_PCD].Present) {
    mOvmfPcd = static_cast<PCD_PROTOCOL *>(mFirmware[KORA_VM_PROTOCOL_PCD].Interface);
    // OVMF's structure is copied rather than changed, so code that already holds its pointer still
    // reaches the original functions.
    mPcdWrapper = *mOvmfPcd;
    mPcdWrapper.Get64 = PcdGet64;
    mPcdWrapper.Set64 = PcdSet64;
  }
}

BOOLEAN PreparePlatform(VOID) {
  if (!PreparePlatformData(&mHobList)) return FALSE;
  for (UINTN I = 0; I < gST->NumberOfTableEntries; I++) {
    if (CompareGuid(&gST->ConfigurationTable[I].VendorGuid, &gEfiHobListGuid)) {
      mOvmfHobList = gST->ConfigurationTable[I].VendorTable;
      break;
    }
  }
  const EFI_STATUS Status = Service<EFI_INSTALL_CONFIGURATION_TABLE>(gBS->InstallConfigurationTable)(&gEfiHobListGuid, mHobList);
  if (EFI_ERROR(Status) && !(mHobList == nullptr && Status == EFI_NOT_FOUND)) {
    DumpTextValue("FAIL", "the HOB list entry could not be replaced:", Status);
    return FALSE;
  }
  mHobListReplaced = TRUE;
  return TRUE;
}

// Publishes one protocol at the moment an action asks for it: a recorder or wrapper from this
// file, or the interface OVMF had. The status ends up in the STEP record.
EFI_STATUS InstallPlatformProtocol(UINT32 Protocol) {
  FirmwareProtocol &P = mFirmware[Protocol];
  switch (Protocol) {
    case KORA_VM_PROTOCOL_DEBUG_PRINT: return InstallOn(P, &mDebugPrint);
    case KORA_VM_PROTOCOL_PCIE_SERVICES: return InstallOn(P, &mPcieServices);
    case KORA_VM_PROTOCOL_SMM_COMMUNICATION: return InstallOn(P, &mSmmCommunication);
    case KORA_VM_PROTOCOL_PCD:
      if (mOvmfPcd == nullptr) return DumpText("NOTE", "OVMF has no PCD protocol to wrap"), EFI_NOT_FOUND;
      return InstallOn(P, &mPcdWrapper);
    case KORA_VM_PROTOCOL_S3_SAVE_STATE: return InstallOn(P, P.Present ? P.Interface : &mOwnS3SaveState);
    // This protocol is a bare signal, so a null interface will do when OVMF had none.
    case KORA_VM_PROTOCOL_READY_TO_LOCK: return InstallOn(P, P.Present ? P.Interface : nullptr);
    case KORA_VM_PROTOCOL_ACPI_TABLE:
      if (!P.Present) return DumpText("NOTE", "OVMF has no ACPI table protocol"), EFI_NOT_FOUND;
      return InstallOn(P, P.Interface);
    default: return EFI_INVALID_PARAMETER;
  }
}

// If OVMF had no HOB list, the saved pointer is null and the call removes the entry again.
// Clearing the flag makes a second call do nothing.
VOID RestoreHobList(VOID) {
  if (mHobListReplaced) Service<EFI_INSTALL_CONFIGURATION_TABLE>(gBS->InstallConfigurationTable)(&gEfiHobListGuid, mOvmfHobList);
  mHobListReplaced = FALSE;
}

}  // namespace vmapp

extern "C" VOID *VmHostAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size) { return vmapp::AllocatePool(Type, Size); }
