// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The grammar of a debug-print format, the one every reader of a message
// follows: the simulated print protocol's formatter, the VM test
// application's count of the argument slots a call passed, and the host's
// reading of the VM's messages. Header-only, so that nothing of it enters
// the driver's image, and C as well as C++, so that the VM's shared core
// can take it.
//
//   %[flags][width][.precision][l|L...]conversion
//
// flags: '-' (left-align), '0' (pad with zeros), '+', ' ' and '#' (taken,
// no effect); width and precision: decimal digits, or '*' for an argument
// slot of its own. Conversions d i u x X c p r take one slot each, a (an
// ASCII string) and s (a UCS-2 string) a slot holding the string's
// address; %% prints '%'. Any other conversion takes no slot and is copied
// as it stands. The slots are taken in order: a '*' width, a '*'
// precision, then the conversion's own.
#pragma once
#if !defined(__BASE_H__)
#include "uefi/uefi_types.h"
#endif

// A width beyond this (in digits or from a slot) is taken as this: a
// message cannot make its reader build text of any size it likes.
#define DEBUG_FORMAT_MAX_WIDTH 4096u
// Digits of a precision saturate here, as a precision from a slot (32 bits)
// does.
#define DEBUG_FORMAT_MAX_PRECISION 0xFFFFFFFFu

typedef enum {
  DebugArgumentNone,     // %% or a conversion the grammar does not know
  DebugArgumentInteger,  // d i u x X c p r
  DebugArgumentAscii,    // a: the address of an ASCII string
  DebugArgumentUcs2      // s: the address of a UCS-2 string
} DEBUG_ARGUMENT_KIND;

typedef struct {
  UINTN Start;        // offset of the '%'
  UINTN End;          // one past the conversion character (the format's end when cut short)
  CHAR8 Conversion;   // 0: the format ends inside the conversion
  DEBUG_ARGUMENT_KIND Argument;
  BOOLEAN LeftAlign;
  BOOLEAN ZeroPad;
  BOOLEAN Long;
  BOOLEAN WidthArgument;      // '*'
  BOOLEAN HasPrecision;
  BOOLEAN PrecisionArgument;  // '.*'
  BOOLEAN WidthClamped;       // the width's digits went beyond DEBUG_FORMAT_MAX_WIDTH
  UINTN Width;                // from the digits, at most DEBUG_FORMAT_MAX_WIDTH
  UINTN Precision;            // from the digits, at most DEBUG_FORMAT_MAX_PRECISION
} DEBUG_FORMAT_CONVERSION;

static inline DEBUG_ARGUMENT_KIND DebugArgumentOf(CHAR8 Conversion) {
  switch (Conversion) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'c': case 'p': case 'r':
      return DebugArgumentInteger;
    case 'a':
      return DebugArgumentAscii;
    case 's':
      return DebugArgumentUcs2;
    default:
      return DebugArgumentNone;
  }
}

// The format's byte at Index, NUL past its Length.
static inline CHAR8 DebugFormatAt(const CHAR8 *Format, UINTN Length, UINTN Index) {
  return Index < Length ? Format[Index] : '\0';
}

static inline BOOLEAN DebugFormatIsDigit(CHAR8 C) { return C >= '0' && C <= '9'; }

// The next conversion at or after *Position among the first Length bytes of
// Format (a NUL ends the format earlier). On TRUE, *Conversion describes it
// and *Position lies at its End; on FALSE there is none and *Position lies
// at the format's end.
static inline BOOLEAN DebugFormatNext(const CHAR8 *Format, UINTN Length, UINTN *Position,
                                      DEBUG_FORMAT_CONVERSION *Conversion) {
  UINTN I = *Position;
  while (I < Length && Format[I] != '\0' && Format[I] != '%') I++;
  if (I >= Length || Format[I] == '\0') {
    *Position = I;
    return FALSE;
  }
  DEBUG_FORMAT_CONVERSION C;
  C.Start = I++;
  C.LeftAlign = C.ZeroPad = C.Long = FALSE;
  C.WidthArgument = C.HasPrecision = C.PrecisionArgument = C.WidthClamped = FALSE;
  C.Width = C.Precision = 0;
  for (;; I++) {
    const CHAR8 F = DebugFormatAt(Format, Length, I);
    if (F == '-') {
      C.LeftAlign = TRUE;
    } else if (F == '0') {
      C.ZeroPad = TRUE;
    } else if (F != '+' && F != ' ' && F != '#') {
      break;
    }
  }
  if (DebugFormatAt(Format, Length, I) == '*') {
    C.WidthArgument = TRUE;
    I++;
  } else {
    for (; DebugFormatIsDigit(DebugFormatAt(Format, Length, I)); I++) {
      C.Width = C.Width * 10 + (UINTN)(Format[I] - '0');
      if (C.Width > DEBUG_FORMAT_MAX_WIDTH) {
        C.Width = DEBUG_FORMAT_MAX_WIDTH;
        C.WidthClamped = TRUE;
      }
    }
  }
  if (DebugFormatAt(Format, Length, I) == '.') {
    C.HasPrecision = TRUE;
    I++;
    if (DebugFormatAt(Format, Length, I) == '*') {
      C.PrecisionArgument = TRUE;
      I++;
    } else {
      for (; DebugFormatIsDigit(DebugFormatAt(Format, Length, I)); I++) {
        C.Precision = C.Precision * 10 + (UINTN)(Format[I] - '0');
        if (C.Precision > DEBUG_FORMAT_MAX_PRECISION) C.Precision = DEBUG_FORMAT_MAX_PRECISION;
      }
    }
  }
  while (DebugFormatAt(Format, Length, I) == 'l' || DebugFormatAt(Format, Length, I) == 'L') {
    C.Long = TRUE;
    I++;
  }
  C.Conversion = DebugFormatAt(Format, Length, I);
  if (C.Conversion != '\0') I++;
  C.Argument = DebugArgumentOf(C.Conversion);
  C.End = I;
  *Conversion = C;
  *Position = I;
  return TRUE;
}

// Argument slots one conversion takes.
static inline UINTN DebugFormatSlots(const DEBUG_FORMAT_CONVERSION *Conversion) {
  return (Conversion->WidthArgument ? 1 : 0) + (Conversion->PrecisionArgument ? 1 : 0) +
         (Conversion->Argument != DebugArgumentNone ? 1 : 0);
}

// Argument slots the whole format takes.
static inline UINTN DebugFormatSlotCount(const CHAR8 *Format, UINTN Length) {
  UINTN Slots = 0;
  UINTN Position = 0;
  DEBUG_FORMAT_CONVERSION Conversion;
  while (DebugFormatNext(Format, Length, &Position, &Conversion)) Slots += DebugFormatSlots(&Conversion);
  return Slots;
}
