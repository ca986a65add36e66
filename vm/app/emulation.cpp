// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's processor primitives, emulated. QEMU's TCG processor reads
// every MSR the driver uses as 0 and drops writes without a fault, so the
// application puts INT3 on the first byte of each primitive of the loaded
// image (addresses and original bytes from the primitive map the build
// emits) and answers the call in the breakpoint handler from the platform
// data: it computes the primitive's result, logs the access and returns to
// the caller as the primitive's RET would. The same handler watches the
// fatal-error stop and cuts its endless display after a fixed number of
// steps.
#include "vm/app/app.h"

namespace vmapp {

UINT64 gCutStack;
UINT32 gCurrentAction;

namespace {

constexpr UINT16 kPostCodePort = 0x80;
constexpr UINT16 kStopAnnouncePort = 0xE0;
constexpr UINT32 kStopAnnounceValue = 0xDEAD;
constexpr UINT16 kPciConfigAddressPort = 0xCF8;
constexpr UINT32 kProbeLeaf = 0xBACCD00B;
constexpr UINT32 kDefaultCutSteps = 6;
constexpr UINT64 kDefaultRdtscStep = 16;
constexpr UINT64 kDefaultPauseStep = 1u << 24;
// A wait that never ends is cut rather than left to hang the VM.
constexpr UINT64 kPauseLimit = 200000;

constexpr UINTN kMaxMsrs = 256;
constexpr UINTN kMaxPatches = 64;

struct Msr {
  UINT32 Index;
  UINT64 Value;
};
Msr mMsrs[kMaxMsrs];
UINTN mMsrCount;
BOOLEAN mMsrsLoaded;

struct Patch {
  UINT64 Address;
  UINT32 Kind;
};
Patch mPatches[kMaxPatches];
UINTN mPatchCount;

UINT64 mTsc;
UINT64 mPauses;
UINT32 mCf8;

enum class StopPhase { Idle, Announced, Code, Display };
struct StopWatch {
  StopPhase Phase;
  UINT32 Code;
  UINT32 DisplayWrites;
  BOOLEAN Probed;
  UINT16 ProbeSi;
} mStop;

UINT64 RdtscStep() {
  return gData.Cpu != nullptr && gData.Cpu->RdtscStep != 0 ? gData.Cpu->RdtscStep : kDefaultRdtscStep;
}
UINT64 PauseStep() {
  return gData.Cpu != nullptr && gData.Cpu->PauseStep != 0 ? gData.Cpu->PauseStep : kDefaultPauseStep;
}

VOID LoadMsrs() {
  if (mMsrsLoaded) return;
  mMsrsLoaded = TRUE;
  for (UINT32 I = 0;; I++) {
    const KORA_VM_RECORD_HEADER *R = FindRecord(KORA_VM_REC_MSR, I);
    if (R == nullptr || mMsrCount == kMaxMsrs) break;
    const auto *M = reinterpret_cast<const KORA_VM_MSR *>(RecordPayload(R));
    mMsrs[mMsrCount++] = {M->Index, M->Value};
  }
  if (gData.Cpu != nullptr) mTsc = gData.Cpu->TscStart;
}

Msr *FindMsr(UINT32 Index) {
  for (UINTN I = 0; I < mMsrCount; I++) {
    if (mMsrs[I].Index == Index) return &mMsrs[I];
  }
  return nullptr;
}

VOID LookUpCpuid(UINT32 Leaf, UINT32 Subleaf, UINT32 Out[4]) {
  const KORA_VM_CPUID *Any = nullptr;
  for (UINT32 I = 0;; I++) {
    const KORA_VM_RECORD_HEADER *R = FindRecord(KORA_VM_REC_CPUID, I);
    if (R == nullptr) break;
    const auto *C = reinterpret_cast<const KORA_VM_CPUID *>(RecordPayload(R));
    if (C->Leaf != Leaf) continue;
    if ((C->Flags & KORA_VM_CPUID_ANY_SUBLEAF) != 0) {
      if (Any == nullptr) Any = C;
    } else if (C->Subleaf == Subleaf) {
      Any = C;
      break;
    }
  }
  Out[0] = Any ? Any->Eax : 0;
  Out[1] = Any ? Any->Ebx : 0;
  Out[2] = Any ? Any->Ecx : 0;
  Out[3] = Any ? Any->Edx : 0;
}

extern "C" [[noreturn]] VOID EFIAPI CutLanding(VOID);
UINT32 mCutResult;

// Leaves the breakpoint for CutLanding on the application's own stack.
VOID CutTo(EFI_SYSTEM_CONTEXT_X64 *Context, UINT32 Result) {
  mCutResult = Result;
  Context->Rip = reinterpret_cast<UINT64>(&CutLanding);
  Context->Rsp = ((gCutStack - 1024) & ~(UINT64)0xF) - 8;
}

VOID LogPort(UINT16 Port, UINT8 Width, BOOLEAN Write, UINT32 Value) {
  KORA_VM_DUMP_PORT P{};
  P.Seq = NextSeq();
  P.Tsc = mTsc;
  P.Port = Port;
  P.Width = Width;
  P.Write = Write ? 1 : 0;
  P.Value = Value;
  DumpRecord("PORT", &P, sizeof P);
}

// Follows the stop's announcement, code and probe as the simulation's
// watch does; returns TRUE when the display has run its steps.
BOOLEAN WatchPortWrite(UINT16 Port, UINT32 Value) {
  if (Port == kStopAnnouncePort && Value == kStopAnnounceValue) {
    ZeroBytes(&mStop, sizeof mStop);
    mStop.Phase = StopPhase::Announced;
    return FALSE;
  }
  if (Port != kPostCodePort) return FALSE;
  switch (mStop.Phase) {
    case StopPhase::Announced:
      mStop.Phase = StopPhase::Code;
      mStop.Code = Value;
      return FALSE;
    case StopPhase::Code:
      if (!mStop.Probed || mStop.ProbeSi != 0) {
        mStop.Phase = StopPhase::Idle;
        return FALSE;
      }
      mStop.Phase = StopPhase::Display;
      [[fallthrough]];
    case StopPhase::Display: {
      const UINT32 Steps = gData.Header->StopCutSteps != 0 ? gData.Header->StopCutSteps : kDefaultCutSteps;
      return ++mStop.DisplayWrites >= Steps;
    }
    default:
      return FALSE;
  }
}

VOID EmulateIoWrite(EFI_SYSTEM_CONTEXT_X64 *Context, UINT8 Width) {
  const UINT16 Port = (UINT16)Context->Rcx;
  const UINT32 Value = Width == 1 ? (UINT8)Context->Rdx : Width == 2 ? (UINT16)Context->Rdx : (UINT32)Context->Rdx;
  LogPort(Port, Width, TRUE, Value);
  if (Port == kPciConfigAddressPort && Width == 4) mCf8 = Value;
  if (WatchPortWrite(Port, Value)) {
    KORA_VM_DUMP_STOP S{};
    S.Seq = CurrentSeq();
    S.Code = mStop.Code;
    S.StepsShown = mStop.DisplayWrites;
    S.Action = gCurrentAction;
    DumpRecord("STOP", &S, sizeof S);
    CutTo(Context, 2);
  }
}

VOID EFIAPI BreakpointHandler(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT_X64 *Context) {
  (void)Type;
  const UINT64 At = Context->Rip - 1;
  UINT32 Kind = 0;
  for (UINTN I = 0; I < mPatchCount; I++) {
    if (mPatches[I].Address == At) Kind = mPatches[I].Kind;
  }
  if (Kind == 0) {
    DumpTextValue("FAIL", "breakpoint outside the patched primitives at", At);
    CutTo(Context, 1);
    return;
  }
  // The primitive's return: what its RET would pop.
  const UINT64 ReturnAddress = *reinterpret_cast<const UINT64 *>(Context->Rsp);
  Context->Rip = ReturnAddress;
  Context->Rsp += 8;

  switch (Kind) {
    case KORA_VM_PRIM_READ_MSR: {
      const UINT32 Index = (UINT32)Context->Rcx;
      const Msr *M = FindMsr(Index);
      Context->Rax = M ? M->Value : 0;
      KORA_VM_DUMP_MSR R{NextSeq(), mTsc, Index, 0, Context->Rax};
      DumpRecord("MSR_", &R, sizeof R);
      break;
    }
    case KORA_VM_PRIM_WRITE_MSR: {
      const UINT32 Index = (UINT32)Context->Rcx;
      Msr *M = FindMsr(Index);
      if (M != nullptr) {
        M->Value = Context->Rdx;
      } else if (mMsrCount < kMaxMsrs) {
        mMsrs[mMsrCount++] = {Index, Context->Rdx};
      }
      KORA_VM_DUMP_MSR R{NextSeq(), mTsc, Index, 1, Context->Rdx};
      DumpRecord("MSR_", &R, sizeof R);
      break;
    }
    case KORA_VM_PRIM_IO_WRITE8: EmulateIoWrite(Context, 1); break;
    case KORA_VM_PRIM_IO_WRITE16: EmulateIoWrite(Context, 2); break;
    case KORA_VM_PRIM_IO_WRITE32: EmulateIoWrite(Context, 4); break;
    case KORA_VM_PRIM_IO_READ32: {
      const UINT16 Port = (UINT16)Context->Rcx;
      // No device answers: the configuration data port reads as an
      // absent function, every other port as all ones.
      const UINT32 Value = Port == kPciConfigAddressPort ? mCf8 : 0xFFFFFFFFu;
      Context->Rax = Value;
      LogPort(Port, 4, FALSE, Value);
      break;
    }
    case KORA_VM_PRIM_CPUID: {
      const UINT32 Leaf = (UINT32)Context->Rcx, Subleaf = (UINT32)Context->Rdx;
      UINT32 Out[4];
      LookUpCpuid(Leaf, Subleaf, Out);
      CopyBytes(reinterpret_cast<VOID *>(Context->R8), Out, sizeof Out);
      KORA_VM_DUMP_CPUID R{NextSeq(), Leaf, 0, Subleaf, Out[0], Out[1], Out[2], Out[3], 0, 0, 0};
      DumpRecord("CPID", &R, sizeof R);
      break;
    }
    case KORA_VM_PRIM_PROBE_SI: {
      const UINT32 Leaf = (UINT32)Context->Rcx, Ebx = (UINT32)Context->Rdx, Ecx = (UINT32)Context->R8;
      UINT32 Out[4];
      LookUpCpuid(Leaf, Ecx, Out);
      const UINT16 Si = Leaf == kProbeLeaf && gData.Cpu != nullptr ? gData.Cpu->ProbeSi : 0;
      Context->Rax = Si;
      if (mStop.Phase == StopPhase::Code && Leaf == kProbeLeaf) {
        mStop.Probed = TRUE;
        mStop.ProbeSi = Si;
      }
      KORA_VM_DUMP_CPUID R{NextSeq(), Leaf, Ebx, Ecx, Out[0], Out[1], Out[2], Out[3], Si, 1, 0};
      DumpRecord("CPID", &R, sizeof R);
      break;
    }
    case KORA_VM_PRIM_READ_TSC:
      Context->Rax = mTsc;
      mTsc += RdtscStep();
      break;
    case KORA_VM_PRIM_PAUSE:
      mTsc += PauseStep();
      if (++mPauses >= kPauseLimit) {
        DumpTextValue("FAIL", "a wait of the driver did not end after PAUSEs:", mPauses);
        CutTo(Context, 1);
      }
      break;
  }
}

extern "C" [[noreturn]] VOID EFIAPI CutLanding(VOID) { FinishRun(mCutResult); }

// Writes one byte of the image's code, which the firmware may have mapped
// read-only: supervisor writes ignore page protection while CR0.WP is
// clear, for the span of this one store with interrupts off.
VOID WriteCodeByte(UINT8 *Address, UINT8 Value) {
  UINT64 Flags, Cr0;
  __asm__ __volatile__("pushfq; popq %0; cli" : "=r"(Flags)::"memory");
  __asm__ __volatile__("movq %%cr0, %0" : "=r"(Cr0));
  __asm__ __volatile__("movq %0, %%cr0" ::"r"(Cr0 & ~(1ull << 16)) : "memory");
  *reinterpret_cast<volatile UINT8 *>(Address) = Value;
  __asm__ __volatile__("movq %0, %%cr0" ::"r"(Cr0) : "memory");
  __asm__ __volatile__("pushq %0; popfq" ::"r"(Flags) : "memory", "cc");
}

BOOLEAN MapFail(const CHAR8 *Text, UINT64 Value) {
  DumpTextValue("FAIL", Text, Value);
  return FALSE;
}

}  // namespace

BOOLEAN InstallBreakpointHandler(VOID) {
  LoadMsrs();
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

BOOLEAN PatchImage(const UINT8 *Map, UINTN MapSize, UINT8 *ImageBase, UINT64 ImageSize) {
  if (MapSize < sizeof(KORA_VM_PRIMS_HEADER)) return MapFail("primitive map shorter than its header:", MapSize);
  const auto *Header = reinterpret_cast<const KORA_VM_PRIMS_HEADER *>(Map);
  if (Header->Magic != KORA_VM_PRIMS_MAGIC) return MapFail("primitive map: bad magic", Header->Magic);
  if (Header->Version != KORA_VM_PRIMS_VERSION) return MapFail("primitive map: unknown version", Header->Version);
  if (Header->Count > KORA_VM_PRIM_COUNT ||
      MapSize != sizeof(KORA_VM_PRIMS_HEADER) + (UINTN)Header->Count * sizeof(KORA_VM_PRIM)) {
    return MapFail("primitive map: size does not match its entry count", Header->Count);
  }
  // The map must describe this very image: its PE header's size and stamp.
  if (ImageSize < 0x40) return MapFail("loaded image too small:", ImageSize);
  const UINT32 PeOffset = *reinterpret_cast<const UINT32 *>(ImageBase + 0x3C);
  if ((UINT64)PeOffset + 24 + 60 > ImageSize) return MapFail("loaded image: PE header outside the image at", PeOffset);
  const UINT32 Stamp = *reinterpret_cast<const UINT32 *>(ImageBase + PeOffset + 8);
  const UINT32 SizeOfImage = *reinterpret_cast<const UINT32 *>(ImageBase + PeOffset + 24 + 56);
  if (Stamp != Header->TimeDateStamp) return MapFail("primitive map made from another image: its time stamp is", Header->TimeDateStamp);
  if (SizeOfImage != Header->SizeOfImage) return MapFail("primitive map made from another image: its SizeOfImage is", Header->SizeOfImage);

  const auto *Entries = reinterpret_cast<const KORA_VM_PRIM *>(Map + sizeof(KORA_VM_PRIMS_HEADER));
  BOOLEAN Seen[KORA_VM_PRIM_COUNT] = {};
  for (UINT32 I = 0; I < Header->Count; I++) {
    const KORA_VM_PRIM &E = Entries[I];
    if (E.Kind == 0 || E.Kind >= KORA_VM_PRIM_COUNT || Seen[E.Kind]) return MapFail("primitive map: bad or repeated kind", E.Kind);
    Seen[E.Kind] = TRUE;
    for (UINT32 J = 0; J < I; J++) {
      if (Entries[J].Rva == E.Rva) return MapFail("primitive map: two kinds at one address, kind", E.Kind);
    }
    if (E.Length == 0 || E.Length > sizeof E.Bytes || (UINT64)E.Rva + E.Length > ImageSize) {
      return MapFail("primitive map: entry outside the image, kind", E.Kind);
    }
    if (!SameBytes(ImageBase + E.Rva, E.Bytes, E.Length)) {
      DumpTextValue("FAIL", "primitive map mismatch: the image's bytes differ at RVA", E.Rva);
      return MapFail("primitive map mismatch: kind", E.Kind);
    }
  }
  for (UINT32 Kind = 1; Kind < KORA_VM_PRIM_COUNT; Kind++) {
    if (!Seen[Kind]) return MapFail("primitive map: no entry for kind", Kind);
  }
  if (mPatchCount + Header->Count > kMaxPatches) return MapFail("too many images patched:", mPatchCount);
  for (UINT32 I = 0; I < Header->Count; I++) {
    UINT8 *At = ImageBase + Entries[I].Rva;
    WriteCodeByte(At, 0xCC);
    if (*At != 0xCC) return MapFail("the breakpoint did not stick at RVA", Entries[I].Rva);
    mPatches[mPatchCount++] = {reinterpret_cast<UINT64>(At), Entries[I].Kind};
  }
  return TRUE;
}

}  // namespace vmapp
