// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host build only: the operations of the simulated processor that a loaded
// image forwards its processor access to. The platform simulation fills one
// table per platform and binds it to each image it loads through the
// image's exported KoraHostBindCpu.
#pragma once
#include "cpu/cpu.h"

typedef struct {
  VOID *Context;
  UINT64 (*ReadMsr)(VOID *Context, UINT32 Index);
  VOID (*WriteMsr)(VOID *Context, UINT32 Index, UINT64 Value);
  VOID (*IoWrite)(VOID *Context, UINT16 Port, UINT32 Value, UINT8 Width);
  UINT32 (*IoRead)(VOID *Context, UINT16 Port, UINT8 Width);
  VOID (*Cpuid)(VOID *Context, UINT32 Leaf, UINT32 Ebx, UINT32 Ecx, CPUID_REGISTERS *Out,
                UINT16 *Si);
  UINT64 (*ReadTsc)(VOID *Context);
  VOID (*Pause)(VOID *Context);
} KORA_HOST_CPU;

extern "C" VOID KoraHostBindCpu(const KORA_HOST_CPU *Cpu);
