// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The library entry method \_SB_.KORA on acpiexec: its function codes, the
// state behind functions 1 and 0x0A, the hot-plug port operation of
// function 6, and inputs shorter than a function needs.
#include <gtest/gtest.h>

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
using kora::acpica::read32;
using kora::acpica::testing::logged_port_method;
using kora::acpica::testing::nested_calls;
using kora::acpica::testing::nested_calls_of;
using kora::acpica::testing::port_path;
using kora::acpica::testing::result_buffer;

const std::string kKora = "\\_SB_.KORA";

Scenario with_log() {
  Scenario scenario;
  scenario.acpiexec_options({"-eo"});
  return scenario;
}

TEST(EntryCapabilities, CopiesTheHeaderAndSetsTheCapabilityNibbleFromThePolicy) {
  struct Case {
    std::uint8_t policy;
    std::uint8_t nibble;
  };
  for (const Case c : {Case{0, 0x1}, Case{1, 0xF}, Case{2, 0xF}}) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    const RunResult run = Scenario().policy(c.policy).run({
        {kKora, {0, Bytes{0x08, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}},
        {kKora, {0, Bytes{0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}}},
        // Bytes beyond the eighth are not copied.
        {kKora, {0, Bytes{0x34, 0x12, 0x78, 0x56, 0x5A, 0xA5, 0x3C, 0xC3, 0xAA, 0xBB, 0xCC, 0xDD}}},
    });
    ASSERT_TRUE(run[0].ok()) << run[0].output;
    EXPECT_EQ(run[0].buffer(),
              result_buffer({0x08, 0x00, 0x01, 0x00, static_cast<std::uint8_t>(0xF0 | c.nibble), 0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(run[1].ok()) << run[1].output;
    EXPECT_EQ(run[1].buffer(), result_buffer({0x08, 0x00, 0x01, 0x00, c.nibble, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(run[2].ok()) << run[2].output;
    EXPECT_EQ(run[2].buffer(),
              result_buffer({0x34, 0x12, 0x78, 0x56, static_cast<std::uint8_t>(0x50 | c.nibble), 0xA5, 0x3C, 0xC3}));
  }
}

TEST(EntryFixedResults, Functions2And3AndUnknownCodesNeverReadTheirInput) {
  // An Integer in place of the buffer: any read of a byte of it would fail.
  std::vector<Call> calls{{kKora, {2, 0x1234}}, {kKora, {3, 0x1234}}, {kKora, {2, Bytes{0xAA, 0xBB, 0xCC}}}};
  const std::vector<std::uint64_t> unknown{4, 5, 7, 8, 9, 0x0D, 0x0E, 0x10, 0xFF, 0x100000002};
  for (const std::uint64_t code : unknown) {
    calls.push_back({kKora, {code, 0x1234}});
  }
  calls.push_back({"\\_SB_.AD00"});
  calls.push_back({"\\_SB_.DK00"});
  const RunResult run = Scenario().policy(2).run(calls);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(run[i].ok()) << run[i].output;
    EXPECT_EQ(run[i].buffer(), result_buffer({0x03, 0x00, 0x00}));
  }
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    SCOPED_TRACE(unknown[i]);
    ASSERT_TRUE(run[3 + i].ok()) << run[3 + i].output;
    EXPECT_EQ(run[3 + i].integer(), 0u);
    EXPECT_TRUE(run[3 + i].accesses.empty());
  }
  EXPECT_EQ(run[3 + unknown.size()].integer(), 0u);
  EXPECT_EQ(run[4 + unknown.size()].integer(), 0u);
}

TEST(EntryPowerSource, StoresANewValueAndCallsTheHookOnlyOnAChange) {
  const RunResult run = with_log().run({
      {kKora, {1, Bytes{0x00, 0x00, 0x00}}},  // 0 is the value after load
      {"\\_SB_.AD00"},
      {kKora, {1, Bytes{0xFF, 0xFF, 0x01, 0xFF}}},
      {"\\_SB_.AD00"},
      {kKora, {1, Bytes{0x00, 0x00, 0x01}}},
      {kKora, {1, Bytes{0x00, 0x00, 0xFE}}},  // any byte is taken as it is
      {"\\_SB_.AD00"},
  });
  struct Expect {
    std::size_t call;
    std::size_t hooks;
  };
  for (const Expect e : {Expect{0, 0}, Expect{2, 1}, Expect{4, 0}, Expect{5, 1}}) {
    SCOPED_TRACE(e.call);
    ASSERT_TRUE(run[e.call].ok()) << run[e.call].output;
    // Every path returns 0, so the caller always gets a value.
    EXPECT_EQ(run[e.call].integer(), 0u);
    EXPECT_EQ(nested_calls_of(run[e.call], "A003").size(), e.hooks) << run[e.call].output;
    EXPECT_TRUE(run[e.call].accesses.empty());
  }
  EXPECT_EQ(run[1].integer(), 0u);
  EXPECT_EQ(run[3].integer(), 1u);
  EXPECT_EQ(run[6].integer(), 0xFEu);
}

TEST(EntryValue0x0A, StoresByte2InDK00) {
  const RunResult run = Scenario().run({
      {kKora, {0x0A, Bytes{0x00, 0x00, 0x5A}}},
      {"\\_SB_.DK00"},
      {kKora, {0x0A, Bytes{0x11, 0x22, 0x07, 0x44, 0x55}}},
      {"\\_SB_.DK00"},
      {"\\_SB_.AD00"},
  });
  ASSERT_TRUE(run[0].ok()) << run[0].output;
  EXPECT_EQ(run[1].integer(), 0x5Au);
  ASSERT_TRUE(run[2].ok()) << run[2].output;
  EXPECT_EQ(run[3].integer(), 0x07u);
  EXPECT_EQ(run[4].integer(), 0u);
}

TEST(EntryHandler0x0B, ReadsSixteenBytesAndRunsItsEmptyHandler) {
  Bytes input(16);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<std::uint8_t>(0x10 + i);
  }
  const RunResult run = with_log().run({{kKora, {0x0B, input}}, {kKora, {0x0B, Bytes(input.begin(), input.end() - 1)}}});
  ASSERT_TRUE(run[0].ok()) << run[0].output;
  EXPECT_EQ(run[0].integer(), 0u);
  EXPECT_EQ(nested_calls(run[0]), std::vector<std::string>{"_SB.A016"});
  EXPECT_EQ(run[1].status, "AE_AML_BUFFER_LIMIT");
  EXPECT_TRUE(nested_calls(run[1]).empty());
}

TEST(EntryShortInput, FailsBeforeAnyObjectOrPortIsTouched) {
  // Port 3 is a hot-plug port with device/function number 0x11, so that a
  // function 6 that went ahead would set its Link Disable.
  Scenario scenario = with_log();
  scenario.port(3).record({.link_hotplug = 1, .pci_dev = 2, .pci_fun = 1}).link_control(0x0002);
  struct Case {
    std::uint64_t function;
    Bytes input;  // one byte short of what the function reads
  };
  const std::vector<Case> cases{
      {0, {0x08, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF}},
      {1, {0x00, 0x00}},
      {6, {0x00, 0x00, 0x11, 0x00}},
      {0x0A, {0x00, 0x00}},
      {0x0B, Bytes(15, 0x01)},
  };
  std::vector<Call> calls;
  for (const Case &c : cases) {
    calls.push_back({kKora, {c.function, c.input}});
  }
  calls.push_back({"\\_SB_.AD00"});
  calls.push_back({"\\_SB_.DK00"});
  calls.push_back({port_path(3, "AB0B")});
  const RunResult run = scenario.run(calls);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].function);
    EXPECT_EQ(run[i].status, "AE_AML_BUFFER_LIMIT") << run[i].output;
    EXPECT_TRUE(run[i].accesses.empty());
    EXPECT_TRUE(nested_calls(run[i]).empty());
  }
  EXPECT_EQ(run[cases.size()].integer(), 0u);
  EXPECT_EQ(run[cases.size() + 1].integer(), 0u);
  EXPECT_EQ(run[cases.size() + 2].integer(), 1u);  // the record did reach the port
}

// --- Function 6: the hot-plug link operation by device/function number ------

constexpr std::uint16_t kAspmL1 = 0x0002;
constexpr std::uint8_t kLinkDisable = 0x10;

// A hot-plug port with an override speed, whose flags the disable request
// clears.
PortRecord hot_plug(std::uint8_t dev, std::uint8_t fun) {
  return {.override_flag = 1, .override_speed = 2, .link_hotplug = 1, .pci_dev = dev, .pci_fun = fun};
}

// Calls function 6 for device/function `devfn` with the disable request
// (state 0), then reads the ports' override state and Link Control.
RunResult port_operation(Scenario &scenario, std::uint8_t devfn, const std::vector<unsigned> &ports) {
  std::vector<Call> calls{{kKora, {6, Bytes{0x00, 0x00, devfn, 0x00, 0x00}}}};
  for (const unsigned port : ports) {
    calls.push_back({port_path(port, "AB05")});
    calls.push_back({port_path(port, "AB04")});
    calls.push_back(read32(scenario.root_address(port, 0x68)));
  }
  return scenario.run(calls);
}

const Bytes kNoPortResult{0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(EntryPortOperation, MatchingNoHotPlugPortOperatesOnNoPort) {
  Scenario scenario = with_log();
  scenario.port(1).record({.override_flag = 1, .override_speed = 2, .link_hotplug = 2, .pci_dev = 3})
      .link_control(kAspmL1);
  scenario.port(3).record(hot_plug(2, 1)).link_control(kAspmL1);
  // 0x18 is port 1's, which is not a hot-plug port; 0x12 is nobody's; 0x00
  // is that of the ports without a record, none of them hot-plug.
  const std::vector<std::uint8_t> numbers{0x18, 0x12, 0x00};
  std::vector<Call> calls;
  for (const std::uint8_t devfn : numbers) {
    calls.push_back({kKora, {6, Bytes{0x00, 0x00, devfn, 0x00, 0x00}}});
  }
  calls.push_back({port_path(1, "AB05")});
  calls.push_back({port_path(3, "AB05")});
  const RunResult run = scenario.run(calls);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    SCOPED_TRACE(static_cast<int>(numbers[i]));
    ASSERT_TRUE(run[i].ok()) << run[i].output;
    EXPECT_EQ(run[i].buffer(), kNoPortResult);
    EXPECT_TRUE(run[i].writes().empty());
    EXPECT_TRUE(nested_calls_of(run[i], "A061").empty());
    EXPECT_EQ(nested_calls_of(run[i], "A065").size(), 16u);  // every index is asked
  }
  EXPECT_EQ(run[numbers.size()].integer(), 2u);
  EXPECT_EQ(run[numbers.size() + 1].integer(), 2u);
}

TEST(EntryPortOperation, DisableRequestReachesTheOneMatchingHotPlugPort) {
  Scenario scenario = with_log();
  scenario.port(3).record(hot_plug(2, 1)).link_control(kAspmL1);
  scenario.port(5).record(hot_plug(2, 2)).link_control(kAspmL1);
  const RunResult run = port_operation(scenario, 0x11, {3, 5});
  ASSERT_TRUE(run[0].ok()) << run[0].output;
  EXPECT_EQ(run[0].buffer(), kNoPortResult);  // the disable request's result is 0
  EXPECT_EQ(nested_calls_of(run[0], "A061"), std::vector<std::string>{logged_port_method(3, "A061")});

  // Link Disable was set in port 3's Link Control, and ASPM Control is back
  // to its earlier value; port 5's Link Control was not written.
  bool disabled = false;
  for (const auto &write : run[0].writes()) {
    EXPECT_NE(write.address, scenario.root_address(5, 0x68));
    if (write.address == scenario.root_address(3, 0x68) && write.width == 8 && (write.value & kLinkDisable)) {
      disabled = true;
    }
  }
  EXPECT_TRUE(disabled) << run[0].output;
  EXPECT_EQ(run[3].integer() & 0xFF, kLinkDisable | kAspmL1);
  EXPECT_EQ(run[6].integer() & 0xFF, kAspmL1);
  EXPECT_EQ(run[1].integer(), 0u);  // port 3's override is gone
  EXPECT_EQ(run[2].integer(), 0u);
  EXPECT_EQ(run[4].integer(), 2u);  // port 5 keeps its own
  EXPECT_EQ(run[5].integer(), 1u);
}

TEST(EntryPortOperation, OfTwoMatchingPortsOnlyTheLowerIndexIsOperatedOn) {
  Scenario scenario = with_log();
  // Same device/function number, so both windows are one page: the ports'
  // own state tells them apart.
  scenario.port(9).record(hot_plug(2, 1)).link_control(kAspmL1);
  scenario.port(4).record(hot_plug(2, 1));
  const RunResult run = port_operation(scenario, 0x11, {4, 9});
  ASSERT_TRUE(run[0].ok()) << run[0].output;
  EXPECT_EQ(run[0].buffer(), kNoPortResult);
  EXPECT_EQ(nested_calls_of(run[0], "A061"), std::vector<std::string>{logged_port_method(4, "A061")});
  EXPECT_EQ(nested_calls_of(run[0], "A065").size(), 5u);  // the search ends at the first match
  EXPECT_EQ(run[3].integer() & kLinkDisable, kLinkDisable);
  EXPECT_EQ(run[1].integer(), 0u);
  EXPECT_EQ(run[4].integer(), 2u);
  EXPECT_EQ(run[5].integer(), 1u);
}

TEST(EntryPortOperation, TheStateIsByte4AndByte3OfTheResultIsThePortOperationsResult) {
  struct Case {
    const char *name;
    std::uint8_t byte3;
    std::uint8_t state;  // byte 4
    bool disables;
  };
  for (const Case c : {Case{"state 0 behind a non-zero byte 3", 0x01, 0x00, true},
                       Case{"state 1 behind a zero byte 3", 0x00, 0x01, false},
                       Case{"state 2 is a disable request too", 0x01, 0x02, true}}) {
    SCOPED_TRACE(c.name);
    Scenario scenario = with_log();
    scenario.port(3).record(hot_plug(2, 1)).link_control(kAspmL1);
    const RunResult run = scenario.run({
        {kKora, {6, Bytes{0x00, 0x00, 0x11, c.byte3, c.state}}},
        {port_path(3, "AB05")},
        read32(scenario.root_address(3, 0x68)),
    });
    // What the port's own operation answers for that state, in a fresh
    // namespace.
    const CallResult direct = scenario.call("\\_SB_.A066", {3, c.state});
    ASSERT_TRUE(run[0].ok()) << run[0].output;
    ASSERT_TRUE(direct.ok()) << direct.output;
    Bytes expected = kNoPortResult;
    expected[3] = static_cast<std::uint8_t>(direct.integer());
    EXPECT_EQ(run[0].buffer(), expected);
    EXPECT_EQ(nested_calls_of(run[0], "A061"), std::vector<std::string>{logged_port_method(3, "A061")});
    EXPECT_EQ((run[2].integer() & kLinkDisable) != 0, c.disables);
    EXPECT_EQ(run[1].integer(), c.disables ? 0u : 2u);  // only the disable request drops the override
  }
}

TEST(EntrySettingList, Function0x0CReturnsZeroWhateverTheMailboxDid) {
  const RunResult run = Scenario().run({
      {kKora, {0x0C, Bytes{0x02, 0x00}}},
      {kKora, {0x0C, Bytes{0x07, 0x00, 0x04, 0x09, 0x00, 0x00, 0x00}}},
  });
  for (std::size_t i = 0; i < run.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(run[i].ok()) << run[i].output;
    EXPECT_EQ(run[i].integer(), 0u);
  }
  EXPECT_TRUE(run[0].accesses.empty());
  EXPECT_FALSE(run[1].writes().empty());
}

}  // namespace
