// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The test driver image of the image-loader tests (test_image.cpp, built
// as a module like kora_driver) and what the tests share with it: a
// control protocol the test installs to steer the entry, and the module
// state the image exports so each copy's state can be read.
#pragma once
#include "uefi/system_table.h"

#define TEST_IMAGE_MODE_RETURN 0  // arm what Control asks, return Result
#define TEST_IMAGE_MODE_SPIN 1    // write port 0x80 with PAUSEs in between, forever

typedef struct {
  UINT32 Mode;
  EFI_STATUS Result;
  BOOLEAN ArmNotify;    // arm a notification on NotifyGuid
  EFI_GUID NotifyGuid;
} TEST_IMAGE_CONTROL;

typedef struct {
  UINT32 Starts;     // entry calls of this copy
  UINT32 Notifies;   // notifications of this copy
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  VOID *Pool;        // a 16-byte boot-services block allocated at entry
} TEST_IMAGE_STATE;

inline constinit EFI_GUID gTestImageControlGuid = {
    0x5D0C2A61, 0x8E4B, 0x4F7A, {0x9C, 0x11, 0x3B, 0x6E, 0x02, 0xD4, 0x7A, 0x90}};

// Port 0x80 values the image writes: start and notification number.
#define TEST_IMAGE_START_CODE 0x51000000u
#define TEST_IMAGE_NOTIFY_CODE 0x52000000u
