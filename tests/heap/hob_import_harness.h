// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// One run of the owner's HOB import over untrusted bytes, for the seeded
// mutation test (tests/fuzz has the libFuzzer target): the list is opened by a
// hand-off information table that says where it ends, and placed in a
// block of exactly its size, so under AddressSanitizer any read past the
// list aborts. Returns what the import put in the list.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "lib/heap/heap_buffer.h"
#include "lib/services/services.h"
#include "sim/heap_view.h"
#include "sim/linked_firmware.h"

namespace kora::heap_test {

inline sim::HeapBufferList import_hob_bytes(std::span<const std::uint8_t> bytes) {
  sim::Platform platform;
  sim::bind_linked_firmware(platform);
  platform.cpu().set_probe_si(1);
  sim::HobListBuilder hobs;
  hobs.hob(EFI_HOB_TYPE_HANDOFF, std::vector<std::uint8_t>(48, 0)).raw(bytes);
  auto *list = static_cast<std::uint8_t *>(platform.place_hob_list(hobs));
  const std::uint64_t end = reinterpret_cast<std::uint64_t>(list) + hobs.bytes().size();
  std::memcpy(list + OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &end, sizeof(end));
  gHobList = list;
  HeapServiceConstructor(gImageHandle, gST);
  gHobList = nullptr;
  sim::HeapBufferList result = sim::heap_buffers(platform);
  result.instance = nullptr;  // it dies with the platform
  for (auto &buffer : result.buffers) {
    buffer.node = nullptr;
    buffer.data = nullptr;
  }
  return result;
}

}  // namespace kora::heap_test
