// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ten fan-out dispatchers: port index to port device. Every port gets
// values of its own, so each answer shows which device was reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acpica/harness.h"

namespace kora::acpica {
namespace {

// Sends calls with a port index through the dispatchers directly under \_SB_ and checks that just
// the device of that port answers or changes. The tests start from a scenario in which the ports
// differ, queue their calls in a vector, and run them in one go, so a later call sees the state an
// earlier one left. Results are matched to calls by position alone: the checking loops must walk
// in the same order and stride as the loops that queued the calls.
std::string port_path(unsigned i) {
  return std::string("\\_SB_.AWR") + (i < 8 ? "0" : "1") + ".ABR" + "0123456789ABCDEF"[i];
}

// One bus for each port, from 0x20 for port 0 to 0x2F for port 15, so no two ranges overlap and a
// neighbour's bus is sure to lie outside the port's own.
constexpr std::uint8_t bus_of(unsigned port) { return static_cast<std::uint8_t>(0x20 + port); }

// Port i: maximum 0x10 + i, AC speed 0x30 + i, current 0x40 + i, hot-plug,
// device/function (i + 1, i % 8), bus range 0x20 + i alone.
Scenario distinct_ports() {
  Scenario s;
  for (unsigned i = 0; i < kPortCount; ++i) {
    // The function number wraps after 7 because it has three bits, so ports 0 and 8 share function
    // 0; their devices, 1 and 9, keep the pairs distinct. The speed ranges do not meet either, so
    // an answer also shows which field was read.
    s.port(i)
        .record({.max_speed = static_cast<std::uint8_t>(0x10 + i),
                 .ac_speed = static_cast<std::uint8_t>(0x30 + i),
                 .dc_speed = 1,
                 .current_speed = static_cast<std::uint8_t>(0x40 + i),
                 .override_flag = 1,
                 .link_hotplug = 1,
                 .pci_dev = static_cast<std::uint8_t>(i + 1),
                 .pci_fun = static_cast<std::uint8_t>(i % 8)})
        .bus_range(bus_of(i), bus_of(i))
        .link_control(0x0000);
  }
  return s;
}

// The device sits above the three function bits: port 3 is device 4, function 3, so (4 << 3) | 3 =
// 0x23.
std::uint64_t devfn(unsigned port) { return ((port + 1) << 3) | (port % 8); }

TEST(FanoutQueries, EveryIndexReachesItsOwnPort) {
  const Scenario s = distinct_ports();
  std::vector<Call> calls;
  for (unsigned i = 0; i < kPortCount; ++i) {
    // Seven calls a port, in the order in which the second loop reads them back; a call added here
    // needs its own check there, or the later results shift.
    calls.push_back({"\\_SB_.A029", {i}});
    calls.push_back({"\\_SB_.A035", {i}});
    calls.push_back({"\\_SB_.A032", {i}});
    calls.push_back({"\\_SB_.A028", {i, bus_of(i) << 8}});
    // The neighbour wraps round, so port 15 is asked about port 0's bus 0x20 and no index leaves
    // the table of ports.
    calls.push_back({"\\_SB_.A028", {i, bus_of((i + 1) % kPortCount) << 8}});
    calls.push_back({"\\_SB_.A065", {i, devfn(i)}});
    calls.push_back({"\\_SB_.A065", {i, devfn((i + 1) % kPortCount)}});
  }
  const RunResult run = s.run(calls);
  std::size_t at = 0;
  for (unsigned i = 0; i < kPortCount; ++i) {
    SCOPED_TRACE("port index " + std::to_string(i));
    EXPECT_EQ(run[at++].integer(), 0x10u + i) << "A029";
    EXPECT_EQ(run[at++].integer(), 0x40u + i) << "A035";
    EXPECT_EQ(run[at++].integer(), 0x30u + i) << "A032";
    EXPECT_EQ(run[at++].integer(), 1u) << "A028, own bus";
    EXPECT_EQ(run[at++].integer(), 0u) << "A028, a neighbour's bus";
    EXPECT_EQ(run[at++].integer(), 1u) << "A065, own device/function";
    EXPECT_EQ(run[at++].integer(), 0u) << "A065, a neighbour's device/function";
  }
}

// A065 asks the port's hot-plug match, not only its own-function test: a
// port that is not hot-plug answers 0 even for its own device/function.
TEST(FanoutQueries, AHotPlugMatchNeedsAHotPlugPort) {
  Scenario s = distinct_ports();
  // The new record has to repeat device and function: fields left out fall back to their defaults,
  // and A065 would then answer 0 for a wrong address instead of for the hot-plug value. Both 0 and
  // 2 must count as not hot-plug.
  for (const auto &[port, hotplug] : {std::pair{3u, 0}, std::pair{12u, 2}}) {
    s.port(port).record({.link_hotplug = static_cast<std::uint8_t>(hotplug),
                         .pci_dev = static_cast<std::uint8_t>(port + 1),
                         .pci_fun = static_cast<std::uint8_t>(port % 8)});
  }
  // Port 11 keeps its record from distinct_ports() and is the control: its 1 shows that the two
  // zeros come from the changed field.
  const RunResult run = s.run({{"\\_SB_.A065", {3, devfn(3)}},
                               {"\\_SB_.A065", {12, devfn(12)}},
                               {"\\_SB_.A065", {11, devfn(11)}}});
  EXPECT_EQ(run[0].integer(), 0u);
  EXPECT_EQ(run[1].integer(), 0u);
  EXPECT_EQ(run[2].integer(), 1u);
}

TEST(FanoutRequests, EveryIndexSetsAndClearsItsOwnPortsRequest) {
  const Scenario s = distinct_ports();
  std::vector<Call> calls;
  for (unsigned i = 0; i < kPortCount; ++i) {
    // Even ports request 1 and odd ports a value of their own, such as 0x53 for port 3, so that
    // A034 has both answers to give.
    calls.push_back({"\\_SB_.A030", {i, i % 2 == 0 ? 1u : 0x50u + i}});
  }
  for (unsigned i = 0; i < kPortCount; ++i) {
    calls.push_back({port_path(i) + ".AB10"});
    calls.push_back({"\\_SB_.A034", {i}});
  }
  // Clearing ports 0, 3, 6, 9, 12 and 15 only leaves neighbours whose requests must survive.
  for (unsigned i = 0; i < kPortCount; i += 3) {
    calls.push_back({"\\_SB_.A026", {i}});
  }
  for (unsigned i = 0; i < kPortCount; ++i) {
    calls.push_back({port_path(i) + ".AB10"});
  }
  const RunResult run = s.run(calls);
  // Starts behind the A030 calls, whose own results are not looked at; their effect is read
  // through AB10.
  std::size_t at = kPortCount;
  for (unsigned i = 0; i < kPortCount; ++i) {
    SCOPED_TRACE("port index " + std::to_string(i));
    const std::uint64_t request = i % 2 == 0 ? 1u : 0x50u + i;
    EXPECT_EQ(run[at++].integer(), request) << "AB10 after A030";
    // A034 tells whether the request is exactly 1, not whether there is one: 0x51 gives 0.
    EXPECT_EQ(run[at++].integer(), request == 1 ? 1u : 0u) << "A034";
  }
  // Skips the A026 results. The division rounds up to match the loop with step 3: (16 + 2) / 3 =
  // 6.
  at += (kPortCount + 2) / 3;
  for (unsigned i = 0; i < kPortCount; ++i) {
    SCOPED_TRACE("port index " + std::to_string(i));
    EXPECT_EQ(run[at++].integer(), i % 3 == 0 ? 0u : (i % 2 == 0 ? 1u : 0x50u + i)) << "AB10 after A026";
  }
}

std::vector<Call> current_speeds() {
  std::vector<Call> calls;
  for (unsigned i = 0; i < kPortCount; ++i) calls.push_back({port_path(i) + ".AB02"});
  return calls;
}

TEST(FanoutSpeedSet, ChangesOnlyTheIndexedPort) {
  // The first and last index of each group of eight, where port_path() changes from AWR0 to AWR1.
  for (unsigned index : {0u, 7u, 8u, 15u}) {
    SCOPED_TRACE("port index " + std::to_string(index));
    // 9 lies outside 0x40 to 0x4F, so it cannot be mistaken for a speed that some port started
    // with.
    std::vector<Call> calls{{"\\_SB_.A036", {index, 9}}};
    const auto after = current_speeds();
    calls.insert(calls.end(), after.begin(), after.end());
    const RunResult run = distinct_ports().run(calls);
    EXPECT_TRUE(run[0].ok());
    for (unsigned i = 0; i < kPortCount; ++i) {
      EXPECT_EQ(run[1 + i].integer(), i == index ? 9u : 0x40u + i) << "port " << i;
    }
  }
}

TEST(FanoutHotPlug, TheLinkOperationActsOnTheIndexedPortOnly) {
  for (unsigned index : {0u, 7u, 8u, 15u}) {
    SCOPED_TRACE("port index " + std::to_string(index));
    const Scenario s = distinct_ports();
    std::vector<Call> calls{{"\\_SB_.A066", {index, 0}}};
    for (unsigned i = 0; i < kPortCount; ++i) calls.push_back({port_path(i) + ".AB04"});
    const RunResult run = s.run(calls);
    EXPECT_EQ(run[0].integer(), 0u);
    // Without this the loop below would pass on an empty list, and an operation that wrote nothing
    // would go unnoticed.
    ASSERT_FALSE(run[0].writes().empty());
    for (const Access &a : run[0].writes()) {
      EXPECT_EQ(a.address, s.root_address(index, 0x68)) << a;
    }
    for (unsigned i = 0; i < kPortCount; ++i) {
      EXPECT_EQ(run[1 + i].integer(), i == index ? 0u : 1u) << "AB04 of port " << i;
    }
  }
}

TEST(FanoutOutOfRange, AnIndexAbove15ReachesNoPort) {
  const Scenario s = distinct_ports();
  std::vector<Call> calls;
  // Besides the first two indexes past the end, these catch an index cut to fewer bits: the low
  // byte of 0x100 is 0, and the low four bits of the last value are 15, both valid ports.
  for (std::uint64_t index : {16ull, 17ull, 0x100ull, 0xFFFFFFFFFFFFFFFFull}) {
    // Device and function belong to port 0, as does the bus given to A028 below, so an index
    // wrongly reduced to 0 would get a 1.
    calls.push_back({"\\_SB_.A065", {index, devfn(0)}});
    calls.push_back({"\\_SB_.A066", {index, 0}});
    calls.push_back({"\\_SB_.A036", {index, 9}});
    calls.push_back({"\\_SB_.A035", {index}});
    calls.push_back({"\\_SB_.A032", {index}});
    calls.push_back({"\\_SB_.A034", {index}});
    calls.push_back({"\\_SB_.A029", {index}});
    calls.push_back({"\\_SB_.A030", {index, 7}});
    calls.push_back({"\\_SB_.A028", {index, bus_of(0) << 8}});
    calls.push_back({"\\_SB_.A026", {index}});
  }
  const std::size_t dispatches = calls.size();
  for (unsigned i = 0; i < kPortCount; ++i) {
    calls.push_back({port_path(i) + ".AB02"});
    calls.push_back({port_path(i) + ".AB04"});
    calls.push_back({port_path(i) + ".AB10"});
  }
  const RunResult run = s.run(calls);
  for (std::size_t c = 0; c < dispatches; ++c) {
    SCOPED_TRACE(run[c].path);
    // No port answers; the dispatcher's own answer is then 0.
    EXPECT_EQ(run[c].integer(), 0u);
    EXPECT_TRUE(run[c].accesses.empty());
  }
  // The setters among the calls, A036, A066, A030 and A026, must have left the ports as they were:
  // the starting speed, hot-plug still 1, no request. The reads come in threes, so AB04 of port 5
  // is result 40 + 15 + 1 = 56.
  for (unsigned i = 0; i < kPortCount; ++i) {
    EXPECT_EQ(run[dispatches + 3 * i].integer(), 0x40u + i) << "AB02 of port " << i;
    EXPECT_EQ(run[dispatches + 3 * i + 1].integer(), 1u) << "AB04 of port " << i;
    EXPECT_EQ(run[dispatches + 3 * i + 2].integer(), 0u) << "AB10 of port " << i;
  }
}

}  // namespace
}  // namespace kora::acpica
