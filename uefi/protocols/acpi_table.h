// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_ACPI_TABLE_PROTOCOL (UEFI specification). The driver calls only
// InstallAcpiTable and relies on the protocol copying the table.
#pragma once
#include "uefi/status.h"

// Describes a two-slot table of function pointers, one to install a table and one to remove it,
// which callers reach through the instance they also pass as This.
typedef struct _EFI_ACPI_TABLE_PROTOCOL EFI_ACPI_TABLE_PROTOCOL;

// AcpiTableBufferSize must equal the length stated in the table's own header. The key returned
// through TableKey is the handle that UninstallAcpiTable later takes.
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(IN EFI_ACPI_TABLE_PROTOCOL *This,
                                                             IN VOID *AcpiTableBuffer,
                                                             IN UINTN AcpiTableBufferSize,
                                                             OUT UINTN *TableKey);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(IN EFI_ACPI_TABLE_PROTOCOL *This,
                                                               IN UINTN TableKey);

struct _EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};
static_assert(OFFSET_OF(EFI_ACPI_TABLE_PROTOCOL, InstallAcpiTable) == 0, "InstallAcpiTable slot");
static_assert(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 16, "EFI_ACPI_TABLE_PROTOCOL size");
