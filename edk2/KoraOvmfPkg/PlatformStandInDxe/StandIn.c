/** @file
  The stand-in's course: read the data file and the primitive map from the
  firmware volume, take the breakpoint, withdraw OVMF's own protocols, give
  the driver the platform the data file describes at the moments this
  firmware offers, observe the dispatcher and BDS, and dump what the driver
  did. StandIn.h says when each action happens.

  Copyright (c) 2026, the kora developers.
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#include "StandIn.h"

#include <Library/DxeServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Guid/Acpi.h>
#include <Guid/EventGroup.h>
#include <Protocol/Cpu.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DxeSmmReadyToLock.h>
#include <Protocol/LoadedImage.h>

#define LANDING_STACK_BYTES  (64 * 1024)

// When the data file's actions run (StandIn.h).
typedef enum {
  PhaseBeforeImage,
  PhaseDispatcher,   // the image's start
  PhaseAfterImage,
  PhaseBds
} ACTION_PHASE;

typedef struct {
  CONST KORA_VM_RECORD_HEADER    *Record;
  CONST KORA_VM_ACTION           *Action;
  ACTION_PHASE                   Phase;
} PLAN_ENTRY;

#define MAX_ACTIONS  64

STATIC PLAN_ENTRY  mPlan[MAX_ACTIONS];
STATIC UINT32      mPlanCount;
STATIC UINT32      mStartImageIndex;

STATIC VOID     *mLoadedImageRegistration;
STATIC BOOLEAN  mDriverSeen;
STATIC BOOLEAN  mDriverReturned;
STATIC UINT8    *mEntryPoint;
STATIC UINT8    mEntryByte;
STATIC UINT64   mEntryReturnAddress;

STATIC KORA_VM_DUMP_STEP  mImageStep;
STATIC KORA_VM_DUMP_STEP  mReadyToLockStep;
STATIC KORA_VM_DUMP_STEP  mReadyToBootStep;
STATIC BOOLEAN            mReadyToLockOpen;
STATIC BOOLEAN            mReadyToBootOpen;
STATIC BOOLEAN            mReadyToLockDone;
STATIC VOID               *mReadyToLockFirst;
STATIC VOID               *mReadyToLockLast;

STATIC
VOID
PowerOff (
  VOID
  )
{
  gRT->ResetSystem (EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  for ( ; ;) {
    __asm__ __volatile__ ("cli; hlt");
  }
}

STATIC
CONST VOID *
AcpiRsdp (
  VOID
  )
{
  UINTN  I;

  for (I = 0; I < gST->NumberOfTableEntries; I++) {
    if (SameBytes (&gST->ConfigurationTable[I].VendorGuid, &gEfiAcpi20TableGuid, sizeof (EFI_GUID))) {
      return gST->ConfigurationTable[I].VendorTable;
    }
  }

  return NULL;
}

STATIC
VOID
Finish (
  IN UINT32  Result
  )
{
  HEAP_BUFFER_PROTOCOL  *Heap;

  RestoreHobList ();
  Heap = NULL;
  if (EFI_ERROR (gBS->LocateProtocol (&gHeapBufferProtocolGuid, NULL, (VOID **)&Heap))) {
    Heap = NULL;
  }

  DumpEndOfRun (AcpiRsdp (), Heap, Result);
}

// A run that the breakpoint handler cut, or that failed, ends here.
VOID
VmHostFinish (
  UINT32  Result
  )
{
  Finish (Result);
  if (gData.Linux != NULL) {
    DumpText ("NOTE", "Linux not started: the driver's run ended early");
  }

  PowerOff ();
  for ( ; ;) {
  }
}

STATIC
VOID
FailEarly (
  VOID
  )
{
  DumpEarlyEnd ();
  PowerOff ();
}

STATIC
VOID
WriteStep (
  IN KORA_VM_DUMP_STEP  *Step
  )
{
  Step->EndSeq = NextSeq ();
  DumpRecord ("STEP", Step, sizeof *Step);
}

STATIC
VOID
OpenStep (
  OUT KORA_VM_DUMP_STEP  *Step,
  IN  UINT32             Index
  )
{
  ZeroBytes (Step, sizeof *Step);
  Step->Index    = Index;
  Step->Kind     = mPlan[Index].Action->Kind;
  Step->Argument = mPlan[Index].Action->Argument;
  Step->StartSeq = NextSeq ();
  gCurrentAction = Index;
}

// One install or S3 table action of the stand-in's own, as the test
// application carries it out.
STATIC
VOID
RunAction (
  IN UINT32  Index
  )
{
  KORA_VM_DUMP_STEP     Step;
  CONST PLAN_ENTRY      *E;

  E = &mPlan[Index];
  OpenStep (&Step, Index);
  switch (E->Action->Kind) {
    case KORA_VM_ACTION_INSTALL:
      Step.Status = InstallPlatformProtocol (E->Action->Argument);
      break;
    case KORA_VM_ACTION_RECORD_S3_TABLE:
      Step.Status = RecordS3Table (
                      RecordPayload (E->Record) + sizeof (KORA_VM_ACTION),
                      E->Record->Length - sizeof (KORA_VM_ACTION)
                      );
      break;
    default:
      Step.Status = EFI_INVALID_PARAMETER;
      break;
  }

  WriteStep (&Step);
}

STATIC
VOID
RunPhase (
  IN ACTION_PHASE  Phase
  )
{
  UINT32  Index;

  for (Index = 0; Index < mPlanCount; Index++) {
    if (mPlan[Index].Phase == Phase) {
      RunAction (Index);
    }
  }
}

STATIC
UINT32
BdsAction (
  IN UINT32  Kind,
  IN UINT32  Argument
  )
{
  UINT32  Index;

  for (Index = 0; Index < mPlanCount; Index++) {
    if ((mPlan[Index].Phase == PhaseBds) && (mPlan[Index].Action->Kind == Kind) &&
        (mPlan[Index].Action->Argument == Argument))
    {
      return Index;
    }
  }

  return MAX_UINT32;
}

// Sorts the data file's actions into the firmware's moments. What this
// firmware cannot express fails the run: one image, started by the
// dispatcher; ready-to-lock after the image and ready-to-boot are BDS's,
// once each, after every action of the stand-in's own.
STATIC
BOOLEAN
PlanActions (
  VOID
  )
{
  UINT32                       Index;
  CONST KORA_VM_RECORD_HEADER  *Record;
  CONST KORA_VM_ACTION         *Action;
  ACTION_PHASE                 Phase;
  BOOLEAN                      Bds;

  Phase = PhaseBeforeImage;
  for (Index = 0; (Record = FindRecord (KORA_VM_REC_ACTION, Index)) != NULL; Index++) {
    if (Index == MAX_ACTIONS) {
      DumpTextValue ("FAIL", "more actions than the stand-in takes:", Index);
      return FALSE;
    }

    Action = (CONST KORA_VM_ACTION *)RecordPayload (Record);
    Bds    = Action->Kind == KORA_VM_ACTION_READY_TO_BOOT ||
             (Phase != PhaseBeforeImage && Action->Kind == KORA_VM_ACTION_INSTALL &&
              Action->Argument == KORA_VM_PROTOCOL_READY_TO_LOCK);
    mPlan[Index].Record = Record;
    mPlan[Index].Action = Action;
    if (Action->Kind == KORA_VM_ACTION_START_IMAGE) {
      if ((Phase != PhaseBeforeImage) || (Action->Argument != 1)) {
        DumpTextValue ("FAIL", "the dispatcher starts the driver's file once, before BDS: not as action", Index);
        return FALSE;
      }

      mPlan[Index].Phase = PhaseDispatcher;
      mStartImageIndex   = Index;
      Phase              = PhaseAfterImage;
    } else if (Bds) {
      if (BdsAction (Action->Kind, Action->Argument) != MAX_UINT32) {
        DumpTextValue ("FAIL", "BDS installs ready-to-lock and signals ready-to-boot once each: not again as action", Index);
        return FALSE;
      }

      mPlan[Index].Phase = PhaseBds;
      Phase              = PhaseBds;
    } else if (Phase == PhaseBds) {
      DumpTextValue ("FAIL", "an action of the platform after BDS's events: action", Index);
      return FALSE;
    } else {
      mPlan[Index].Phase = Phase;
    }

    mPlanCount = Index + 1;
  }

  if (Phase == PhaseBeforeImage) {
    DumpText ("FAIL", "the data file starts no image: the dispatcher starts the driver");
    return FALSE;
  }

  return TRUE;
}

//
// The driver's image: its load by the dispatcher and the return of its
// entry point.
//

// Entered instead of the dispatcher when the driver's entry point returns:
// RAX holds its status. StandInEntryReturned gives back where to go on.
UINT64
EFIAPI
StandInEntryReturned (
  IN UINT64  Status
  );

VOID
StandInEntryReturn (
  VOID
  );

__asm__ (
  ".text\n"
  ".globl StandInEntryReturn\n"
  "StandInEntryReturn:\n"
  "  pushq %rax\n"
  "  subq $40, %rsp\n"
  "  movq %rax, %rcx\n"
  "  call StandInEntryReturned\n"
  "  addq $40, %rsp\n"
  "  movq %rax, %rdx\n"
  "  popq %rax\n"
  "  jmp *%rdx\n"
  );

STATIC
VOID
RunAfterImage (
  VOID
  );

// Called from the assembly only: kept through link-time optimisation.
__attribute__ ((used))
UINT64
EFIAPI
StandInEntryReturned (
  IN UINT64  Status
  )
{
  mImageStep.Status = Status;
  WriteStep (&mImageStep);
  mDriverReturned = TRUE;
  RunAfterImage ();
  return mEntryReturnAddress;
}

STATIC
VOID
EFIAPI
BreakpointHandler (
  IN EFI_EXCEPTION_TYPE  Type,
  IN EFI_SYSTEM_CONTEXT  Context
  )
{
  EFI_SYSTEM_CONTEXT_X64  *X64;

  X64 = Context.SystemContextX64;
  if ((mEntryPoint != NULL) && (X64->Rip - 1 == (UINT64)(UINTN)mEntryPoint)) {
    // The entry runs as loaded; its return comes to the stand-in first.
    WriteCodeByte (mEntryPoint, mEntryByte);
    mEntryPoint         = NULL;
    X64->Rip           -= 1;
    mEntryReturnAddress = *(UINT64 *)(UINTN)X64->Rsp;
    *(UINT64 *)(UINTN)X64->Rsp = (UINT64)(UINTN)StandInEntryReturn;
    return;
  }

  AnswerBreakpoint (X64);
}

STATIC
BOOLEAN
IsDriverFile (
  IN CONST EFI_LOADED_IMAGE_PROTOCOL  *Loaded
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node;

  Node = Loaded->FilePath;
  return Node != NULL && Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_PIWG_FW_FILE_DP &&
         SameBytes (&((CONST MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Node)->FvFileName, &gKoraDxeFileGuid, sizeof (EFI_GUID));
}

STATIC
UINT32
ReadLe32 (
  IN CONST UINT8  *Bytes
  )
{
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

STATIC UINT8  *mMap;
STATIC UINTN  mMapSize;

// The driver is loaded and relocated, its entry not yet run: the moment to
// put the breakpoints in.
STATIC
VOID
EFIAPI
ImageLoaded (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_HANDLE                 Handle;
  UINTN                      Size;
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded;
  UINT8                      *Base;
  UINT32                     PeOffset;

  for ( ; ;) {
    Size = sizeof Handle;
    if (EFI_ERROR (gBS->LocateHandle (ByRegisterNotify, NULL, mLoadedImageRegistration, &Size, &Handle))) {
      return;
    }

    Loaded = NULL;
    if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
        (Loaded == NULL) || !IsDriverFile (Loaded))
    {
      continue;
    }

    if (mDriverSeen) {
      DumpText ("FAIL", "the dispatcher loaded the driver's file a second time");
      VmHostFinish (1);
    }

    mDriverSeen = TRUE;
    OpenStep (&mImageStep, mStartImageIndex);
    Base                  = (UINT8 *)Loaded->ImageBase;
    mImageStep.ImageBase  = (UINT64)(UINTN)Base;
    mImageStep.LoadStatus = EFI_SUCCESS;
    if (!PatchImage (mMap, mMapSize, Base, Loaded->ImageSize)) {
      mImageStep.Status = EFI_LOAD_ERROR;
      WriteStep (&mImageStep);
      VmHostFinish (1);
    }

    PeOffset    = ReadLe32 (Base + 0x3C);
    mEntryPoint = Base + ReadLe32 (Base + PeOffset + 24 + 16);
    mEntryByte  = *mEntryPoint;
    WriteCodeByte (mEntryPoint, 0xCC);
  }
}

//
// After the image.
//

STATIC
VOID
EFIAPI
ReadyToBootFirst (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

STATIC
VOID
EFIAPI
ReadyToLockFirst (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

STATIC
VOID
EFIAPI
ReadyToLockLast (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

// Of the notifications of one protocol, the DXE core runs the earliest
// registered first; of the members of an event group, the latest created
// first. The stand-in's first and last notifications of BDS's two events
// therefore bracket the driver's, whose were made during its entry.
STATIC
VOID
BracketBdsEvents (
  IN BOOLEAN  AfterDriver
  )
{
  EFI_EVENT  Event;

  if (BdsAction (KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_READY_TO_LOCK) != MAX_UINT32) {
    if (!EFI_ERROR (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                      AfterDriver ? ReadyToLockLast : ReadyToLockFirst, NULL, &Event)))
    {
      gBS->RegisterProtocolNotify (&gEfiDxeSmmReadyToLockProtocolGuid, Event,
                                   AfterDriver ? &mReadyToLockLast : &mReadyToLockFirst);
    }
  }

  if (AfterDriver && (BdsAction (KORA_VM_ACTION_READY_TO_BOOT, 0) != MAX_UINT32)) {
    gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToBootFirst, NULL, &gEfiEventReadyToBootGuid, &Event);
  }
}

// Right after the driver's entry point returned, at its TPL (the
// application level), as the simulation runs the steps after an image: an
// install notifies the driver inside it.
STATIC
VOID
RunAfterImage (
  VOID
  )
{
  UINT32  Protocol;

  RunPhase (PhaseAfterImage);
  RestoreHobList ();
  // Since the stand-in started, only the driver and the actions above ran:
  // QEMU's own tables come later, from BDS's connection of the root bridges.
  TakeRunTables (AcpiRsdp ());
  // OVMF's BDS and later drivers need their S3 save state and PCD
  // protocols; the driver looked them up at its entry only.
  for (Protocol = 1; Protocol < KORA_VM_PROTOCOL_COUNT; Protocol++) {
    if (((Protocol == KORA_VM_PROTOCOL_S3_SAVE_STATE) || (Protocol == KORA_VM_PROTOCOL_PCD)) &&
        FirmwareProtocolWithdrawn (Protocol))
    {
      InstallPlatformProtocol (Protocol);
      DumpTextValue ("NOTE", "OVMF's own protocol given back after the driver's entry; protocol", Protocol);
    }
  }

  BracketBdsEvents (TRUE);
}

//
// BDS's events, observed.
//

STATIC
VOID
EFIAPI
ReadyToLockFirst (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  VOID  *Interface;

  if (mReadyToLockOpen || mReadyToLockDone ||
      EFI_ERROR (gBS->LocateProtocol (&gEfiDxeSmmReadyToLockProtocolGuid, NULL, &Interface)))
  {
    return;
  }

  mReadyToLockOpen = TRUE;
  OpenStep (&mReadyToLockStep, BdsAction (KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_READY_TO_LOCK));
}

STATIC
VOID
EFIAPI
ReadyToLockLast (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  if (!mReadyToLockOpen) {
    return;
  }

  mReadyToLockOpen = FALSE;
  mReadyToLockDone = TRUE;
  gBS->CloseEvent (Event);
  mReadyToLockStep.Status = EFI_SUCCESS;
  WriteStep (&mReadyToLockStep);
}

STATIC
VOID
EFIAPI
ReadyToBootFirst (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  if (mReadyToBootOpen) {
    return;
  }

  mReadyToBootOpen = TRUE;
  OpenStep (&mReadyToBootStep, BdsAction (KORA_VM_ACTION_READY_TO_BOOT, 0));
}

// The last notification of BDS's first ready-to-boot: the run's end.
STATIC
VOID
EFIAPI
ReadyToBootLast (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  KORA_VM_DUMP_LINUX  L;

  gBS->CloseEvent (Event);
  if (BdsAction (KORA_VM_ACTION_READY_TO_BOOT, 0) == MAX_UINT32) {
    DumpText ("NOTE", "BDS signalled ready-to-boot, which the data file does not name: the run ends here");
  } else if (!mReadyToBootOpen) {
    DumpText ("FAIL", "BDS signalled ready-to-boot, but the stand-in's first notification of it did not run first");
    VmHostFinish (1);
  } else {
    mReadyToBootOpen        = FALSE;
    mReadyToBootStep.Status = EFI_SUCCESS;
    WriteStep (&mReadyToBootStep);
  }

  Finish (0);
  if (gData.Linux == NULL) {
    PowerOff ();
  }

  // BDS goes on to start the kernel QEMU was given, which it loaded before
  // it signalled ready-to-boot.
  ZeroBytes (&L, sizeof L);
  L.Status = EFI_SUCCESS;
  DumpRecord ("LNUX", &L, sizeof L);
}

//
// The entry point.
//

STATIC
CONST UINT8 *
ReadFvFile (
  IN  EFI_GUID  *Name,
  OUT UINTN     *Size
  )
{
  VOID        *Buffer;
  EFI_STATUS  Status;

  Buffer = NULL;
  *Size  = 0;
  Status = GetSectionFromAnyFv (Name, EFI_SECTION_RAW, 0, &Buffer, Size);
  if (EFI_ERROR (Status)) {
    DumpTextValue ("FAIL", "a file the run needs is missing from the firmware volume:", Status);
    return NULL;
  }

  return (CONST UINT8 *)Buffer;
}

EFI_STATUS
EFIAPI
StandInEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  CONST UINT8                 *Data;
  UINTN                       DataSize;
  EFI_CPU_ARCH_PROTOCOL       *Cpu;
  EFI_STATUS                  Status;
  VOID                        *LandingStack;
  EFI_EVENT                   Event;

  Data = ReadFvFile (&gKoraOvmfPlatformDataFileGuid, &DataSize);
  DumpBegin (Data, DataSize);
  if ((Data == NULL) || !ParseData (Data, DataSize) || !PlanActions ()) {
    FailEarly ();
  }

  mMap = (UINT8 *)ReadFvFile (&gKoraOvmfPrimitiveMapFileGuid, &mMapSize);
  if (mMap == NULL) {
    FailEarly ();
  }

  LandingStack = NULL;
  if (EFI_ERROR (gBS->AllocatePool (EfiBootServicesData, LANDING_STACK_BYTES, &LandingStack))) {
    DumpText ("FAIL", "no pool for the stack a cut run lands on");
    FailEarly ();
  }

  gCutStack = (UINT64)(UINTN)LandingStack + LANDING_STACK_BYTES;

  // The dispatcher has run CpuDxe in an earlier round or earlier in this
  // one; without it there is no breakpoint and no run.
  LoadProcessor ();
  Cpu    = NULL;
  Status = gBS->LocateProtocol (&gEfiCpuArchProtocolGuid, NULL, (VOID **)&Cpu);
  if (EFI_ERROR (Status) || (Cpu == NULL)) {
    DumpTextValue ("FAIL", "no EFI_CPU_ARCH_PROTOCOL before the driver was dispatched:", Status);
    FailEarly ();
  }

  Status = Cpu->RegisterInterruptHandler (Cpu, EXCEPT_X64_BREAKPOINT, BreakpointHandler);
  if (EFI_ERROR (Status)) {
    DumpTextValue ("FAIL", "RegisterInterruptHandler for the breakpoint exception failed:", Status);
    FailEarly ();
  }

  SnapshotTables (AcpiRsdp ());
  WithdrawFirmwareProtocols ();
  if (!PreparePlatform ()) {
    FailEarly ();
  }

  // The loaded-image notification of the driver and BDS's two events, each
  // registered before the driver's own.
  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ImageLoaded, NULL, &Event);
  if (!EFI_ERROR (Status)) {
    Status = gBS->RegisterProtocolNotify (&gEfiLoadedImageProtocolGuid, Event, &mLoadedImageRegistration);
  }

  if (!EFI_ERROR (Status)) {
    Status = gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToBootLast, NULL,
                                 &gEfiEventReadyToBootGuid, &Event);
  }

  if (EFI_ERROR (Status)) {
    DumpTextValue ("FAIL", "the stand-in's notifications could not be made:", Status);
    FailEarly ();
  }

  BracketBdsEvents (FALSE);
  RunPhase (PhaseBeforeImage);
  return EFI_SUCCESS;
}
