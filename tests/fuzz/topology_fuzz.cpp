// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The port data collection's topology walk over a topology record taken
// from the input, handed out by the platform's PCIe services protocol, in
// both forms a platform may hand out. A record whose header carries the
// "PTOP" signature states its length, which the driver has to trust as the
// block's extent: the record is the input cut to that length (or, when the
// length claims more, the input with the length set to its size), in an
// allocation of exactly that size. A record with a header of any other kind
// is the input (cut to the driver's fixed bound) followed by zeros up to
// that bound, where its allocation ends. So a read past the bound is caught
// either way. The port data block lies in an allocation of exactly its size,
// so a write outside it is caught too.
//
// What must hold: the collection reports a filled block or, only for a
// "PTOP" header whose length cannot hold the root descriptor, no topology;
// without a topology the block stays untouched; with one, byte 0 is the
// root's PsppPolicy, the bytes no record owns stay zero, and every record
// that was written is a full or placeholder one (its DC speed 1).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/port_data_collect.h"
#include "lib/diag/debug.h"
#include "sim/linked_firmware.h"
#include "sim/pcie_topology.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::vector<std::uint8_t> record_of(const std::uint8_t *data, std::size_t size) {
  std::vector<std::uint8_t> record(data, data + size);
  if (record.size() < sizeof(PCIE_TOPOLOGY_HEADER)) record.resize(sizeof(PCIE_TOPOLOGY_HEADER), 0);
  if (PcieTopologyRead32(record.data()) != PCIE_TOPOLOGY_SIGNATURE) {
    if (record.size() > PCIE_TOPOLOGY_UNSTATED_BOUND) record.resize(PCIE_TOPOLOGY_UNSTATED_BOUND);
    return record;
  }
  std::uint8_t *length = record.data() + OFFSET_OF(PCIE_TOPOLOGY_HEADER, Length);
  const std::uint32_t stated = PcieTopologyRead32(length);
  if (stated >= sizeof(PCIE_TOPOLOGY_HEADER) && stated < record.size()) {
    record.resize(stated);
  } else if (stated > record.size()) {
    const auto actual = static_cast<std::uint32_t>(record.size());
    for (int i = 0; i < 4; i++) length[i] = static_cast<std::uint8_t>(actual >> (8 * i));
  }
  return record;
}

bool all_zero(const std::uint8_t *bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::uint8_t> record = record_of(data, size);
  PCIE_TOPOLOGY_VIEW view;
  const bool usable = PcieTopologyOpen(record.data(), &view);
  // Past the input, a record without a stated length reads as zeros.
  constexpr std::size_t kPolicy = OFFSET_OF(PCIE_TOPOLOGY_RECORD, Root.PsppPolicy);
  const std::uint8_t pspp_policy = usable && kPolicy < record.size() ? record[kPolicy] : 0;

  kora::sim::Platform platform;
  kora::sim::bind_linked_firmware(platform);
  platform.cpu().set_probe_si(1);  // a fatal-error stop returns
  platform.install_debug_print();
  kora::sim::install_pcie_services(platform, kora::sim::PcieTopology(std::move(record), {}));

  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[KORA_PORT_DATA_SIZE]());
  const INT32 result = PcieKoraUpdatePcieData(block.get());

  KORA_FUZZ_CHECK(platform.violations().empty());
  for (const auto &message : platform.debug_print().messages()) {
    KORA_FUZZ_CHECK(message.level == DEBUG_LEVEL_PCIE);
  }
  if (!usable) {
    KORA_FUZZ_CHECK(result == KORA_PCIE_DATA_NO_TOPOLOGY);
    KORA_FUZZ_CHECK(all_zero(block.get(), KORA_PORT_DATA_SIZE));
    return 0;
  }
  KORA_FUZZ_CHECK(result == KORA_PCIE_DATA_FILLED);
  const auto *port_data = reinterpret_cast<const KORA_PORT_DATA_BLOCK *>(block.get());
  KORA_FUZZ_CHECK(port_data->PsppPolicy == pspp_policy);
  KORA_FUZZ_CHECK(all_zero(block.get() + 1, OFFSET_OF(KORA_PORT_DATA_BLOCK, Port) - 1));
  for (const KORA_PORT_RECORD &port : port_data->Port) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&port);
    KORA_FUZZ_CHECK(all_zero(bytes + 15, sizeof(KORA_PORT_RECORD) - 15));
    KORA_FUZZ_CHECK(all_zero(bytes, sizeof(KORA_PORT_RECORD)) || port.PciePortDcSpeed == 1);
  }
  return 0;
}
