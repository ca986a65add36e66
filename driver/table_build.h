// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Table build and installation: the ACPI table notification copies the
// template into heap buffer 0xD007, patches OEM fields, AGRB and the port
// data, fixes the checksum and installs the table once per boot.
#pragma once
#include "uefi/boot_services.h"

VOID EFIAPI InstallKoraAcpiTable(EFI_EVENT Event, VOID *Context);
UINT32 PcieKoraBuildAcpiTable(VOID **TableBuffer);
UINT32 PcieKoraUpdateGnbData(VOID *Table);
