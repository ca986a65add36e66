// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's EFI_ACPI_TABLE_PROTOCOL: InstallAcpiTable checks its
// arguments as a DXE ACPI service does (buffer and key present, size at
// least a table header and equal to the header's Length), then records a
// copy of the bytes exactly as received, the size and the key it hands out
// (1, 2, ...). UninstallAcpiTable marks the table removed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "uefi/protocols/acpi_table.h"

namespace kora::sim {

class Platform;

struct InstalledAcpiTable {
  std::uint64_t seq = 0;
  UINTN key = 0;
  UINTN size = 0;
  std::vector<std::uint8_t> bytes;
  bool uninstalled = false;

  std::string_view signature() const;  // the first four bytes
  // The byte sum of the table; 0 for a correct checksum.
  std::uint8_t checksum_sum() const;
};

class AcpiTableRecorder {
 public:
  explicit AcpiTableRecorder(Platform &platform);
  AcpiTableRecorder(const AcpiTableRecorder &) = delete;
  AcpiTableRecorder &operator=(const AcpiTableRecorder &) = delete;

  // The interface that Platform::install_acpi_table installs.
  EFI_ACPI_TABLE_PROTOCOL *interface() { return &interface_; }

  // Every table installed, in order, uninstalled ones included.
  const std::vector<InstalledAcpiTable> &tables() const { return tables_; }
  // The last installed, still present table with this signature, or null.
  const InstalledAcpiTable *find(std::string_view signature) const;

  EFI_STATUS install(EFI_ACPI_TABLE_PROTOCOL *self, const void *buffer, UINTN size, UINTN *key);
  EFI_STATUS uninstall(EFI_ACPI_TABLE_PROTOCOL *self, UINTN key);

 private:
  Platform &platform_;
  EFI_ACPI_TABLE_PROTOCOL interface_{};
  std::vector<InstalledAcpiTable> tables_;
  UINTN next_key_ = 1;
};

}  // namespace kora::sim
