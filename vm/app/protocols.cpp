// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the application supplies around OVMF: the platform's debug print,
// PCIe services and SMM communication protocols (recorders), PCD tokens
// 455 and 456 over OVMF's own PCD protocol, the HOB list the data names,
// and the withdrawal and return of OVMF's own protocols so that each one
// appears at the moment the data's actions say.
#include "lib/diag/debug_format.h"
#include "lib/s3save/s3save_data.h"
#include "uefi/hob.h"
#include "uefi/protocols/debug_print.h"
#include "uefi/protocols/pcie_services.h"
#include "uefi/protocols/s3_save_state.h"
#include "uefi/protocols/smm_communication.h"
#include "vm/app/app.h"

namespace vmapp {
namespace {

constexpr UINTN kMaxSmmBytes = 4096;

struct FirmwareProtocol {
  EFI_GUID *Guid;
  EFI_HANDLE Handle;  // where OVMF had it (null: OVMF had none)
  VOID *Interface;
  BOOLEAN Present;
};
FirmwareProtocol mFirmware[KORA_VM_PROTOCOL_COUNT];

UINT64 mToken455;
UINT64 mToken456;
PCD_PROTOCOL mPcdWrapper;
PCD_PROTOCOL *mOvmfPcd;
VOID *mTopology;
VOID *mHobList;
VOID *mOvmfHobList;
BOOLEAN mHobListReplaced;
UINT8 *mS3Table;
UINTN mS3TableSize;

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

// --- Debug print: every call recorded with its raw argument slots.

VOID EFIAPI DebugPrint(IN UINT64 Level, IN CONST CHAR8 *Format, IN VA_LIST Marker) {
  KORA_VM_DUMP_MESSAGE M{};
  M.Seq = NextSeq();
  M.Level = Level;
  const UINTN Length = Format != nullptr ? AsciiLength(Format, KORA_VM_MAX_FORMAT) : 0;
  M.FormatLength = (UINT32)Length;
  if (Format != nullptr) {
    const UINTN Slots = DebugFormatSlotCount(Format, Length);
    M.SlotCount = (UINT32)(Slots < KORA_VM_MAX_SLOTS ? Slots : KORA_VM_MAX_SLOTS);
  }
  DumpStart("DMSG");
  DumpBytes(&M, sizeof M);
  // The UEFI x64 list is the address of consecutive 8-byte slots.
  const UINT64 *Slots = reinterpret_cast<const UINT64 *>(Marker);
  DumpBytes(Slots, M.SlotCount * sizeof(UINT64));
  DumpBytes(Format, Length);
  DumpFinish();
}
DEBUG_PRINT_PROTOCOL mDebugPrint = {DebugPrint};

// --- PCIe services: the data's topology record.

KORA_VM_TOPOLOGY mNoTopology = {EFI_SUCCESS, KORA_VM_TOPOLOGY_NONE, 0};
EFI_STATUS EFIAPI GetPcieTopology(IN PCIE_SERVICES_PROTOCOL *This, OUT VOID **Topology) {
  (void)This;
  const KORA_VM_TOPOLOGY *T = gData.Topology != nullptr ? gData.Topology : &mNoTopology;
  if (Topology == nullptr) return EFI_INVALID_PARAMETER;
  *Topology = mTopology;
  return T->Status;
}
PCIE_SERVICES_PROTOCOL mPcieServices = {GetPcieTopology};

// --- SMM communication: every message recorded, with the S3 table as it
// stands when SMM would read it.

EFI_STATUS EFIAPI Communicate(IN CONST EFI_SMM_COMMUNICATION_PROTOCOL *This, IN OUT VOID *CommBuffer,
                              IN OUT UINTN *CommSize) {
  (void)This;
  KORA_VM_DUMP_SMM M{};
  M.Seq = NextSeq();
  M.Size = CommSize != nullptr ? *CommSize : ~(UINT64)0;
  M.Buffer = reinterpret_cast<UINT64>(CommBuffer);
  if (CommBuffer != nullptr && CommSize != nullptr) {
    M.BufferBytes = (UINT32)(*CommSize < kMaxSmmBytes ? *CommSize : kMaxSmmBytes);
  }
  M.S3TableBytes = (UINT32)mS3TableSize;
  DumpStart("SMMC");
  DumpBytes(&M, sizeof M);
  DumpBytes(CommBuffer, M.BufferBytes);
  DumpBytes(mS3Table, mS3TableSize);
  DumpFinish();
  return EFI_SUCCESS;
}
EFI_SMM_COMMUNICATION_PROTOCOL mSmmCommunication = {Communicate};

// --- PCD: tokens 455 and 456 served here, every other call OVMF's.

VOID LogPcd(UINTN Token, BOOLEAN Set, UINT64 Value) {
  KORA_VM_DUMP_PCD P{NextSeq(), (UINT32)Token, Set ? 1u : 0u, Value};
  DumpRecord("PCD_", &P, sizeof P);
}

UINT64 EFIAPI PcdGet64(IN UINTN Token) {
  if (Token == PCD_TOKEN_S3_LIB_PRIVATE_DATA || Token == PCD_TOKEN_S3_LIB_SMM_COMM_BUFFER) {
    const UINT64 Value = Token == PCD_TOKEN_S3_LIB_PRIVATE_DATA ? mToken455 : mToken456;
    LogPcd(Token, FALSE, Value);
    return Value;
  }
  return mOvmfPcd->Get64(Token);
}

EFI_STATUS EFIAPI PcdSet64(IN UINTN Token, IN UINT64 Value) {
  if (Token == PCD_TOKEN_S3_LIB_PRIVATE_DATA || Token == PCD_TOKEN_S3_LIB_SMM_COMM_BUFFER) {
    (Token == PCD_TOKEN_S3_LIB_PRIVATE_DATA ? mToken455 : mToken456) = Value;
    LogPcd(Token, TRUE, Value);
    return EFI_SUCCESS;
  }
  return mOvmfPcd->Set64(Token, Value);
}

EFI_S3_SAVE_STATE_PROTOCOL mOwnS3SaveState;

EFI_STATUS InstallOn(FirmwareProtocol &P, VOID *Interface) {
  EFI_HANDLE Handle = P.Handle;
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

VOID WithdrawFirmwareProtocols(VOID) {
  static const UINT32 kFirmwareOwned[] = {KORA_VM_PROTOCOL_PCD, KORA_VM_PROTOCOL_S3_SAVE_STATE,
                                          KORA_VM_PROTOCOL_SMM_COMMUNICATION, KORA_VM_PROTOCOL_READY_TO_LOCK,
                                          KORA_VM_PROTOCOL_ACPI_TABLE};
  for (UINT32 Protocol = 1; Protocol < KORA_VM_PROTOCOL_COUNT; Protocol++) mFirmware[Protocol].Guid = GuidOf(Protocol);
  for (UINT32 Protocol : kFirmwareOwned) {
    FirmwareProtocol &P = mFirmware[Protocol];
    KORA_VM_DUMP_WITHDRAW W{Protocol, 0, EFI_SUCCESS};
    EFI_HANDLE Handles[8];
    UINTN Size = sizeof Handles;
    EFI_STATUS Status = Service<EFI_LOCATE_HANDLE>(gBS->LocateHandle)(ByProtocol, P.Guid, nullptr, &Size, Handles);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      DumpTextValue("NOTE", "OVMF has the protocol on more handles than the application withdraws; protocol", Protocol);
    }
    if (!EFI_ERROR(Status)) {
      W.Present = 1;
      P.Present = TRUE;
      P.Handle = Handles[0];
      Status = Service<EFI_HANDLE_PROTOCOL>(gBS->HandleProtocol)(P.Handle, P.Guid, &P.Interface);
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
    mPcdWrapper = *mOvmfPcd;
    mPcdWrapper.Get64 = PcdGet64;
    mPcdWrapper.Set64 = PcdSet64;
  }
}

BOOLEAN PreparePlatform(VOID) {
  if (gData.Pcd != nullptr && (gData.Pcd->Flags & KORA_VM_PCD_PRESET_PRIVATE_DATA) != 0) {
    VOID *Data = AllocatePool(EfiRuntimeServicesData, sizeof(QelS3LibPrivateData));
    if (Data == nullptr) return DumpText("FAIL", "no pool for the preset S3 private data"), FALSE;
    ZeroBytes(Data, sizeof(QelS3LibPrivateData));
    mToken455 = reinterpret_cast<UINT64>(Data);
  }
  if (gData.Pcd != nullptr && gData.Pcd->SmmCommBufferSize != 0) {
    VOID *Buffer = AllocatePool(EfiRuntimeServicesData, gData.Pcd->SmmCommBufferSize);
    if (Buffer == nullptr) return DumpText("FAIL", "no pool for the SMM communication buffer"), FALSE;
    ZeroBytes(Buffer, gData.Pcd->SmmCommBufferSize);
    mToken456 = reinterpret_cast<UINT64>(Buffer);
  }
  if (gData.Topology != nullptr && (gData.Topology->Flags & KORA_VM_TOPOLOGY_NONE) == 0 && gData.Topology->Size != 0) {
    mTopology = AllocatePool(EfiBootServicesData, gData.Topology->Size);
    if (mTopology == nullptr) return DumpText("FAIL", "no pool for the PCIe topology"), FALSE;
    CopyBytes(mTopology, gData.TopologyBytes, gData.Topology->Size);
  }

  for (UINTN I = 0; I < gST->NumberOfTableEntries; I++) {
    if (CompareGuid(&gST->ConfigurationTable[I].VendorGuid, &gEfiHobListGuid)) {
      mOvmfHobList = gST->ConfigurationTable[I].VendorTable;
      break;
    }
  }
  if (gData.HobList != nullptr) {
    mHobList = AllocatePool(EfiBootServicesData, gData.HobList->Size + 8);
    if (mHobList == nullptr) return DumpText("FAIL", "no pool for the HOB list"), FALSE;
    CopyBytes(mHobList, gData.HobListBytes, gData.HobList->Size);
    if (gData.HobList->EndOffset != ~0u) {
      const UINT64 End = reinterpret_cast<UINT64>(mHobList) + gData.HobList->EndOffset;
      CopyBytes(static_cast<UINT8 *>(mHobList) + OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &End,
                sizeof End);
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
    case KORA_VM_PROTOCOL_READY_TO_LOCK: return InstallOn(P, P.Present ? P.Interface : nullptr);
    case KORA_VM_PROTOCOL_ACPI_TABLE:
      if (!P.Present) return DumpText("NOTE", "OVMF has no ACPI table protocol"), EFI_NOT_FOUND;
      return InstallOn(P, P.Interface);
    default: return EFI_INVALID_PARAMETER;
  }
}

UINT64 PcdToken(UINTN Token) { return Token == PCD_TOKEN_S3_LIB_PRIVATE_DATA ? mToken455 : mToken456; }

EFI_STATUS RecordS3Table(const UINT8 *Bytes, UINTN Size) {
  if (mToken455 == 0) return EFI_NOT_FOUND;
  mS3Table = static_cast<UINT8 *>(AllocatePool(EfiBootServicesData, Size));
  if (mS3Table == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyBytes(mS3Table, Bytes, Size);
  mS3TableSize = Size;
  reinterpret_cast<QelS3LibPrivateData *>(mToken455)->TableBase = reinterpret_cast<UINT64>(mS3Table);
  return EFI_SUCCESS;
}

const UINT8 *RecordedS3Table(UINTN *Size) {
  *Size = mS3TableSize;
  return mS3Table;
}

VOID RestoreHobList(VOID) {
  if (mHobListReplaced) Service<EFI_INSTALL_CONFIGURATION_TABLE>(gBS->InstallConfigurationTable)(&gEfiHobListGuid, mOvmfHobList);
  mHobListReplaced = FALSE;
}

}  // namespace vmapp
