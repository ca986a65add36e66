// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shared set-up of the S3 save library tests: the driver image loaded into
// a platform with the debug-print and PCD protocols, the PCI MMIO
// configuration enabled in MSR 0xC0010058, a communication buffer in token
// 456, and the stop's probe answering so that a fatal error returns.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/diag/debug.h"
#include "lib/diag/post_codes.h"
#include "sim/pcd.h"
#include "sim/platform.h"
#include "sim/s3_table.h"
#include "sim/smm.h"
#include "sim/testing.h"
#include "uefi/guids.h"

namespace kora::s3save_test {

inline constexpr std::uint32_t kProgressEntry = KORA_PROGRESS_ENTRY;
inline constexpr std::uint32_t kProgressExit = KORA_PROGRESS_EXIT;

inline bool same_guid(const EFI_GUID &a, const EFI_GUID &b) { return CompareGuid(&a, &b) != 0; }

class S3SaveTest : public sim::PlatformTest {
 protected:
  void SetUp() override {
    platform.install_debug_print();
    pcd = &sim::install_pcd(platform);
    platform.cpu().set_msr(0xC0010058, 0xE0000001);
    platform.cpu().set_probe_si(1);
    comm_buffer.fill(0xCC);
    pcd->set(PCD_TOKEN_S3_LIB_SMM_COMM_BUFFER, reinterpret_cast<std::uint64_t>(comm_buffer.data()));
  }

  EFI_STATUS start() { return platform.load_image().start(); }

  // The library's own messages, in order (the entry prints at the same level).
  std::vector<std::string> s3_messages() {
    std::vector<std::string> out;
    for (const auto &message : platform.debug_print().messages()) {
      if (message.text.rfind("QelS3", 0) == 0 || message.text.rfind("mQelS3", 0) == 0) {
        EXPECT_EQ(message.level, DEBUG_LEVEL_GENERAL) << message.text;
        out.push_back(message.text);
      }
    }
    return out;
  }

  // Port 0x80 without the entry's two progress codes.
  std::vector<std::uint32_t> fatal_codes() {
    std::vector<std::uint32_t> out;
    for (std::uint32_t value : platform.cpu().port_writes(0x80)) {
      if (value != kProgressEntry && value != kProgressExit) {
        out.push_back(value);
      }
    }
    return out;
  }

  // Live events of the library: registered for ready-to-lock, or members
  // of the ready-to-boot group.
  std::vector<sim::EventInfo> lock_events() {
    std::vector<sim::EventInfo> out;
    for (const auto &event : platform.core().live_events()) {
      for (const auto &guid : event.registered_for) {
        if (same_guid(guid, gEfiDxeSmmReadyToLockProtocolGuid)) {
          out.push_back(event);
        }
      }
    }
    return out;
  }
  std::vector<sim::EventInfo> close_events() {
    std::vector<sim::EventInfo> out;
    for (const auto &event : platform.core().live_events()) {
      if (event.group && same_guid(*event.group, gEfiEventReadyToBootGuid)) {
        out.push_back(event);
      }
    }
    return out;
  }

  QelS3LibPrivateData *private_data() { return sim::s3_private_data(platform); }

  // A table placed in pool and recorded in the private data.
  void *place_table(const sim::S3TableBuilder &table) {
    void *address = table.place(platform);
    sim::set_s3_table_base(platform, address);
    return address;
  }

  sim::PcdDatabase *pcd = nullptr;
  std::array<std::uint8_t, 64> comm_buffer{};
};

}  // namespace kora::s3save_test
