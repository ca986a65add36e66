// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The dump channel: QEMU's debug console on I/O port 0x402. Records are
// text lines "KORAVM TAG HEX\n" so that the log stays readable and the
// firmware's own output around them does no harm. Port writes need no
// firmware service, so the breakpoint handler dumps through here too.
#include "vm_core.h"

#define DEBUG_CONSOLE_PORT 0x402
#define CHUNK 256
#define FLAGS_INTERRUPT_ENABLE 0x200ull

// The interrupt flag as DumpStart found it.
static UINT64 mFlags;

static VOID WriteConsole(const CHAR8 *Bytes, UINTN Length) {
  if (Length == 0) return;
  const CHAR8 *From = Bytes;
  UINTN Count = Length;
  __asm__ __volatile__("cld; rep outsb" : "+S"(From), "+c"(Count) : "d"((UINT16)DEBUG_CONSOLE_PORT) : "memory");
}

VOID DumpStart(const CHAR8 Tag[4]) {
  // A timer callback of the firmware could print in the middle of the line.
  UINT64 Flags;
  __asm__ __volatile__("pushfq; popq %0; cli" : "=r"(Flags)::"memory");
  mFlags = Flags;
  WriteConsole(KORA_VM_DUMP_PREFIX, sizeof(KORA_VM_DUMP_PREFIX) - 1);
  WriteConsole(Tag, 4);
  WriteConsole(" ", 1);
}

VOID DumpBytes(const VOID *Bytes, UINTN Length) {
  static const CHAR8 kDigits[] = "0123456789abcdef";
  const UINT8 *B = (const UINT8 *)Bytes;
  CHAR8 Line[2 * CHUNK];
  while (Length > 0) {
    const UINTN N = Length < CHUNK ? Length : CHUNK;
    for (UINTN I = 0; I < N; I++) {
      Line[2 * I] = kDigits[B[I] >> 4];
      Line[2 * I + 1] = kDigits[B[I] & 0xF];
    }
    WriteConsole(Line, 2 * N);
    B += N;
    Length -= N;
  }
}

VOID DumpFinish(VOID) {
  WriteConsole("\n", 1);
  if ((mFlags & FLAGS_INTERRUPT_ENABLE) != 0) __asm__ __volatile__("sti" ::: "memory");
}

VOID DumpRecord(const CHAR8 Tag[4], const VOID *Bytes, UINTN Length) {
  DumpStart(Tag);
  DumpBytes(Bytes, Length);
  DumpFinish();
}

VOID DumpText(const CHAR8 Tag[4], const CHAR8 *Text) {
  DumpRecord(Tag, Text, AsciiLength(Text, 1024));
}

VOID DumpTextValue(const CHAR8 Tag[4], const CHAR8 *Text, UINT64 Value) {
  static const CHAR8 kDigits[] = "0123456789ABCDEF";
  CHAR8 Number[20] = {' ', '0', 'x'};
  UINTN N = 3;
  BOOLEAN Started = FALSE;
  for (INTN Shift = 60; Shift >= 0; Shift -= 4) {
    const UINT8 Digit = (UINT8)((Value >> Shift) & 0xF);
    if (Digit != 0 || Started || Shift == 0) {
      Number[N++] = kDigits[Digit];
      Started = TRUE;
    }
  }
  DumpStart(Tag);
  DumpBytes(Text, AsciiLength(Text, 1024));
  DumpBytes(Number, N);
  DumpFinish();
}
