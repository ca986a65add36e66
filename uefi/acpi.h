// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ACPI root pointer, the extended system description table and the
// common table header (ACPI specification), as the firmware publishes them
// through the ACPI 2.0 configuration table entry.
#pragma once
#include "uefi/uefi_types.h"

#pragma pack(push, 1)
typedef struct {
  UINT8 Signature[8];  // "RSD PTR "
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 Revision;      // 2 or more: the XSDT fields are valid
  UINT32 RsdtAddress;
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;
  UINT8 Reserved[3];
} EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER;

typedef struct {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
} EFI_ACPI_DESCRIPTION_HEADER;
#pragma pack(pop)
static_assert(OFFSET_OF(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Revision) == 15, "RSDP Revision");
static_assert(OFFSET_OF(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, XsdtAddress) == 24, "RSDP XSDT");
static_assert(sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36, "RSDP size");
static_assert(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Length) == 4, "table Length");
static_assert(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16, "table OEM table ID");
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36, "ACPI table header size");

// An XSDT is the header followed by 64-bit table addresses (unaligned).
#define EFI_ACPI_XSDT_SIGNATURE 0x54445358u  // "XSDT"
