// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/diag/debug.h"

#include "lib/services/services.h"
#include "uefi/guids.h"
#include "uefi/protocols/debug_print.h"

VOID EFIAPI DebugPrint(UINT64 Level, CONST CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  // Looked up every time: the platform may install the print service after
  // this image has started, and the next message must reach it.
  DEBUG_PRINT_PROTOCOL *Print = NULL;
  if (gBS != NULL &&
      !EFI_ERROR(gBS->LocateProtocol(&gDebugPrintProtocolGuid, NULL, (VOID **)&Print)) &&
      Print != NULL && Print->Print != NULL) {
    Print->Print(Level, Format, Marker);
  }
  VA_END(Marker);
}
