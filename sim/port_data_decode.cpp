// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/port_data_decode.h"

#include <algorithm>
#include <cstring>

#include "driver/table_layout.h"

namespace kora::sim {

std::optional<PortData> decode_port_data(std::span<const uint8_t> table) {
  static constexpr uint8_t kName[4] = {'A', 'D', 'A', 'T'};
  if (table.size() < 4) return std::nullopt;
  auto last = table.end() - 4;  // a name starting there or later is not searched
  auto match = std::search(table.begin(), last + 3, std::begin(kName), std::end(kName));
  if (match >= last) return std::nullopt;
  std::size_t block = static_cast<std::size_t>(match - table.begin()) + KORA_ADAT_DATA_OFFSET;
  if (block + KORA_PORT_DATA_SIZE > table.size()) return std::nullopt;

  KORA_PORT_DATA_BLOCK raw;
  std::memcpy(&raw, table.data() + block, sizeof raw);
  PortData data;
  data.block_offset = block;
  data.pspp_policy = raw.PsppPolicy;
  std::copy(std::begin(raw.Port), std::end(raw.Port), data.records.begin());
  return data;
}

}  // namespace kora::sim
