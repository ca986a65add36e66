// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// One run of the port data collection over untrusted descriptor bytes, for
// the raw-bytes test (tests/fuzz has the libFuzzer target): the bytes follow a
// record header whose length is exactly their end, in an allocation of
// exactly that size (so under AddressSanitizer a read past the record
// aborts), and the block lies between guard areas that show a stray write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/port_data_collect.h"
#include "sim/linked_firmware.h"
#include "sim/pcie_topology.h"

namespace kora::table_test {

struct TopologyWalk {
  INT32 result = 0;
  bool guards_intact = true;
  std::vector<std::uint8_t> block;  // the port data block afterwards
  std::string violations;           // what the platform did not tolerate
};

inline TopologyWalk collect_descriptor_bytes(std::span<const std::uint8_t> descriptors) {
  constexpr std::size_t kGuard = 64;
  constexpr std::uint8_t kGuardByte = 0x5A;

  std::vector<std::uint8_t> record(sizeof(PCIE_TOPOLOGY_HEADER) + descriptors.size(), 0);
  std::copy(descriptors.begin(), descriptors.end(), record.begin() + sizeof(PCIE_TOPOLOGY_HEADER));
  const auto length = static_cast<std::uint32_t>(record.size());
  for (int i = 0; i < 4; i++) {
    record[OFFSET_OF(PCIE_TOPOLOGY_HEADER, Signature) + i] =
        static_cast<std::uint8_t>(PCIE_TOPOLOGY_SIGNATURE >> (8 * i));
    record[OFFSET_OF(PCIE_TOPOLOGY_HEADER, Length) + i] = static_cast<std::uint8_t>(length >> (8 * i));
  }

  sim::Platform platform;
  sim::bind_linked_firmware(platform);
  platform.cpu().set_probe_si(1);
  sim::install_pcie_services(platform, sim::PcieTopology(std::move(record), {}));

  std::vector<std::uint8_t> memory(kGuard + KORA_PORT_DATA_SIZE + kGuard, kGuardByte);
  std::fill(memory.begin() + kGuard, memory.begin() + kGuard + KORA_PORT_DATA_SIZE, 0);
  TopologyWalk walk;
  walk.result = PcieKoraUpdatePcieData(memory.data() + kGuard);
  for (std::size_t i = 0; i < kGuard; i++) {
    if (memory[i] != kGuardByte || memory[kGuard + KORA_PORT_DATA_SIZE + i] != kGuardByte) {
      walk.guards_intact = false;
    }
  }
  if (!platform.violations().empty()) walk.violations = platform.violations().describe();
  walk.block.assign(memory.begin() + kGuard, memory.begin() + kGuard + KORA_PORT_DATA_SIZE);
  return walk;
}

}  // namespace kora::table_test
