// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's processor primitives, emulated. QEMU's TCG processor reads
// every MSR the driver uses as 0 and drops writes without a fault, so the
// host puts INT3 on the first byte of each primitive of the loaded image
// (addresses and original bytes from the primitive map the build emits)
// and the breakpoint handler answers the call from the platform data: it
// computes the primitive's result, logs the access and returns to the
// caller as the primitive's RET would. The same handler watches the
// fatal-error stop and cuts its endless display after a fixed number of
// steps.
#include "vm_core.h"
#include "../../lib/diag/fatal_stop.h"

UINT64 gCutStack;
UINT32 gCurrentAction;

#define PCI_CONFIG_ADDRESS_PORT 0xCF8
#define DEFAULT_RDTSC_STEP 16ull
#define DEFAULT_PAUSE_STEP (1ull << 24)
// A wait that never ends is cut rather than left to hang the VM.
#define PAUSE_LIMIT 200000ull

#define MAX_MSRS 256
#define MAX_PATCHES 64

typedef struct {
  UINT32 Index;
  UINT64 Value;
} MSR_ENTRY;
static MSR_ENTRY mMsrs[MAX_MSRS];
static UINTN mMsrCount;
static BOOLEAN mMsrsLoaded;

typedef struct {
  UINT64 Address;
  UINT32 Kind;
} PATCH;
static PATCH mPatches[MAX_PATCHES];
static UINTN mPatchCount;

static UINT64 mTsc;
static UINT64 mPauses;
static UINT32 mCf8;

// The stop under way, by the rules every watcher of it follows.
static FATAL_STOP_WATCH mStop;

static UINT32 mCutResult;

static UINT64 RdtscStep(VOID) {
  return gData.Cpu != NULL && gData.Cpu->RdtscStep != 0 ? gData.Cpu->RdtscStep : DEFAULT_RDTSC_STEP;
}

static UINT64 PauseStep(VOID) {
  return gData.Cpu != NULL && gData.Cpu->PauseStep != 0 ? gData.Cpu->PauseStep : DEFAULT_PAUSE_STEP;
}

VOID LoadProcessor(VOID) {
  if (mMsrsLoaded) return;
  mMsrsLoaded = TRUE;
  for (UINT32 I = 0;; I++) {
    const KORA_VM_RECORD_HEADER *R = FindRecord(KORA_VM_REC_MSR, I);
    if (R == NULL || mMsrCount == MAX_MSRS) break;
    const KORA_VM_MSR *M = (const KORA_VM_MSR *)RecordPayload(R);
    mMsrs[mMsrCount].Index = M->Index;
    mMsrs[mMsrCount].Value = M->Value;
    mMsrCount++;
  }
  if (gData.Cpu != NULL) mTsc = gData.Cpu->TscStart;
}

static MSR_ENTRY *FindMsr(UINT32 Index) {
  for (UINTN I = 0; I < mMsrCount; I++) {
    if (mMsrs[I].Index == Index) return &mMsrs[I];
  }
  return NULL;
}

static VOID LookUpCpuid(UINT32 Leaf, UINT32 Subleaf, UINT32 Out[4]) {
  const KORA_VM_CPUID *Any = NULL;
  for (UINT32 I = 0;; I++) {
    const KORA_VM_RECORD_HEADER *R = FindRecord(KORA_VM_REC_CPUID, I);
    if (R == NULL) break;
    const KORA_VM_CPUID *C = (const KORA_VM_CPUID *)RecordPayload(R);
    if (C->Leaf != Leaf) continue;
    if ((C->Flags & KORA_VM_CPUID_ANY_SUBLEAF) != 0) {
      if (Any == NULL) Any = C;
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

// Entered instead of the interrupted code when the breakpoint returns.
static __attribute__((noreturn)) VOID EFIAPI CutLanding(VOID) { VmHostFinish(mCutResult); }

// Leaves the breakpoint for CutLanding on the host's landing stack.
static VOID CutTo(EFI_SYSTEM_CONTEXT_X64 *Context, UINT32 Result) {
  mCutResult = Result;
  Context->Rip = (UINT64)(UINTN)&CutLanding;
  Context->Rsp = ((gCutStack - 1024) & ~(UINT64)0xF) - 8;
}

static VOID LogPort(UINT16 Port, UINT8 Width, BOOLEAN Write, UINT32 Value) {
  KORA_VM_DUMP_PORT P;
  ZeroBytes(&P, sizeof P);
  P.Seq = NextSeq();
  P.Tsc = mTsc;
  P.Port = Port;
  P.Width = Width;
  P.Write = Write ? 1 : 0;
  P.Value = Value;
  DumpRecord("PORT", &P, sizeof P);
}

static VOID LogMsr(UINT32 Index, UINT32 Write, UINT64 Value) {
  KORA_VM_DUMP_MSR R;
  ZeroBytes(&R, sizeof R);
  R.Seq = NextSeq();
  R.Tsc = mTsc;
  R.Index = Index;
  R.Write = Write;
  R.Value = Value;
  DumpRecord("MSR_", &R, sizeof R);
}

static VOID LogCpuid(UINT32 Leaf, UINT32 Ebx, UINT32 Ecx, const UINT32 Out[4], UINT16 Si, UINT8 Probe) {
  KORA_VM_DUMP_CPUID R;
  ZeroBytes(&R, sizeof R);
  R.Seq = NextSeq();
  R.Leaf = Leaf;
  R.Ebx = Ebx;
  R.Ecx = Ecx;
  R.OutEax = Out[0];
  R.OutEbx = Out[1];
  R.OutEcx = Out[2];
  R.OutEdx = Out[3];
  R.Si = Si;
  R.Probe = Probe;
  DumpRecord("CPID", &R, sizeof R);
}

// TRUE when a stop that holds the machine has shown as many display steps
// as the data asks (a cycle unless it says otherwise).
static BOOLEAN WatchPortWrite(UINT16 Port, UINT32 Value) {
  if (FatalWatchPortWrite(&mStop, Port, Value) != FatalWatchDisplayStep) return FALSE;
  const UINT32 Steps = gData.Header->StopCutSteps != 0 ? gData.Header->StopCutSteps : FATAL_STEPS_PER_CYCLE;
  return mStop.DisplaySteps >= Steps;
}

static VOID EmulateIoWrite(EFI_SYSTEM_CONTEXT_X64 *Context, UINT8 Width) {
  const UINT16 Port = (UINT16)Context->Rcx;
  const UINT32 Value = Width == 1 ? (UINT8)Context->Rdx : Width == 2 ? (UINT16)Context->Rdx : (UINT32)Context->Rdx;
  LogPort(Port, Width, TRUE, Value);
  if (Port == PCI_CONFIG_ADDRESS_PORT && Width == 4) mCf8 = Value;
  if (WatchPortWrite(Port, Value)) {
    KORA_VM_DUMP_STOP S;
    ZeroBytes(&S, sizeof S);
    S.Seq = CurrentSeq();
    S.Code = mStop.Code;
    S.StepsShown = (UINT32)mStop.DisplaySteps;
    S.Action = gCurrentAction;
    DumpRecord("STOP", &S, sizeof S);
    CutTo(Context, 2);
  }
}

VOID AnswerBreakpoint(EFI_SYSTEM_CONTEXT_X64 *Context) {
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
  const UINT64 ReturnAddress = *(const UINT64 *)(UINTN)Context->Rsp;
  Context->Rip = ReturnAddress;
  Context->Rsp += 8;

  switch (Kind) {
    case KORA_VM_PRIM_READ_MSR: {
      const UINT32 Index = (UINT32)Context->Rcx;
      const MSR_ENTRY *M = FindMsr(Index);
      Context->Rax = M ? M->Value : 0;
      LogMsr(Index, 0, Context->Rax);
      break;
    }
    case KORA_VM_PRIM_WRITE_MSR: {
      const UINT32 Index = (UINT32)Context->Rcx;
      MSR_ENTRY *M = FindMsr(Index);
      if (M != NULL) {
        M->Value = Context->Rdx;
      } else if (mMsrCount < MAX_MSRS) {
        mMsrs[mMsrCount].Index = Index;
        mMsrs[mMsrCount].Value = Context->Rdx;
        mMsrCount++;
      }
      LogMsr(Index, 1, Context->Rdx);
      break;
    }
    case KORA_VM_PRIM_IO_WRITE8: EmulateIoWrite(Context, 1); break;
    case KORA_VM_PRIM_IO_WRITE16: EmulateIoWrite(Context, 2); break;
    case KORA_VM_PRIM_IO_WRITE32: EmulateIoWrite(Context, 4); break;
    case KORA_VM_PRIM_IO_READ32: {
      const UINT16 Port = (UINT16)Context->Rcx;
      // No device answers: the configuration data port reads as an
      // absent function, every other port as all ones.
      const UINT32 Value = Port == PCI_CONFIG_ADDRESS_PORT ? mCf8 : 0xFFFFFFFFu;
      Context->Rax = Value;
      LogPort(Port, 4, FALSE, Value);
      break;
    }
    case KORA_VM_PRIM_CPUID: {
      const UINT32 Leaf = (UINT32)Context->Rcx, Subleaf = (UINT32)Context->Rdx;
      UINT32 Out[4];
      LookUpCpuid(Leaf, Subleaf, Out);
      CopyBytes((VOID *)(UINTN)Context->R8, Out, sizeof Out);
      LogCpuid(Leaf, 0, Subleaf, Out, 0, 0);
      break;
    }
    case KORA_VM_PRIM_PROBE_SI: {
      const UINT32 Leaf = (UINT32)Context->Rcx, Ebx = (UINT32)Context->Rdx, Ecx = (UINT32)Context->R8;
      UINT32 Out[4];
      LookUpCpuid(Leaf, Ecx, Out);
      const UINT16 Si = Leaf == FATAL_PROBE_LEAF && gData.Cpu != NULL ? gData.Cpu->ProbeSi : 0;
      Context->Rax = Si;
      FatalWatchCpuid(&mStop, Leaf, Ecx, Si);
      LogCpuid(Leaf, Ebx, Ecx, Out, Si, 1);
      break;
    }
    case KORA_VM_PRIM_READ_TSC:
      Context->Rax = mTsc;
      mTsc += RdtscStep();
      break;
    case KORA_VM_PRIM_PAUSE:
      mTsc += PauseStep();
      if (++mPauses >= PAUSE_LIMIT) {
        DumpTextValue("FAIL", "a wait of the driver did not end after PAUSEs:", mPauses);
        CutTo(Context, 1);
      }
      break;
  }
}

// Writes one byte of the image's code, which the firmware may have mapped
// read-only: supervisor writes ignore page protection while CR0.WP is
// clear, for the span of this one store with interrupts off.
VOID WriteCodeByte(UINT8 *Address, UINT8 Value) {
  UINT64 Flags, Cr0;
  __asm__ __volatile__("pushfq; popq %0; cli" : "=r"(Flags)::"memory");
  __asm__ __volatile__("movq %%cr0, %0" : "=r"(Cr0));
  __asm__ __volatile__("movq %0, %%cr0" ::"r"(Cr0 & ~(1ull << 16)) : "memory");
  *(volatile UINT8 *)Address = Value;
  __asm__ __volatile__("movq %0, %%cr0" ::"r"(Cr0) : "memory");
  __asm__ __volatile__("pushq %0; popfq" ::"r"(Flags) : "memory", "cc");
}

static BOOLEAN MapFail(const CHAR8 *Text, UINT64 Value) {
  DumpTextValue("FAIL", Text, Value);
  return FALSE;
}

static UINT32 ReadLe32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

BOOLEAN PatchImage(const UINT8 *Map, UINTN MapSize, UINT8 *ImageBase, UINT64 ImageSize) {
  if (MapSize < sizeof(KORA_VM_PRIMS_HEADER)) return MapFail("primitive map shorter than its header:", MapSize);
  const KORA_VM_PRIMS_HEADER *Header = (const KORA_VM_PRIMS_HEADER *)Map;
  if (Header->Magic != KORA_VM_PRIMS_MAGIC) return MapFail("primitive map: bad magic", Header->Magic);
  if (Header->Version != KORA_VM_PRIMS_VERSION) return MapFail("primitive map: unknown version", Header->Version);
  if (Header->Count > KORA_VM_PRIM_COUNT ||
      MapSize != sizeof(KORA_VM_PRIMS_HEADER) + (UINTN)Header->Count * sizeof(KORA_VM_PRIM)) {
    return MapFail("primitive map: size does not match its entry count", Header->Count);
  }
  // The map must describe this very image: its PE header's size and stamp.
  if (ImageSize < 0x40) return MapFail("loaded image too small:", ImageSize);
  const UINT32 PeOffset = ReadLe32(ImageBase + 0x3C);
  if ((UINT64)PeOffset + 24 + 60 > ImageSize) return MapFail("loaded image: PE header outside the image at", PeOffset);
  const UINT32 Stamp = ReadLe32(ImageBase + PeOffset + 8);
  const UINT32 SizeOfImage = ReadLe32(ImageBase + PeOffset + 24 + 56);
  if (Stamp != Header->TimeDateStamp) {
    return MapFail("primitive map made from another image: its time stamp is", Header->TimeDateStamp);
  }
  if (SizeOfImage != Header->SizeOfImage) {
    return MapFail("primitive map made from another image: its SizeOfImage is", Header->SizeOfImage);
  }

  const KORA_VM_PRIM *Entries = (const KORA_VM_PRIM *)(Map + sizeof(KORA_VM_PRIMS_HEADER));
  BOOLEAN Seen[KORA_VM_PRIM_COUNT];
  ZeroBytes(Seen, sizeof Seen);
  for (UINT32 I = 0; I < Header->Count; I++) {
    const KORA_VM_PRIM *E = &Entries[I];
    if (E->Kind == 0 || E->Kind >= KORA_VM_PRIM_COUNT || Seen[E->Kind]) {
      return MapFail("primitive map: bad or repeated kind", E->Kind);
    }
    Seen[E->Kind] = TRUE;
    for (UINT32 J = 0; J < I; J++) {
      if (Entries[J].Rva == E->Rva) return MapFail("primitive map: two kinds at one address, kind", E->Kind);
    }
    if (E->Length == 0 || E->Length > sizeof E->Bytes || (UINT64)E->Rva + E->Length > ImageSize) {
      return MapFail("primitive map: entry outside the image, kind", E->Kind);
    }
    if (!SameBytes(ImageBase + E->Rva, E->Bytes, E->Length)) {
      DumpTextValue("FAIL", "primitive map mismatch: the image's bytes differ at RVA", E->Rva);
      return MapFail("primitive map mismatch: kind", E->Kind);
    }
  }
  for (UINT32 Kind = 1; Kind < KORA_VM_PRIM_COUNT; Kind++) {
    if (!Seen[Kind]) return MapFail("primitive map: no entry for kind", Kind);
  }
  if (mPatchCount + Header->Count > MAX_PATCHES) return MapFail("too many images patched:", mPatchCount);
  for (UINT32 I = 0; I < Header->Count; I++) {
    UINT8 *At = ImageBase + Entries[I].Rva;
    WriteCodeByte(At, 0xCC);
    if (*At != 0xCC) return MapFail("the breakpoint did not stick at RVA", Entries[I].Rva);
    mPatches[mPatchCount].Address = (UINT64)(UINTN)At;
    mPatches[mPatchCount].Kind = Entries[I].Kind;
    mPatchCount++;
  }
  return TRUE;
}
