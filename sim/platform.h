// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// A simulated platform: the one object a test or the kora command sets up,
// runs driver images on, and then observes. It owns the DXE core (boot
// services), the system table with its configuration table, the runtime
// services table, the processor, the platform's own protocols (debug print,
// ACPI table; others add theirs as fixtures in sim/), fault injection, the
// violation record and the loaded images.
//
// The firmware's calls carry no pointer back to the platform, so the
// thunks reach the active platform: the most recently created one that is
// still alive. Everything is deterministic: no wall clock, no threads.
//
//   kora::sim::Platform platform;
//   platform.install_debug_print();
//   platform.add_hob_list(kora::sim::HobListBuilder().end());
//   EFI_STATUS status = platform.load_image().start();
//   platform.debug_print().texts();  platform.cpu().port_writes(0x80);
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "sim/acpi_table.h"
#include "sim/cpu_model.h"
#include "sim/debug_print.h"
#include "sim/dxe_core.h"
#include "sim/faults.h"
#include "sim/hob_builder.h"
#include "sim/image.h"
#include "sim/violations.h"
#include "uefi/system_table.h"

namespace kora::sim {

class Platform {
 public:
  Platform();
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // The platform the firmware's calls reach; aborts when there is none.
  static Platform &active();

  // --- What the firmware is handed.
  EFI_SYSTEM_TABLE *system_table() { return &system_table_; }
  EFI_BOOT_SERVICES *boot_services() { return core_->table(); }
  EFI_RUNTIME_SERVICES *runtime_services() { return &runtime_services_; }

  // --- Parts.
  DxeCore &core() { return *core_; }
  Cpu &cpu() { return *cpu_; }
  FaultInjector &faults() { return faults_; }
  Violations &violations() { return violations_; }
  const Violations &violations() const { return violations_; }
  DebugPrintRecorder &debug_print() { return *debug_print_; }
  AcpiTableRecorder &acpi_table() { return *acpi_table_; }

  // --- Configuration table (entries in order; kept in a block of exactly
  // NumberOfTableEntries entries).
  void add_configuration_entry(const EFI_GUID &guid, void *table);
  void clear_configuration_table();
  // Copies the HOB list into a block of exactly its size, owned by the
  // platform; returns its address.
  void *place_hob_list(const HobListBuilder &hobs);
  // place_hob_list, then a configuration entry gEfiHobListGuid for it.
  void *add_hob_list(const HobListBuilder &hobs);

  // --- Platform protocols: each installed on a new handle, with the
  // notifications that installation signals. Call before an image starts,
  // later, from an observer at a chosen moment, or never.
  EFI_HANDLE install_debug_print();
  EFI_HANDLE install_acpi_table();
  // Any interface for any GUID (fixtures of other protocols use this).
  EFI_HANDLE install_protocol(const EFI_GUID &guid, void *interface);
  // Signals an event group (e.g. gEfiEventReadyToBootGuid).
  void signal_event_group(const EFI_GUID &group);

  // --- Driver images, in load order. Loading binds the Cpu.
  Image &load_image(const std::filesystem::path &path = default_driver_path(),
                    ImageOptions options = {});
  const std::vector<std::unique_ptr<Image>> &images() const { return images_; }
  // The unloaded image whose code holds the address, or null.
  const Image *unloaded_image_containing(const void *address) const;

  // --- Fixture state that lives as long as the platform, one per type:
  // created on first use, so that a fixture's EFIAPI functions can find
  // their object through Platform::active().
  template <class T, class... Args>
  T &attach(Args &&...args) {
    auto &slot = attached_[std::type_index(typeid(T))];
    if (!slot) {
      slot = std::shared_ptr<void>(std::make_shared<T>(std::forward<Args>(args)...));
    }
    return *static_cast<T *>(slot.get());
  }
  template <class T>
  T *attached() const {
    auto it = attached_.find(std::type_index(typeid(T)));
    return it == attached_.end() ? nullptr : static_cast<T *>(it->second.get());
  }

  // --- Order: every recorded event takes the next number.
  std::uint64_t next_seq() { return ++seq_; }
  std::uint64_t seq() const { return seq_; }
  void record(std::string_view kind, std::string message);

 private:
  void update_system_table();

  std::uint64_t seq_ = 0;
  Violations violations_;
  FaultInjector faults_;
  std::unique_ptr<DxeCore> core_;
  std::unique_ptr<Cpu> cpu_;
  std::unique_ptr<DebugPrintRecorder> debug_print_;
  std::unique_ptr<AcpiTableRecorder> acpi_table_;
  EFI_SYSTEM_TABLE system_table_{};
  EFI_RUNTIME_SERVICES runtime_services_{};
  std::vector<EFI_CONFIGURATION_TABLE> config_entries_;
  std::unique_ptr<EFI_CONFIGURATION_TABLE[]> config_block_;
  std::vector<std::unique_ptr<std::uint8_t[]>> hob_blocks_;
  std::vector<std::unique_ptr<Image>> images_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> attached_;
  Platform *previous_active_ = nullptr;
};

}  // namespace kora::sim
