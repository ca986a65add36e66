// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pieces of the table build that tests reach directly: the build with a
// chosen port data collection, the OEM field copy (so other sources than the
// shipped ones can be tried) and the constants of the build.
#pragma once
#include "driver/table_build.h"
#include "lib/diag/post_codes.h"

#define KORA_TABLE_BUFFER_HANDLE 0xD007u
#define KORA_TABLE_BUFFER_PERSIST 4
#define KORA_ACPI_HEADER_SIZE 36u
#define KORA_PCIE_CFG_BASE_MSR 0xC0010058u

// Results of PcieKoraBuildAcpiTable and PcieKoraUpdateGnbData.
#define KORA_BUILD_SUCCESS 0u
#define KORA_BUILD_FAILURE 5u

// Table header positions the build writes.
#define KORA_TABLE_LENGTH_OFFSET 4
#define KORA_TABLE_CHECKSUM_OFFSET 9
#define KORA_TABLE_OEM_ID_OFFSET 10
#define KORA_TABLE_OEM_ID_SIZE 6
#define KORA_TABLE_OEM_TABLE_ID_OFFSET 16
#define KORA_TABLE_OEM_TABLE_ID_SIZE 8

// The two OEM identification sources, constant 8-byte fields.
#define KORA_OEM_SOURCE_SIZE 8
extern const CHAR8 mKoraOemIdSource[KORA_OEM_SOURCE_SIZE];
extern const CHAR8 mKoraOemTableIdSource[KORA_OEM_SOURCE_SIZE + 1];

// The build with the port data collection it calls: PcieKoraBuildAcpiTable
// passes PcieKoraUpdatePcieData; tests pass collections with other results.
typedef INT32 (*KORA_UPDATE_PCIE_DATA)(VOID *Block);
UINT32 PcieKoraBuildAcpiTableWith(VOID **TableBuffer, KORA_UPDATE_PCIE_DATA UpdatePcieData);

// Copies the bytes of the 8-byte Source before its first NUL, at most Width
// of them, to Field. Bytes of the field beyond the copied ones are kept.
VOID PcieKoraCopyOemField(UINT8 *Field, UINTN Width, const CHAR8 *Source);
