// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The port data block: the 1312 data bytes of the table's ADAT buffer, the
// one format shared between the driver (which fills it once, before the
// table is installed) and the ACPI method library (which only reads it).
// Every field is one byte, so byte order never matters.
#pragma once
#include "uefi/uefi_types.h"

#define KORA_PORT_RECORD_COUNT 64
#define KORA_PORT_RECORD_FIRST 32  // block offset of record 0
#define KORA_PORT_DATA_SIZE 1312   // 32 + 64 * 20 = 0x520
#define KORA_LIBRARY_PORT_COUNT 16  // records the library's port devices read

#pragma pack(push, 1)
typedef struct {
  UINT8 PciePortMaxSpeed;  // 0
  UINT8 PciePortAcSpeed;   // 1: speed code for power-source state 0
  UINT8 PciePortDcSpeed;   // 2: speed code for power-source state 1
  UINT8 PciePortCurSpeed;  // 3
  UINT8 PortControlFlag;   // 4: 1 when bit 3 of the port control byte is set
  UINT8 OverrideFlag;      // 5: 1 when the platform gives an override speed
  UINT8 OverrideSpeed;     // 6: override speed code, 0 = none
  UINT8 StartPhyLane;      // 7
  UINT8 EndPhyLane;        // 8
  UINT8 StartCoreLane;     // 9
  UINT8 EndCoreLane;       // 10
  UINT8 PortId;            // 11
  UINT8 LinkHotplug;       // 12: 0 = not hot-plug
  UINT8 PciDev;            // 13
  UINT8 PciFun;            // 14
  UINT8 Unused[5];         // 15-19: never written, never read
} KORA_PORT_RECORD;

typedef struct {
  UINT8 PsppPolicy;  // 0
  UINT8 Reserved[31];
  KORA_PORT_RECORD Port[KORA_PORT_RECORD_COUNT];
} KORA_PORT_DATA_BLOCK;
#pragma pack(pop)

static_assert(sizeof(KORA_PORT_RECORD) == 20, "port record is 20 bytes");
static_assert(OFFSET_OF(KORA_PORT_RECORD, PciePortCurSpeed) == 3, "record byte 3");
static_assert(OFFSET_OF(KORA_PORT_RECORD, OverrideSpeed) == 6, "record byte 6");
static_assert(OFFSET_OF(KORA_PORT_RECORD, StartPhyLane) == 7, "record byte 7");
static_assert(OFFSET_OF(KORA_PORT_RECORD, LinkHotplug) == 12, "record byte 12");
static_assert(OFFSET_OF(KORA_PORT_RECORD, PciDev) == 13, "record byte 13");
static_assert(OFFSET_OF(KORA_PORT_RECORD, PciFun) == 14, "record byte 14");
static_assert(OFFSET_OF(KORA_PORT_DATA_BLOCK, Port) == KORA_PORT_RECORD_FIRST, "records at 32");
static_assert(sizeof(KORA_PORT_DATA_BLOCK) == KORA_PORT_DATA_SIZE, "port data block size");
