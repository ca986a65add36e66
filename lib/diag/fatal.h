// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fatal-error stop: announces the code on ports 0xE0 and 0x80 and, unless
// the execution environment lets it return, scrolls the code across the
// port-0x80 display forever.
#pragma once
#include "lib/diag/fatal_stop.h"
#include "uefi/uefi_types.h"

// Returns FALSE, and only when the environment's probe allows it.
BOOLEAN FatalErrorStop(UINT32 Code);
// FatalErrorStop, then TRUE when it returns.
BOOLEAN PostFatalError(UINT32 Code);
