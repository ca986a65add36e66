// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The port devices: the copy of each port record at load, the placement of
// the root port's configuration window, and the per-port queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acpica/harness.h"

namespace kora::acpica {
namespace {

// Sets up port records and configuration space in a Scenario, evaluates objects of the port
// devices, and checks returned values and, for the window, the traced reads. Record bytes become
// per-port state at load; the queries combine that state with bus numbers read from the root
// port's window and with globals such as AP05 and AD00. Results come back in call order, so the
// index of a check must follow the list of calls. Paths put ports 0 to 7 under AWR0 and 8 to 15
// under AWR1, with the port as a hex digit: port 12 is \_SB_.AWR1.ABRC. The index must stay below
// 16.
std::string port_path(unsigned i) {
  return std::string("\\_SB_.AWR") + (i < 8 ? "0" : "1") + ".ABR" + "0123456789ABCDEF"[i];
}

std::string port_object(unsigned i, const char *name) { return port_path(i) + "." + name; }

// The state names of a port and the record byte _INI copies into each.
const std::vector<std::pair<const char *, unsigned>> kStateFromRecord{
    {"AB00", 0},  {"AB0E", 1},  {"AB01", 2},  {"AB02", 3},  {"AB03", 4},
    {"AB04", 5},  {"AB05", 6},  {"AB06", 7},  {"AB07", 8},  {"AB08", 9},
    {"AB09", 10}, {"AB0A", 11}, {"AB0B", 12}, {"AB0C", 13}, {"AB0D", 14},
};

// A record whose bytes all differ from each other and from other ports'.
std::array<std::uint8_t, kPortRecordSize> distinct_record(unsigned port) {
  std::array<std::uint8_t, kPortRecordSize> bytes{};
  for (unsigned k = 0; k < kPortRecordSize; ++k) {
    // Byte k moves by 8 from one port to the next, so copying a neighbour's record shows up. The
    // largest port, 15, starts at 0x98, which leaves the values clear of wrapping.
    bytes[k] = static_cast<std::uint8_t>(0x20 + 8 * port + k);
  }
  // Device and function have to be valid PCI numbers, as they place the port's window; the pattern
  // value would be out of range for both.
  bytes[13] = static_cast<std::uint8_t>(port + 1);  // PciDev
  bytes[14] = static_cast<std::uint8_t>(port % 8);  // PciFun
  return bytes;
}

TEST(PortInit, EachPortCopiesItsOwnRecord) {
  const std::vector<unsigned> ports{0, 8, 11, 12, 15};
  Scenario s;
  for (unsigned port : ports) {
    s.port(port).record_bytes(distinct_record(port));
  }
  std::vector<Call> calls;
  for (unsigned port : ports) {
    calls.push_back({port_object(port, "_UID")});
    calls.push_back({port_object(port, "AB12")});
    for (const auto &[name, byte] : kStateFromRecord) {
      calls.push_back({port_object(port, name)});
    }
    calls.push_back({port_object(port, "AB10")});
  }
  const RunResult run = s.run(calls);
  // Records are 0x14 bytes apart from 0x20, so port 8 is at 0x20 + 8 * 0x14 = 0xC0. AB12 must
  // return this offset.
  const std::vector<unsigned> record_offsets{0x20, 0xC0, 0xFC, 0x110, 0x14C};
  // Walks the flat result list. Its steps must match the order in which the calls were pushed:
  // _UID, AB12, the state names, then AB10.
  std::size_t at = 0;
  for (std::size_t p = 0; p < ports.size(); ++p) {
    const unsigned port = ports[p];
    SCOPED_TRACE(port_path(port));
    const auto record = distinct_record(port);
    EXPECT_EQ(run[at++].integer(), 0x80u + port);
    EXPECT_EQ(run[at++].integer(), record_offsets[p]);
    for (const auto &[name, byte] : kStateFromRecord) {
      EXPECT_EQ(run[at++].integer(), record[byte]) << name;
    }
    EXPECT_EQ(run[at++].integer(), 0u) << "AB10";
  }
}

TEST(PortInit, APortWithAZeroRecordStartsAtZeroAndWindowsBusZeroDeviceZero) {
  Scenario s;
  s.port(9).record_bytes(distinct_record(9));  // a neighbour with data of its own
  // Port 10 has device and function 0, so its window is that of function 0:0.0. These bytes give
  // it buses 3 to 7, and 0x0300 asks for bus 3.
  s.function(0, 0, 0).byte(0x19, 0x03).byte(0x1A, 0x07);
  std::vector<Call> calls;
  for (const auto &[name, byte] : kStateFromRecord) {
    calls.push_back({port_object(10, name)});
  }
  calls.push_back({port_object(10, "A043"), {0x0300}});
  const RunResult run = s.run(calls);
  for (std::size_t i = 0; i < kStateFromRecord.size(); ++i) {
    EXPECT_EQ(run[i].integer(), 0u) << kStateFromRecord[i].first;
  }
  const CallResult &bus = run[kStateFromRecord.size()];
  EXPECT_EQ(bus.integer(), 1u);
  EXPECT_EQ(bus.accesses, (std::vector<Access>{Access::read(0xE0000019, 8, 0x03),
                                               Access::read(0xE000001A, 8, 0x07)}));
}

TEST(PortWindow, LiesAtTheRootPortsDeviceAndFunctionFromTheRecord) {
  struct Case {
    unsigned port;
    std::uint8_t device;
    std::uint8_t function;
  };
  for (const Case &c : {Case{0, 1, 1}, Case{7, 3, 5}, Case{12, 31, 7}, Case{15, 8, 0}}) {
    SCOPED_TRACE(port_path(c.port));
    Scenario s;
    s.ecam_base(0xC0000000);
    s.port(c.port).record({.pci_dev = c.device, .pci_fun = c.function}).bus_range(4, 9);
    // A device spans 0x8000 bytes and a function 0x1000: device 3, function 5 gives 0xC0000000 +
    // 0x18000 + 0x5000 = 0xC001D000.
    const std::uint64_t window = 0xC0000000u + (c.device << 15) + (c.function << 12);
    ASSERT_EQ(s.root_address(c.port), window);
    const CallResult r = s.call(port_object(c.port, "A043"), {0x0500});
    EXPECT_EQ(r.integer(), 1u);
    ASSERT_EQ(r.accesses.size(), 2u);
    EXPECT_EQ(r.accesses[0], Access::read(window + 0x19, 8, 4));
    EXPECT_EQ(r.accesses[1], Access::read(window + 0x1A, 8, 9));
    EXPECT_EQ(r.accesses[0].region_base, window);
    EXPECT_EQ(r.accesses[0].region_length, 0x1000u);
  }
}

// The bus is the identifier shifted right by 8, and both range ends are included. 0x11200 gives
// 0x112, which must fail; cut down to a byte it would be 0x12 and pass.
TEST(PortQueries, BusRangeTestComparesTheWholeShiftedIdentifier) {
  Scenario s;
  s.port(4).record({.pci_dev = 2}).bus_range(0x12, 0x15);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases{
      {0x1200, 1},  {0x12FF, 1},  {0x1500, 1}, {0x15FF, 1}, {0x1100, 0}, {0x11FF, 0},
      {0x1600, 0},  {0x0000, 0},  {0x11200, 0}, {0x11500, 0}, {0x10000, 0},
  };
  std::vector<Call> calls;
  for (const auto &[id, expected] : cases) {
    calls.push_back({port_object(4, "A043"), {id}});
  }
  const RunResult run = s.run(calls);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(run[i].integer(), cases[i].second) << std::hex << "identifier 0x" << cases[i].first;
  }
}

// The dword written at 0x18 puts 0x30 in byte 0x19 and 0x40 in byte 0x1A, so bus 0x30 falls inside
// the range on the second query. A range cached at load or at the first call would still answer 0.
TEST(PortQueries, BusRangeIsReadFromTheWindowAtEachCall) {
  Scenario s;
  s.port(4).record({.pci_dev = 2}).bus_range(0x12, 0x12);
  const std::uint64_t window = s.root_address(4);
  const RunResult run = s.run({{port_object(4, "A043"), {0x3000}},
                               write32(window + 0x18, 0x00403000),
                               {port_object(4, "A043"), {0x3000}}});
  EXPECT_EQ(run[0].integer(), 0u);
  EXPECT_EQ(run[2].integer(), 1u);
}

// Device 3, function 1 encodes as (3 << 3) | 1 = 0x19. A052 compares the whole argument, so 0x119
// fails; A060 also needs the hot-plug byte to be exactly 1, and 2 does not do.
TEST(PortQueries, OwnFunctionAndHotPlugMatch) {
  struct Case {
    std::uint8_t hotplug;
    std::uint64_t argument;
    std::uint64_t a052;
    std::uint64_t a060;
  };
  const std::vector<Case> cases{
      {1, 0x19, 1, 1}, {1, 0x18, 0, 0}, {1, 0x1A, 0, 0}, {1, 0x119, 0, 0}, {1, 0x0B, 0, 0},
      {0, 0x19, 1, 0}, {2, 0x19, 1, 0}, {0, 0x18, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("hot-plug " + std::to_string(c.hotplug) + ", argument " + std::to_string(c.argument));
    Scenario s;
    s.port(6).record({.link_hotplug = c.hotplug, .pci_dev = 3, .pci_fun = 1});
    const RunResult run =
        s.run({{port_object(6, "A052"), {c.argument}}, {port_object(6, "A060"), {c.argument}}});
    EXPECT_EQ(run[0].integer(), c.a052);
    EXPECT_EQ(run[1].integer(), c.a060);
  }
}

// A042 stores the request in AB10 and A040 reports 1 for request 1 but 0 for 0 and 2. A044 puts
// the request back to 0. A037 replaces the current speed that A038 returns, without capping it: 5
// stands although the maximum from A041 is 3.
TEST(PortQueries, SpeedRequestAndStateQueries) {
  Scenario s;
  s.port(2).record({.max_speed = 3, .current_speed = 2});
  const std::string p = port_path(2);
  const RunResult run = s.run({
      {p + ".A040"},                     // request 0
      {p + ".A042", {1}}, {p + ".A040"},  // request 1
      {p + ".A042", {2}}, {p + ".A040"},  // request 2
      {p + ".AB10"},
      {p + ".A044"}, {p + ".AB10"},
      {p + ".A038"}, {p + ".A041"},
      {p + ".A037", {5}}, {p + ".A038"}, {p + ".A041"},
  });
  EXPECT_EQ(run[0].integer(), 0u);
  EXPECT_EQ(run[2].integer(), 1u);
  EXPECT_EQ(run[4].integer(), 0u);
  EXPECT_EQ(run[5].integer(), 2u);
  EXPECT_FALSE(run[6].returned());
  EXPECT_EQ(run[7].integer(), 0u);
  EXPECT_EQ(run[8].integer(), 2u);
  EXPECT_EQ(run[9].integer(), 3u);
  EXPECT_EQ(run[11].integer(), 5u);
  EXPECT_EQ(run[12].integer(), 3u);
  for (unsigned i : {1u, 3u, 6u, 10u}) {
    EXPECT_FALSE(run[i].returned()) << run[i].path;
  }
}

// A non-zero override wins over the request. Without one, a request above 1 pins the speed one
// below it, so 4 gives 3, while 0 and 1 pin nothing and give 0.
TEST(PortQueries, PinnedSpeed) {
  struct Case {
    std::uint8_t override_speed;
    std::uint64_t request;
    std::uint64_t pinned;
  };
  for (const Case &c : {Case{0, 0, 0}, Case{0, 1, 0}, Case{0, 2, 1}, Case{0, 4, 3}, Case{2, 0, 2},
                        Case{2, 4, 2}, Case{3, 1, 3}}) {
    SCOPED_TRACE("override " + std::to_string(c.override_speed) + ", request " + std::to_string(c.request));
    Scenario s;
    s.port(13).record({.override_speed = c.override_speed});
    s.set(port_object(13, "AB10"), c.request);
    EXPECT_EQ(s.call(port_object(13, "A046")).integer(), c.pinned);
  }
}

// The power-source value reaches the port through A027: AD00 while the
// override AP0B is 0xFF.
TEST(PortQueries, PowerSourceSpeedTreatsEveryValueButDcAsAc) {
  // Any AP0B other than 0xFF replaces AD00, even 0: with AD00 1 and AP0B 0 the AC speed is used.
  struct Case {
    std::uint64_t ad00;
    std::uint64_t ap0b;
    std::uint64_t speed;
  };
  // AC speed 2, DC speed 1.
  for (const Case &c : {Case{0, 0xFF, 2}, Case{1, 0xFF, 1}, Case{2, 0xFF, 2}, Case{0xFF, 0xFF, 2},
                        Case{0, 1, 1}, Case{1, 0, 2}, Case{1, 7, 2}}) {
    SCOPED_TRACE("AD00 " + std::to_string(c.ad00) + ", AP0B " + std::to_string(c.ap0b));
    Scenario s;
    s.port(1).record({.max_speed = 3, .ac_speed = 2, .dc_speed = 1});
    s.set("\\_SB_.AD00", c.ad00).set("\\_SB_.AP0B", c.ap0b);
    EXPECT_EQ(s.call(port_object(1, "A045")).integer(), c.speed);
  }
}

// With AP05 at 0 the result is the override, or else the AC speed, with no cap. Otherwise a pinned
// speed is limited to the maximum, and without one the power-source speed is lowered to AP03 if
// that is non-zero and smaller.
TEST(PortQueries, TargetSpeed) {
  struct Case {
    const char *what;
    std::uint64_t ap05;
    std::uint64_t ap03;
    std::uint64_t ad00;
    PortRecord record;
    std::uint64_t request;
    std::uint64_t target;
  };
  // The AC speed 3 lies above the maximum 2 on purpose, so that a cap applied in the wrong branch
  // changes the result.
  const PortRecord plain{.max_speed = 2, .ac_speed = 3, .dc_speed = 1};
  const PortRecord pinned{.max_speed = 2, .ac_speed = 1, .dc_speed = 1, .override_speed = 3};
  const std::vector<Case> cases{
      {"mode 0 takes the AC speed", 0, 0, 0, plain, 0, 3},
      {"mode 0 takes the AC speed on DC power too", 0, 0, 1, plain, 4, 3},
      {"mode 0 takes the override unbounded", 0, 0, 0, pinned, 0, 3},
      {"a pinned speed is capped at the maximum", 1, 0, 0, pinned, 0, 2},
      {"a pinned request below the maximum stands", 1, 0, 0, plain, 2, 1},
      {"the power-source speed is not capped at the maximum", 1, 0, 0, plain, 0, 3},
      {"DC power", 1, 0, 1, plain, 0, 1},
      {"AP03 caps when less than the power-source speed", 1, 1, 0, plain, 0, 1},
      {"AP03 equal to the power-source speed leaves it", 1, 3, 0, plain, 0, 3},
      {"AP03 above the power-source speed leaves it", 1, 4, 1, plain, 0, 1},
      {"a non-zero mode other than 1 computes like mode 1", 2, 0, 1, plain, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s;
    s.port(14).record(c.record);
    // AP0B is not set here, so the DC rows depend on it holding 0xFF after load; otherwise AD00
    // would have no effect.
    s.set("\\_SB_.AP05", c.ap05).set("\\_SB_.AP03", c.ap03).set("\\_SB_.AD00", c.ad00);
    s.set(port_object(14, "AB10"), c.request);
    EXPECT_EQ(s.call(port_object(14, "A039")).integer(), c.target);
  }
}

}  // namespace
}  // namespace kora::acpica
