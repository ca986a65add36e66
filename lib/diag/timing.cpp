// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/diag/timing.h"

#include "cpu/cpu.h"
#include "lib/diag/fatal_stop.h"

#define CPUID_EXTENDED_SIGNATURE 0x80000001u
// Leaves out the base model and stepping bits, so the comparison covers a whole range of models.
#define SIGNATURE_FAMILY_MASK 0x0FFF0F00u
#define SIGNATURE_CONFIG_REGISTER_FAMILY 0x00660F00u

#define MSR_NB_CONFIG 0xC001001Fu
#define NB_CONFIG_EXT_CONFIG_ENABLE (1ull << 46)
#define MSR_PSTATE_STATUS 0xC0010063u
#define MSR_PSTATE_0 0xC0010064u
#define PSTATE_COUNT 8u
#define PSTATE_ENABLED (1ull << 63)

#define PCI_CONFIG_ADDRESS_PORT 0xCF8
#define PCI_CONFIG_DATA_PORT 0xCFC
// Enable, extended register 1, bus 0, device 0x18, function 4, register
// 0x5C: register 0x15C, whose bits 4:2 count the boosted P-states.
#define PCI_BOOST_STATES_ADDRESS 0x8100C45Cu

#define FREQUENCY_NO_PSTATE 256ull

UINT16 QueryStopOverride(UINT32 Code) {
  return AsmCpuidProbeSi(FATAL_PROBE_LEAF, FATAL_PROBE_EBX, Code);
}

UINT32 ReadCpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  CPUID_REGISTERS Registers;
  AsmCpuid(Leaf, 0, &Registers);
  if (Eax != NULL) {
    *Eax = Registers.Eax;
  }
  if (Ebx != NULL) {
    *Ebx = Registers.Ebx;
  }
  if (Ecx != NULL) {
    *Ecx = Registers.Ecx;
  }
  if (Edx != NULL) {
    *Edx = Registers.Edx;
  }
  return Leaf;
}

UINT64 ReadTimeStampCounter(VOID) { return AsmReadTsc(); }

VOID CpuPauseHint(VOID) { AsmPause(); }

// The P-state registers of this family are counted from the first boosted
// state; the count of boosted states lives in a configuration register
// that is only reachable with extended configuration addresses enabled.
static UINT32 ConfigRegisterMethodMhz(VOID) {
  UINT64 NbConfig = AsmReadMsr64(MSR_NB_CONFIG);
  if ((NbConfig & NB_CONFIG_EXT_CONFIG_ENABLE) == 0) {
    AsmWriteMsr64(MSR_NB_CONFIG, NbConfig | NB_CONFIG_EXT_CONFIG_ENABLE);
  }
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, PCI_BOOST_STATES_ADDRESS);
  UINT32 BoostStates = IoRead32(PCI_CONFIG_DATA_PORT);
  // Puts the register back as it was read, so extended addressing stays on only if it was on
  // before.
  AsmWriteMsr64(MSR_NB_CONFIG, NbConfig);

  UINT32 Boosted = (BoostStates >> 2) & 0x7;
  UINT32 Current = (UINT32)(AsmReadMsr64(MSR_PSTATE_STATUS) & 0x7);
  // The status counts from the first non-boosted state: status 1 with 2 boosted states reads the
  // register at base + 3.
  UINT64 PState = AsmReadMsr64(MSR_PSTATE_0 + Current + Boosted);
  UINT32 Fid = (UINT32)(PState & 0x3F);
  UINT32 Did = (UINT32)((PState >> 6) & 0x7);
  // Fid 16 with Did 1 gives 32 * 100 / 2 = 1600 MHz.
  return (Fid + 16) * 100 / (1u << Did);
}

UINT64 GetCoreFrequencyHz(VOID) {
  UINT32 Signature = 0;
  ReadCpuid(CPUID_EXTENDED_SIGNATURE, &Signature, NULL, NULL, NULL);

  UINT32 Mhz;
  if ((Signature & SIGNATURE_FAMILY_MASK) == SIGNATURE_CONFIG_REGISTER_FAMILY) {
    Mhz = ConfigRegisterMethodMhz();
  } else {
    UINT64 PState = 0;
    UINT32 Index;
    for (Index = 0; Index < PSTATE_COUNT; Index++) {
      PState = AsmReadMsr64(MSR_PSTATE_0 + Index);
      if ((PState & PSTATE_ENABLED) != 0) {
        break;
      }
    }
    if (Index == PSTATE_COUNT) {
      // Nonzero, so the caller's wait still has a length: 2.5 seconds at 256 Hz comes to 640
      // ticks.
      return FREQUENCY_NO_PSTATE;
    }
    UINT32 Fid = (UINT32)(PState & 0xFF);
    UINT32 Dfs = (UINT32)((PState >> 8) & 0x3F);
    if (Dfs == 0) {
      Mhz = 0;
    } else if (Dfs < 8 || Dfs > 60) {
      // Divisors outside 8 to 60 count as 8, since 200 / 8 = 25.
      Mhz = Fid * 25;
    } else {
      // Fid 136 with Dfs 10 gives 27200 / 10 = 2720 MHz; fractions are dropped.
      Mhz = Fid * 200 / Dfs;
    }
  }
  return (UINT64)Mhz * 1000000ull;
}
