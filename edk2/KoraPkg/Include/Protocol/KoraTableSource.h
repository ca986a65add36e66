/** @file
  KORA_TABLE_SOURCE_PROTOCOL: KoraDxe's table-source protocol, through which
  the table template can be obtained.

  Copyright (c) 2026, the kora developers.
  SPDX-License-Identifier: BSD-2-Clause-Patent
**/
#ifndef KORA_TABLE_SOURCE_H_
#define KORA_TABLE_SOURCE_H_

typedef struct _KORA_TABLE_SOURCE_PROTOCOL KORA_TABLE_SOURCE_PROTOCOL;

typedef
VOID
(EFIAPI *KORA_GET_TABLE_TEMPLATE)(
  IN  KORA_TABLE_SOURCE_PROTOCOL  *This,
  OUT VOID                        **Table
  );

struct _KORA_TABLE_SOURCE_PROTOCOL {
  UINT64                     Reserved;  // 0
  KORA_GET_TABLE_TEMPLATE    GetTableTemplate;
};

STATIC_ASSERT (OFFSET_OF (KORA_TABLE_SOURCE_PROTOCOL, GetTableTemplate) == 8, "GetTableTemplate at 8");
STATIC_ASSERT (sizeof (KORA_TABLE_SOURCE_PROTOCOL) == 16, "table-source interface size");

extern EFI_GUID  gKoraTableSourceProtocolGuid;

#endif
