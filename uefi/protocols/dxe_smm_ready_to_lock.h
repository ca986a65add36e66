// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The DXE SMM ready-to-lock protocol (PI specification): a marker protocol
// without functions; its installation is the event.
#pragma once
#include "uefi/uefi_types.h"
