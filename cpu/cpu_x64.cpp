// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware target's processor access: one instruction each.
#include "cpu/cpu.h"

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  // The value arrives split over EDX:EAX. The cast must come before the shift, because shifting a
  // 32-bit operand by 32 is undefined; High 1 and Low 2 give 0x100000002.
  return ((UINT64)High << 32) | Low;
}

VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr" ::"c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32)));
}

// "Nd" lets a constant port up to 255 become an immediate; any other port goes through DX.
VOID IoWrite8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" ::"a"(Value), "Nd"(Port)); }

VOID IoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" ::"a"(Value), "Nd"(Port));
}

VOID IoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" ::"a"(Value), "Nd"(Port));
}

UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID AsmCpuid(UINT32 Leaf, UINT32 SubLeaf, CPUID_REGISTERS *Out) {
  __asm__ __volatile__("cpuid"
                       : "=a"(Out->Eax), "=b"(Out->Ebx), "=c"(Out->Ecx), "=d"(Out->Edx)
                       : "a"(Leaf), "c"(SubLeaf));
}

UINT16 AsmCpuidProbeSi(UINT32 Leaf, UINT32 Ebx, UINT32 Ecx) {
  UINT64 Si = 0;
  UINT32 A = Leaf, B = Ebx, C = Ecx, D;
  // CPUID overwrites EAX through EDX, so all four are declared as outputs although their results
  // are dropped. "+S" passes zero in and reads RSI back.
  __asm__ __volatile__("cpuid" : "+a"(A), "+b"(B), "+c"(C), "=d"(D), "+S"(Si));
  return (UINT16)Si;
}

UINT64 AsmReadTsc(VOID) {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return ((UINT64)High << 32) | Low;
}

VOID AsmPause(VOID) { __asm__ __volatile__("pause"); }
