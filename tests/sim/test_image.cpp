// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// A tiny driver image for the image-loader tests, built like kora_driver
// (freestanding, hidden visibility, one module per load): its module state
// shows whether two loads are distinct, its port writes show that each
// copy reaches the platform's processor, and its notification shows what
// happens after a failed entry unloads it.
#include "cpu/cpu.h"
#include "tests/sim/test_image.h"
#include "uefi/status.h"

static TEST_IMAGE_STATE mState;
static EFI_BOOT_SERVICES *mBS;

extern "C" __attribute__((visibility("default"))) TEST_IMAGE_STATE *SimTestImageState(VOID) {
  return &mState;
}

static VOID EFIAPI OnProtocol(EFI_EVENT Event, VOID *Context) {
  (VOID)Event;
  (VOID)Context;
  mState.Notifies++;
  IoWrite32(0x80, TEST_IMAGE_NOTIFY_CODE | mState.Notifies);
}

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI
SimTestImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mState.Starts++;
  mState.ImageHandle = ImageHandle;
  mState.SystemTable = SystemTable;
  mBS = SystemTable->BootServices;
  IoWrite32(0x80, TEST_IMAGE_START_CODE | mState.Starts);

  mBS->AllocatePool(EfiBootServicesData, 16, &mState.Pool);

  TEST_IMAGE_CONTROL *Control = NULL;
  if (EFI_ERROR(mBS->LocateProtocol(&gTestImageControlGuid, NULL, (VOID **)&Control)) ||
      Control == NULL) {
    return EFI_NOT_FOUND;
  }
  if (Control->Mode == TEST_IMAGE_MODE_SPIN) {
    for (UINT32 Step = 0;; Step++) {
      IoWrite32(0x80, Step);
      AsmPause();
    }
  }
  if (Control->ArmNotify) {
    EFI_EVENT Event = NULL;
    VOID *Registration = NULL;
    if (!EFI_ERROR(mBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnProtocol, NULL, &Event))) {
      mBS->RegisterProtocolNotify(&Control->NotifyGuid, Event, &Registration);
    }
  }
  return Control->Result;
}
