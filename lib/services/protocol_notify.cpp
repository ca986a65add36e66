// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/services/protocol_notify.h"

#include "lib/services/services.h"

EFI_EVENT CreateProtocolNotifyEvent(EFI_GUID *ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction,
                                    VOID **Registration) {
  EFI_EVENT Event = NULL;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyFunction, NULL, &Event);
  if (EFI_ERROR(Status) || Event == NULL) {
    return NULL;
  }
  // The boot service refuses a null key location; callers that drop the
  // key may pass none.
  VOID *Discarded = NULL;
  gBS->RegisterProtocolNotify(ProtocolGuid, Event, Registration != NULL ? Registration : &Discarded);
  // The protocol may already be there; the notification function checks.
  gBS->SignalEvent(Event);
  return Event;
}
