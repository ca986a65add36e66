// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/s3save/s3save_lib.h"

#include "cpu/cpu.h"
#include "lib/diag/debug.h"
#include "lib/diag/fatal.h"
#include "lib/diag/post_codes.h"
#include "lib/heap/heap_memory.h"
#include "lib/services/protocol_notify.h"
#include "lib/services/services.h"
#include "uefi/guids.h"
#include "uefi/protocols/smm_communication.h"

#define MSR_PCI_MMIO_CONFIG_BASE 0xC0010058u
#define MMIO_CONFIG_ENABLE 0x1ull

QelS3LibPrivateData *mQelS3LibPrivateData;
// Null while there is nothing for the destructor to close: in a driver that adopted the block, and
// once the callback has closed its event.
static EFI_EVENT mBootScriptLockEvent;
static EFI_EVENT mCloseTableEvent;
// Set when the BootScriptLock notification has closed its event; it may do
// so inside the constructor, before the event's handle is known there.
static BOOLEAN mBootScriptLockEventClosed;
static PCD_PROTOCOL *mPcdProtocol;

// The S3 table lies wherever the save routines of other drivers put it, so
// its fields are read and written byte by byte, in little-endian order.
static UINT64 ReadLe(UINTN Address, UINTN Width) {
  const volatile UINT8 *Bytes = reinterpret_cast<const volatile UINT8 *>(Address);
  UINT64 Value = 0;
  // Takes the highest byte first and shifts it up. The bytes 44 88 55 01 give 0x01, 0x0155,
  // 0x015588 and at last 0x01558844, the boundary marker.
  for (UINTN Index = Width; Index > 0; Index--) {
    Value = (Value << 8) | Bytes[Index - 1];
  }
  return Value;
}

static VOID WriteLe16(UINTN Address, UINT16 Value) {
  volatile UINT8 *Bytes = reinterpret_cast<volatile UINT8 *>(Address);
  Bytes[0] = (UINT8)Value;
  Bytes[1] = (UINT8)(Value >> 8);
}

PCD_PROTOCOL *GetPcdProtocol(VOID) {
  if (mPcdProtocol == NULL) {
    PCD_PROTOCOL *Found = NULL;
    // An interface without Get64 or Set64 counts as absent, so callers may call both unchecked. A
    // failed lookup is not remembered; the next call tries again.
    if (!EFI_ERROR(gBS->LocateProtocol(&gPcdProtocolGuid, NULL, reinterpret_cast<VOID **>(&Found))) &&
        Found != NULL && Found->Get64 != NULL && Found->Set64 != NULL) {
      mPcdProtocol = Found;
    }
  }
  return mPcdProtocol;
}

EFI_STATUS EFIAPI QelS3SaveLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  if (Pcd == NULL) {
    // Without the PCD the private data could be neither shared nor found.
    DebugPrint(DEBUG_LEVEL_GENERAL, "QelS3SaveLib locate PcdProtocol fail\n");
    return EFI_NOT_FOUND;
  }
  UINT64 Published = Pcd->Get64(PCD_TOKEN_S3_LIB_PRIVATE_DATA);
  // Done before the branch on Published, so that adopting drivers are checked as well as the
  // creating one.
  if ((AsmReadMsr64(MSR_PCI_MMIO_CONFIG_BASE) & MMIO_CONFIG_ENABLE) == 0) {
    FatalErrorStop(S3_FATAL_MMIO_CONFIG_DISABLED);
  }
  if (Published != 0) {
    // Another driver created it and watches ready-to-lock and ready-to-boot.
    mQelS3LibPrivateData = reinterpret_cast<QelS3LibPrivateData *>(Published);
    return EFI_SUCCESS;
  }

  DebugPrint(DEBUG_LEVEL_GENERAL, "QelS3LibPrivateData allocation\n");
  // Runtime services memory, because boot services memory is given up when the operating system
  // takes over, and SMM is handed this block's address.
  QelS3LibPrivateData *Data =
      static_cast<QelS3LibPrivateData *>(HeapAllocateZeroRuntimeServicesPool(sizeof(QelS3LibPrivateData)));
  if (Data == NULL) {
    FatalErrorStop(S3_FATAL_NO_PRIVATE_DATA);
    DebugPrint(DEBUG_LEVEL_GENERAL, "QelS3LibPrivateData allocate fail\n");
    return EFI_OUT_OF_RESOURCES;
  }
  Data->TableBase = 0;
  Data->BootScriptLocked = 0;
  Data->TableClosed = 0;
  // From here on, the constructor of another driver reads a non-zero token and adopts this block.
  Pcd->Set64(PCD_TOKEN_S3_LIB_PRIVATE_DATA, reinterpret_cast<UINT64>(Data));
  // Before the registration: its first notification runs inside it.
  mQelS3LibPrivateData = Data;

  VOID *Registration = NULL;
  mBootScriptLockEventClosed = FALSE;
  EFI_EVENT Event = CreateProtocolNotifyEvent(&gEfiDxeSmmReadyToLockProtocolGuid,
                                              QelS3SaveBootScriptLockCallBack, &Registration);
  if (Event == NULL) {
    FatalErrorStop(S3_FATAL_BOOT_SCRIPT_LOCK_EVENT);
    DebugPrint(DEBUG_LEVEL_GENERAL, "QelS3SaveLib create BootScriptLock Event fail\n");
    return EFI_UNSUPPORTED;
  }
  // If the callback has already closed the event, the returned handle is stale; keeping it would
  // make the destructor close it a second time.
  mBootScriptLockEvent = mBootScriptLockEventClosed ? NULL : Event;

  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, QelS3SaveCloseTableCallBack, NULL,
                                         &gEfiEventReadyToBootGuid, &mCloseTableEvent);
  // A warning status is reported too, but the event is kept. On an error the handle is cleared, so
  // the destructor does not close something that was never created.
  if (Status != EFI_SUCCESS) {
    FatalErrorStop(S3_FATAL_CLOSE_TABLE_EVENT);
    if (EFI_ERROR(Status)) {
      mCloseTableEvent = NULL;
      DebugPrint(DEBUG_LEVEL_GENERAL, "QelS3SaveLib create CloseTable Event fail\n");
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

VOID EFIAPI QelS3SaveBootScriptLockCallBack(EFI_EVENT Event, VOID *Context) {
  (void)Context;
  VOID *Interface = NULL;
  // The helper signals the event once at registration, whether or not the protocol exists.
  // Returning here leaves the event open for the real installation.
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiDxeSmmReadyToLockProtocolGuid, NULL, &Interface))) {
    return;
  }
  gBS->CloseEvent(Event);
  // Clearing the handle serves a notification after the constructor; the flag serves one inside
  // it, where the constructor has yet to store the handle.
  mBootScriptLockEvent = NULL;
  mBootScriptLockEventClosed = TRUE;
  mQelS3LibPrivateData->BootScriptLocked = 1;
}

// An offset that wraps the address space would read below the table.
static BOOLEAN BoundaryMarkerIntact(UINTN Table, UINT64 BoundaryOffset) {
  // The last of the marker's four bytes must still have an address. With the table 0xFFF bytes
  // below the top address, the largest offset is 0xFFF - 3 = 0xFFC. The range test comes first, so
  // a wrapping offset is never read.
  return BoundaryOffset <= ~(UINTN)0 - Table - (sizeof(UINT32) - 1) &&
         ReadLe(Table + (UINTN)BoundaryOffset, 4) == S3_TABLE_BOUNDARY_MARKER;
}

// The table carries no size, so where its entries end is the save routines'
// business; only an end marker that no sound table can have is refused: one
// written over the header the close reads, or one whose address wraps.
static BOOLEAN EndMarkerOverlapsHeader(UINT64 EndOffset) {
  // The header fields take 48 bytes: offset 47 is refused, 48 is the first one accepted.
  return EndOffset < sizeof(S3_TABLE_HEADER);
}

static BOOLEAN EndMarkerWraps(UINTN Table, UINT64 EndOffset) {
  // The same limit for a two-byte marker: 0xFFF bytes below the top address, the largest offset is
  // 0xFFE.
  return EndOffset > ~(UINTN)0 - Table - (sizeof(UINT16) - 1);
}

UINT32 QelS3LibCheckTable(VOID) {
  // Having no table is reported as broken but is not a fatal error, unlike the failures below.
  if (mQelS3LibPrivateData == NULL || mQelS3LibPrivateData->TableBase == 0) {
    return S3_TABLE_BROKEN;
  }
  UINTN Table = (UINTN)mQelS3LibPrivateData->TableBase;
  // The signature is compared before the offsets are read, since they mean nothing in memory that
  // is not an S3 table.
  if (ReadLe(Table, 4) != S3_TABLE_SIGNATURE) {
    FatalErrorStop(S3_FATAL_TABLE_SIGNATURE);
    DebugPrint(DEBUG_LEVEL_GENERAL, "QelS3Lib table Signature check fail\n");
    return S3_TABLE_BROKEN;
  }
  UINT64 BoundaryOffset = ReadLe(Table + OFFSET_OF(S3_TABLE_HEADER, BoundaryOffset), 8);
  if (!BoundaryMarkerIntact(Table, BoundaryOffset)) {
    FatalErrorStop(S3_FATAL_TABLE_BOUNDARY);
    DebugPrint(DEBUG_LEVEL_GENERAL, "QelS3Lib table boundary check fail\n");
    return S3_TABLE_BROKEN;
  }
  UINT64 EndOffset = ReadLe(Table + OFFSET_OF(S3_TABLE_HEADER, EndOffset), 8);
  if (EndMarkerOverlapsHeader(EndOffset)) {
    FatalErrorStop(S3_FATAL_TABLE_END_OFFSET);
    DebugPrint(DEBUG_LEVEL_GENERAL, "QelS3Lib table EndOffset check fail: end marker inside the header\n");
    return S3_TABLE_BROKEN;
  }
  if (EndMarkerWraps(Table, EndOffset)) {
    FatalErrorStop(S3_FATAL_TABLE_END_OFFSET);
    DebugPrint(DEBUG_LEVEL_GENERAL,
               "QelS3Lib table EndOffset check fail: end marker wraps the address space\n");
    return S3_TABLE_BROKEN;
  }
  return S3_TABLE_SOUND;
}

VOID EFIAPI QelS3SaveCloseTableCallBack(EFI_EVENT Event, VOID *Context) {
  (void)Context;
  // The event is closed before any check, so a close that fails further down is not repeated by a
  // later ready-to-boot signal. A null Event skips this step.
  if (Event != NULL) {
    gBS->CloseEvent(Event);
    mCloseTableEvent = NULL;
  }
  DebugPrint(DEBUG_LEVEL_GENERAL, "QelS3SaveCloseTableCallBack\n");
  QelS3LibPrivateData *Data = mQelS3LibPrivateData;
  if (Data == NULL || Data->TableBase == 0) {
    DebugPrint(DEBUG_LEVEL_GENERAL, "mQelS3LibPrivateData is NULL\n");
    return;
  }
  // Once closed, TableBase names freed memory: never check, send or free
  // it again, even if the event outlived a failed close.
  if (Data->TableClosed != 0) {
    return;
  }
  if (QelS3LibCheckTable() != S3_TABLE_SOUND) {
    return;
  }
  UINTN Table = (UINTN)Data->TableBase;
  // Written after the check has accepted EndOffset, and before Communicate, so that SMM finds the
  // entries already terminated.
  WriteLe16(Table + (UINTN)ReadLe(Table + OFFSET_OF(S3_TABLE_HEADER, EndOffset), 8),
            (UINT16)S3_TABLE_END_MARKER);

  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  UINT64 CommBuffer = (Pcd == NULL) ? 0 : Pcd->Get64(PCD_TOKEN_S3_LIB_SMM_COMM_BUFFER);
  if (CommBuffer == 0) {
    FatalErrorStop(S3_FATAL_NO_COMM_BUFFER);
    return;
  }
  S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE *Message =
      reinterpret_cast<S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE *>(CommBuffer);
  HeapZeroMem(Message, sizeof(*Message));
  HeapCopyMem(&Message->HeaderGuid, &gS3SaveSmmCommunicationGuid, sizeof(EFI_GUID));
  // Counts the 16 message bytes alone; the size passed to Communicate is 40, as it includes the 24
  // bytes of GUID and length in front.
  Message->MessageLength = sizeof(S3_SAVE_SMM_MESSAGE);
  Message->Message.Function = S3_SAVE_SMM_CLOSE_TABLE;
  // SMM gets the private data, not the table itself, so TableBase must still name live memory
  // during the call.
  Message->Message.PrivateData = reinterpret_cast<UINT64>(Data);

  EFI_SMM_COMMUNICATION_PROTOCOL *SmmCommunication = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiSmmCommunicationProtocolGuid, NULL,
                                          reinterpret_cast<VOID **>(&SmmCommunication));
  if (Status != EFI_SUCCESS) {
    FatalErrorStop(S3_FATAL_NO_SMM_COMMUNICATION);
  }
  if (SmmCommunication == NULL || SmmCommunication->Communicate == NULL) {
    DebugPrint(DEBUG_LEVEL_GENERAL, "QelS3SaveLib locate SmmCommunicationProtocol fail \n");
    return;
  }
  // Whatever a failed lookup left in the interface is not called.
  if (EFI_ERROR(Status)) {
    return;
  }
  UINTN Size = sizeof(*Message);
  SmmCommunication->Communicate(SmmCommunication, Message, &Size);
  // TableBase keeps its old value, so this flag is what tells every user of the shared block that
  // the address is stale.
  Data->TableClosed = 1;
  gBS->FreePool(reinterpret_cast<VOID *>(Table));
}

VOID EFIAPI QelS3SaveLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  if (mBootScriptLockEvent != NULL) {
    if (gBS->CloseEvent(mBootScriptLockEvent) != EFI_SUCCESS) {
      FatalErrorStop(S3_FATAL_CLOSE_BOOT_SCRIPT_LOCK_EVENT);
    }
    mBootScriptLockEvent = NULL;
  }
  if (mCloseTableEvent != NULL) {
    if (gBS->CloseEvent(mCloseTableEvent) != EFI_SUCCESS) {
      FatalErrorStop(S3_FATAL_CLOSE_CLOSE_TABLE_EVENT);
    }
    // Cleared even when the close failed, so a second destructor call does not try the same handle
    // again.
    mCloseTableEvent = NULL;
  }
}
