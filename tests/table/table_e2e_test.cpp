// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// End to end: the driver image boots in the simulation on a platform with a
// PCIe topology, the table the ACPI table protocol received goes to
// acpiexec, and the port devices' state after _INI is read back there.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "acpica/harness.h"
#include "sim/pcie_topology.h"
#include "sim/port_data_decode.h"
#include "sim/testing.h"

namespace {

using kora::sim::PcieEngine;
using kora::sim::PcieTopologyBuilder;

// The port state names in the order of the record bytes 0 to 14 they copy.
const std::array<const char *, 15> kStateNames = {"AB00", "AB0E", "AB01", "AB02", "AB03",
                                                  "AB04", "AB05", "AB06", "AB07", "AB08",
                                                  "AB09", "AB0A", "AB0B", "AB0C", "AB0D"};

std::string port_device(unsigned port) {
  const char *digits = "0123456789ABCDEF";
  return std::string("\\_SB_.AWR") + (port < 8 ? "0" : "1") + ".ABR" + digits[port];
}

// Fifteen ports of instance 0 over two groups (port 15 has no engine), of
// every kind the collection knows (3 is not hot-plug, 4 not allocated, 5, 9
// and 10 have port control bits, 6 has port status bit 3), and one port of
// instance 1, whose record no device reads.
kora::sim::PcieTopology sixteen_slots() {
  PcieTopologyBuilder builder(3);
  auto instance = builder.instance(builder.root(), 0);
  auto low = builder.group(instance);
  auto high = builder.group(instance);
  for (uint8_t port = 0; port < 15; port++) {
    PcieEngine e;
    e.port_id = port;
    e.start_phy_lane = static_cast<uint8_t>(port * 4);
    e.end_phy_lane = static_cast<uint8_t>(port * 4 + 3);
    e.start_core_lane = static_cast<uint8_t>(port * 2);
    e.end_core_lane = static_cast<uint8_t>(port * 2 + 1);
    e.link_hotplug = port == 3 || port == 6 ? 0 : static_cast<uint8_t>(1 + port % 2);
    e.port_status = port == 6 ? 0x08 : 0;
    e.port_control = port == 5 ? 0x0E : port == 9 ? 0x02 : port == 10 ? 0x08 : 0;
    e.allocated = port != 4;
    e.pci_device = static_cast<uint8_t>(1 + port / 4);
    e.pci_function = static_cast<uint8_t>(port % 4);
    e.bridge_id = port;
    builder.engine(port < 8 ? low : high, e);
  }
  PcieEngine other;
  other.port_id = 0;
  other.link_hotplug = 1;
  other.pci_device = 9;
  builder.engine(builder.instance(builder.root(), 1), other);
  return builder.build();
}

class EndToEndTest : public kora::sim::PlatformTest {
 protected:
  void SetUp() override {
    platform.install_debug_print();
    platform.cpu().set_msr(0xC0010058, 0xE0000001);
  }

  kora::acpica::Bytes boot_and_take_table() {
    EXPECT_EQ(platform.load_image().start(), EFI_SUCCESS);
    const auto &tables = platform.acpi_table().tables();
    if (tables.size() != 1) throw std::runtime_error("expected exactly one installed table");
    return tables.front().bytes;
  }
};

TEST_F(EndToEndTest, PortDevicesHoldTheirRecordsAfterInit) {
  platform.install_acpi_table();
  kora::sim::install_pcie_services(platform, sixteen_slots());
  const kora::acpica::Bytes table = boot_and_take_table();
  auto data = kora::sim::decode_port_data(table);
  ASSERT_TRUE(data);

  std::vector<kora::acpica::Call> calls{{"\\_SB_.AGRB"}};
  for (unsigned port = 0; port < 16; port++) {
    for (const char *name : kStateNames) calls.push_back({port_device(port) + "." + name});
  }
  const auto run = kora::acpica::Scenario(table).run(calls);

  ASSERT_EQ(run.size(), calls.size());
  EXPECT_EQ(run[0].integer(), 0xE0000000u);
  std::array<std::array<uint64_t, 15>, 16> state{};
  for (unsigned port = 0; port < 16; port++) {
    for (unsigned k = 0; k < 15; k++) {
      const auto &result = run[1 + port * 15 + k];
      ASSERT_TRUE(result.returned()) << result.path << ": " << result.status;
      state[port][k] = result.integer();
    }
  }
  // Every device copied its own record of the installed table.
  for (unsigned port = 0; port < 16; port++) {
    const auto *record = reinterpret_cast<const uint8_t *>(&data->records[port]);
    for (unsigned k = 0; k < 15; k++) {
      EXPECT_EQ(state[port][k], record[k]) << port_device(port) << "." << kStateNames[k];
    }
  }
  using Row = std::array<uint64_t, 15>;
  // Full record, PsppPolicy 3: AC speed 1, DC speed 1, the platform's fields.
  EXPECT_EQ(state[1], (Row{0, 1, 1, 0, 0, 0, 0, 4, 7, 2, 3, 1, 2, 1, 1}));
  // Not hot-plug: placeholder.
  EXPECT_EQ(state[3], (Row{1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Not allocated: placeholder whatever its hot-plug type.
  EXPECT_EQ(state[4], (Row{1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Port control 0x0E.
  EXPECT_EQ(state[5], (Row{0, 0, 1, 0, 1, 1, 3, 20, 23, 10, 11, 5, 2, 2, 1}));
  // Port status bit 3 makes a non-hot-plug port a full record.
  EXPECT_EQ(state[6], (Row{0, 1, 1, 0, 0, 0, 0, 24, 27, 12, 13, 6, 0, 2, 2}));
  // Port control 0x02 and 0x08.
  EXPECT_EQ(state[9], (Row{0, 1, 1, 0, 0, 1, 1, 36, 39, 18, 19, 9, 2, 3, 1}));
  EXPECT_EQ(state[10], (Row{0, 0, 1, 0, 1, 0, 0, 40, 43, 20, 21, 10, 1, 3, 2}));
  EXPECT_EQ(state[15], Row{});  // no engine: zeros
}

// Root ports at device numbers of 16 and above: the driver's record must
// keep all five device bits, so that the port's configuration window and
// its own-function match point at the port and not 16 devices below it.
TEST_F(EndToEndTest, RootPortsAtHighDeviceNumbersGetTheirWindowAndMatch) {
  struct Port {
    uint8_t index, device, function;
  };
  const Port ports[] = {{0, 0x1F, 0}, {1, 0x11, 6}};  // 0xF8 and 0x8E in the 8-bit PCI form
  PcieTopologyBuilder builder(0);
  auto instance = builder.instance(builder.root(), 0);
  for (const Port &p : ports) {
    PcieEngine e;
    e.port_id = p.index;
    e.link_hotplug = 1;
    e.pci_device = p.device;
    e.pci_function = p.function;
    builder.engine(instance, e);
  }
  platform.install_acpi_table();
  kora::sim::install_pcie_services(platform, builder.build());
  const kora::acpica::Bytes table = boot_and_take_table();

  kora::acpica::Scenario scenario(table);
  std::vector<kora::acpica::Call> calls;
  for (const Port &p : ports) {
    // The root port's configuration space, where the hardware has it.
    scenario.function(0, p.device, p.function).byte(0x19, 5).byte(0x1A, 6);
    const unsigned devfn = p.device << 3 | p.function;
    const std::string device = port_device(p.index);
    calls.push_back({device + ".AB0C"});
    calls.push_back({device + ".AB0D"});
    calls.push_back({device + ".A043", {0x0500}});
    calls.push_back({device + ".A052", {devfn}});
    calls.push_back({device + ".A052", {devfn & 0x7F}});  // the same port with its device cut to 4 bits
  }
  const auto run = scenario.run(calls);

  ASSERT_EQ(run.size(), calls.size());
  for (std::size_t i = 0; i < std::size(ports); i++) {
    const Port &p = ports[i];
    SCOPED_TRACE(port_device(p.index));
    const auto *r = &run[i * 5];
    EXPECT_EQ(r[0].integer(), p.device);
    EXPECT_EQ(r[1].integer(), p.function);
    const uint64_t window = 0xE0000000u + (uint64_t{p.device} << 15) + (uint64_t{p.function} << 12);
    EXPECT_EQ(r[2].integer(), 1u);
    EXPECT_EQ(r[2].accesses, (std::vector<kora::acpica::Access>{kora::acpica::Access::read(window + 0x19, 8, 5),
                                                               kora::acpica::Access::read(window + 0x1A, 8, 6)}));
    EXPECT_EQ(r[3].integer(), 1u);
    EXPECT_EQ(r[4].integer(), 0u);
  }
}

TEST_F(EndToEndTest, HeaderOnlyTableWithoutPcieServicesHoldsNoPortDevices) {
  platform.install_acpi_table();
  platform.cpu().set_probe_si(1);  // the stop for the missing protocol returns
  const kora::acpica::Bytes table = boot_and_take_table();
  ASSERT_EQ(table.size(), 36u);

  const auto run = kora::acpica::Scenario(table).run(
      {{"\\_SB_.AWR0.ABR0.AB00"}, {"\\_SB_.KORA", {0, 0}}, {"\\_SB_.ADAT"}});

  // The interpreter loaded the table, and found nothing in it.
  auto line = run.load_output.find("[SSDT: QEL KORA]");
  ASSERT_NE(line, std::string::npos) << run.load_output;
  EXPECT_NE(run.load_output.substr(line, run.load_output.find('\n', line) - line).find(" 0 Objects"),
            std::string::npos);
  ASSERT_EQ(run.size(), 3u);
  for (std::size_t i = 0; i < run.size(); i++) {
    EXPECT_EQ(run[i].status, "AE_NOT_FOUND") << run[i].path;
  }
}

}  // namespace
