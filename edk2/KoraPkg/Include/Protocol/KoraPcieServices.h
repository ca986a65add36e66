/** @file
  PCIE_SERVICES_PROTOCOL: the platform's PCIe services, which hand out the
  topology record of the root ports (a "PTOP" header, then the root,
  instance and engine descriptors).

  Copyright (c) 2026, the kora developers.
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#ifndef KORA_PCIE_SERVICES_H_
#define KORA_PCIE_SERVICES_H_

typedef struct _PCIE_SERVICES_PROTOCOL PCIE_SERVICES_PROTOCOL;

typedef
EFI_STATUS
(EFIAPI *PCIE_SERVICES_GET_PCIE_TOPOLOGY)(
  IN  PCIE_SERVICES_PROTOCOL  *This,
  OUT VOID                    **Topology
  );

struct _PCIE_SERVICES_PROTOCOL {
  PCIE_SERVICES_GET_PCIE_TOPOLOGY    GetPcieTopology;
};

STATIC_ASSERT (OFFSET_OF (PCIE_SERVICES_PROTOCOL, GetPcieTopology) == 0, "slot 0");

extern EFI_GUID  gPcieServicesProtocolGuid;

#endif
