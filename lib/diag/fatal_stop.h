// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the fatal-error stop shows to whoever watches the machine, declared
// once for the stop itself (fatal.cpp, timing.cpp) and for every watcher:
// the simulation's processor and boot, the VM's processor emulation and
// the command's reading of a port log. Header-only, C as well as C++.
//
// The stop writes FATAL_ANNOUNCE_VALUE to FATAL_ANNOUNCE_PORT, then the
// code to POST_CODE_PORT, then asks the probe (CPUID leaf FATAL_PROBE_LEAF,
// EBX FATAL_PROBE_EBX, ECX the code) whether it may return: a non-zero SI
// lets it. Otherwise it holds the machine, writing the display's values to
// POST_CODE_PORT one step at a time, FATAL_STEPS_PER_CYCLE steps a cycle,
// FATAL_STEP_MICROSECONDS each, for ever.
#pragma once
#if !defined(__BASE_H__)
#include "uefi/uefi_types.h"
#endif

// The progress-code port a POST-code display shows; the entry writes its
// progress codes there too.
#define POST_CODE_PORT 0x80
#define FATAL_ANNOUNCE_PORT 0xE0
#define FATAL_ANNOUNCE_VALUE 0xDEADu
#define FATAL_PROBE_LEAF 0xBACCD00Bu
#define FATAL_PROBE_EBX 2u
#define FATAL_STEPS_PER_CYCLE 6u
#define FATAL_STEP_MICROSECONDS 2500000ull

// The display's pattern before its first step: as bytes from the top, DE
// AD, the four code bytes, 00 00. Each step rotates it left by 8 bits and
// shows the low 32; a further 16 bits after the sixth complete the turn.
static inline UINT64 FatalDisplayStart(UINT32 Code) { return (0xFFFFDEAD00000000ull | Code) << 16; }

static inline UINT64 FatalRotateLeft64(UINT64 Value, UINT32 Bits) {
  return Bits % 64 == 0 ? Value : (Value << (Bits % 64)) | (Value >> (64 - Bits % 64));
}

// The value shown at display step Step (from 1, counted over every cycle).
static inline UINT32 FatalDisplayValue(UINT32 Code, UINT64 Step) {
  const UINT32 InCycle = (UINT32)((Step - 1) % FATAL_STEPS_PER_CYCLE) + 1;
  return (UINT32)FatalRotateLeft64(FatalDisplayStart(Code), 8 * InCycle);
}

// --- The watch: one stop followed through the port writes and the probe,
// fed in the order they happened.

typedef enum {
  FatalWatchIdle,       // no stop under way
  FatalWatchAnnounced,  // the announcement: the code comes next
  FatalWatchCode,       // the code: its probe decides
  FatalWatchHolding     // the probe answered 0: every port-0x80 write is a display step
} FATAL_WATCH_PHASE;

typedef enum {
  FatalWatchNothing,
  FatalWatchStopCode,     // a stop posted its code (Watch->Code)
  FatalWatchStopReturns,  // its probe answered non-zero (Watch->ProbeSi): it returns
  FatalWatchStopHolds,    // its probe answered 0: it never returns
  FatalWatchDisplayStep   // a step of its display (Watch->DisplaySteps counts them)
} FATAL_WATCH_EVENT;

typedef struct {
  FATAL_WATCH_PHASE Phase;
  UINT32 Code;
  UINT16 ProbeSi;
  UINT64 DisplaySteps;
} FATAL_STOP_WATCH;

static inline VOID FatalWatchStart(FATAL_STOP_WATCH *Watch) {
  Watch->Phase = FatalWatchIdle;
  Watch->Code = 0;
  Watch->ProbeSi = 0;
  Watch->DisplaySteps = 0;
}

static inline FATAL_WATCH_EVENT FatalWatchPortWrite(FATAL_STOP_WATCH *Watch, UINT16 Port, UINT32 Value) {
  if (Port == FATAL_ANNOUNCE_PORT && Value == FATAL_ANNOUNCE_VALUE) {
    FatalWatchStart(Watch);
    Watch->Phase = FatalWatchAnnounced;
    return FatalWatchNothing;
  }
  if (Port != POST_CODE_PORT) return FatalWatchNothing;
  switch (Watch->Phase) {
    case FatalWatchAnnounced:
      Watch->Phase = FatalWatchCode;
      Watch->Code = Value;
      return FatalWatchStopCode;
    case FatalWatchCode:
      // The stop probes before it shows anything: this write is not its.
      Watch->Phase = FatalWatchIdle;
      return FatalWatchNothing;
    case FatalWatchHolding:
      Watch->DisplaySteps++;
      return FatalWatchDisplayStep;
    default:
      return FatalWatchNothing;
  }
}

static inline FATAL_WATCH_EVENT FatalWatchCpuid(FATAL_STOP_WATCH *Watch, UINT32 Leaf, UINT32 Ecx, UINT16 Si) {
  if (Watch->Phase != FatalWatchCode || Leaf != FATAL_PROBE_LEAF || Ecx != Watch->Code) return FatalWatchNothing;
  Watch->ProbeSi = Si;
  if (Si != 0) {
    Watch->Phase = FatalWatchIdle;
    return FatalWatchStopReturns;
  }
  Watch->Phase = FatalWatchHolding;
  return FatalWatchStopHolds;
}
