// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The table-source protocol: other drivers locate it to reach the KORA
// table template carried in this driver's image.
#pragma once
#include "uefi/uefi_types.h"

typedef struct _KORA_TABLE_SOURCE_PROTOCOL KORA_TABLE_SOURCE_PROTOCOL;

typedef VOID(EFIAPI *KORA_GET_TABLE_TEMPLATE)(IN KORA_TABLE_SOURCE_PROTOCOL *This,
                                              OUT VOID **Table);

struct _KORA_TABLE_SOURCE_PROTOCOL {
  UINT64 Reserved;  // holds 0; never read
  KORA_GET_TABLE_TEMPLATE GetTableTemplate;
};
static_assert(OFFSET_OF(KORA_TABLE_SOURCE_PROTOCOL, Reserved) == 0, "reserved word at 0");
static_assert(OFFSET_OF(KORA_TABLE_SOURCE_PROTOCOL, GetTableTemplate) == 8,
              "GetTableTemplate at 8");
static_assert(sizeof(KORA_TABLE_SOURCE_PROTOCOL) == 16, "table-source interface size");
