// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_S3_SAVE_STATE_PROTOCOL (PI specification). Located and kept only.
#pragma once
#include "uefi/status.h"

typedef struct {
  VOID *Write;
  VOID *Insert;
  VOID *Label;
  VOID *Compare;
} EFI_S3_SAVE_STATE_PROTOCOL;
static_assert(sizeof(EFI_S3_SAVE_STATE_PROTOCOL) == 32, "EFI_S3_SAVE_STATE_PROTOCOL size");
