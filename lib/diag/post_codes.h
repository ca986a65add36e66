// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every code the firmware writes to the POST-code port: the entry's two
// progress codes and the fatal-error codes, one per place that stops, each
// with the area that posts it and what it means. The firmware takes the
// values (the texts stay out of its image: they are only macro arguments);
// the kora command names the codes from the same lists. Header-only, C as
// well as C++.
#pragma once
#if !defined(__BASE_H__)
#include "uefi/uefi_types.h"
#endif

// X(Name, Value, Meaning)
#define KORA_PROGRESS_CODES(X)                                           \
  X(KORA_PROGRESS_ENTRY, 0xB000A90Eu, "driver entry starts its own work") \
  X(KORA_PROGRESS_EXIT, 0xB000A90Fu, "driver entry's own work is done")

// X(Name, Value, Area, Meaning)
#define KORA_FATAL_CODES(X)                                                                                      \
  X(KORA_FATAL_NO_PORT_DATA_BLOCK, 0xA2E10181u, "port data", "no port data block: the table has no ADAT buffer")   \
  X(KORA_FATAL_NO_PCIE_SERVICES, 0xA2E10211u, "port data", "the PCIe services protocol cannot be located")        \
  X(KORA_FATAL_NO_TABLE_BUFFER, 0xA2E10259u, "table build", "no heap buffer for the table (handle 0xD007)")       \
  X(KORA_FATAL_BAD_PCIE_CFG_BASE, 0xA2E10363u, "table build",                                                    \
    "MSR 0xC0010058 gives no usable configuration base (disabled, or at or above 4 GiB)")                        \
  X(S3_FATAL_TABLE_SIGNATURE, 0x00090681u, "S3 save", "the S3 table's signature is not \"AS3T\"")                 \
  X(S3_FATAL_TABLE_BOUNDARY, 0x00090686u, "S3 save", "the S3 table's boundary marker is missing")                 \
  X(S3_FATAL_TABLE_END_OFFSET, 0x00090688u, "S3 save",                                                           \
    "the S3 table's EndOffset puts the end marker inside its header or across the top of the address space")      \
  X(S3_FATAL_NO_COMM_BUFFER, 0x00090830u, "S3 save", "PCD token 456 gives no SMM communication buffer")           \
  X(S3_FATAL_NO_SMM_COMMUNICATION, 0x00090844u, "S3 save", "EFI_SMM_COMMUNICATION_PROTOCOL cannot be located")    \
  X(S3_FATAL_MMIO_CONFIG_DISABLED, 0x00090878u, "S3 save", "MSR 0xC0010058 configuration-space enable bit is clear") \
  X(S3_FATAL_NO_PRIVATE_DATA, 0x00090884u, "S3 save", "the S3 private data cannot be allocated")                  \
  X(S3_FATAL_BOOT_SCRIPT_LOCK_EVENT, 0x00090907u, "S3 save", "the BootScriptLock notification event cannot be created") \
  X(S3_FATAL_CLOSE_TABLE_EVENT, 0x00090924u, "S3 save", "creating the CloseTable (ready-to-boot) event did not succeed") \
  X(S3_FATAL_CLOSE_BOOT_SCRIPT_LOCK_EVENT, 0x00090950u, "S3 save", "closing the BootScriptLock event failed")     \
  X(S3_FATAL_CLOSE_CLOSE_TABLE_EVENT, 0x00090955u, "S3 save", "closing the CloseTable event failed")              \
  X(HEAP_FATAL_NO_RUNTIME_POOL, 0x00070186u, "heap", "no runtime-services pool for a heap buffer node")           \
  X(HEAP_FATAL_NO_BOOT_POOL, 0x00070189u, "heap", "no boot-services pool for a heap buffer node")                 \
  X(HEAP_FATAL_INSTALL_FAILED, 0x00070277u, "heap", "installing HEAP_BUFFER_PROTOCOL failed")

#define KORA_POST_CODE_ENUMERATOR(Name, Value, ...) Name = Value,
enum { KORA_PROGRESS_CODES(KORA_POST_CODE_ENUMERATOR) KORA_FATAL_CODES(KORA_POST_CODE_ENUMERATOR) };
#undef KORA_POST_CODE_ENUMERATOR
