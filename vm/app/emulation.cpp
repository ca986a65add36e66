// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The application's side of the emulated processor: the breakpoint handler
// on OVMF's CPU architectural protocol. What each primitive answers is the
// shared core's (vm/core/processor.c).
#include "vm/app/app.h"

namespace vmapp {
namespace {

VOID EFIAPI BreakpointHandler(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT_X64 *Context) {
  (void)Type;
  AnswerBreakpoint(Context);
}

}  // namespace

BOOLEAN InstallBreakpointHandler(VOID) {
  LoadProcessor();
  EFI_CPU_ARCH_PROTOCOL *Cpu = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiCpuArchProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Cpu));
  if (EFI_ERROR(Status) || Cpu == nullptr) {
    DumpTextValue("FAIL", "no EFI_CPU_ARCH_PROTOCOL to register the breakpoint handler:", Status);
    return FALSE;
  }
  Status = Cpu->RegisterInterruptHandler(Cpu, EXCEPT_X64_BREAKPOINT, BreakpointHandler);
  if (EFI_ERROR(Status)) {
    DumpTextValue("FAIL", "RegisterInterruptHandler for the breakpoint exception failed:", Status);
    return FALSE;
  }
  return TRUE;
}

}  // namespace vmapp

// A cut run lands here, on the stack the action started from.
extern "C" VOID VmHostFinish(UINT32 Result) { vmapp::FinishRun(Result); }
