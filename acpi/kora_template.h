// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The KORA table template, carried in the driver image and never changed.
// Its bytes come from the ASL in this folder, compiled and checked at build
// time (kora_template.cpp is generated into the build directory).
#pragma once
#include "uefi/uefi_types.h"

extern const UINT8 gKoraTableTemplate[];
extern const UINT32 gKoraTableTemplateSize;
