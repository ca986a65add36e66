// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "driver/port_data_collect.h"

#include "lib/diag/debug.h"
#include "lib/diag/fatal.h"
#include "lib/services/services.h"
#include "uefi/guids.h"
#include "uefi/protocols/pcie_services.h"

// Offsets only ever move the walk forward (next, child) or the instance
// search backward (parent), and every descriptor must lie inside the record,
// so each loop below ends within Length steps whatever the offsets hold: a
// "cycle" of offsets cannot be formed, a link that leaves the record ends it.

#define ENGINE_SIZE ((UINT32)sizeof(PCIE_ENGINE_DESCRIPTOR))
#define INSTANCE_SIZE ((UINT32)sizeof(PCIE_INSTANCE_DESCRIPTOR))
#define HEADER_SIZE ((UINT32)sizeof(PCIE_DESCRIPTOR_HEADER))

// The instance number of the engine's nearest enclosing instance descriptor,
// FALSE when the parent chain ends or leaves the record before one is found.
static BOOLEAN FindInstanceNumber(const PCIE_TOPOLOGY_VIEW *Topology, UINT32 Engine,
                                  UINT8 *InstanceNumber) {
  // The search begins at the engine itself, so an engine that carries the instance flag supplies
  // its own number.
  UINT32 Current = Engine;
  for (;;) {
    const UINT8 *Descriptor = PcieTopologyDescriptor(Topology, Current, HEADER_SIZE);
    if (Descriptor == NULL) {
      return FALSE;
    }
    if ((PcieDescriptorFlags(Descriptor) & PCIE_DESCRIPTOR_INSTANCE) != 0) {
      // So far only the 10 header bytes are known to be inside the record; the number is byte 13,
      // so the bound is checked again for 14 bytes.
      Descriptor = PcieTopologyDescriptor(Topology, Current, INSTANCE_SIZE);
      if (Descriptor == NULL) {
        return FALSE;
      }
      *InstanceNumber = Descriptor[OFFSET_OF(PCIE_INSTANCE_DESCRIPTOR, InstanceNumber)];
      return TRUE;
    }
    UINT16 Parent = PcieDescriptorParent(Descriptor);
    // The offset is subtracted from an unsigned position: one larger than Current would wrap
    // around, and zero would stay on the same descriptor forever. From 100, a parent offset of 52
    // leads to 48.
    if (Parent == 0 || Parent > Current) {
      return FALSE;
    }
    Current -= Parent;
  }
}

// Relies on the maximum and current speeds already present in the record: they are read here but
// not set. The two flag fields are only ever raised to 1, so a clear control bit leaves their
// earlier value.
static VOID WriteFullRecord(const UINT8 *Engine, KORA_PORT_RECORD *Record, UINT32 Index,
                            UINT8 PsppPolicy) {
  DebugPrint(DEBUG_LEVEL_PCIE, "  Engine->Type.Port.PcieBridgeId = %x\n", (UINTN)Index);
  UINT8 MaxSpeed = Record->PciePortMaxSpeed;
  Record->PciePortDcSpeed = 1;
  Record->PciePortAcSpeed = MaxSpeed;
  // Order decides the AC speed: policy 3 lowers it to 1, then a set port control bit 3 puts it
  // back to the maximum. With MaxSpeed 4, policy 3 and that bit set, the result is 4.
  if (PsppPolicy == 3) {
    Record->PciePortAcSpeed = 1;
  }
  UINT8 PortControl = Engine[OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, PortControl)];
  if ((PortControl & PCIE_PORT_CONTROL_FLAG) != 0) {
    Record->PortControlFlag = 1;
    Record->PciePortAcSpeed = MaxSpeed;
  }
  if ((PortControl & PCIE_PORT_CONTROL_OVERRIDE) != 0) {
    Record->OverrideFlag = 1;
    // Never 0 here, since the mask test found bit 1 or 2 set; a control byte of 0x0C gives code 2.
    Record->OverrideSpeed = (UINT8)((PortControl >> 1) & 3);
  }
  DebugPrint(DEBUG_LEVEL_PCIE, "  PortData->PciePortMaxSpeed = %x\n", (UINTN)MaxSpeed);
  DebugPrint(DEBUG_LEVEL_PCIE, "  PortData->PciePortCurSpeed = %x\n",
             (UINTN)Record->PciePortCurSpeed);
  DebugPrint(DEBUG_LEVEL_PCIE, "  PortData->PciePortDcSpeed = %x\n",
             (UINTN)Record->PciePortDcSpeed);
  DebugPrint(DEBUG_LEVEL_PCIE, "  PortData->PciePortAcSpeed = %x\n",
             (UINTN)Record->PciePortAcSpeed);

  UINT32 PciAddress = PcieTopologyRead32(Engine + OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, PciAddress));
  Record->StartPhyLane = Engine[OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, StartPhyLane)];
  Record->EndPhyLane = Engine[OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, EndPhyLane)];
  Record->StartCoreLane = Engine[OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, StartCoreLane)];
  Record->EndCoreLane = Engine[OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, EndCoreLane)];
  Record->PortId = (UINT8)(Engine[OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, PortIdField)] >> 4);
  Record->LinkHotplug = Engine[OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, LinkHotplug)];
  // A PciAddress of 0xA000 gives device 1 and function 2.
  Record->PciDev = (UINT8)((PciAddress >> 15) & 0x1F);
  Record->PciFun = (UINT8)((PciAddress >> 12) & 0x07);
  DebugPrint(DEBUG_LEVEL_PCIE, "  PortData->StartPhyLane = %x\n", (UINTN)Record->StartPhyLane);
  DebugPrint(DEBUG_LEVEL_PCIE, "  PortData->EndPhyLane = %x\n", (UINTN)Record->EndPhyLane);
  DebugPrint(DEBUG_LEVEL_PCIE, "  PortData->StartCoreLane = %x\n", (UINTN)Record->StartCoreLane);
  DebugPrint(DEBUG_LEVEL_PCIE, "  PortData->EndCoreLane = %x\n", (UINTN)Record->EndCoreLane);
  DebugPrint(DEBUG_LEVEL_PCIE, "  PortData->PortId = %x\n", (UINTN)Record->PortId);
  DebugPrint(DEBUG_LEVEL_PCIE, "  PortData->LinkHotplug = %x\n", (UINTN)Record->LinkHotplug);
  DebugPrint(DEBUG_LEVEL_PCIE, "  PortData->PciDev = %x\n", (UINTN)Record->PciDev);
  DebugPrint(DEBUG_LEVEL_PCIE, "  PortData->PciFun = %x\n", (UINTN)Record->PciFun);
}

// Lane, port id, hot-plug and PCI fields stay untouched; Engine serves only the debug message.
static VOID WritePlaceholderRecord(const UINT8 *Engine, KORA_PORT_RECORD *Record) {
  Record->PciePortMaxSpeed = 1;
  Record->PciePortCurSpeed = 1;
  Record->PciePortDcSpeed = 1;
  Record->PciePortAcSpeed = 1;
  Record->OverrideSpeed = 1;
  DebugPrint(DEBUG_LEVEL_PCIE,
             "  Engine->Type.Port.PcieBridgeId = %x not allocated or non-hotplug\n",
             (UINTN)(Engine[OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, BridgeIdField)] & 0x0F));
}

VOID PcieKoraUpdatePortRecord(const PCIE_TOPOLOGY_VIEW *Topology, UINT32 Engine,
                              KORA_PORT_DATA_BLOCK *Block, UINT32 Root) {
  // The walk checked just the descriptor header, so the full 49 bytes are checked before any
  // engine field is read. An engine cut off by the bound is skipped without a write.
  const UINT8 *EngineBytes = PcieTopologyDescriptor(Topology, Engine, ENGINE_SIZE);
  const UINT8 *RootBytes = PcieTopologyDescriptor(Topology, Root, sizeof(PCIE_ROOT_DESCRIPTOR));
  UINT8 InstanceNumber;
  if (EngineBytes == NULL || RootBytes == NULL ||
      !FindInstanceNumber(Topology, Engine, &InstanceNumber)) {
    return;
  }
  // Each instance owns 16 slots: instance 2 with a PortIdField of 0x35 gives 2 * 16 + 3 = 35.
  // Instances from 4 up land at 64 or beyond and are dropped. Engines sharing both numbers write
  // to the same slot in walk order.
  UINT32 Index = (UINT32)InstanceNumber * 16 +
                 (EngineBytes[OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, PortIdField)] >> 4);
  if (Index >= KORA_PORT_RECORD_COUNT) {
    return;
  }
  KORA_PORT_RECORD *Record = &Block->Port[Index];
  UINT32 Flags = PcieDescriptorFlags(EngineBytes);
  // Allocation alone is not enough: an allocated port with no hot-plug value and status bit 3
  // clear gets the placeholder too.
  BOOLEAN Full = (Flags & PCIE_DESCRIPTOR_ALLOCATED) != 0 &&
                 (EngineBytes[OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, LinkHotplug)] != 0 ||
                  (EngineBytes[OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, PortStatus)] &
                   PCIE_PORT_STATUS_FULL_RECORD) != 0);
  if (Full) {
    WriteFullRecord(EngineBytes, Record, Index,
                    RootBytes[OFFSET_OF(PCIE_ROOT_DESCRIPTOR, PsppPolicy)]);
  } else {
    WritePlaceholderRecord(EngineBytes, Record);
  }
}

// Once the topology opens, the result is KORA_PCIE_DATA_FILLED, even if the walk found no engine
// or skipped some.
INT32 PcieKoraUpdatePcieData(VOID *Block) {
  DebugPrint(DEBUG_LEVEL_PCIE, "PcieKoraUpdatePcieData Enter\n");
  if (Block == NULL) {
    FatalErrorStop(KORA_FATAL_NO_PORT_DATA_BLOCK);
    return KORA_PCIE_DATA_NO_BLOCK;
  }

  PCIE_SERVICES_PROTOCOL *PcieServices = NULL;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gPcieServicesProtocolGuid, NULL, (VOID **)&PcieServices);
  // A protocol installed with a null interface has no slot to call.
  if (Status != EFI_SUCCESS || PcieServices == NULL || PcieServices->GetPcieTopology == NULL) {
    FatalErrorStop(KORA_FATAL_NO_PCIE_SERVICES);
    return KORA_PCIE_DATA_NO_TOPOLOGY;
  }

  // The status is not examined; what counts is whether a record came back.
  VOID *Record = NULL;
  PcieServices->GetPcieTopology(PcieServices, &Record);
  PCIE_TOPOLOGY_VIEW Topology;
  if (!PcieTopologyOpen(Record, &Topology)) {
    return KORA_PCIE_DATA_NO_TOPOLOGY;
  }

  KORA_PORT_DATA_BLOCK *Data = static_cast<KORA_PORT_DATA_BLOCK *>(Block);
  const UINT32 Root = PCIE_TOPOLOGY_ROOT_OFFSET;
  // Needs no bound check of its own: this is byte 59, and PcieTopologyOpen accepts no bound below
  // 60 bytes.
  Data->PsppPolicy = Topology.Base[OFFSET_OF(PCIE_TOPOLOGY_RECORD, Root.PsppPolicy)];
  DebugPrint(DEBUG_LEVEL_PCIE, "  PsppPolicy = %x\n", (UINTN)Data->PsppPolicy);

  // Kept in 64 bits so that adding a 16-bit offset cannot wrap, even when the stated length is
  // close to 4 GiB.
  UINT64 Current = Root;
  for (;;) {
    const UINT8 *Descriptor = PcieTopologyDescriptor(&Topology, Current, HEADER_SIZE);
    if (Descriptor == NULL) {
      return KORA_PCIE_DATA_FILLED;
    }
    if ((PcieDescriptorFlags(Descriptor) & PCIE_DESCRIPTOR_ENGINE) != 0) {
      break;
    }
    UINT16 Child = PcieDescriptorChild(Descriptor);
    // With no engine on the first-child path, PsppPolicy is the only field written.
    if (Child == 0) {
      return KORA_PCIE_DATA_FILLED;
    }
    Current += Child;
  }

  for (;;) {
    const UINT8 *Descriptor = PcieTopologyDescriptor(&Topology, Current, HEADER_SIZE);
    if (Descriptor == NULL) {
      break;
    }
    UINT32 Flags = PcieDescriptorFlags(Descriptor);
    if ((Flags & PCIE_DESCRIPTOR_ENGINE) != 0) {
      // The cast loses nothing, because the descriptor check has just shown Current to be within
      // the 32-bit Length.
      PcieKoraUpdatePortRecord(&Topology, (UINT32)Current, Data, Root);
    }
    // Tested after the update, so an engine that carries the last flag is still recorded.
    if ((Flags & PCIE_DESCRIPTOR_LAST) != 0) {
      break;
    }
    UINT16 Next = PcieDescriptorNext(Descriptor);
    if (Next == 0) {
      break;
    }
    Current += Next;
  }
  return KORA_PCIE_DATA_FILLED;
}
