// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The link speed policy engine on acpiexec: speed requests, applies, the
// engine mode and the forced apply, observed through the engine's objects
// and every port's state (current speed AB02, speed request AB10) after the
// calls, and through the evaluation log for the hooks and port operations.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "acpica/harness.h"
#include "engine_support.h"

namespace {

using kora::acpica::Bytes;
using kora::acpica::Call;
using kora::acpica::CallResult;
using kora::acpica::PortRecord;
using kora::acpica::RunResult;
using kora::acpica::Scenario;
using kora::acpica::kPortCount;
using kora::acpica::testing::logged_port_method;
using kora::acpica::testing::nested_calls_of;
using kora::acpica::testing::port_path;
using kora::acpica::testing::result_buffer;

// Every port has a record and a bus range of its own: port i owns buses
// 0x10 * i + 1 to 0x10 * i + 0xF. Its speeds: maximum 4, AC 2, DC 1,
// current 3, all different, so every apply shows which one it chose.
// Nothing answers below the ports.
constexpr std::uint8_t kMax = 4;
constexpr std::uint8_t kAc = 2;
constexpr std::uint8_t kDc = 1;
constexpr std::uint8_t kCurrent = 3;

std::uint8_t bus_of(unsigned port) { return static_cast<std::uint8_t>(0x10 * port + 1); }

Scenario platform(std::uint8_t policy, std::uint8_t ac = kAc) {
  Scenario scenario;
  scenario.policy(policy).acpiexec_options({"-eo"});
  for (unsigned i = 0; i < kPortCount; ++i) {
    scenario.port(i)
        .record({.max_speed = kMax,
                 .ac_speed = ac,
                 .dc_speed = kDc,
                 .current_speed = kCurrent,
                 .pci_dev = static_cast<std::uint8_t>(i + 1)})
        .bus_range(bus_of(i), static_cast<std::uint8_t>(0x10 * i + 0xF));
  }
  return scenario;
}

// Speed request buffer: requester bus, the two words that are ANDed, and the
// request value.
Bytes request(std::uint8_t bus, std::uint16_t and1, std::uint16_t and2, std::uint8_t value) {
  return {0xEE,
          0xEE,
          0x08,  // device/function of the requester: not used
          bus,
          static_cast<std::uint8_t>(and1),
          static_cast<std::uint8_t>(and1 >> 8),
          static_cast<std::uint8_t>(and2),
          static_cast<std::uint8_t>(and2 >> 8),
          0x77,  // not used
          value};
}

const Bytes kStatus1 = result_buffer({0x03, 0x00, 0x01});
const Bytes kStatus2 = result_buffer({0x03, 0x00, 0x02});
const Bytes kModeResult = result_buffer({0x03, 0x00, 0x00});

// Appends reads of a per-port object for all sixteen ports.
void read_ports(std::vector<Call> &calls, const std::string &name) {
  for (unsigned i = 0; i < kPortCount; ++i) {
    calls.push_back({port_path(i, name)});
  }
}

std::array<std::uint64_t, kPortCount> port_values(const RunResult &run, std::size_t first) {
  std::array<std::uint64_t, kPortCount> values{};
  for (unsigned i = 0; i < kPortCount; ++i) {
    values[i] = run[first + i].integer();
  }
  return values;
}

std::array<std::uint64_t, kPortCount> all(std::uint64_t value) {
  std::array<std::uint64_t, kPortCount> values{};
  values.fill(value);
  return values;
}

std::array<std::uint64_t, kPortCount> all_but(std::uint64_t value, unsigned port, std::uint64_t other) {
  auto values = all(value);
  values[port] = other;
  return values;
}

// The ports whose speed set ran during a call.
std::vector<unsigned> speed_sets(const CallResult &result) {
  std::vector<unsigned> ports;
  for (const std::string &call : nested_calls_of(result, "A037")) {
    for (unsigned i = 0; i < kPortCount; ++i) {
      if (call == logged_port_method(i, "A037")) {
        ports.push_back(i);
      }
    }
  }
  return ports;
}

std::vector<unsigned> every_port() {
  std::vector<unsigned> ports;
  for (unsigned i = 0; i < kPortCount; ++i) {
    ports.push_back(i);
  }
  return ports;
}

TEST(EnginePolicy, BelowTwoTheEngineRecordsAndAppliesNothing) {
  struct Case {
    std::uint8_t policy;
    const Bytes &status;
  };
  for (const Case c : {Case{0, kStatus1}, Case{1, kStatus2}}) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    std::vector<Call> calls{
        {"\\_SB_.A018", {request(bus_of(2), 0, 0, 3)}},
        {"\\_SB_.A022"},
        {"\\_SB_.A025", {1}},
        {"\\_SB_.AP05"},
        {"\\_SB_.A022"},  // AP05 is 1 now, the policy still says no
        {"\\_SB_.A018", {request(bus_of(2), 0, 0, 3)}},
        {"\\_SB_.AP02"},
    };
    read_ports(calls, "AB10");
    read_ports(calls, "AB02");
    const RunResult run = platform(c.policy).run(calls);
    for (std::size_t i = 0; i < 7; ++i) {
      ASSERT_TRUE(run[i].ok()) << i << run[i].output;
      EXPECT_TRUE(speed_sets(run[i]).empty()) << i;
    }
    EXPECT_EQ(run[0].buffer(), c.status);
    EXPECT_EQ(run[1].integer(), 0u);
    EXPECT_EQ(run[2].integer(), 0u);
    EXPECT_EQ(run[3].integer(), 1u);  // the mode is recorded all the same
    EXPECT_EQ(run[4].integer(), 0u);
    EXPECT_EQ(run[5].buffer(), c.status);
    EXPECT_EQ(run[6].integer(), 0u);
    EXPECT_EQ(port_values(run, 7), all(0));
    EXPECT_EQ(port_values(run, 7 + kPortCount), all(kCurrent));
  }
}

TEST(EngineRequest, ModeZeroRecordsTheRequestInTheRequestersPortWithoutApplying) {
  std::vector<Call> calls{{"\\_SB_.A018", {request(bus_of(6) + 7, 0, 0, 5)}}, {"\\_SB_.AP02"}};
  read_ports(calls, "AB10");
  read_ports(calls, "AB02");
  for (const std::uint8_t policy : {std::uint8_t{2}, std::uint8_t{3}}) {
    SCOPED_TRACE(static_cast<int>(policy));
    const RunResult run = platform(policy).run(calls);
    ASSERT_TRUE(run[0].ok()) << run[0].output;
    EXPECT_EQ(run[0].buffer(), kStatus1);
    EXPECT_TRUE(speed_sets(run[0]).empty());
    EXPECT_TRUE(nested_calls_of(run[0], "A004").empty());
    EXPECT_EQ(run[1].integer(), 0u);
    EXPECT_EQ(port_values(run, 2), all_but(0, 6, 5));
    EXPECT_EQ(port_values(run, 2 + kPortCount), all(kCurrent));
  }
}

TEST(EngineRequest, ModeOneStoresMaximumOrRequestValueAndApplies) {
  // Port 2 has a maximum speed of its own.
  constexpr std::uint8_t kPortMax = 6;
  struct Case {
    const char *name;
    std::uint16_t and1;
    std::uint16_t and2;
    std::uint64_t stored;  // port 2's AB10
    std::uint64_t speed;   // port 2's target
  };
  const std::vector<Case> cases{
      // AND is 1: the maximum speed is requested; a request r pins r - 1.
      {"AND equal to 1", 1, 1, kPortMax, kPortMax - 1},
      {"AND equal to 1 from wider words", 0x8003, 0x0101, kPortMax, kPortMax - 1},
      // Otherwise the request value 9 is stored; it pins 8, capped at the
      // maximum.
      {"AND equal to 3", 3, 3, 9, kPortMax},
      {"AND equal to 0", 2, 1, 9, kPortMax},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario = platform(2);
    scenario.port(2).record(
        {.max_speed = kPortMax, .ac_speed = kAc, .dc_speed = kDc, .current_speed = kCurrent, .pci_dev = 3});
    std::vector<Call> calls{{"\\_SB_.A025", {1}}, {"\\_SB_.A018", {request(bus_of(2), c.and1, c.and2, 9)}},
                            {"\\_SB_.AP02"}, {"\\_SB_.AP01"}};
    read_ports(calls, "AB10");
    read_ports(calls, "AB02");
    const RunResult run = scenario.run(calls);
    ASSERT_TRUE(run[0].ok()) << run[0].output;
    EXPECT_EQ(run[0].buffer(), kModeResult);
    ASSERT_TRUE(run[1].ok()) << run[1].output;
    EXPECT_EQ(run[1].buffer(), kStatus2);
    EXPECT_EQ(run[2].integer(), c.speed);
    EXPECT_EQ(run[3].integer(), c.speed);
    EXPECT_EQ(port_values(run, 4), all_but(0, 2, c.stored));
    // The first apply moved every port to its AC speed, the second port 2 on.
    EXPECT_EQ(port_values(run, 4 + kPortCount), all_but(kAc, 2, c.speed));
    EXPECT_EQ(speed_sets(run[1]), std::vector<unsigned>{2});
  }
}

TEST(EngineRequest, OnlyTheLowestPortWhoseBusRangeHoldsTheRequesterGetsIt) {
  Scenario scenario = platform(2);
  scenario.port(4).bus_range(0x41, 0x4F);
  scenario.port(6).bus_range(0x30, 0x6F);  // also holds all of port 4's buses
  std::vector<Call> calls{
      {"\\_SB_.A018", {request(0x45, 0, 0, 2)}},
      {"\\_SB_.A018", {request(0x35, 0, 0, 4)}},  // port 3's range comes first
      {port_path(6, "AB10")},
      {"\\_SB_.A018", {request(0x60, 0, 0, 5)}},  // port 6's own
      {"\\_SB_.A018", {request(0x00, 0, 0, 6)}},  // under no port
      {"\\_SB_.A018", {request(0x90, 0, 0, 6)}},  // between ports 8 and 9
      // A bus on the very edges of a range.
      {"\\_SB_.A018", {request(0x8F, 0, 0, 7)}},
      {"\\_SB_.A018", {request(0x91, 0, 0, 8)}},
  };
  read_ports(calls, "AB10");
  const RunResult run = scenario.run(calls);
  for (const std::size_t i : {0, 1, 3, 4, 5, 6, 7}) {
    ASSERT_TRUE(run[i].ok()) << run[i].output;
    EXPECT_EQ(run[i].buffer(), kStatus1);
  }
  EXPECT_EQ(run[2].integer(), 0u);
  std::array<std::uint64_t, kPortCount> expected = all(0);
  expected[4] = 2;
  expected[3] = 4;
  expected[6] = 5;
  expected[8] = 7;
  expected[9] = 8;
  EXPECT_EQ(port_values(run, 8), expected);
}

TEST(EngineRequest, ShortRequestBufferFailsBeforeAnyPortIsAsked) {
  Bytes shorter = request(bus_of(1), 0, 0, 2);
  shorter.pop_back();
  const RunResult run = platform(2).run({{"\\_SB_.A025", {1}}, {"\\_SB_.A018", {shorter}}, {port_path(1, "AB10")}});
  EXPECT_EQ(run[1].status, "AE_AML_BUFFER_LIMIT");
  EXPECT_TRUE(nested_calls_of(run[1], "A028").empty());
  EXPECT_EQ(run[2].integer(), 0u);
}

TEST(EngineRequest, ModeOneAppliesAndReportsStatus2EvenWhenNoPortHoldsTheRequester) {
  // A forced apply shows that the engine ran although the request was
  // dropped.
  std::vector<Call> calls{{"\\_SB_.A025", {1}}, {"\\_SB_.A024", {0}}, {"\\_SB_.A018", {request(0x00, 0, 0, 3)}}};
  read_ports(calls, "AB10");
  const RunResult run = platform(2).run(calls);
  ASSERT_TRUE(run[2].ok()) << run[2].output;
  EXPECT_EQ(run[2].buffer(), kStatus2);
  EXPECT_EQ(speed_sets(run[2]), every_port());
  EXPECT_TRUE(nested_calls_of(run[2], "A030").empty());
  EXPECT_EQ(port_values(run, 3), all(0));
}

TEST(EngineApply, ASpeedRequestOfOneCapsEveryPortUntilTheRequestsAreCleared) {
  std::vector<Call> calls{
      {"\\_SB_.A025", {1}},                            // every port at its AC speed 2
      {"\\_SB_.A018", {request(bus_of(5), 0, 0, 1)}},  // port 5 asks for speed 1
      {"\\_SB_.AP03"},
      {"\\_SB_.AP02"},
      {"\\_SB_.AP01"},
  };
  read_ports(calls, "AB02");
  calls.push_back({"\\_SB_.A025", {0}});  // drops the request
  calls.push_back({"\\_SB_.AP03"});
  const RunResult run = platform(2).run(calls);
  ASSERT_TRUE(run[1].ok()) << run[1].output;
  EXPECT_EQ(run[1].buffer(), kStatus2);
  EXPECT_EQ(run[2].integer(), 1u);
  EXPECT_EQ(run[3].integer(), 1u);
  EXPECT_EQ(run[4].integer(), 1u);  // the global speed fell with the ports
  EXPECT_EQ(speed_sets(run[1]), every_port());
  EXPECT_EQ(port_values(run, 5), all(1));
  ASSERT_TRUE(run[5 + kPortCount].ok()) << run[5 + kPortCount].output;
  EXPECT_EQ(run[6 + kPortCount].integer(), 0u);
}

TEST(EngineApply, GlobalSpeedIsAtLeastOneWhenEveryTargetIsZero) {
  std::vector<Call> calls{{"\\_SB_.A025", {1}}, {"\\_SB_.AP02"}, {"\\_SB_.AP01"}};
  read_ports(calls, "AB02");
  Scenario scenario = platform(2, 0);
  for (unsigned i = 0; i < kPortCount; ++i) {
    scenario.port(i).record({.max_speed = kMax, .pci_dev = static_cast<std::uint8_t>(i + 1)});
  }
  const RunResult run = scenario.run(calls);
  ASSERT_TRUE(run[0].ok()) << run[0].output;
  EXPECT_EQ(run[1].integer(), 1u);
  EXPECT_EQ(run[2].integer(), 1u);
  EXPECT_TRUE(speed_sets(run[0]).empty());  // every target equals the current 0
  EXPECT_EQ(port_values(run, 3), all(0));
}

TEST(EngineApply, SteadyApplyChangesNothingAndAForcedApplySetsEverySpeed) {
  const RunResult run = platform(2).run({
      {"\\_SB_.A025", {1}},  // every port to its AC speed
      {"\\_SB_.A022"},       // nothing differs now
      {"\\_SB_.A024", {0x55}},
      {"\\_SB_.AP10"},
      {"\\_SB_.A022"},
      {"\\_SB_.AP10"},
      {"\\_SB_.A022"},
  });
  for (std::size_t i = 0; i < run.size(); ++i) {
    ASSERT_TRUE(run[i].ok()) << i << run[i].output;
  }
  EXPECT_EQ(speed_sets(run[0]), every_port());
  EXPECT_EQ(nested_calls_of(run[0], "A004").size(), 1u);  // 0 to 2
  EXPECT_TRUE(speed_sets(run[1]).empty());
  EXPECT_TRUE(nested_calls_of(run[1], "A004").empty());
  EXPECT_EQ(run[3].integer(), 1u);
  EXPECT_EQ(speed_sets(run[4]), every_port());
  EXPECT_TRUE(nested_calls_of(run[4], "A004").empty());
  EXPECT_EQ(run[5].integer(), 0u);
  EXPECT_TRUE(speed_sets(run[6]).empty());
}

TEST(EngineApply, ResetGlobalSpeedIsReportedThroughTheHookAtTheNextApply) {
  const RunResult run = platform(2).run({
      {"\\_SB_.A025", {1}},
      {"\\_SB_.AP01"},
      {"\\_SB_.A023", {2}},  // only 3 resets
      {"\\_SB_.AP01"},
      {"\\_SB_.A023", {3}},
      {"\\_SB_.AP01"},
      {"\\_SB_.AP02"},
      {"\\_SB_.A022"},
      {"\\_SB_.AP01"},
  });
  EXPECT_EQ(run[1].integer(), kAc);
  EXPECT_EQ(run[3].integer(), kAc);
  EXPECT_EQ(run[5].integer(), 0u);
  EXPECT_EQ(run[6].integer(), kAc);
  ASSERT_TRUE(run[7].ok()) << run[7].output;
  EXPECT_EQ(nested_calls_of(run[7], "A004").size(), 1u);
  EXPECT_TRUE(speed_sets(run[7]).empty());
  EXPECT_EQ(run[8].integer(), kAc);
}

TEST(EngineApply, PowerSourceChangeTakesEffectAtTheNextApply) {
  std::vector<Call> calls{
      {"\\_SB_.A025", {1}},
      {"\\_SB_.KORA", {1, Bytes{0x00, 0x00, 0x01}}},  // DC
  };
  read_ports(calls, "AB02");
  calls.push_back({"\\_SB_.A022"});
  calls.push_back({"\\_SB_.AP01"});
  read_ports(calls, "AB02");
  const RunResult run = platform(2).run(calls);
  EXPECT_TRUE(speed_sets(run[1]).empty());
  EXPECT_EQ(port_values(run, 2), all(kAc));
  ASSERT_TRUE(run[2 + kPortCount].ok());
  EXPECT_EQ(speed_sets(run[2 + kPortCount]), every_port());
  EXPECT_EQ(run[3 + kPortCount].integer(), kDc);  // a falling global speed
  EXPECT_EQ(port_values(run, 4 + kPortCount), all(kDc));
}

TEST(EngineMode, ModeZeroClearsRequestsAndAppliesOverrideOrAcSpeeds) {
  Scenario scenario = platform(2);
  scenario.port(7).record({.max_speed = 2,
                           .ac_speed = kAc,
                           .dc_speed = kDc,
                           .current_speed = kCurrent,
                           .override_flag = 1,
                           .override_speed = 3,  // above the maximum: mode 0 does not cap it
                           .pci_dev = 8});
  std::vector<Call> calls{
      {"\\_SB_.A025", {1}},
      {"\\_SB_.A018", {request(bus_of(2), 0, 0, 5)}},
      {"\\_SB_.A018", {request(bus_of(9), 0, 0, 2)}},
      {"\\_SB_.KORA", {1, Bytes{0x00, 0x00, 0x01}}},  // DC: mode 0 ignores it
      {"\\_SB_.A025", {0}},
      {"\\_SB_.AP05"},
      {"\\_SB_.AP0B"},
      {"\\_SB_.A027"},
  };
  read_ports(calls, "AB10");
  read_ports(calls, "AB02");
  calls.push_back({"\\_SB_.A018", {request(bus_of(2), 0, 0, 5)}});
  calls.push_back({"\\_SB_.A022"});
  calls.push_back({port_path(2, "AB10")});
  calls.push_back({port_path(2, "AB02")});
  const RunResult run = scenario.run(calls);
  ASSERT_TRUE(run[4].ok()) << run[4].output;
  EXPECT_EQ(run[4].buffer(), kModeResult);
  EXPECT_EQ(run[5].integer(), 0u);
  EXPECT_EQ(run[6].integer(), 0xFFu);  // the override lasted only for the apply
  EXPECT_EQ(run[7].integer(), 1u);
  EXPECT_EQ(port_values(run, 8), all(0));
  EXPECT_EQ(port_values(run, 8 + kPortCount), all_but(kAc, 7, 3));
  EXPECT_EQ(nested_calls_of(run[4], "A026").size(), kPortCount);
  // Afterwards requests are only recorded.
  const std::size_t after = 8 + 2 * kPortCount;
  EXPECT_EQ(run[after].buffer(), kStatus1);
  EXPECT_EQ(run[after + 1].integer(), 0u);
  EXPECT_TRUE(speed_sets(run[after + 1]).empty());
  EXPECT_EQ(run[after + 2].integer(), 5u);
  EXPECT_EQ(run[after + 3].integer(), kAc);
}

TEST(EngineMode, ModeTwoKeepsRequestsAppliesOnceAndThenOnlyRecords) {
  std::vector<Call> calls{
      {"\\_SB_.A018", {request(bus_of(2), 0, 0, 6)}},  // recorded only, pins 5
      {port_path(2, "AB02")},
      {"\\_SB_.A025", {2}},
      {"\\_SB_.AP05"},
  };
  read_ports(calls, "AB10");
  read_ports(calls, "AB02");
  calls.push_back({"\\_SB_.A018", {request(bus_of(3), 0, 0, 3)}});
  calls.push_back({"\\_SB_.A022"});
  calls.push_back({port_path(3, "AB10")});
  calls.push_back({port_path(3, "AB02")});
  const RunResult run = platform(2).run(calls);
  EXPECT_EQ(run[0].buffer(), kStatus1);
  EXPECT_EQ(run[1].integer(), kCurrent);
  ASSERT_TRUE(run[2].ok()) << run[2].output;
  EXPECT_EQ(run[2].buffer(), kModeResult);
  EXPECT_EQ(speed_sets(run[2]), every_port());
  EXPECT_EQ(run[3].integer(), 2u);
  EXPECT_EQ(port_values(run, 4), all_but(0, 2, 6));
  EXPECT_EQ(port_values(run, 4 + kPortCount), all_but(kAc, 2, kMax));
  const std::size_t after = 4 + 2 * kPortCount;
  EXPECT_EQ(run[after].buffer(), kStatus1);
  EXPECT_EQ(run[after + 1].integer(), 0u);
  EXPECT_TRUE(speed_sets(run[after + 1]).empty());
  EXPECT_EQ(run[after + 2].integer(), 3u);
  EXPECT_EQ(run[after + 3].integer(), kAc);
}

TEST(EnginePowerSource, OverrideWinsOverTheValueOfFunction1) {
  // Without an override A027 follows AD00.
  const RunResult plain = platform(2).run({
      {"\\_SB_.A027"},
      {"\\_SB_.KORA", {1, Bytes{0x00, 0x00, 0x01}}},
      {"\\_SB_.A027"},
      {"\\_SB_.KORA", {1, Bytes{0x00, 0x00, 0x09}}},
      {"\\_SB_.A027"},
  });
  EXPECT_EQ(plain[0].integer(), 0u);
  EXPECT_EQ(plain[2].integer(), 1u);
  EXPECT_EQ(plain[4].integer(), 9u);

  // AP0B holds an override only inside A025 (0), so the scenario gives it
  // one from the start. Either mode leaves it as it found it.
  struct Case {
    std::uint64_t mode;
    std::uint8_t speed;
  };
  // AD00 is 0 (AC), yet in mode 1 the override selects the DC speeds; mode 0
  // takes the AC speeds whatever the power source.
  for (const Case c : {Case{1, kDc}, Case{0, kAc}}) {
    SCOPED_TRACE(c.mode);
    Scenario scenario = platform(2);
    scenario.set("\\_SB_.AP0B", 1);
    std::vector<Call> calls{{"\\_SB_.A027"}, {"\\_SB_.A025", {c.mode}}, {"\\_SB_.AP0B"}};
    read_ports(calls, "AB02");
    const RunResult run = scenario.run(calls);
    EXPECT_EQ(run[0].integer(), 1u);
    ASSERT_TRUE(run[1].ok()) << run[1].output;
    EXPECT_EQ(run[2].integer(), 1u);
    EXPECT_EQ(port_values(run, 3), all(c.speed));
  }
}

}  // namespace
