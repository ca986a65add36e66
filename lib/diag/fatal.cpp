// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/diag/fatal.h"

#include "cpu/cpu.h"
#include "lib/diag/timing.h"

// The frequency is taken again at every step, so a clock that changes
// while the machine is held only stretches or shortens one step.
static VOID WaitOneStep(VOID) {
  UINT64 Frequency = GetCoreFrequencyHz();
  UINT64 Start = ReadTimeStampCounter();
  UINT64 Deadline = Start + (Frequency * FATAL_STEP_MICROSECONDS) / 1000000ull;
  while (ReadTimeStampCounter() <= Deadline) {
    CpuPauseHint();
  }
}

BOOLEAN FatalErrorStop(UINT32 Code) {
  IoWrite16(FATAL_ANNOUNCE_PORT, FATAL_ANNOUNCE_VALUE);
  IoWrite32(POST_CODE_PORT, Code);
  if (QueryStopOverride(Code) != 0) {
    return FALSE;
  }

  // Six 8-bit steps scroll "DEAD" and the code through the display's low
  // 32 bits; the further 16 bits complete the turn back to the start.
  UINT64 Pattern = FatalDisplayStart(Code);
  for (;;) {
    for (UINT32 Step = 0; Step < FATAL_STEPS_PER_CYCLE; Step++) {
      Pattern = FatalRotateLeft64(Pattern, 8);
      IoWrite32(POST_CODE_PORT, (UINT32)Pattern);
      WaitOneStep();
    }
    Pattern = FatalRotateLeft64(Pattern, 16);
  }
}

BOOLEAN PostFatalError(UINT32 Code) {
  FatalErrorStop(Code);
  return TRUE;
}
