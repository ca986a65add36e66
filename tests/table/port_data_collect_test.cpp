// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Port data collection on the firmware code linked into the test: the
// records it writes into a port data block, the messages it prints, and
// what it does with missing or malformed topologies.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "driver/port_data_collect.h"
#include "lib/diag/debug.h"
#include "sim/linked_firmware.h"
#include "sim/pcie_topology.h"
#include "sim/testing.h"
#include "tests/table/topology_walk_harness.h"
#include "uefi/guids.h"

namespace {

using kora::sim::PcieEngine;
using kora::sim::PcieTopology;
using kora::sim::PcieTopologyBuilder;
using Record = std::array<uint8_t, 20>;

// The block sits between two guard areas, so a write outside it shows.
constexpr std::size_t kGuard = 64;
// Not zero, so a stray zero written into a guard area is noticed too.
constexpr uint8_t kGuardByte = 0x5A;

// Runs PcieKoraUpdatePcieData on a block inside memory_, laid out as 64 guard bytes, the block, 64
// guard bytes. A test builds a topology, hands it over through collect() or the services, and then
// looks at three results: the bytes of the block, the messages, and the port writes.
class CollectTest : public kora::sim::PlatformTest {
 protected:
  // The firmware is bound to this test's platform before anything else, since the code under test
  // is linked in and reaches its services through that binding. The guard byte is filled over the
  // whole array first and the block zeroed afterwards; the other order would leave the block full
  // of guard bytes.
  void SetUp() override {
    kora::sim::bind_linked_firmware(platform);
    platform.install_debug_print();
    platform.cpu().set_probe_si(1);  // fatal stops return
    memory_.fill(kGuardByte);
    std::memset(block(), 0, KORA_PORT_DATA_SIZE);
  }

  uint8_t *block() { return memory_.data() + kGuard; }

  // Installs the services with this topology and runs the collection once. It does not clear the
  // block or the messages, so a test that calls it in a loop resets what it compares. The result
  // is 0 for a finished walk; the tests below expect 5 for a null block and 7 when services or
  // topology are not usable.
  INT32 collect(PcieTopology topology) {
    kora::sim::install_pcie_services(platform, std::move(topology));
    return PcieKoraUpdatePcieData(block());
  }

  // Returns a copy, so a record taken earlier keeps its bytes when the block is written again. The
  // index is not checked and has to be below KORA_PORT_RECORD_COUNT; record 18, for example,
  // starts 360 bytes after KORA_PORT_RECORD_FIRST.
  Record record(std::size_t index) {
    Record r;
    std::memcpy(r.data(), block() + KORA_PORT_RECORD_FIRST + 20 * index, 20);
    return r;
  }

  // Indices of the records holding anything but zeros.
  std::vector<std::size_t> written_records() {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < KORA_PORT_RECORD_COUNT; i++) {
      // Works only on a block that was zeroed beforehand. Both record shapes put 1 into byte 2, so
      // a record the firmware wrote cannot be mistaken for an empty one.
      if (record(i) != Record{}) out.push_back(i);
    }
    return out;
  }

  // Checks both areas in one pass: index i stands for byte i before the block and for byte i after
  // its end at kGuard + KORA_PORT_DATA_SIZE.
  bool guards_intact() const {
    for (std::size_t i = 0; i < kGuard; i++) {
      if (memory_[i] != kGuardByte || memory_[kGuard + KORA_PORT_DATA_SIZE + i] != kGuardByte) {
        return false;
      }
    }
    return true;
  }

  // Keeps only the messages of the PCIe debug level, in the order printed, so positions are
  // stable: 0 is the Enter line, 1 the policy, and the first engine starts at 2.
  std::vector<std::string> texts() { return platform.debug_print().texts(DEBUG_LEVEL_PCIE); }
  std::vector<uint32_t> post_codes() { return platform.cpu().port_writes(0x80); }

  std::array<uint8_t, KORA_PORT_DATA_SIZE + 2 * kGuard> memory_;
};

// An engine that gets a full record without further settings: a LinkHotplug other than 0 is enough
// once the engine is allocated, which is the default here. Tests that want a placeholder clear
// allocated afterwards. The record index is 16 times the instance number plus port_id.
PcieEngine hotplug_port(uint8_t port_id) {
  PcieEngine e;
  e.port_id = port_id;
  e.link_hotplug = 1;
  return e;
}

// Builds the 13 lines the firmware prints for a full record. The order is that of the printout,
// not of the bytes: current speed (byte 3) comes before DC (byte 2) and AC (byte 1). The line
// named PcieBridgeId carries the record index, which is why the index is passed separately.
std::vector<std::string> full_record_messages(unsigned index, const Record &r) {
  auto line = [](const char *name, unsigned value) {
    char text[96];
    // Values are printed as lower-case hex without a prefix, so record 18 reads as 12.
    std::snprintf(text, sizeof text, "  %s = %x\n", name, value);
    return std::string(text);
  };
  return {line("Engine->Type.Port.PcieBridgeId", index),
          line("PortData->PciePortMaxSpeed", r[0]),
          line("PortData->PciePortCurSpeed", r[3]),
          line("PortData->PciePortDcSpeed", r[2]),
          line("PortData->PciePortAcSpeed", r[1]),
          line("PortData->StartPhyLane", r[7]),
          line("PortData->EndPhyLane", r[8]),
          line("PortData->StartCoreLane", r[9]),
          line("PortData->EndCoreLane", r[10]),
          line("PortData->PortId", r[11]),
          line("PortData->LinkHotplug", r[12]),
          line("PortData->PciDev", r[13]),
          line("PortData->PciFun", r[14])};
}

TEST_F(CollectTest, FullRecordTakesEveryFieldFromItsPositionAndPrintsTheDump) {
  PcieTopologyBuilder builder(0);
  builder.fill_unread(0xEE);  // a read of a wrong position shows as 0xEE
  auto instance = builder.instance(builder.root(), 0);
  PcieEngine e;
  e.start_phy_lane = 4;
  e.end_phy_lane = 7;
  e.link_hotplug = 2;
  e.start_core_lane = 8;
  e.end_core_lane = 11;
  e.port_id = 5;
  e.pci_device = 3;
  e.pci_function = 1;
  // Sets all bits outside 12 to 19, so a device or function taken with too wide a mask would come
  // out wrong.
  e.pci_address_other_bits = 0xFFF00FFF;
  // Differs from the port number on purpose: the record must land at 5, from port_id, and not at
  // 9.
  e.bridge_id = 9;
  builder.engine(builder.group(instance), e);

  EXPECT_EQ(collect(builder.build()), 0);

  // Bytes 7 to 10 are the lanes, with both PHY lanes before the core lanes, then port 5,
  // LinkHotplug 2, device 3 and function 1. The five bytes not listed are zero, as is the rest of
  // the cleared block.
  Record expected{0, 0, 1, 0, 0, 0, 0, 4, 7, 8, 11, 5, 2, 3, 1};
  EXPECT_EQ(record(5), expected);
  EXPECT_EQ(written_records(), std::vector<std::size_t>{5});
  EXPECT_EQ(block()[0], 0);
  std::vector<std::string> messages{"PcieKoraUpdatePcieData Enter\n", "  PsppPolicy = 0\n"};
  for (auto &m : full_record_messages(5, expected)) messages.push_back(m);
  EXPECT_EQ(texts(), messages);
  EXPECT_TRUE(guards_intact());
}

// One engine and the record it should lead to. The policy goes into the root and the fields from
// allocated to control into the engine; speeds and full are the expectation.
struct ShapeCase {
  const char *name;
  uint8_t policy;
  bool allocated;
  uint8_t hotplug;
  uint8_t status;
  uint8_t control;
  std::array<uint8_t, 7> speeds;  // record bytes 0 to 6
  // True for a full record with its 13-line dump, false for a placeholder with a single line.
  bool full;
};

TEST_F(CollectTest, RecordShapeFollowsAllocationHotplugPolicyAndPortControl) {
  // A full record needs an allocated engine with LinkHotplug other than 0 or status bit 3; 0xF7
  // has every bit but that one and still gives a placeholder. PsppPolicy 3 sets byte 1. Control
  // bits 1 and 2 set byte 5 and appear in byte 6 shifted down by one, so 0x02 gives 1 and 0x04
  // gives 2. Bit 3 sets byte 4 and takes byte 1 back to 0. With 0x0E all of this meets: {0, 0, 1,
  // 0, 1, 1, 3}.
  const ShapeCase cases[] = {
      {"not allocated, hot-plug", 0, false, 3, 0x08, 0x0E, {1, 1, 1, 1, 0, 0, 1}, false},
      {"allocated, not hot-plug, status bit 3 clear", 3, true, 0, 0xF7, 0, {1, 1, 1, 1, 0, 0, 1}, false},
      {"allocated, status bit 3 set, LinkHotplug 0", 0, true, 0, 0x08, 0, {0, 0, 1, 0, 0, 0, 0}, true},
      {"full record, PsppPolicy 3", 3, true, 1, 0, 0, {0, 1, 1, 0, 0, 0, 0}, true},
      {"full record, PsppPolicy 2", 2, true, 1, 0, 0, {0, 0, 1, 0, 0, 0, 0}, true},
      {"full record, PsppPolicy 4", 4, true, 1, 0, 0, {0, 0, 1, 0, 0, 0, 0}, true},
      {"port control 0x0E undoes PsppPolicy 3", 3, true, 1, 0, 0x0E, {0, 0, 1, 0, 1, 1, 3}, true},
      {"port control 0x02", 0, true, 1, 0, 0x02, {0, 0, 1, 0, 0, 1, 1}, true},
      {"port control 0x04", 3, true, 1, 0, 0x04, {0, 1, 1, 0, 0, 1, 2}, true},
      {"port control 0x08", 3, true, 1, 0, 0x08, {0, 0, 1, 0, 1, 0, 0}, true},
      {"port control 0xF1 has no flag bits", 3, true, 1, 0, 0xF1, {0, 1, 1, 0, 0, 0, 0}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes that a case does not write keep their old content, so without this reset a case would
    // see the record of the one before it.
    std::memset(block(), 0, KORA_PORT_DATA_SIZE);
    platform.debug_print().clear();
    PcieTopologyBuilder builder(c.policy);
    PcieEngine e;
    e.allocated = c.allocated;
    e.link_hotplug = c.hotplug;
    e.port_status = c.status;
    e.port_control = c.control;
    e.port_id = 6;
    e.start_phy_lane = 0x10;
    e.pci_device = 2;
    // Unlike the port number 6, so the messages show which of the two was printed.
    e.bridge_id = 0xB;
    builder.engine(builder.instance(builder.root(), 0), e);
    kora::sim::pcie_services(platform).set_topology(builder.build());
    // The interface is installed in the first round only. Later rounds change the topology behind
    // it, and the firmware finds the same interface again.
    if (!platform.core().has_protocol(gPcieServicesProtocolGuid)) {
      platform.install_protocol(gPcieServicesProtocolGuid, kora::sim::pcie_services(platform).interface());
    }

    EXPECT_EQ(PcieKoraUpdatePcieData(block()), 0);

    Record r = record(6);
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ((std::array<uint8_t, 7>{r[0], r[1], r[2], r[3], r[4], r[5], r[6]}), c.speeds);
    // A placeholder leaves the platform's fields alone.
    EXPECT_EQ(r[7], c.full ? 0x10 : 0);
    EXPECT_EQ(r[12], c.full ? c.hotplug : 0);
    EXPECT_EQ(r[13], c.full ? 2 : 0);
    EXPECT_EQ(block()[0], c.policy);
    auto messages = texts();
    ASSERT_GE(messages.size(), 3u);
    // The two shapes print different numbers under the same label: a full record its index, 6, and
    // a placeholder the engine's own bridge id, b.
    EXPECT_EQ(messages[2], c.full ? std::string("  Engine->Type.Port.PcieBridgeId = 6\n")
                                  : std::string("  Engine->Type.Port.PcieBridgeId = b not allocated or non-hotplug\n"));
    // 15 is the Enter line, the policy line and the 13 lines of the dump; a placeholder adds one
    // line to the first two.
    EXPECT_EQ(messages.size(), c.full ? 15u : 3u);
  }
}

TEST_F(CollectTest, BytesFifteenToNineteenAndUnwrittenBytesKeepWhatTheBlockHeld) {
  // A value the firmware has no reason to write, so each byte still holding 0x77 afterwards is one
  // it left alone.
  std::memset(block(), 0x77, KORA_PORT_DATA_SIZE);
  PcieTopologyBuilder builder(0);
  auto instance = builder.instance(builder.root(), 0);
  builder.engine(instance, hotplug_port(0));
  PcieEngine unallocated = hotplug_port(1);
  unallocated.allocated = false;
  builder.engine(instance, unallocated);

  EXPECT_EQ(collect(builder.build()), 0);

  // Full record: bytes 0 and 3 kept, byte 1 copies byte 0; 4 to 6 kept (no control bits).
  EXPECT_EQ(record(0), (Record{0x77, 0x77, 1, 0x77, 0x77, 0x77, 0x77, 0, 0, 0, 0, 0, 1, 0, 0,
                               0x77, 0x77, 0x77, 0x77, 0x77}));
  // The placeholder sets bytes 0 to 3 and byte 6 to 1 and touches nothing else, not even bytes 4
  // and 5.
  EXPECT_EQ(record(1), (Record{1, 1, 1, 1, 0x77, 0x77, 1, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                               0x77, 0x77, 0x77, 0x77, 0x77, 0x77}));
  EXPECT_EQ(block()[1], 0x77);
  EXPECT_EQ(block()[0], 0);
  EXPECT_EQ(texts()[2], "  Engine->Type.Port.PcieBridgeId = 0\n");
  // The dump prints the record as it stands in the block, so a speed that was not written shows
  // what the block held before.
  EXPECT_EQ(texts()[3], "  PortData->PciePortMaxSpeed = 77\n");
  EXPECT_EQ(texts()[4], "  PortData->PciePortCurSpeed = 77\n");
}

// Two engines share port 2, so the second one writes over the first one's record. Nothing clears
// the record in between, and the result is a mixture.
TEST_F(CollectTest, PlaceholderThenFullRecordAtOneIndex) {
  PcieTopologyBuilder builder(0);
  auto instance = builder.instance(builder.root(), 0);
  PcieEngine first = hotplug_port(2);
  first.allocated = false;
  builder.engine(instance, first);
  PcieEngine second = hotplug_port(2);
  second.start_phy_lane = 9;
  builder.engine(instance, second);

  EXPECT_EQ(collect(builder.build()), 0);

  // Bytes 0, 3 and 6 are still the placeholder's 1, because a full record without control bits
  // does not write them. Byte 1 is 1 because it copies byte 0. Bytes 7 to 14 come from the second
  // engine.
  EXPECT_EQ(record(2), (Record{1, 1, 1, 1, 0, 0, 1, 9, 0, 0, 0, 2, 1, 0, 0}));
  // Position 2 is the placeholder's line, so the full record's dump starts at 3.
  EXPECT_EQ(texts()[3], "  Engine->Type.Port.PcieBridgeId = 2\n");
  EXPECT_EQ(texts()[4], "  PortData->PciePortMaxSpeed = 1\n");
}

TEST_F(CollectTest, InstanceOnePortTwoWritesRecordEighteen) {
  PcieTopologyBuilder builder(0);
  builder.engine(builder.group(builder.instance(builder.root(), 1)), hotplug_port(2));

  EXPECT_EQ(collect(builder.build()), 0);

  // Sixteen records belong to each instance: 1 * 16 + 2 = 18.
  ASSERT_EQ(written_records(), std::vector<std::size_t>{18});
  // Byte 11 keeps the port number within the instance, not the record index.
  EXPECT_EQ(record(18)[11], 2);
  EXPECT_EQ(block()[KORA_PORT_RECORD_FIRST + 20 * 18 + 12], 1);
  EXPECT_EQ(texts()[2], "  Engine->Type.Port.PcieBridgeId = 12\n");
}

// The device number is five bits (15 to 19) and the function three (12 to
// 14); a root port may sit at any device up to 0x1F, and its device/function
// number in the 8-bit PCI form may exceed 0x7F.
TEST_F(CollectTest, PciAddressWordGivesDeviceAndFunctionWhateverItsOtherBits) {
  struct Case {
    uint8_t device, function;
    uint32_t other_bits, word;
  };
  // The word is the other bits with device << 15 and function << 12 put in. For device 0x11 and
  // function 6 that is 0x88000 + 0x6000 = 0x8E000.
  const Case cases[] = {
      {3, 1, 0xFFF00FFF, 0xFFF19FFF},
      {0x1F, 0, 0x00000000, 0x000F8000},
      {0x1F, 7, 0xFFF00FFF, 0xFFFFFFFF},
      {0x11, 6, 0x00000000, 0x0008E000},  // device/function number 0x8E
      {0x10, 0, 0xFFF00FFF, 0xFFF80FFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << int(c.device) << " function " << int(c.function));
    std::memset(block(), 0, KORA_PORT_DATA_SIZE);
    PcieTopologyBuilder builder(0);
    PcieEngine e = hotplug_port(0);
    e.pci_device = c.device;
    e.pci_function = c.function;
    e.pci_address_other_bits = c.other_bits;
    builder.engine(builder.instance(builder.root(), 0), e);
    PcieTopology topology = builder.build();
    // Checks the input before the firmware sees it, so a wrong word is blamed on the builder and
    // not on the collection. Descriptor 2 is the engine, after the root and the instance, and its
    // PCI address word is 44 bytes in.
    ASSERT_EQ(PcieTopologyRead32(topology.data() + topology.offset(2) + 44), c.word);

    EXPECT_EQ(collect(topology), 0);

    EXPECT_EQ(record(0)[13], c.device);
    EXPECT_EQ(record(0)[14], c.function);
  }
}

TEST_F(CollectTest, RootThatIsAnEngineIsWalkedFirstAndGetsItsRecord) {
  PcieTopologyBuilder builder(3);
  PcieEngine root = hotplug_port(4);
  root.extra_flags = PCIE_DESCRIPTOR_INSTANCE;  // its own instance: number = end lane = 0
  builder.root_as_engine(root);
  builder.engine(builder.instance(builder.root(), 0), hotplug_port(5));

  EXPECT_EQ(collect(builder.build()), 0);

  // Both engines belong to instance 0, so their port numbers are the record indices. Starting the
  // walk at the root's child would lose record 4.
  EXPECT_EQ(written_records(), (std::vector<std::size_t>{4, 5}));
  EXPECT_EQ(record(4)[1], 1);  // PsppPolicy 3 read from the root that is also the engine
  EXPECT_EQ(texts()[2], "  Engine->Type.Port.PcieBridgeId = 4\n");
}

TEST_F(CollectTest, WalkPassesOverEnclosingDescriptorsSilentlyAndRecordsTheLastDescriptor) {
  PcieTopologyBuilder builder(1);
  auto i0 = builder.instance(builder.root(), 0);
  auto g0 = builder.group(i0);
  builder.engine(g0, hotplug_port(0));
  builder.engine(g0, hotplug_port(1));
  builder.engine(builder.group(i0), hotplug_port(7));
  auto last = builder.engine(builder.group(builder.instance(builder.root(), 1)), hotplug_port(3));
  PcieTopology topology = builder.build();
  // These two checks secure what the test depends on: the last descriptor must itself be an
  // engine, or the walk could stop on the flag before handling that descriptor without being
  // noticed.
  ASSERT_NE(topology.flags(last) & PCIE_DESCRIPTOR_LAST, 0u);
  ASSERT_NE(topology.flags(last) & PCIE_DESCRIPTOR_ENGINE, 0u);

  EXPECT_EQ(collect(topology), 0);

  EXPECT_EQ(written_records(), (std::vector<std::size_t>{0, 1, 7, 19}));
  std::vector<std::string> expected{"PcieKoraUpdatePcieData Enter\n", "  PsppPolicy = 1\n"};
  for (unsigned index : {0u, 1u, 7u, 19u}) {
    // The expected lines are made from the records just written, so this comparison checks that
    // the printout agrees with the block and comes in walk order. Since the whole list is
    // compared, a line for an instance or group would fail it.
    for (auto &m : full_record_messages(index, record(index))) expected.push_back(m);
  }
  EXPECT_EQ(texts(), expected);
}

// Even with no engine to record the walk counts as done: the result is 0 and the policy byte is
// still written.
TEST_F(CollectTest, TopologyWithoutEngineWritesOnlyPsppPolicy) {
  PcieTopologyBuilder builder(2);
  builder.group(builder.instance(builder.root(), 0));

  EXPECT_EQ(collect(builder.build()), 0);

  EXPECT_EQ(block()[0], 2);
  EXPECT_EQ(written_records(), std::vector<std::size_t>{});
  EXPECT_EQ(texts(), (std::vector<std::string>{"PcieKoraUpdatePcieData Enter\n", "  PsppPolicy = 2\n"}));
}

TEST_F(CollectTest, MissingPcieServicesStopsAndLeavesTheBlockUntouched) {
  std::memset(block(), 0x33, KORA_PORT_DATA_SIZE);

  EXPECT_EQ(PcieKoraUpdatePcieData(block()), 7);

  // The stop leaves its code on port 0x80 and then 0xDEAD on port 0xE0. It returns to the caller
  // only because SetUp set the probe value.
  EXPECT_EQ(post_codes(), std::vector<uint32_t>{0xA2E10211u});
  EXPECT_EQ(platform.cpu().port_writes(0xE0), std::vector<uint32_t>{0xDEAD});
  for (std::size_t i = 0; i < KORA_PORT_DATA_SIZE; i++) ASSERT_EQ(block()[i], 0x33) << i;
  // The policy line is absent because the policy comes from the topology, which cannot be asked
  // for without the services.
  EXPECT_EQ(texts(), std::vector<std::string>{"PcieKoraUpdatePcieData Enter\n"});
}

TEST_F(CollectTest, AWarningFromThePcieServicesLookupCountsAsMissing) {
  PcieTopologyBuilder builder(0);
  builder.engine(builder.instance(builder.root(), 0), hotplug_port(0));
  auto &services = kora::sim::install_pcie_services(platform, builder.build());
  // The second lookup from here on, after the one of the first message:
  // carried out, the interface handed over, and a warning returned.
  platform.faults().add(kora::sim::Fault{"LocateProtocol", 2, EFI_WARN_STALE_DATA, {},
                                         kora::sim::FaultMode::Override});

  // EFI_ERROR is false for a warning status, so a check with that macro would accept this lookup.
  // The expected 7 requires that anything but EFI_SUCCESS is turned down.
  EXPECT_EQ(PcieKoraUpdatePcieData(block()), 7);

  EXPECT_EQ(post_codes(), std::vector<uint32_t>{0xA2E10211u});
  // The interface was handed over with the warning, and must still not be called.
  EXPECT_EQ(services.calls(), 0);
  EXPECT_EQ(written_records(), std::vector<std::size_t>{});
  EXPECT_EQ(block()[0], 0);
}

TEST_F(CollectTest, PcieServicesWithoutInterfaceCountAsMissing) {
  platform.install_protocol(gPcieServicesProtocolGuid, nullptr);

  // Here the lookup succeeds and hands back a null interface, so the status alone is not enough to
  // go on.
  EXPECT_EQ(PcieKoraUpdatePcieData(block()), 7);

  EXPECT_EQ(post_codes(), std::vector<uint32_t>{0xA2E10211u});
}

TEST_F(CollectTest, NullBlockStopsAndWritesNothing) {
  PcieTopologyBuilder builder(3);
  builder.engine(builder.instance(builder.root(), 0), hotplug_port(0));
  auto &services = kora::sim::install_pcie_services(platform, builder.build());

  EXPECT_EQ(PcieKoraUpdatePcieData(nullptr), 5);

  EXPECT_EQ(post_codes(), std::vector<uint32_t>{0xA2E10181u});
  // The block is checked before the services are used: the topology is never asked for, and the
  // stop has a code and a result of its own.
  EXPECT_EQ(services.calls(), 0);
  EXPECT_EQ(texts(), std::vector<std::string>{"PcieKoraUpdatePcieData Enter\n"});
}

TEST_F(CollectTest, NoUsableTopologyRecordGivesSevenWithoutWriting) {
  PcieTopologyBuilder builder(3);
  builder.engine(builder.instance(builder.root(), 0), hotplug_port(0));
  const PcieTopology good = builder.build();
  struct Case {
    const char *name;
    std::function<void(kora::sim::PcieServices &)> spoil;
  };
  // The third case is one byte short: the header takes 24 bytes and the root descriptor 36, so 60
  // is the least length that holds a root.
  const Case cases[] = {
      {"no record handed out", [](auto &s) { s.set_topology(PcieTopology()); }},
      {"GetPcieTopology fails without writing the pointer",
       [this](auto &) { platform.faults().fail("PcieServices.GetPcieTopology", 1, EFI_NOT_READY); }},
      {"a \"PTOP\" length shorter than the root descriptor", [](auto &s) { s.topology().set_length(59); }},
  };
  auto &services = kora::sim::install_pcie_services(platform, good);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(block(), 0x44, KORA_PORT_DATA_SIZE);
    // Each round starts from the good topology again, since the case before may have replaced it
    // or changed its length.
    services.set_topology(good);
    c.spoil(services);

    EXPECT_EQ(PcieKoraUpdatePcieData(block()), 7);

    for (std::size_t i = 0; i < KORA_PORT_DATA_SIZE; i++) ASSERT_EQ(block()[i], 0x44) << i;
  }
  // Unlike missing services, a missing topology is not a fatal stop: the result is also 7, but no
  // code is written to the port.
  EXPECT_EQ(post_codes(), std::vector<uint32_t>{});
}

// The header is the platform's: one without the "PTOP" signature and a
// length is walked like one with them, within the fixed bound.
TEST_F(CollectTest, ARecordWithAnyHeaderWalksAsOneWithTheSignature) {
  PcieTopologyBuilder builder(3);
  auto instance = builder.instance(builder.root(), 0);
  builder.engine(instance, hotplug_port(0));
  PcieEngine status = hotplug_port(2);
  status.link_hotplug = 0;
  status.port_status = PCIE_PORT_STATUS_FULL_RECORD;
  builder.engine(builder.group(instance), status);
  PcieEngine placeholder = hotplug_port(5);
  placeholder.allocated = false;
  builder.engine(instance, placeholder);
  builder.engine(builder.instance(builder.root(), 1), hotplug_port(1));
  const PcieTopology signed_record = builder.build();

  ASSERT_EQ(collect(signed_record), 0);
  const std::vector<uint8_t> expected(block(), block() + KORA_PORT_DATA_SIZE);
  const std::vector<std::string> expected_texts = texts();
  // The reference covers both ways to a full record (ports 0 and 2), a placeholder (port 5) and a
  // second instance (16 + 1 = 17), so a walk cut short anywhere would differ from it.
  ASSERT_EQ(written_records(), (std::vector<std::size_t>{0, 2, 5, 17}));

  struct Case {
    const char *name;
    std::vector<uint8_t> header;
  };
  // The header with another signature states 0x3C, or 60 bytes, which is just the header and the
  // root. If that length were honoured without the \"PTOP\" signature, every engine would drop
  // out.
  const Case cases[] = {
      {"zeros", std::vector<uint8_t>(24, 0)},
      {"all ones", std::vector<uint8_t>(24, 0xFF)},
      {"another signature with a length", {'R', 'E', 'C', 'D', 0x3C, 0, 0, 0}},
      {"\"PTOP\" cut by one byte", {'P', 'T', 'O', 'Q'}},
      {"counting bytes", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(block(), 0, KORA_PORT_DATA_SIZE);
    platform.debug_print().clear();
    PcieTopology record = signed_record;
    record.set_header(c.header);

    EXPECT_EQ(collect(record), 0);

    EXPECT_EQ(std::vector<uint8_t>(block(), block() + KORA_PORT_DATA_SIZE), expected);
    EXPECT_EQ(texts(), expected_texts);
  }
  EXPECT_TRUE(guards_intact());
  EXPECT_EQ(post_codes(), std::vector<uint32_t>{});
}

// Hostile offsets reach no further than the bound in either form: the
// stated length, or 64 KiB from the record's start without one. The record
// is a root whose child offset leads to one engine (its own instance, port
// 3) near the bound; the engine's 49 bytes are read only when all of them
// lie within it. Under AddressSanitizer the allocation ends at the bound.
TEST_F(CollectTest, HostileOffsetsStayWithinTheBoundEitherWay) {
  // Writes the record byte by byte, because the position of the engine has to be exact. All bytes
  // are zero except the header, the root's child offset and the few engine fields set below. The
  // zero in the engine's instance byte makes its record index equal to its port number, 3.
  auto record_with_engine_at = [](std::size_t size, std::size_t engine, bool stated) {
    std::vector<uint8_t> bytes(size, 0);
    // Stores the low width bytes of value, lowest first: a length of 0x200 becomes 00 02 00 00.
    auto put = [&bytes](std::size_t at, uint32_t value, int width) {
      for (int i = 0; i < width; i++) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    if (stated) {
      put(0, PCIE_TOPOLOGY_SIGNATURE, 4);
      put(4, static_cast<uint32_t>(size), 4);
    } else {
      put(0, 0x12345678, 4);
      put(4, 0x40, 4);  // a length field that is not one
    }
    // Offsets count from the start of the descriptor that holds them, and the root starts at 24,
    // right after the header. Even an engine close to 64 KiB stays within the 16 bits of the
    // field.
    put(24 + 8, static_cast<uint32_t>(engine - 24), 2);  // root's child offset
    // Each field is written only if it fits the vector. An engine placed 4 bytes before the end
    // gets its flags and nothing more.
    if (engine + 4 <= size) {
      put(engine, PCIE_DESCRIPTOR_ENGINE | PCIE_DESCRIPTOR_INSTANCE | PCIE_DESCRIPTOR_ALLOCATED | PCIE_DESCRIPTOR_LAST, 4);
    }
    if (engine + 25 <= size) bytes[engine + 24] = 1;  // LinkHotplug
    // The port number sits in the upper four bits of this byte.
    if (engine + 44 <= size) bytes[engine + 43] = 0x30;  // PortId 3
    return PcieTopology(std::move(bytes), {});
  };
  constexpr std::size_t kBound = PCIE_TOPOLOGY_UNSTATED_BOUND;
  struct Case {
    const char *name;
    PcieTopology record;
    std::vector<std::size_t> records;
  };
  // The pairs differ by a single byte. An engine at bound - 49 has its last byte at bound - 1 and
  // is recorded; at bound - 48 it would need one byte beyond the bound and is left out.
  const Case cases[] = {
      {"no length stated, engine ending at the bound", record_with_engine_at(kBound, kBound - 49, false), {3}},
      {"no length stated, engine crossing the bound", record_with_engine_at(kBound, kBound - 48, false), {}},
      {"no length stated, engine header crossing the bound", record_with_engine_at(kBound, kBound - 4, false), {}},
      {"a short record without a length, read as far as the bound", record_with_engine_at(0x100, 0x80, false), {3}},
      {"stated length, engine ending at its end", record_with_engine_at(0x200, 0x200 - 49, true), {3}},
      {"stated length, engine crossing its end", record_with_engine_at(0x200, 0x200 - 48, true), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(block(), 0, KORA_PORT_DATA_SIZE);

    // An engine out of reach is no error: the root is readable, so the walk ends with 0 and no
    // record.
    EXPECT_EQ(collect(c.record), 0);

    EXPECT_EQ(written_records(), c.records);
    EXPECT_TRUE(guards_intact());
  }
}

TEST_F(CollectTest, StatusOfGetPcieTopologyIsNotExamined) {
  PcieTopologyBuilder builder(0);
  builder.engine(builder.instance(builder.root(), 0), hotplug_port(3));
  auto &services = kora::sim::install_pcie_services(platform, builder.build());
  // The topology is still handed out along with this error. What counts is the pointer, as the
  // earlier case shows where the call fails without writing one and the result is 7.
  services.set_status(EFI_DEVICE_ERROR);

  EXPECT_EQ(PcieKoraUpdatePcieData(block()), 0);

  EXPECT_EQ(written_records(), std::vector<std::size_t>{3});
}

// Topology used by the malformed cases: instance 0 with ports 0, 1, 2 in
// one group, instance 1 with port 3 (record 19).
struct Sample {
  PcieTopology topology;
  // These name descriptors within the topology built beside them; they are turned into byte
  // positions with topology.offset().
  PcieTopologyBuilder::Node instance0, group, e0, e1, e2, instance1, e3;
};

// Builds a new topology on each call, so a case can damage its own without affecting the next.
// Port 3 is the last descriptor and, in instance 1, gets record 16 + 3 = 19.
Sample sample() {
  PcieTopologyBuilder builder(0);
  Sample s;
  s.instance0 = builder.instance(builder.root(), 0);
  s.group = builder.group(s.instance0);
  s.e0 = builder.engine(s.group, hotplug_port(0));
  s.e1 = builder.engine(s.group, hotplug_port(1));
  s.e2 = builder.engine(s.group, hotplug_port(2));
  s.instance1 = builder.instance(builder.root(), 1);
  s.e3 = builder.engine(s.instance1, hotplug_port(3));
  s.topology = builder.build();
  return s;
}

TEST_F(CollectTest, MalformedTopologiesEndTheWalkOrSkipTheEngineWithinTheBlock) {
  struct Case {
    const char *name;
    std::function<void(Sample &)> spoil;
    // The records that must still be written. Expecting an exact list separates the two outcomes:
    // a skipped engine leaves a gap, as in {0, 2, 19}, while an ended walk loses everything after
    // it, as in {0, 1}.
    std::vector<std::size_t> records;
  };
  // Forward distance in bytes between two descriptors, in the 16-bit form that offset fields have.
  auto distance = [](Sample &s, auto from, auto to) {
    return static_cast<uint16_t>(s.topology.offset(to) - s.topology.offset(from));
  };
  // Two rules explain most lists. An engine is skipped, and the walk goes on, when its parents
  // lead to no instance or its index is past 63: instance 4 with port 3 gives 4 * 16 + 3 = 67. The
  // walk ends when the next descriptor is not reachable within the record. The case with
  // offset(e1) + 48 leaves port 1 one byte short of the 49 an engine needs, so only port 0
  // remains.
  const Case cases[] = {
      {"well formed", [](Sample &) {}, {0, 1, 2, 19}},
      {"engine without an enclosing instance",
       [](Sample &s) {
         // Parent offsets count backwards and 0 means there is none, so port 1 has no instance to
         // take a number from. Its record is dropped and ports 2 and 3 follow as usual.
         s.topology.set_parent_offset(s.e1, 0);
       },
       {0, 2, 19}},
      {"parent offset leading before the record",
       [](Sample &s) { s.topology.set_parent_offset(s.e1, static_cast<uint16_t>(s.topology.offset(s.e1) + 1)); },
       {0, 2, 19}},
      {"parent offset leading into the record header",
       [](Sample &s) { s.topology.set_parent_offset(s.e1, static_cast<uint16_t>(s.topology.offset(s.e1) - 4)); },
       {0, 2, 19}},
      {"group without instance between engine and root",
       [](Sample &s) { s.topology.set_flags(s.instance0, 0); },
       {19}},
      {"record index 64 or more",
       [](Sample &s) { s.topology.set_byte(s.instance1, 13, 4); },
       {0, 1, 2}},
      {"record index far beyond the block",
       [](Sample &s) { s.topology.set_byte(s.instance1, 13, 0xFF); },
       {0, 1, 2}},
      {"last-descriptor flag ends the walk though a next offset follows",
       [](Sample &s) { s.topology.set_flags(s.e1, s.topology.flags(s.e1) | PCIE_DESCRIPTOR_LAST); },
       {0, 1}},
      {"next offset 0 without the last-descriptor flag",
       [](Sample &s) { s.topology.set_next_offset(s.e1, 0); },
       {0, 1}},
      {"next offset meant to lead back to an earlier descriptor",
       [&distance](Sample &s) {
         // 0x10000 minus the distance would be a step back if the field were signed. Next offsets
         // are unsigned, so it points far ahead, out of the record, and the walk ends instead of
         // looping.
         s.topology.set_next_offset(s.e1, static_cast<uint16_t>(0x10000 - distance(s, s.e0, s.e1)));
       },
       {0, 1}},
      {"next offset past the end of the record",
       [](Sample &s) {
         s.topology.set_next_offset(s.e3, 0x40);
         // Clearing the flag is needed as well: with it set, the walk would end at port 3 before
         // the offset was looked at.
         s.topology.set_flags(s.e3, s.topology.flags(s.e3) & ~PCIE_DESCRIPTOR_LAST);
       },
       {0, 1, 2, 19}},
      {"length that ends the record before an engine",
       [](Sample &s) { s.topology.truncate(s.topology.offset(s.e2)); },
       {0, 1}},
      {"length that cuts an engine short",
       [](Sample &s) { s.topology.truncate(s.topology.offset(s.e3) + 20); },
       {0, 1, 2}},
      {"length field shorter than the bytes handed out",
       [](Sample &s) { s.topology.set_length(s.topology.offset(s.e1) + 48); },
       {0}},
      {"child offset leading out of the record",
       [](Sample &s) { s.topology.set_child_offset(0, 0xFFFF); },
       {}},
      {"descent ending at a descriptor without child",
       [](Sample &s) { s.topology.set_child_offset(s.group, 0); },
       {}},
      {"every descriptor an engine instance, last flag nowhere",
       [](Sample &s) {
         for (auto n : {s.e0, s.e1, s.e2, s.e3}) {
           // Each engine now serves as its own instance, whose number is its end lane, 0 here.
           // Port 3 therefore moves from record 19 to record 3.
           s.topology.set_flags(n, PCIE_DESCRIPTOR_ENGINE | PCIE_DESCRIPTOR_INSTANCE | PCIE_DESCRIPTOR_ALLOCATED);
         }
       },
       {0, 1, 2, 3}},
  };
  auto &services = kora::sim::pcie_services(platform);
  platform.install_protocol(gPcieServicesProtocolGuid, services.interface());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(block(), 0, KORA_PORT_DATA_SIZE);
    Sample s = sample();
    c.spoil(s);
    services.set_topology(s.topology);

    // The result is 0 in every case, including those that yield no record, because the root itself
    // stays readable.
    EXPECT_EQ(PcieKoraUpdatePcieData(block()), 0);

    EXPECT_EQ(written_records(), c.records);
    EXPECT_TRUE(guards_intact());
  }
  EXPECT_EQ(post_codes(), std::vector<uint32_t>{});
}

// Header fields and lengths of a well-formed record changed at random: the
// collection must end every time, within the block, and (under
// AddressSanitizer) without a read past the record's allocation.
TEST_F(CollectTest, RandomlySpoiledDescriptorHeadersNeverLeadOutside) {
  auto &services = kora::sim::pcie_services(platform);
  platform.install_protocol(gPcieServicesProtocolGuid, services.interface());
  const Sample base = sample();
  const std::vector<PcieTopologyBuilder::Node> nodes{0, base.instance0, base.group, base.e0,
                                                     base.e1, base.e2, base.instance1, base.e3};
  // The fixed seed and the plain use of the generator's output make each run go through the same
  // 3000 topologies, so a reported round can be repeated.
  std::mt19937 random(20261222);
  for (int round = 0; round < 3000; round++) {
    // A copy of the intact sample, so damage does not add up from round to round.
    PcieTopology topology = base.topology;
    int spoils = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < spoils; i++) {
      auto node = nodes[random() % nodes.size()];
      // Positions 0 to 13 are the descriptor header: flags, the parent, next and child offsets,
      // and the instance number in byte 13. The engine contents behind it stay as built.
      auto position = random() % 14;
      topology.set_byte(node, position, static_cast<uint8_t>(random()));
    }
    if (random() % 4 == 0) {
      // The new size is between 24 and the full size, both included. The header always remains,
      // but at 24 there is no root left.
      topology.truncate(24 + random() % (topology.size() - 23));
    }
    if (round % 2 == 1) {  // a header that states no length
      std::vector<uint8_t> header(24);
      for (auto &b : header) b = static_cast<uint8_t>(random());
      // The signature starts with 'P', so a zero here rules out that random bytes form it by
      // chance and state a length after all.
      header[0] = 0;
      topology.set_header(header);
    }
    services.set_topology(topology);
    std::memset(block(), 0, KORA_PORT_DATA_SIZE);
    platform.debug_print().clear();

    INT32 result = PcieKoraUpdatePcieData(block());

    // Which of the two comes out depends on the damage: 7 if the root is no longer usable, 0 for
    // everything else. An assertion that ends the test is used because later rounds would only
    // bury the first failure.
    ASSERT_TRUE(result == 0 || result == 7) << "round " << round;
    ASSERT_TRUE(guards_intact()) << "round " << round;
  }
}


// The descriptor area as raw bytes, as the libFuzzer target feeds it: the
// well-formed sample gives its records, and sequences of descriptors with
// random flags, offsets and contents end within the block every time.
TEST(TopologyWalkBytes, RawDescriptorAreasAreWalkedWithinTheirRecord) {
  const Sample s = sample();
  const std::vector<uint8_t> all = s.topology.bytes();
  // The harness takes the descriptors alone, so the sample's own header is cut off first.
  const auto well_formed = kora::table_test::collect_descriptor_bytes(
      std::span<const uint8_t>(all).subspan(sizeof(PCIE_TOPOLOGY_HEADER)));
  EXPECT_EQ(well_formed.result, 0);
  std::vector<std::size_t> records;
  for (std::size_t i = 0; i < KORA_PORT_RECORD_COUNT; i++) {
    const uint8_t *r = well_formed.block.data() + KORA_PORT_RECORD_FIRST + 20 * i;
    if (std::any_of(r, r + 20, [](uint8_t b) { return b != 0; })) records.push_back(i);
  }
  EXPECT_EQ(records, (std::vector<std::size_t>{0, 1, 2, 19}));

  EXPECT_EQ(kora::table_test::collect_descriptor_bytes({}).result, 7) << "no root descriptor";

  const uint32_t kFlagBits[] = {PCIE_DESCRIPTOR_ENGINE, PCIE_DESCRIPTOR_INSTANCE,
                                PCIE_DESCRIPTOR_ALLOCATED, PCIE_DESCRIPTOR_LAST};
  for (uint32_t seed = 0; seed < 1500; seed++) {
    // A generator per seed lets a failing seed be run on its own, without the ones before it.
    std::mt19937 random(seed);
    // Descriptors of random kinds and sizes; most offsets lead to the start
    // of another descriptor (parents backward, next and child forward), the
    // others are 0 or arbitrary; instance 4 gives record indices past 63.
    std::vector<std::size_t> starts{0};
    const unsigned descriptors = 1 + random() % 8;
    for (unsigned d = 0; d < descriptors; d++) {
      // Each entry is where the next descriptor starts, so the list ends with the total size, one
      // entry more than there are descriptors. The root gets at least 36 bytes and the others 14
      // to 63, often less than the 49 an engine reads, so engines overlap their neighbours or run
      // over the end.
      starts.push_back(starts.back() + (d == 0 ? 36 : 14) + random() % 50);
    }
    std::vector<uint8_t> bytes(starts.back());
    // Random bytes go everywhere first; the flags, instance number and offsets are then written
    // over them.
    for (auto &b : bytes) b = static_cast<uint8_t>(random());
    for (unsigned d = 0; d < descriptors; d++) {
      uint8_t *descriptor = bytes.data() + starts[d];
      uint32_t flags = 0;
      for (uint32_t bit : kFlagBits) {
        if (random() % 2) flags |= bit;
      }
      std::memcpy(descriptor, &flags, 4);
      descriptor[13] = static_cast<uint8_t>(random() % 5);  // instance numbers 0 to 4
      // The fields at 4, 6 and 8 are the parent, next and child offsets.
      for (std::size_t field = 4; field < 10; field += 2) {
        const std::size_t other = starts[random() % descriptors];
        // min and max keep the distance from going negative: if the chosen descriptor lies on the
        // wrong side, the offset becomes 0. A root at 0 that draws a parent at 50 gets 0 - min(50,
        // 0) = 0.
        const std::size_t distance = field == 4 ? starts[d] - std::min(other, starts[d])
                                                : std::max(other, starts[d]) - starts[d];
        uint16_t offset = static_cast<uint16_t>(distance);
        // One offset in four is replaced, about half of these by 0 and half by any 16-bit value,
        // so an eighth of them may point anywhere.
        if (random() % 4 == 0) offset = random() % 2 ? 0 : static_cast<uint16_t>(random());
        std::memcpy(descriptor + field, &offset, 2);
      }
    }

    const auto walk = kora::table_test::collect_descriptor_bytes(bytes);

    // No particular records are expected from random input, only that the walk ends with one of
    // the two known results, leaves the guards intact and records no violation.
    ASSERT_TRUE(walk.result == 0 || walk.result == 7) << "seed " << seed;
    ASSERT_TRUE(walk.guards_intact) << "seed " << seed;
    ASSERT_TRUE(walk.violations.empty()) << "seed " << seed << ": " << walk.violations;
  }
}

}  // namespace
