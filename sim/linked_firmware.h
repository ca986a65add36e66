// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// For unit tests that link the firmware code directly (the kora_firmware
// static library) instead of loading an image: points the firmware's kept
// table pointers and its processor access at a platform, as the start-up
// and the image loader would. Header only: it refers to firmware symbols,
// which only such tests link.
#pragma once

#include "cpu/host_cpu.h"
#include "lib/services/services.h"
#include "sim/platform.h"

namespace kora::sim {

inline void bind_linked_firmware(Platform &platform, EFI_HANDLE image_handle = nullptr) {
  KoraHostBindCpu(platform.cpu().host_table());
  gImageHandle = image_handle != nullptr ? image_handle : platform.core().create_handle();
  gST = platform.system_table();
  gBS = platform.boot_services();
  gRT = platform.runtime_services();
}

}  // namespace kora::sim
