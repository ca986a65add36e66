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
#include <IndustryStandard/Acpi.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/KoraHeapBuffer.h>
#include <Guid/KoraS3SaveLib.h>
// The names of the firmware's own definitions (uefi/acpi.h).
typedef EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER;
#define EFI_ACPI_XSDT_SIGNATURE EFI_ACPI_2_0_EXTENDED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE
#else
#include "uefi/acpi.h"
#include "uefi/protocols/cpu_arch.h"
#include "uefi/system_table.h"
#include "lib/heap/heap_buffer.h"
#include "lib/s3save/s3save_data.h"
#endif
