// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host build: each processor access goes to the simulated processor bound
// to this image. An image without a bound processor must not touch one.
#include "cpu/host_cpu.h"

// Null until KoraHostBindCpu runs. The table is held by pointer, not copied, so it must stay valid
// for as long as this image touches the processor.
static const KORA_HOST_CPU *mHostCpu;

extern "C" __attribute__((visibility("default"))) VOID KoraHostBindCpu(const KORA_HOST_CPU *Cpu) {
  mHostCpu = Cpu;
}

static const KORA_HOST_CPU *Cpu() {
  // Trapping stops an access made before binding right here, instead of letting it call through a
  // null table.
  if (mHostCpu == NULL) {
    __builtin_trap();
  }
  return mHostCpu;
}

UINT64 AsmReadMsr64(UINT32 Index) { return Cpu()->ReadMsr(Cpu()->Context, Index); }
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) { Cpu()->WriteMsr(Cpu()->Context, Index, Value); }
VOID IoWrite8(UINT16 Port, UINT8 Value) { Cpu()->IoWrite(Cpu()->Context, Port, Value, 1); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { Cpu()->IoWrite(Cpu()->Context, Port, Value, 2); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { Cpu()->IoWrite(Cpu()->Context, Port, Value, 4); }
UINT32 IoRead32(UINT16 Port) { return Cpu()->IoRead(Cpu()->Context, Port, 4); }

VOID AsmCpuid(UINT32 Leaf, UINT32 SubLeaf, CPUID_REGISTERS *Out) {
  // The table's Cpuid also takes an EBX input and an SI slot; a plain query passes EBX as 0 and
  // drops whatever lands in Si.
  UINT16 Si = 0;
  Cpu()->Cpuid(Cpu()->Context, Leaf, 0, SubLeaf, Out, &Si);
}

UINT16 AsmCpuidProbeSi(UINT32 Leaf, UINT32 Ebx, UINT32 Ecx) {
  CPUID_REGISTERS Out;
  UINT16 Si = 0;
  Cpu()->Cpuid(Cpu()->Context, Leaf, Ebx, Ecx, &Out, &Si);
  return Si;
}

UINT64 AsmReadTsc(VOID) { return Cpu()->ReadTsc(Cpu()->Context); }
VOID AsmPause(VOID) { Cpu()->Pause(Cpu()->Context); }
