// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's debug-print protocol. Only slot 0, Print, is used: level
// mask, printf-style format, and the UEFI x64 argument list.
#pragma once
#include "uefi/uefi_types.h"

typedef VOID(EFIAPI *DEBUG_PRINT_PROTOCOL_PRINT)(IN UINT64 Level, IN CONST CHAR8 *Format,
                                                 IN VA_LIST Marker);

typedef struct {
  DEBUG_PRINT_PROTOCOL_PRINT Print;
} DEBUG_PRINT_PROTOCOL;
static_assert(OFFSET_OF(DEBUG_PRINT_PROTOCOL, Print) == 0, "Print is slot 0");
