// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Processor support of the fatal-error stop: the core clock, CPUID, the
// time-stamp counter and the spin-wait hint; and the stop's environment
// probe.
#pragma once
#include "uefi/uefi_types.h"

UINT16 QueryStopOverride(UINT32 Code);
UINT64 GetCoreFrequencyHz(VOID);
UINT32 ReadCpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT64 ReadTimeStampCounter(VOID);
VOID CpuPauseHint(VOID);
