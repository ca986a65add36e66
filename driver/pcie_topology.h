// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's PCIe topology record as the port data collection reads it:
// a 24-byte header, then descriptors linked by 16-bit byte offsets, the root
// descriptor first. The record comes from outside the image, so it is only
// ever read through PcieTopologyDescriptor, which hands out a descriptor only
// when all the bytes asked for lie inside the record's bound: the length a
// "PTOP" header states, or PCIE_TOPOLOGY_UNSTATED_BOUND bytes for a header
// of any other kind.
#pragma once
#include "uefi/uefi_types.h"

// "PTOP": a header that carries this signature states the record's length,
// which bounds the walk. The PCIe services protocol is the platform's own,
// so its record may carry anything else in those bytes.
#define PCIE_TOPOLOGY_SIGNATURE 0x504F5450u

// The bound of a record whose header states no length: every byte the walk
// reads lies within this many bytes of the record's start. A real topology
// (a few dozen descriptors of some 50 bytes) needs a few KiB; 64 KiB is also
// as far as one 16-bit offset reaches.
#define PCIE_TOPOLOGY_UNSTATED_BOUND 0x10000u

// Descriptor flags.
#define PCIE_DESCRIPTOR_ENGINE (1u << 23)     // one PCIe port
#define PCIE_DESCRIPTOR_INSTANCE (1u << 25)   // byte 13 holds the instance number
#define PCIE_DESCRIPTOR_ALLOCATED (1u << 28)  // the port is in use
#define PCIE_DESCRIPTOR_LAST (1u << 29)       // the walk ends after this descriptor

#define PCIE_PORT_STATUS_FULL_RECORD 0x08  // port status bit 3
#define PCIE_PORT_CONTROL_FLAG 0x08        // port control bit 3
#define PCIE_PORT_CONTROL_OVERRIDE 0x06    // port control bits 1-2

#pragma pack(push, 1)
typedef struct {
  UINT32 Signature;  // PCIE_TOPOLOGY_SIGNATURE, or anything else
  UINT32 Length;     // with the signature: bytes of the whole record, this header included
  UINT8 Reserved[16];
} PCIE_TOPOLOGY_HEADER;

typedef struct {
  UINT32 Flags;
  UINT16 ParentOffset;  // subtracted: the enclosing descriptor; 0 = none
  UINT16 NextOffset;    // added: the next descriptor of the walk
  UINT16 ChildOffset;   // added: the first descriptor below; 0 = none
} PCIE_DESCRIPTOR_HEADER;

typedef struct {
  PCIE_DESCRIPTOR_HEADER Header;
  UINT8 Reserved10[25];
  UINT8 PsppPolicy;  // 35
} PCIE_ROOT_DESCRIPTOR;

typedef struct {
  PCIE_DESCRIPTOR_HEADER Header;
  UINT8 Reserved10[3];
  UINT8 InstanceNumber;  // 13
} PCIE_INSTANCE_DESCRIPTOR;

typedef struct {
  PCIE_DESCRIPTOR_HEADER Header;
  UINT8 Reserved10;
  UINT8 StartPhyLane;  // 11
  UINT8 Reserved12;
  UINT8 EndPhyLane;  // 13 (the instance number when the engine is its own instance)
  UINT8 Reserved14;
  UINT8 PortStatus;  // 15
  UINT8 Reserved16[8];
  UINT8 LinkHotplug;  // 24
  UINT8 Reserved25;
  UINT8 PortControl;  // 26
  UINT8 Reserved27[13];
  UINT8 StartCoreLane;  // 40
  UINT8 EndCoreLane;    // 41
  UINT8 Reserved42;
  UINT8 PortIdField;    // 43: PortId in bits 4-7
  UINT32 PciAddress;    // 44: device in bits 15-19, function in bits 12-14
  UINT8 BridgeIdField;  // 48: PcieBridgeId in bits 0-3
} PCIE_ENGINE_DESCRIPTOR;

typedef struct {
  PCIE_TOPOLOGY_HEADER Header;
  PCIE_ROOT_DESCRIPTOR Root;
} PCIE_TOPOLOGY_RECORD;
#pragma pack(pop)

static_assert(sizeof(PCIE_TOPOLOGY_HEADER) == 24, "the root descriptor starts at byte 24");
static_assert(OFFSET_OF(PCIE_TOPOLOGY_HEADER, Length) == 4, "record length at 4");
static_assert(sizeof(PCIE_DESCRIPTOR_HEADER) == 10, "descriptor header size");
static_assert(OFFSET_OF(PCIE_DESCRIPTOR_HEADER, ParentOffset) == 4, "parent offset at 4");
static_assert(OFFSET_OF(PCIE_DESCRIPTOR_HEADER, NextOffset) == 6, "next offset at 6");
static_assert(OFFSET_OF(PCIE_DESCRIPTOR_HEADER, ChildOffset) == 8, "child offset at 8");
static_assert(OFFSET_OF(PCIE_ROOT_DESCRIPTOR, PsppPolicy) == 35, "PsppPolicy at root byte 35");
static_assert(OFFSET_OF(PCIE_INSTANCE_DESCRIPTOR, InstanceNumber) == 13, "instance number at 13");
static_assert(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, StartPhyLane) == 11, "engine byte 11");
static_assert(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, EndPhyLane) == 13, "engine byte 13");
static_assert(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, PortStatus) == 15, "engine byte 15");
static_assert(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, LinkHotplug) == 24, "engine byte 24");
static_assert(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, PortControl) == 26, "engine byte 26");
static_assert(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, StartCoreLane) == 40, "engine byte 40");
static_assert(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, EndCoreLane) == 41, "engine byte 41");
static_assert(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, PortIdField) == 43, "engine byte 43");
static_assert(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, PciAddress) == 44, "engine bytes 44-47");
static_assert(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, BridgeIdField) == 48, "engine byte 48");
static_assert(sizeof(PCIE_ENGINE_DESCRIPTOR) == 49, "engine descriptor as read");
static_assert(OFFSET_OF(PCIE_TOPOLOGY_RECORD, Root) == 24, "root descriptor at 24");
static_assert(OFFSET_OF(PCIE_TOPOLOGY_RECORD, Root.PsppPolicy) == 59, "PsppPolicy at record 59");

// A topology record with its bound: descriptors are known by their offset
// from the record's start and may lie anywhere from the root descriptor to
// the bound.
typedef struct {
  const UINT8 *Base;
  UINT32 Length;
} PCIE_TOPOLOGY_VIEW;

#define PCIE_TOPOLOGY_ROOT_OFFSET ((UINT32)sizeof(PCIE_TOPOLOGY_HEADER))

inline UINT16 PcieTopologyRead16(const UINT8 *Bytes) {
  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

inline UINT32 PcieTopologyRead32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) |
         ((UINT32)Bytes[3] << 24);
}

// Takes the record's bound from its header. FALSE for a null record, and for
// a "PTOP" header whose length is too short to hold the root descriptor (the
// record says of itself that it has none).
inline BOOLEAN PcieTopologyOpen(const VOID *Record, PCIE_TOPOLOGY_VIEW *View) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Record);
  if (Bytes == NULL) {
    return FALSE;
  }
  UINT32 Length = PCIE_TOPOLOGY_UNSTATED_BOUND;
  if (PcieTopologyRead32(Bytes + OFFSET_OF(PCIE_TOPOLOGY_HEADER, Signature)) == PCIE_TOPOLOGY_SIGNATURE) {
    Length = PcieTopologyRead32(Bytes + OFFSET_OF(PCIE_TOPOLOGY_HEADER, Length));
    if (Length < sizeof(PCIE_TOPOLOGY_RECORD)) {
      return FALSE;
    }
  }
  View->Base = Bytes;
  View->Length = Length;
  return TRUE;
}

// The Size bytes of the descriptor at Offset, or null when any of them lies
// outside the descriptor area of the record, which ends at its bound.
inline const UINT8 *PcieTopologyDescriptor(const PCIE_TOPOLOGY_VIEW *View, UINT64 Offset,
                                           UINT32 Size) {
  if (Offset < PCIE_TOPOLOGY_ROOT_OFFSET || Offset > View->Length ||
      Size > View->Length - Offset) {
    return NULL;
  }
  return View->Base + Offset;
}

inline UINT32 PcieDescriptorFlags(const UINT8 *Descriptor) {
  return PcieTopologyRead32(Descriptor + OFFSET_OF(PCIE_DESCRIPTOR_HEADER, Flags));
}
inline UINT16 PcieDescriptorParent(const UINT8 *Descriptor) {
  return PcieTopologyRead16(Descriptor + OFFSET_OF(PCIE_DESCRIPTOR_HEADER, ParentOffset));
}
inline UINT16 PcieDescriptorNext(const UINT8 *Descriptor) {
  return PcieTopologyRead16(Descriptor + OFFSET_OF(PCIE_DESCRIPTOR_HEADER, NextOffset));
}
inline UINT16 PcieDescriptorChild(const UINT8 *Descriptor) {
  return PcieTopologyRead16(Descriptor + OFFSET_OF(PCIE_DESCRIPTOR_HEADER, ChildOffset));
}
