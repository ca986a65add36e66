// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's PCIe services protocol. Only slot 0, GetPcieTopology, is
// used: it hands out the address of the platform's PCIe topology record,
// whose layout the port data collection reads (driver/pcie_topology.h).
#pragma once
#include "uefi/status.h"

typedef struct _PCIE_SERVICES_PROTOCOL PCIE_SERVICES_PROTOCOL;

typedef EFI_STATUS(EFIAPI *PCIE_SERVICES_GET_PCIE_TOPOLOGY)(IN PCIE_SERVICES_PROTOCOL *This,
                                                           OUT VOID **Topology);

struct _PCIE_SERVICES_PROTOCOL {
  PCIE_SERVICES_GET_PCIE_TOPOLOGY GetPcieTopology;
};
static_assert(OFFSET_OF(PCIE_SERVICES_PROTOCOL, GetPcieTopology) == 0, "slot 0");
