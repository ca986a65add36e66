// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_CPU_ARCH_PROTOCOL (PI specification) and the x64 exception context
// its interrupt handlers receive. The DXE core's exception entry loads the
// context back into the processor when the handler returns, so a handler
// may change registers, RIP and RSP.
#pragma once
#include "uefi/status.h"

#define EXCEPT_X64_BREAKPOINT 3

typedef struct {
  UINT64 ExceptionData;
  UINT8 FxSaveState[512];
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
} EFI_SYSTEM_CONTEXT_X64;
static_assert(OFFSET_OF(EFI_SYSTEM_CONTEXT_X64, FxSaveState) == 8, "FxSaveState offset");
static_assert(OFFSET_OF(EFI_SYSTEM_CONTEXT_X64, Dr0) == 520, "Dr0 offset");
static_assert(OFFSET_OF(EFI_SYSTEM_CONTEXT_X64, Rflags) == 616, "Rflags offset");
static_assert(OFFSET_OF(EFI_SYSTEM_CONTEXT_X64, Rip) == 672, "Rip offset");
static_assert(OFFSET_OF(EFI_SYSTEM_CONTEXT_X64, Rdi) == 728, "Rdi offset");
static_assert(OFFSET_OF(EFI_SYSTEM_CONTEXT_X64, Rsp) == 752, "Rsp offset");
static_assert(OFFSET_OF(EFI_SYSTEM_CONTEXT_X64, Rax) == 784, "Rax offset");
static_assert(OFFSET_OF(EFI_SYSTEM_CONTEXT_X64, R8) == 792, "R8 offset");
static_assert(sizeof(EFI_SYSTEM_CONTEXT_X64) == 856, "EFI_SYSTEM_CONTEXT_X64 size");

typedef INTN EFI_EXCEPTION_TYPE;
// EFI_SYSTEM_CONTEXT is a union of pointers; on x64 it is this one.
typedef VOID(EFIAPI *EFI_CPU_INTERRUPT_HANDLER)(IN EFI_EXCEPTION_TYPE InterruptType,
                                                IN EFI_SYSTEM_CONTEXT_X64 *SystemContext);

typedef struct _EFI_CPU_ARCH_PROTOCOL EFI_CPU_ARCH_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_CPU_REGISTER_INTERRUPT_HANDLER)(
    IN EFI_CPU_ARCH_PROTOCOL *This, IN EFI_EXCEPTION_TYPE InterruptType,
    IN EFI_CPU_INTERRUPT_HANDLER InterruptHandler);

struct _EFI_CPU_ARCH_PROTOCOL {
  VOID *FlushDataCache;
  VOID *EnableInterrupt;
  VOID *DisableInterrupt;
  VOID *GetInterruptState;
  VOID *Init;
  EFI_CPU_REGISTER_INTERRUPT_HANDLER RegisterInterruptHandler;
  VOID *GetTimerValue;
  VOID *SetMemoryAttributes;
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};
static_assert(OFFSET_OF(EFI_CPU_ARCH_PROTOCOL, RegisterInterruptHandler) == 40,
              "RegisterInterruptHandler slot");
static_assert(sizeof(EFI_CPU_ARCH_PROTOCOL) == 72, "EFI_CPU_ARCH_PROTOCOL size");
