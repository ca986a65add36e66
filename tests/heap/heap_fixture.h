// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shared set-up of the heap buffer service tests that link the firmware
// code directly: a fresh platform, the firmware's table pointers and
// processor bound to it, and the stop's probe answering so that a fatal
// error returns to its caller.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/heap/heap_buffer.h"
#include "lib/heap/heap_memory.h"
#include "lib/services/services.h"
#include "sim/heap_view.h"
#include "sim/hob_builder.h"
#include "sim/linked_firmware.h"
#include "sim/testing.h"
#include "uefi/guids.h"

namespace kora::heap_test {

inline std::vector<std::uint8_t> bytes_of(const void *address, std::size_t size) {
  const auto *p = static_cast<const std::uint8_t *>(address);
  return std::vector<std::uint8_t>(p, p + size);
}

inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; i++) {
    out[i] = static_cast<std::uint8_t>(seed + 7 * i);
  }
  return out;
}

inline std::vector<std::uint32_t> handles(const sim::HeapBufferList &list) {
  std::vector<std::uint32_t> out;
  for (const auto &buffer : list.buffers) {
    out.push_back(buffer.handle);
  }
  return out;
}

class HeapTest : public sim::PlatformTest {
 protected:
  void SetUp() override {
    sim::bind_linked_firmware(platform);
    gHobList = nullptr;
    platform.cpu().set_probe_si(1);
  }

  // The start-up's part: the HOB list (or none), then the constructor.
  EFI_STATUS start() { return HeapServiceConstructor(gImageHandle, gST); }
  EFI_STATUS start(const sim::HobListBuilder &hobs) {
    gHobList = platform.place_hob_list(hobs);
    return start();
  }

  static HEAP_ALLOCATE_PARAMS allocate_request(std::uint32_t handle, std::uint32_t size,
                                               std::uint8_t persist) {
    HEAP_ALLOCATE_PARAMS request;
    request.RequestedBufferSize = size;
    request.BufferHandle = handle;
    request.Persist = persist;
    request.BufferPointer = 0x1122334455667788ull;
    return request;
  }

  // Allocates and expects success; returns the data address.
  std::uint8_t *allocate(std::uint32_t handle, std::uint32_t size, std::uint8_t persist = 4) {
    HEAP_ALLOCATE_PARAMS request = allocate_request(handle, size, persist);
    EXPECT_EQ(HeapAllocateBuffer(&request, nullptr), HEAP_SUCCESS);
    return reinterpret_cast<std::uint8_t *>(request.BufferPointer);
  }

  HEAP_LOCATE_PARAMS locate(std::uint32_t handle, std::uint32_t *result) {
    HEAP_LOCATE_PARAMS request{handle, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull};
    *result = HeapLocateBuffer(&request, nullptr);
    return request;
  }

  std::vector<std::uint32_t> post_codes() { return platform.cpu().port_writes(0x80); }
};

}  // namespace kora::heap_test
