// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "driver/table_build.h"

#include "cpu/cpu.h"
#include "driver/port_data.h"
#include "driver/port_data_collect.h"
#include "driver/table_build_internal.h"
#include "driver/table_layout.h"
#include "lib/diag/debug.h"
#include "lib/diag/fatal.h"
#include "lib/heap/heap_memory.h"
#include "lib/heap/heap_service.h"
#include "lib/services/services.h"
#include "uefi/guids.h"
#include "uefi/protocols/acpi_table.h"
#include "uefi/protocols/table_source.h"

constinit const CHAR8 mKoraOemIdSource[KORA_OEM_SOURCE_SIZE] = {'Q', 'E', 'L', 0, 0, 0, 0, 0};
constinit const CHAR8 mKoraOemTableIdSource[KORA_OEM_SOURCE_SIZE + 1] = "QEL KORA";

// Name bytes as they appear in the table, read as a little-endian word.
#define NAME_AGRB 0x42524741u
#define NAME_ADAT 0x54414441u

static UINT32 ReadLe32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) |
         ((UINT32)Bytes[3] << 24);
}

static VOID WriteLe32(UINT8 *Bytes, UINT32 Value) {
  Bytes[0] = (UINT8)Value;
  Bytes[1] = (UINT8)(Value >> 8);
  Bytes[2] = (UINT8)(Value >> 16);
  Bytes[3] = (UINT8)(Value >> 24);
}

// Position of the first occurrence of Name at 0 .. Length - 5, or -1.
static INT64 FindName(const UINT8 *Table, UINT32 Length, UINT32 Name) {
  if (Length < 4) {
    return -1;
  }
  for (UINT32 Position = 0; Position < Length - 4; Position++) {
    if (ReadLe32(Table + Position) == Name) {
      return Position;
    }
  }
  return -1;
}

VOID PcieKoraCopyOemField(UINT8 *Field, UINTN Width, const CHAR8 *Source) {
  UINTN Count = 0;
  while (Count < Width && Count < KORA_OEM_SOURCE_SIZE && Source[Count] != 0) {
    Count++;
  }
  HeapCopyMem(Field, Source, Count);
}

UINT32 PcieKoraUpdateGnbData(VOID *Table) {
  DebugPrint(DEBUG_LEVEL_PCIE, "PcieKoraUpdateGnbData Enter\n");
  UINT8 *Bytes = static_cast<UINT8 *>(Table);
  UINT32 Length = ReadLe32(Bytes + KORA_TABLE_LENGTH_OFFSET);
  INT64 Position = FindName(Bytes, Length, NAME_AGRB);
  // A match so close to the end that its value would lie past the table is
  // no AGRB definition; writing it would run off the buffer.
  if (Position < 0 || (UINT64)Position + KORA_AGRB_VALUE_OFFSET + KORA_AGRB_VALUE_SIZE > Length) {
    return KORA_BUILD_FAILURE;
  }
  UINT64 Base = AsmReadMsr64(KORA_PCIE_CFG_BASE_MSR);
  if ((Base & 1) == 0 || (Base >> 32) != 0) {
    FatalErrorStop(KORA_FATAL_BAD_PCIE_CFG_BASE);
    return KORA_BUILD_FAILURE;
  }
  WriteLe32(Bytes + Position + KORA_AGRB_VALUE_OFFSET, (UINT32)(Base & 0xFFF00000u));
  DebugPrint(DEBUG_LEVEL_PCIE, "PcieKoraUpdateGnbData Exit\n");
  return KORA_BUILD_SUCCESS;
}

// The template as the table-source protocol hands it out, or null when the
// protocol (or the address it gives) is missing.
static const UINT8 *LocateTemplate(VOID) {
  KORA_TABLE_SOURCE_PROTOCOL *Source = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gKoraTableSourceProtocolGuid, NULL, (VOID **)&Source)) ||
      Source == NULL || Source->GetTableTemplate == NULL) {
    return NULL;
  }
  VOID *Template = NULL;
  Source->GetTableTemplate(Source, &Template);
  return static_cast<const UINT8 *>(Template);
}

UINT32 PcieKoraBuildAcpiTableWith(VOID **TableBuffer, KORA_UPDATE_PCIE_DATA UpdatePcieData) {
  DebugPrint(DEBUG_LEVEL_PCIE, "PcieKoraBuildAcpiTable Enter\n");

  // The table-source protocol is missing only when the start-up failed to
  // publish it; a driver that did not start installs no table.
  const UINT8 *Template = LocateTemplate();
  if (Template == NULL) {
    return KORA_BUILD_FAILURE;
  }
  UINT32 Length = ReadLe32(Template + KORA_TABLE_LENGTH_OFFSET);
  if (Length < KORA_ACPI_HEADER_SIZE) {
    return KORA_BUILD_FAILURE;
  }

  // The template lives in the image and is never written, so a caller
  // buffer that is (or overlaps) the template gets a table buffer of its own
  // like a caller that passed none.
  VOID *NoBuffer = NULL;
  if (TableBuffer == NULL) {
    TableBuffer = &NoBuffer;
  }
  UINT8 *Buffer = static_cast<UINT8 *>(*TableBuffer);
  UINTN BufferStart = (UINTN)Buffer;
  UINTN TemplateStart = (UINTN)Template;
  if (Buffer != NULL &&
      (BufferStart - TemplateStart < Length || TemplateStart - BufferStart < Length)) {
    Buffer = NULL;
  }
  if (Buffer == NULL) {
    HEAP_ALLOCATE_PARAMS Request;
    Request.RequestedBufferSize = Length;
    Request.BufferHandle = KORA_TABLE_BUFFER_HANDLE;
    Request.Persist = KORA_TABLE_BUFFER_PERSIST;
    Request.BufferPointer = 0;
    // Not zero-filled: the copy below writes all Length bytes at once.
    if (HeapAllocateBufferUncleared(&Request) != HEAP_SUCCESS || Request.BufferPointer == 0) {
      FatalErrorStop(KORA_FATAL_NO_TABLE_BUFFER);
      return KORA_BUILD_FAILURE;
    }
    Buffer = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Request.BufferPointer));
    *TableBuffer = Buffer;
  }
  HeapCopyMem(Buffer, Template, Length);

  PcieKoraCopyOemField(Buffer + KORA_TABLE_OEM_ID_OFFSET, KORA_TABLE_OEM_ID_SIZE,
                       mKoraOemIdSource);
  PcieKoraCopyOemField(Buffer + KORA_TABLE_OEM_TABLE_ID_OFFSET, KORA_TABLE_OEM_TABLE_ID_SIZE,
                       mKoraOemTableIdSource);

  PcieKoraUpdateGnbData(Buffer);

  // A match whose 1312 data bytes would not fit in the table is no port
  // data block: the collection would write past the buffer.
  UINT8 *Block = NULL;
  INT64 Position = FindName(Buffer, Length, NAME_ADAT);
  if (Position >= 0 && (UINT64)Position + KORA_ADAT_DATA_OFFSET + KORA_PORT_DATA_SIZE <= Length) {
    Block = Buffer + Position + KORA_ADAT_DATA_OFFSET;
  }

  UINT32 Result = KORA_BUILD_SUCCESS;
  INT32 PcieResult = UpdatePcieData(Block);
  if (PcieResult > 0) {
    Result = (UINT32)PcieResult;
    WriteLe32(Buffer + KORA_TABLE_LENGTH_OFFSET, KORA_ACPI_HEADER_SIZE);
  }

  UINT32 InstallLength = ReadLe32(Buffer + KORA_TABLE_LENGTH_OFFSET);
  Buffer[KORA_TABLE_CHECKSUM_OFFSET] = 0;
  UINT8 Sum = 0;
  for (UINT32 Index = 0; Index < InstallLength; Index++) {
    Sum = (UINT8)(Sum + Buffer[Index]);
  }
  Buffer[KORA_TABLE_CHECKSUM_OFFSET] = (UINT8)(0u - Sum);

  EFI_ACPI_TABLE_PROTOCOL *AcpiTable = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, NULL, (VOID **)&AcpiTable)) ||
      AcpiTable == NULL || AcpiTable->InstallAcpiTable == NULL) {
    // Nothing was installed: not a success whatever the collection said.
    return KORA_BUILD_FAILURE;
  }
  UINTN TableKey = 0;
  AcpiTable->InstallAcpiTable(AcpiTable, Buffer, InstallLength, &TableKey);

  DebugPrint(DEBUG_LEVEL_PCIE, "PcieKoraBuildAcpiTable Exit [0x%x]\n", (UINTN)Result);
  return Result;
}

UINT32 PcieKoraBuildAcpiTable(VOID **TableBuffer) {
  return PcieKoraBuildAcpiTableWith(TableBuffer, PcieKoraUpdatePcieData);
}

VOID EFIAPI InstallKoraAcpiTable(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  DebugPrint(DEBUG_LEVEL_GENERAL, "InstallKoraAcpiTable Start\n");
  EFI_ACPI_TABLE_PROTOCOL *AcpiTable = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, NULL, (VOID **)&AcpiTable))) {
    return;
  }
  VOID *TableBuffer = NULL;
  PcieKoraBuildAcpiTable(&TableBuffer);
  // Closed whatever the build's outcome: the table is built once per boot.
  gBS->CloseEvent(Event);
  DebugPrint(DEBUG_LEVEL_GENERAL, "InstallKoraAcpiTable End\n");
}
