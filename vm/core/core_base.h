// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The base definitions under the VM's shared core: EDK2's own when EDK2's
// build compiles the core into the platform shim (its AutoGen.h has then
// brought MdePkg's Base.h), the firmware's own (uefi/) when the firmware
// preset builds the test application. The core uses only what the two
// have in common, by the names the UEFI and PI specifications give.
#pragma once

// The firmware's headers are written for C++; the core is C.
#if !defined(__cplusplus)
#if !defined(static_assert)
#define static_assert _Static_assert
#endif
#if !defined(NULL)
#define NULL ((void *)0)
#endif
#endif

#if defined(__BASE_H__)
#include <Protocol/DebugSupport.h>
#else
#include "uefi/protocols/cpu_arch.h"
#endif
