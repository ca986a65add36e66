// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's ACPI table protocol: records each installed table.
#include "sim/acpi_table.h"

#include <cstring>

#include "sim/platform.h"
#include "uefi/status.h"

namespace kora::sim {
namespace {

// Length of the common ACPI table header. As a minimum size it also keeps the read of the Length
// field, at offset 4, inside the buffer.
constexpr UINTN kHeaderSize = 36;

// The protocol's function pointers have no context argument, so the thunks find the recorder
// through the active platform.
EFI_STATUS EFIAPI install_thunk(EFI_ACPI_TABLE_PROTOCOL *self, VOID *buffer, UINTN size,
                                UINTN *key) {
  return Platform::active().acpi_table().install(self, buffer, size, key);
}

EFI_STATUS EFIAPI uninstall_thunk(EFI_ACPI_TABLE_PROTOCOL *self, UINTN key) {
  return Platform::active().acpi_table().uninstall(self, key);
}

}  // namespace

// The view points into bytes, so it must not outlive this record or a change to it.
std::string_view InstalledAcpiTable::signature() const {
  return bytes.size() < 4 ? std::string_view()
                          : std::string_view(reinterpret_cast<const char *>(bytes.data()), 4);
}

std::uint8_t InstalledAcpiTable::checksum_sum() const {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) {
    // The sum wraps at 256: 0xF0 + 0x10 gives 0.
    sum = static_cast<std::uint8_t>(sum + b);
  }
  return sum;
}

AcpiTableRecorder::AcpiTableRecorder(Platform &platform) : platform_(platform) {
  interface_.InstallAcpiTable = install_thunk;
  interface_.UninstallAcpiTable = uninstall_thunk;
}

const InstalledAcpiTable *AcpiTableRecorder::find(std::string_view signature) const {
  for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) {
    if (!it->uninstalled && it->signature() == signature) {
      // Points into the vector, so a later install may invalidate it.
      return &*it;
    }
  }
  return nullptr;
}

EFI_STATUS AcpiTableRecorder::install(EFI_ACPI_TABLE_PROTOCOL *self, const void *buffer, UINTN size,
                                      UINTN *key) {
  // A Fail fault returns before anything is recorded. A fault of another mode lets the call do its
  // work and replaces the status at the end.
  const std::optional<FaultHit> fault = platform_.core().enter("AcpiTable.InstallAcpiTable", TPL_NOTIFY);
  if (fault && fault->mode == FaultMode::Fail) {
    return fault->status;
  }
  if (self != &interface_) {
    platform_.record(violation::parameter, "InstallAcpiTable with a This that is not the protocol");
    return EFI_INVALID_PARAMETER;
  }
  if (buffer == nullptr || key == nullptr || size < kHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 length;
  // Copied rather than read through a cast, since the buffer may have any alignment.
  std::memcpy(&length, static_cast<const std::uint8_t *>(buffer) + 4, sizeof length);
  if (length != size) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *bytes = static_cast<const std::uint8_t *>(buffer);
  InstalledAcpiTable table;
  table.seq = platform_.next_seq();
  // Taken after the checks, so a refused call uses up no key.
  table.key = next_key_++;
  table.size = size;
  table.bytes.assign(bytes, bytes + size);
  *key = table.key;
  tables_.push_back(std::move(table));
  return fault ? fault->status : EFI_SUCCESS;
}

EFI_STATUS AcpiTableRecorder::uninstall(EFI_ACPI_TABLE_PROTOCOL *self, UINTN key) {
  const std::optional<FaultHit> fault =
      platform_.core().enter("AcpiTable.UninstallAcpiTable", TPL_NOTIFY);
  if (fault && fault->mode == FaultMode::Fail) {
    return fault->status;
  }
  if (self != &interface_) {
    platform_.record(violation::parameter, "UninstallAcpiTable with a This that is not the protocol");
    return EFI_INVALID_PARAMETER;
  }
  for (auto &table : tables_) {
    if (table.key == key && !table.uninstalled) {
      // The record stays in the list for later inspection; a second uninstall with the same key
      // finds no match and returns EFI_NOT_FOUND.
      table.uninstalled = true;
      return fault ? fault->status : EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace kora::sim
