// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Port data collection: fills the port data block of the table copy from the
// platform's PCIe topology (PsppPolicy, then one record per PCIe engine met
// on the topology walk). Called once by the table build.
#pragma once
#include "driver/pcie_topology.h"
#include "driver/port_data.h"
#include "lib/diag/post_codes.h"

// Results of PcieKoraUpdatePcieData.
#define KORA_PCIE_DATA_FILLED 0           // also when the topology holds no port
#define KORA_PCIE_DATA_NO_BLOCK 5         // Block was null; nothing written
#define KORA_PCIE_DATA_NO_TOPOLOGY 7      // no PCIe services protocol, or no usable record

// Block: the port data block (KORA_PORT_DATA_SIZE bytes), or null.
INT32 PcieKoraUpdatePcieData(VOID *Block);

// Writes the record of the engine descriptor at offset Engine; Root is the
// root descriptor's offset. An engine without an enclosing instance
// descriptor, or whose record index is 64 or more, has no record and is
// passed over without a write or a message.
VOID PcieKoraUpdatePortRecord(const PCIE_TOPOLOGY_VIEW *Topology, UINT32 Engine,
                              KORA_PORT_DATA_BLOCK *Block, UINT32 Root);
