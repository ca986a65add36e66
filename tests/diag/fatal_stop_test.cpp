// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fatal-error stop, observed on the simulated processor: the announcing
// port writes, the probe that lets it return, and the endless display loop
// with the time-stamp deadline of every step, run in virtual time and ended
// by the simulation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "lib/diag/fatal.h"
#include "lib/diag/fatal_stop.h"
#include "sim/linked_firmware.h"
#include "sim/testing.h"

namespace {

using kora::sim::Halt;
using kora::sim::IoAccess;

constexpr std::uint32_t kMsrPState0 = 0xC0010064;
constexpr std::uint64_t kPStateEnabled = 1ull << 63;

// A P-state register of the first-enabled-P-state method.
std::uint64_t pstate(std::uint32_t fid, std::uint32_t dfs) {
  return kPStateEnabled | (std::uint64_t{dfs} << 8) | fid;
}

class FatalStopTest : public kora::sim::PlatformTest {
 protected:
  void SetUp() override {
    kora::sim::bind_linked_firmware(platform);
    // A family that uses the first-enabled-P-state method; 3 GHz.
    platform.cpu().set_cpuid(0x80000001, CPUID_REGISTERS{0x00A20F10, 0, 0, 0});
    platform.cpu().set_msr(kMsrPState0, pstate(0x78, 8));
  }

  std::vector<IoAccess> writes() {
    std::vector<IoAccess> out;
    for (const auto &access : platform.cpu().io_log()) {
      if (access.write) out.push_back(access);
    }
    return out;
  }

  std::vector<IoAccess> writes(std::uint16_t port) {
    std::vector<IoAccess> out;
    for (const auto &access : writes()) {
      if (access.port == port) out.push_back(access);
    }
    return out;
  }

  // Runs the stop until the count-th write to port 0x80, where the
  // simulation ends it.
  void run_stop(std::uint32_t code, std::size_t post_code_writes) {
    platform.cpu().halt_after_port_writes(0x80, post_code_writes);
    EXPECT_THROW(FatalErrorStop(code), Halt);
  }

  // Each display step, from its port write to the next one, waits until a
  // counter read lies past T0 + F * 2.5 s, where T0 is the step's first
  // counter read and F the frequency in force when the step began.
  void expect_step_deadlines(const std::vector<std::uint64_t> &frequency_per_step) {
    auto shown = writes(0x80);
    ASSERT_GE(shown.size(), frequency_per_step.size() + 2);
    const auto &reads = platform.cpu().tsc_reads();
    for (std::size_t step = 0; step < frequency_per_step.size(); step++) {
      std::uint64_t from = shown[step + 1].seq, to = shown[step + 2].seq;
      std::vector<std::uint64_t> in_step;
      for (const auto &read : reads) {
        if (read.seq > from && read.seq < to) in_step.push_back(read.value);
      }
      ASSERT_GE(in_step.size(), 2u) << "step " << step;
      std::uint64_t deadline = in_step.front() + frequency_per_step[step] * 25 / 10;
      for (std::size_t i = 0; i + 1 < in_step.size(); i++) {
        EXPECT_LE(in_step[i], deadline) << "step " << step << " ended early at read " << i;
      }
      EXPECT_GT(in_step.back(), deadline) << "step " << step;
    }
  }
};

struct DisplayCase {
  std::uint32_t code;
  std::vector<std::uint32_t> cycle;
};

void PrintTo(const DisplayCase &c, std::ostream *os) { *os << std::hex << "code 0x" << c.code; }

class FatalDisplayTest : public FatalStopTest,
                         public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(FatalDisplayTest, AnnouncesTheCodeThenScrollsDeadAndTheCodeEveryTwoAndAHalfSeconds) {
  const auto &param = GetParam();
  // The code once, two whole cycles, and the first value of the third.
  run_stop(param.code, 1 + 6 + 6 + 1);

  auto all = writes();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].port, 0xE0);
  EXPECT_EQ(all[0].width, 2);
  EXPECT_EQ(all[0].value, 0xDEADu);
  std::vector<std::uint32_t> expected{param.code};
  for (int cycle = 0; cycle < 2; cycle++) {
    expected.insert(expected.end(), param.cycle.begin(), param.cycle.end());
  }
  expected.push_back(param.cycle[0]);
  EXPECT_EQ(platform.cpu().port_writes(0x80), expected);
  for (const auto &write : writes(0x80)) {
    EXPECT_EQ(write.width, 4);
  }
  EXPECT_EQ(writes(0xE0).size(), 1u);

  expect_step_deadlines(std::vector<std::uint64_t>(12, 3'000'000'000ull));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FatalDisplayTest,
    ::testing::Values(DisplayCase{0xA2E10259, {0x590000DE, 0x0000DEAD, 0x00DEADA2, 0xDEADA2E1,
                                               0xADA2E102, 0xA2E10259}},
                      DisplayCase{0x00090681, {0x810000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD0009,
                                               0xAD000906, 0x00090681}}),
    [](const auto &info) {
      char name[16];
      std::snprintf(name, sizeof name, "Code%08X", info.param.code);
      return std::string(name);
    });

TEST_F(FatalStopTest, TheFrequencyIsTakenAgainForEveryStep) {
  // After the third display value the clock drops to 1.6 GHz.
  platform.cpu().on_io_write([this](const IoAccess &access) {
    if (access.port == 0x80 && platform.cpu().port_writes(0x80).size() == 4) {
      platform.cpu().set_msr(kMsrPState0, pstate(0x40, 8));
    }
  });
  run_stop(0xA2E10259, 1 + 6);
  expect_step_deadlines({3'000'000'000ull, 3'000'000'000ull, 1'600'000'000ull,
                         1'600'000'000ull, 1'600'000'000ull});
}

TEST_F(FatalStopTest, WithoutAnEnabledPStateEachStepWaitsSixHundredFortyTicks) {
  platform.cpu().set_msr(kMsrPState0, 0);  // none of the eight enabled: 256
  platform.cpu().set_pause_step(100);
  run_stop(0x00090681, 1 + 6 + 1);
  expect_step_deadlines(std::vector<std::uint64_t>(6, 256));
}

TEST_F(FatalStopTest, ACounterReadThatEqualsTheDeadlineDoesNotEndTheWait) {
  platform.cpu().set_msr(kMsrPState0, 0);  // 256 Hz: a deadline 640 ticks after T0
  // Reads at T0, T0 + 16 and then every 24 ticks: one lands on T0 + 640.
  platform.cpu().set_rdtsc_step(16);
  platform.cpu().set_pause_step(8);
  run_stop(0x00090681, 1 + 2);

  auto shown = writes(0x80);
  ASSERT_EQ(shown.size(), 3u);
  std::vector<std::uint64_t> in_step;
  for (const auto &read : platform.cpu().tsc_reads()) {
    if (read.seq > shown[1].seq && read.seq < shown[2].seq) in_step.push_back(read.value);
  }
  ASSERT_GE(in_step.size(), 3u);
  const std::uint64_t deadline = in_step.front() + 640;
  EXPECT_EQ(in_step[in_step.size() - 2], deadline);
  EXPECT_EQ(in_step.back(), deadline + 24);
}

TEST_F(FatalStopTest, WithAZeroFrequencyEachStepEndsAtTheFirstReadPastItsStart) {
  platform.cpu().set_msr(kMsrPState0, pstate(0x78, 0));  // DFS 0: 0 Hz
  run_stop(0x00090681, 1 + 6 + 1);
  expect_step_deadlines(std::vector<std::uint64_t>(6, 0));
  EXPECT_EQ(platform.cpu().pause_count(), 0u);
}

TEST_F(FatalStopTest, AProbeThatAnswersLetsTheStopReturnAfterTheTwoAnnouncingWrites) {
  platform.cpu().set_probe_si(0x5A);
  EXPECT_EQ(FatalErrorStop(0xA2E10363), FALSE);

  auto all = writes();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].port, 0xE0);
  EXPECT_EQ(all[0].width, 2);
  EXPECT_EQ(all[0].value, 0xDEADu);
  EXPECT_EQ(all[1].port, 0x80);
  EXPECT_EQ(all[1].width, 4);
  EXPECT_EQ(all[1].value, 0xA2E10363u);

  // The probe: CPUID leaf 0xBACCD00B with EBX = 2 and ECX = the code.
  const auto &cpuid = platform.cpu().cpuid_log();
  ASSERT_FALSE(cpuid.empty());
  EXPECT_EQ(cpuid.back().leaf, 0xBACCD00Bu);
  EXPECT_EQ(cpuid.back().ebx, 2u);
  EXPECT_EQ(cpuid.back().ecx, 0xA2E10363u);
  EXPECT_TRUE(platform.cpu().tsc_reads().empty());
}

TEST_F(FatalStopTest, PostFatalErrorYieldsTrueWhenTheStopReturns) {
  platform.cpu().set_probe_si(1);
  EXPECT_EQ(PostFatalError(0x00070277), TRUE);
  EXPECT_EQ(platform.cpu().port_writes(0xE0), std::vector<std::uint32_t>{0xDEAD});
  EXPECT_EQ(platform.cpu().port_writes(0x80), std::vector<std::uint32_t>{0x00070277});
}

TEST_F(FatalStopTest, PostFatalErrorStaysInTheStopWhenTheProbeIsSilent) {
  platform.cpu().halt_after_port_writes(0x80, 1 + 2);
  EXPECT_THROW(PostFatalError(0x00070189), Halt);
  EXPECT_EQ(platform.cpu().port_writes(0x80),
            (std::vector<std::uint32_t>{0x00070189, 0x890000DE, 0x0000DEAD}));
}

// The stop's traffic as a watcher sees it: the writes and the probes in
// the order they happened, through the one watch every watcher uses.
struct Watched {
  std::vector<FATAL_WATCH_EVENT> events;
  std::vector<std::uint32_t> display;
  FATAL_STOP_WATCH watch;
};

Watched watch_of(const kora::sim::Cpu &cpu) {
  Watched w;
  FatalWatchStart(&w.watch);
  const auto &io = cpu.io_log();
  const auto &calls = cpu.cpuid_log();
  std::size_t i = 0, c = 0;
  while (i < io.size() || c < calls.size()) {
    FATAL_WATCH_EVENT event;
    if (c < calls.size() && (i == io.size() || calls[c].seq < io[i].seq)) {
      event = FatalWatchCpuid(&w.watch, calls[c].leaf, calls[c].ecx, calls[c].si);
      ++c;
    } else {
      const IoAccess &a = io[i++];
      if (!a.write) continue;
      event = FatalWatchPortWrite(&w.watch, a.port, a.value);
      if (event == FatalWatchDisplayStep) w.display.push_back(a.value);
    }
    if (event != FatalWatchNothing) w.events.push_back(event);
  }
  return w;
}

TEST_P(FatalDisplayTest, TheWatchSeesTheStopHoldAndEachStepOfItsDisplay) {
  const auto &param = GetParam();
  run_stop(param.code, 1 + 6 + 1);
  const Watched w = watch_of(platform.cpu());
  std::vector<FATAL_WATCH_EVENT> expected{FatalWatchStopCode, FatalWatchStopHolds};
  expected.insert(expected.end(), 7, FatalWatchDisplayStep);
  EXPECT_EQ(w.events, expected);
  EXPECT_EQ(w.watch.Code, param.code);
  EXPECT_EQ(w.watch.DisplaySteps, 7u);
  std::vector<std::uint32_t> display = param.cycle;
  display.push_back(param.cycle[0]);
  EXPECT_EQ(w.display, display);
  for (std::uint64_t step = 1; step <= 7; step++) {
    EXPECT_EQ(FatalDisplayValue(param.code, step), display[step - 1]) << "step " << step;
  }
}

TEST_F(FatalStopTest, TheWatchSeesAStopReturnWhenItsProbeAnswers) {
  platform.cpu().set_probe_si(0x5A);
  FatalErrorStop(0xA2E10363);
  const Watched w = watch_of(platform.cpu());
  EXPECT_EQ(w.events, (std::vector<FATAL_WATCH_EVENT>{FatalWatchStopCode, FatalWatchStopReturns}));
  EXPECT_EQ(w.watch.ProbeSi, 0x5A);
  EXPECT_EQ(w.watch.Phase, FatalWatchIdle);
}

struct WatchInput {
  bool cpuid;
  std::uint32_t first, second;  // port and value, or leaf and ECX
  std::uint16_t si;
};

TEST(FatalWatch, OnlyTheStopsOwnSequenceCounts) {
  // What is not the stop's: a code write without the announcement, a
  // probe for another code or before the code, a port-0x80 write between
  // the code and its probe, another port.
  const std::vector<std::pair<const char *, std::vector<WatchInput>>> cases = {
      {"no announcement", {{false, 0x80, 0xA2E10259, 0}, {true, FATAL_PROBE_LEAF, 0xA2E10259, 0}, {false, 0x80, 1, 0}}},
      {"probe of another code",
       {{false, 0xE0, 0xDEAD, 0}, {false, 0x80, 0xA2E10259, 0}, {true, FATAL_PROBE_LEAF, 0xA2E10211, 0}, {false, 0x80, 1, 0}}},
      {"probe before the code", {{false, 0xE0, 0xDEAD, 0}, {true, FATAL_PROBE_LEAF, 0, 0}, {false, 0x80, 0, 0}, {false, 0x80, 1, 0}}},
      {"write before the probe",
       {{false, 0xE0, 0xDEAD, 0}, {false, 0x80, 0xA2E10259, 0}, {false, 0x80, 7, 0}, {true, FATAL_PROBE_LEAF, 0xA2E10259, 0}}},
      {"other port", {{false, 0xE0, 0xDEAE, 0}, {false, 0x81, 0xA2E10259, 0}}},
  };
  for (const auto &[name, inputs] : cases) {
    FATAL_STOP_WATCH watch;
    FatalWatchStart(&watch);
    std::vector<FATAL_WATCH_EVENT> events;
    for (const WatchInput &in : inputs) {
      const FATAL_WATCH_EVENT e = in.cpuid ? FatalWatchCpuid(&watch, in.first, in.second, in.si)
                                           : FatalWatchPortWrite(&watch, static_cast<UINT16>(in.first), in.second);
      if (e != FatalWatchNothing && e != FatalWatchStopCode) events.push_back(e);
    }
    EXPECT_TRUE(events.empty()) << name;
    EXPECT_NE(watch.Phase, FatalWatchHolding) << name;
  }
}

}  // namespace
