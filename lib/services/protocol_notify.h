// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// CreateProtocolNotifyEvent: a notification event at TPL_CALLBACK with a
// null context, registered for a protocol and signalled once straight away.
// Used by the start-up (ACPI table protocol) and by the S3 save library
// (DXE SMM ready-to-lock protocol).
#pragma once
#include "uefi/boot_services.h"

// Returns the new event, or null when no event could be created.
EFI_EVENT CreateProtocolNotifyEvent(EFI_GUID *ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction,
                                    VOID **Registration);
