// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The table-source protocol instance that the start-up publishes, so that
// the table build and other drivers reach the KORA template carried in this
// image. One instance, never changed.
#pragma once
#include "uefi/protocols/table_source.h"

extern const KORA_TABLE_SOURCE_PROTOCOL gKoraTableSource;

// Stores the template's address in *Table.
VOID EFIAPI GetTableTemplate(KORA_TABLE_SOURCE_PROTOCOL *This, VOID **Table);
