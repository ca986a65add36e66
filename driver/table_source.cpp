// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "driver/table_source.h"

#include "acpi/kora_template.h"

VOID EFIAPI GetTableTemplate(KORA_TABLE_SOURCE_PROTOCOL *This, VOID **Table) {
  (VOID) This;
  if (Table != NULL) {
    *Table = const_cast<UINT8 *>(gKoraTableTemplate);
  }
}

constinit const KORA_TABLE_SOURCE_PROTOCOL gKoraTableSource = {0, GetTableTemplate};
