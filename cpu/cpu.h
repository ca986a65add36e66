// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Processor access for the firmware: MSRs, port I/O, CPUID, the time-stamp
// counter and the spin-wait hint. The firmware target implements these with
// inline assembly (cpu_x64.cpp); the host build forwards them to the
// simulated processor of the platform the image was loaded into
// (cpu_host.cpp).
#pragma once
#include "uefi/uefi_types.h"

UINT64 AsmReadMsr64(UINT32 Index);
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value);

VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);
UINT32 IoRead32(UINT16 Port);

typedef struct {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
} CPUID_REGISTERS;

// CPUID with EAX = Leaf and ECX = SubLeaf.
VOID AsmCpuid(UINT32 Leaf, UINT32 SubLeaf, CPUID_REGISTERS *Out);

// CPUID with EAX = Leaf, EBX = Ebx, ECX = Ecx and SI cleared beforehand;
// returns SI afterwards. A real processor never writes SI, so the result is
// 0 unless an environment that intercepts CPUID answers in it.
UINT16 AsmCpuidProbeSi(UINT32 Leaf, UINT32 Ebx, UINT32 Ecx);

UINT64 AsmReadTsc(VOID);
VOID AsmPause(VOID);
