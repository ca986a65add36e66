// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated processor, driven through the table an image is bound to
// (KORA_HOST_CPU), as the firmware's cpu/ calls reach it.
#include "sim/testing.h"

namespace kora::sim {
namespace {

// Calls the simulated processor through its host function table and checks the effect on
// configuration space, the MSR file, the time-stamp counter and the access logs. Each call passes
// the table's Context back, which ties it to this platform's processor. The tests set up state
// through platform.cpu(), act through the table, then read the result or the log. The two helpers
// make 32-bit port accesses, the width that the 0xCF8 and 0xCFC configuration pair needs.
class CpuModelTest : public PlatformTest {
 protected:
  void out32(UINT16 port, UINT32 value) { cpu->IoWrite(cpu->Context, port, value, 4); }
  UINT32 in32(UINT16 port) { return cpu->IoRead(cpu->Context, port, 4); }
  const KORA_HOST_CPU *cpu = platform.cpu().host_table();
};

TEST_F(CpuModelTest, ConfigPairReachesExtendedRegistersOnlyWithTheMsrBitSet) {
  auto &config = platform.cpu().config();
  config.set32(0, 0x18, 4, 0x15C, 0x0000001C);
  // Register 0x05C is what 0x15C becomes when its upper bits are dropped. The different values
  // tell which of the two was read.
  config.set32(0, 0x18, 4, 0x05C, 0x12345678);

  // The driver's read of register 0x15C of bus 0 device 0x18 function 4.
  platform.cpu().set_msr(kMsrNbConfig, kNbConfigEnableCf8ExtCfg);
  // Bit 31 enables the access, bits 27:24 hold 1 for register bits 11:8, 0xC000 is device 0x18
  // shifted left by 11, 0x400 is function 4, and 0x5C is the low part of the register.
  out32(0xCF8, 0x8100C45C);
  EXPECT_EQ(in32(0xCFC), 0x0000001Cu);
  // Without bit 46 the processor ignores bits 27:24.
  platform.cpu().set_msr(kMsrNbConfig, 0);
  out32(0xCF8, 0x8100C45C);
  EXPECT_EQ(in32(0xCFC), 0x12345678u);

  const auto &log = platform.cpu().config_log();
  // Two entries for two reads of 0xCFC: neither set32 nor the address writes to 0xCF8 are logged
  // as configuration accesses.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].bus, 0);
  EXPECT_EQ(log[0].device, 0x18);
  EXPECT_EQ(log[0].function, 4);
  EXPECT_EQ(log[0].reg, 0x15C);
  EXPECT_EQ(log[1].reg, 0x05C);
}

TEST_F(CpuModelTest, ConfigPairAbsentDisabledAndWritten) {
  auto &config = platform.cpu().config();
  // Makes function 0 of device 0 present, so that the write below has something to land on.
  config.set32(0, 0, 0, 0xB8, 0);
  out32(0xCF8, 0x800000B8);
  out32(0xCFC, 0xCAFEF00D);
  EXPECT_EQ(config.get32(0, 0, 0, 0xB8), 0xCAFEF00Du);
  EXPECT_EQ(cpu->IoRead(cpu->Context, 0xCFE, 2), 0xCAFEu);  // upper half through port 0xCFE

  out32(0xCF8, 0x000000B8);  // enable bit clear
  EXPECT_EQ(in32(0xCFC), 0xFFFFFFFFu);
  // Device 0x19 shifted left by 11 gives 0xC800.
  out32(0xCF8, 0x8000C800);  // bus 0 device 0x19: absent
  EXPECT_EQ(in32(0xCFC), 0xFFFFFFFFu);
  out32(0xCFC, 1);
  // A write to an absent device is dropped and does not bring the device into being.
  EXPECT_FALSE(config.present(0, 0x19, 0));
  // The address port reads back the last address written, even when no device answers to it.
  EXPECT_EQ(in32(0xCF8), 0x8000C800u);
  EXPECT_EQ(in32(0x1234), 0xFFFFFFFFu) << "no device on the port";
}

TEST_F(CpuModelTest, PortWritesAreLoggedWithWidthAndTime) {
  platform.cpu().set_tsc(1000);
  // The value has 17 significant bits; at width 2 the top one is cut off, leaving 0xDEAD.
  cpu->IoWrite(cpu->Context, 0xE0, 0x1DEAD, 2);
  out32(0x80, 0xA2E10259);
  const auto &log = platform.cpu().io_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].port, 0xE0);
  EXPECT_EQ(log[0].width, 2);
  EXPECT_EQ(log[0].value, 0xDEADu) << "a 16-bit OUT carries 16 bits";
  EXPECT_EQ(log[0].tsc, 1000u);
  EXPECT_TRUE(log[1].write);
  // Filtered by port, so the write to 0xE0 is left out.
  EXPECT_EQ(platform.cpu().port_writes(0x80), (std::vector<std::uint32_t>{0xA2E10259}));
}

TEST_F(CpuModelTest, MsrFileWithDefaultAndWriteLog) {
  platform.cpu().set_msr(0xC0010058, 0xE0000001);
  platform.cpu().set_msr_default(0x55);
  EXPECT_EQ(cpu->ReadMsr(cpu->Context, 0xC0010058), 0xE0000001u);
  // This register was never set, so the default answers. The one set above keeps its own value.
  EXPECT_EQ(cpu->ReadMsr(cpu->Context, 0xC0010064), 0x55u);
  cpu->WriteMsr(cpu->Context, 0xC001001F, 1ull << 46);
  EXPECT_EQ(cpu->ReadMsr(cpu->Context, 0xC001001F), 1ull << 46);
  const auto writes = platform.cpu().msr_writes();
  // Only writes made through the table count; set_msr is test set-up and is not logged.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].index, 0xC001001Fu);
  // Three reads and one write.
  EXPECT_EQ(platform.cpu().msr_log().size(), 4u);
}

TEST_F(CpuModelTest, CpuidTableAndTheProbeLeaf) {
  platform.cpu().set_cpuid(0x80000001, CPUID_REGISTERS{0x00660F00, 1, 2, 3});
  CPUID_REGISTERS out{};
  UINT16 si = 0;
  cpu->Cpuid(cpu->Context, 0x80000001, 0, 0, &out, &si);
  EXPECT_EQ(out.Eax, 0x00660F00u);
  EXPECT_EQ(out.Edx, 3u);
  EXPECT_EQ(si, 0);
  cpu->Cpuid(cpu->Context, 0x7, 0, 0, &out, &si);
  // The same output structure is reused, so zeros here also show that the earlier leaf's values
  // were overwritten.
  EXPECT_EQ(out.Eax, 0u) << "unknown leaves answer zeros";

  // 2 and 0xA2E10259 travel in EBX and ECX, as the log entry checked below confirms.
  cpu->Cpuid(cpu->Context, kProbeLeaf, 2, 0xA2E10259, &out, &si);
  EXPECT_EQ(si, 0) << "the probe answers 0 unless told otherwise";
  platform.cpu().set_probe_si(1);
  cpu->Cpuid(cpu->Context, kProbeLeaf, 2, 0xA2E10259, &out, &si);
  EXPECT_EQ(si, 1);
  const auto &log = platform.cpu().cpuid_log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3].ebx, 2u);
  EXPECT_EQ(log[3].ecx, 0xA2E10259u);
}

TEST_F(CpuModelTest, TscAdvancesByFixedSteps) {
  platform.cpu().set_rdtsc_step(10);
  platform.cpu().set_pause_step(1000);
  EXPECT_EQ(cpu->ReadTsc(cpu->Context), 0u);
  // A read returns the counter first and adds the step afterwards: 0, then 10, which leaves 20.
  // The pause adds 1000, so the next read gives 1020.
  EXPECT_EQ(cpu->ReadTsc(cpu->Context), 10u);
  cpu->Pause(cpu->Context);
  EXPECT_EQ(cpu->ReadTsc(cpu->Context), 1020u);
  EXPECT_EQ(platform.cpu().pause_count(), 1u);
  ASSERT_EQ(platform.cpu().tsc_reads().size(), 3u);
  EXPECT_EQ(platform.cpu().tsc_reads()[2].value, 1020u);
}

TEST_F(CpuModelTest, EndlessLoopsAreStoppedByHalt) {
  platform.cpu().halt_after_port_writes(0x80, 3);
  out32(0x80, 1);
  // Another port, so it does not count towards the limit of three.
  out32(0x81, 9);
  out32(0x80, 2);
  EXPECT_THROW(out32(0x80, 3), Halt);
  EXPECT_EQ(platform.cpu().port_writes(0x80).size(), 3u) << "the halting write is logged";

  platform.cpu().set_pause_limit(5);
  // Four pauses stay under the limit of 5; the fifth throws.
  for (int i = 0; i < 4; i++) {
    cpu->Pause(cpu->Context);
  }
  EXPECT_THROW(cpu->Pause(cpu->Context), Halt);
}

}  // namespace
}  // namespace kora::sim
