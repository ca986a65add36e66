// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform the start-up tests boot the driver image on: debug print,
// PCD, an enabled PCIe configuration base and a one-port topology, so that
// the constructors and a table build run without a fatal stop. Any fatal
// stop the test did not ask for ends the test (Halt) instead of looping.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/diag/post_codes.h"
#include "sim/pcd.h"
#include "sim/pcie_topology.h"
#include "sim/platform.h"
#include "sim/testing.h"
#include "uefi/guids.h"

namespace kora::entry_test {

inline constexpr std::uint32_t kProgressEntry = KORA_PROGRESS_ENTRY;
inline constexpr std::uint32_t kProgressExit = KORA_PROGRESS_EXIT;
inline constexpr std::uint64_t kGeneral = 0x0004000000000000ull;
inline constexpr std::uint64_t kPcie = 0x0000000000100000ull;
inline constexpr std::uint32_t kMsrPcieCfgBase = 0xC0010058;

using Texts = std::vector<std::string>;

class EntryTest : public sim::PlatformTest {
 protected:
  void SetUp() override {
    platform.install_debug_print();
    sim::install_pcd(platform);
    platform.cpu().set_msr(kMsrPcieCfgBase, 0xE0000001);
    sim::PcieTopologyBuilder topology(1);
    sim::PcieEngine port;
    port.port_id = 2;
    port.pci_device = 1;
    port.pci_function = 3;
    port.end_phy_lane = 3;
    topology.engine(topology.instance(topology.root(), 0), port);
    sim::install_pcie_services(platform, topology.build());
    platform.cpu().on_io_write([this](const sim::IoAccess &access) {
      if (access.port == sim::kDebugPort && !stops_return_) {
        throw sim::Halt("unexpected fatal stop");
      }
    });
  }

  // Fatal stops return to their caller from now on.
  void let_stops_return() {
    stops_return_ = true;
    platform.cpu().set_probe_si(1);
  }

  sim::Image &load() { return platform.load_image(KORA_TEST_DRIVER_PATH); }

  EFI_STATUS boot() { return (image_ = &load())->start(); }

  // Texts from the entry's first message on.
  Texts entry_texts() {
    Texts all = platform.debug_print().texts();
    auto first = std::find(all.begin(), all.end(), "QelNbioKoraEntry\n");
    return Texts(first, all.end());
  }

  std::uint64_t seq_of_message(const std::string &text) {
    for (const auto &message : platform.debug_print().messages()) {
      if (message.text == text) return message.seq;
    }
    ADD_FAILURE() << "no message " << text;
    return 0;
  }

  std::uint64_t seq_of_post_code(std::uint32_t value) {
    for (const auto &access : platform.cpu().io_log()) {
      if (access.write && access.port == sim::kPostCodePort && access.value == value) {
        return access.seq;
      }
    }
    ADD_FAILURE() << "no post code " << std::hex << value;
    return 0;
  }

  // The events whose notification functions lie in the image.
  std::vector<sim::EventInfo> image_events(const sim::Image &image) {
    std::vector<sim::EventInfo> out;
    for (const auto &event : platform.core().events()) {
      if (image.contains(reinterpret_cast<const void *>(event.notify))) out.push_back(event);
    }
    return out;
  }

  // The start-up's ACPI table notification: of the image's events the one
  // that is neither the S3 library's ready-to-lock notification nor its
  // ready-to-boot group member.
  std::optional<sim::EventInfo> acpi_table_event(const sim::Image &image) {
    std::optional<sim::EventInfo> found;
    for (const auto &event : image_events(image)) {
      bool ready_to_lock = false;
      for (const auto &guid : event.registered_for) {
        ready_to_lock = ready_to_lock || CompareGuid(&guid, &gEfiDxeSmmReadyToLockProtocolGuid);
      }
      if (event.group.has_value() || ready_to_lock || event.notifications == 0) continue;
      if (found.has_value()) ADD_FAILURE() << "two candidates for the ACPI table notification";
      found = event;
    }
    return found;
  }

  // Arms a fault for the first call of a boot service after the entry has
  // posted its first progress code, when the constructors are done.
  void fail_after_constructors(const std::string &call, EFI_STATUS status,
                               sim::FaultMode mode = sim::FaultMode::Fail) {
    platform.cpu().on_io_write([this, call, status, mode](const sim::IoAccess &access) {
      if (access.port == sim::kPostCodePort && access.value == kProgressEntry) {
        platform.faults().add(sim::Fault{call, 1, status, {}, mode});
      }
    });
  }

  // The entry's own InstallProtocolInterface: the table-source protocol.
  void fail_table_source_install(EFI_STATUS status,
                                 sim::FaultMode mode = sim::FaultMode::Fail) {
    fail_after_constructors("InstallProtocolInterface", status, mode);
  }

  sim::Image *image_ = nullptr;

 private:
  bool stops_return_ = false;
};

}  // namespace kora::entry_test
