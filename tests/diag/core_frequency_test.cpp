// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The core clock as the fatal stop's time base: both methods on the
// simulated processor, the special results, and the state of MSR
// 0xC001001F around the configuration read.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "lib/diag/timing.h"
#include "sim/linked_firmware.h"
#include "sim/testing.h"

namespace {

constexpr std::uint32_t kMsrNbConfig = 0xC001001F;
constexpr std::uint64_t kExtConfigEnable = 1ull << 46;
constexpr std::uint32_t kMsrPStateStatus = 0xC0010063;
constexpr std::uint32_t kMsrPState0 = 0xC0010064;

class CoreFrequencyTest : public kora::sim::PlatformTest {
 protected:
  void SetUp() override { kora::sim::bind_linked_firmware(platform); }

  void signature(std::uint32_t eax) {
    platform.cpu().set_cpuid(0x80000001, CPUID_REGISTERS{eax, 0, 0, 0});
  }

  std::vector<std::uint64_t> nb_config_writes() {
    std::vector<std::uint64_t> out;
    for (const auto &access : platform.cpu().msr_writes(kMsrNbConfig)) out.push_back(access.value);
    return out;
  }
};

// Configuration-register method. The boosted-state count is in register
// 0x15C of bus 0, device 0x18, function 4; register 0x5C holds a different
// count, which a read without extended configuration addressing would get.
class ConfigRegisterMethodTest : public CoreFrequencyTest {
 protected:
  void SetUp() override {
    CoreFrequencyTest::SetUp();
    // Extended family 0x06, extended model 6, base family 0xF; the other
    // fields differ so that only the masked bits decide.
    signature(0xF066AF51);
    platform.cpu().config().set32(0, 0x18, 4, 0x15C, 2u << 2 | 0xFFFFFFE3u);  // N = 2
    platform.cpu().config().set32(0, 0x18, 4, 0x05C, 5u << 2);
    platform.cpu().set_msr(kMsrPStateStatus, 0xF9);  // S = 1
    for (std::uint32_t i = 0; i < 8; i++) {
      platform.cpu().set_msr(kMsrPState0 + i, 0x3F);  // FID 0x3F, DID 0: 7.9 GHz
    }
    // P-state 0xC0010064 + S + N: FID 0x10, DID 1.
    platform.cpu().set_msr(kMsrPState0 + 3, 0xFFFFFFFFFFFFFE00ull | 1u << 6 | 0x10);
  }
};

TEST_F(ConfigRegisterMethodTest, ReadsTheBoostedCountAndTheCurrentPStateAndRestoresTheEnable) {
  platform.cpu().set_msr(kMsrNbConfig, 0x0000000000000123ull);
  EXPECT_EQ(GetCoreFrequencyHz(), 1'600'000'000ull);
  EXPECT_EQ(nb_config_writes(),
            (std::vector<std::uint64_t>{0x0000000000000123ull | kExtConfigEnable,
                                        0x0000000000000123ull}));
  EXPECT_EQ(platform.cpu().msr(kMsrNbConfig), 0x0000000000000123ull);
}

TEST_F(ConfigRegisterMethodTest, WritesTheEnableBackEvenWhenItWasAlreadySet) {
  const std::uint64_t before = 0x0000400000000456ull;
  platform.cpu().set_msr(kMsrNbConfig, before);
  EXPECT_EQ(GetCoreFrequencyHz(), 1'600'000'000ull);
  EXPECT_EQ(nb_config_writes(), std::vector<std::uint64_t>{before});
  EXPECT_EQ(platform.cpu().msr(kMsrNbConfig), before);
}

TEST_F(ConfigRegisterMethodTest, TheDivisorIsTwoToTheDid) {
  platform.cpu().set_msr(kMsrPState0 + 3, 7u << 6 | 0x2F);  // (0x2F + 16) * 100 / 128
  EXPECT_EQ(GetCoreFrequencyHz(), 49'000'000ull);
}

struct PStateCase {
  const char *name;
  std::vector<std::uint64_t> registers;  // 0xC0010064 onward; the rest are 0
  std::uint64_t expected;
};

void PrintTo(const PStateCase &c, std::ostream *os) { *os << c.name; }

class FirstEnabledPStateTest : public CoreFrequencyTest,
                               public ::testing::WithParamInterface<PStateCase> {};

constexpr std::uint64_t kOn = 1ull << 63;

TEST_P(FirstEnabledPStateTest, ComputesTheFrequencyOfTheFirstEnabledPState) {
  signature(0x00670F00);  // one extended model away from the other method
  const auto &registers = GetParam().registers;
  for (std::uint32_t i = 0; i < registers.size(); i++) {
    platform.cpu().set_msr(kMsrPState0 + i, registers[i]);
  }
  EXPECT_EQ(GetCoreFrequencyHz(), GetParam().expected);
  EXPECT_TRUE(platform.cpu().msr_writes().empty());
  for (const auto &access : platform.cpu().msr_log()) {
    EXPECT_TRUE(access.index >= kMsrPState0 && access.index < kMsrPState0 + 8)
        << std::hex << access.index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstEnabledPStateTest,
    ::testing::Values(
        PStateCase{"Fid78Dfs8", {kOn | 8 << 8 | 0x78}, 3'000'000'000ull},
        PStateCase{"Dfs62UsesFidTimes25", {kOn | 62 << 8 | 0x78}, 3'000'000'000ull},
        PStateCase{"Dfs61UsesFidTimes25", {kOn | 61 << 8 | 0x78}, 3'000'000'000ull},
        PStateCase{"Dfs60Divides", {kOn | 60 << 8 | 0x78}, 400'000'000ull},
        PStateCase{"Dfs7UsesFidTimes25", {kOn | 7 << 8 | 0x40}, 1'600'000'000ull},
        PStateCase{"QuotientTruncated", {kOn | 9 << 8 | 0x78}, 2'666'000'000ull},
        // FID 0xC8, DFS 10, every bit above the fields set but bit 63's.
        PStateCase{"EightBitFidSixBitDfs", {0xFFFFC000ull << 32 | 0xFFFFCAC8ull}, 4'000'000'000ull},
        PStateCase{"Dfs0GivesZero", {kOn | 0 << 8 | 0x78}, 0},
        PStateCase{"FirstEnabledWins",
                   {0x7FFFFFFFFFFF0878ull, 8 << 8 | 0x50, kOn | 10 << 8 | 0x64, kOn | 8 << 8 | 0x78},
                   2'000'000'000ull},
        PStateCase{"LastOfEight", {0, 0, 0, 0, 0, 0, 0, kOn | 8 << 8 | 0x10}, 400'000'000ull},
        PStateCase{"NoneEnabledGivesTheBare256", {0x7FFFFFFFFFFFFFFFull, 8 << 8 | 0x78}, 256}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CoreFrequencyTest, ReadCpuidStoresOnlyTheRequestedRegistersAndReturnsTheLeaf) {
  platform.cpu().set_cpuid(0x80000001, CPUID_REGISTERS{0x11, 0x22, 0x33, 0x44});
  UINT32 eax = 0, ecx = 0;
  EXPECT_EQ(ReadCpuid(0x80000001, &eax, nullptr, &ecx, nullptr), 0x80000001u);
  EXPECT_EQ(eax, 0x11u);
  EXPECT_EQ(ecx, 0x33u);
  UINT32 ebx = 0, edx = 0;
  ReadCpuid(0x80000001, nullptr, &ebx, nullptr, &edx);
  EXPECT_EQ(ebx, 0x22u);
  EXPECT_EQ(edx, 0x44u);
}

TEST_F(CoreFrequencyTest, TimeStampCounterAndPauseReachTheProcessor) {
  platform.cpu().set_tsc(0x123456789ABCDEF0ull);
  EXPECT_EQ(ReadTimeStampCounter(), 0x123456789ABCDEF0ull);
  std::uint64_t pauses = platform.cpu().pause_count();
  CpuPauseHint();
  EXPECT_EQ(platform.cpu().pause_count(), pauses + 1);
}

}  // namespace
