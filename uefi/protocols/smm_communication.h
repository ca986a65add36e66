// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_SMM_COMMUNICATION_PROTOCOL and the communicate header (PI
// specification). The S3 save library sends its close-table message
// through Communicate.
#pragma once
#include "uefi/status.h"

// Declares a one-function protocol and the header that starts each message buffer passed to it;
// HeaderGuid selects the receiving handler and MessageLength counts the bytes from Data onward.
typedef struct _EFI_SMM_COMMUNICATION_PROTOCOL EFI_SMM_COMMUNICATION_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SMM_COMMUNICATE2)(IN CONST EFI_SMM_COMMUNICATION_PROTOCOL *This,
                                                IN OUT VOID *CommBuffer,
                                                IN OUT UINTN *CommSize OPTIONAL);

struct _EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_SMM_COMMUNICATE2 Communicate;
};
static_assert(sizeof(EFI_SMM_COMMUNICATION_PROTOCOL) == 8, "one slot");

#pragma pack(push, 1)
typedef struct {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  // Marks where the message starts. Size a buffer as 24 + MessageLength, because sizeof the packed
  // header is 25 and counts this byte.
  UINT8 Data[1];
} EFI_SMM_COMMUNICATE_HEADER;
#pragma pack(pop)
static_assert(OFFSET_OF(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16, "MessageLength offset");
static_assert(OFFSET_OF(EFI_SMM_COMMUNICATE_HEADER, Data) == 24, "Data offset");
