// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Debug messages: formatted, handed to the platform's debug-print protocol
// when it is installed (looked up on every call), dropped when it is not.
#pragma once
#include "uefi/uefi_types.h"

#define DEBUG_LEVEL_GENERAL 0x0004000000000000ull
#define DEBUG_LEVEL_PCIE 0x0000000000100000ull

VOID EFIAPI DebugPrint(UINT64 Level, CONST CHAR8 *Format, ...);
