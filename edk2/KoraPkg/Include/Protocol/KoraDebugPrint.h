/** @file
  DEBUG_PRINT_PROTOCOL: the platform's debug-print service. KoraDxe looks it
  up for every message, so a service installed after the driver started
  still receives the messages from then on.

  Copyright (c) 2026, the kora developers.
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#ifndef KORA_DEBUG_PRINT_H_
#define KORA_DEBUG_PRINT_H_

/**
  Prints a message. Level is DEBUG_LEVEL_GENERAL (0x0004000000000000) or
  DEBUG_LEVEL_PCIE (0x0000000000100000); Marker holds one 8-byte slot per
  argument the format takes.
**/
typedef
VOID
(EFIAPI *DEBUG_PRINT_PROTOCOL_PRINT)(
  IN UINT64       Level,
  IN CONST CHAR8  *Format,
  IN VA_LIST      Marker
  );

typedef struct {
  DEBUG_PRINT_PROTOCOL_PRINT    Print;
} DEBUG_PRINT_PROTOCOL;

STATIC_ASSERT (OFFSET_OF (DEBUG_PRINT_PROTOCOL, Print) == 0, "Print is slot 0");

extern EFI_GUID  gDebugPrintProtocolGuid;

#endif
