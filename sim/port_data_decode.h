// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reads the port data block back out of an installed KORA table: the same
// location rule the driver uses (the data of the first "ADAT" name, 10 bytes
// on), decoded into records. For tests and the kora command's reports.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "driver/port_data.h"

namespace kora::sim {

struct PortData {
  std::size_t block_offset = 0;  // table offset of the block's first byte
  uint8_t pspp_policy = 0;
  std::array<KORA_PORT_RECORD, KORA_PORT_RECORD_COUNT> records{};
};

// Empty when the table holds no "ADAT" name (before its last four bytes)
// or the block would not fit behind it.
std::optional<PortData> decode_port_data(std::span<const uint8_t> table);

}  // namespace kora::sim
