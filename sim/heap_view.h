// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The heap buffer service seen from the host: the buffers in the list that
// the platform's HEAP_BUFFER_PROTOCOL instance heads (handle, size,
// persistence, the pool block and its memory type, the data), and the
// payload of a heap-buffer HOB for HobListBuilder::guid.
//
//   for (const auto &buffer : kora::sim::heap_buffers(platform)) ...
//   hobs.guid(gHeapBufferHobGuid, kora::sim::heap_hob_payload({.handle = 0x51}, data));
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/heap/heap_buffer.h"

namespace kora::sim {

class Platform;

struct HeapBufferInfo {
  const void *node = nullptr;  // the list node (block start)
  std::uint32_t signature = 0;
  std::uint32_t handle = 0;
  std::uint32_t size = 0;
  std::uint8_t persist = 0;
  std::uint8_t in_use = 0;
  std::uint16_t reserved = 0;
  std::vector<std::uint8_t> header;  // the 16 header bytes
  const std::uint8_t *data = nullptr;
  std::vector<std::uint8_t> contents;  // the size data bytes
  // The pool block the node lies in; none when it is not a live block.
  std::optional<EFI_MEMORY_TYPE> memory_type;
  std::size_t block_size = 0;
};

struct HeapBufferList {
  const HEAP_BUFFER_PROTOCOL *instance = nullptr;  // null: no protocol installed
  std::vector<HeapBufferInfo> buffers;             // in list order
  // Why the walk stopped before coming back to the head, if it did: a link
  // outside the platform's pool, a node block too short, a cycle.
  std::optional<std::string> broken;
};

// Walks the list of the first HEAP_BUFFER_PROTOCOL instance installed.
HeapBufferList heap_buffers(Platform &platform);

struct HeapHobHeader {
  std::uint32_t signature = HEAP_BUFFER_SIGNATURE;
  std::uint32_t handle = 0;
  std::optional<std::uint32_t> size = std::nullopt;  // default: the contents' size
  std::uint8_t persist = 1;
  std::uint8_t in_use = HEAP_BUFFER_IN_USE;
  std::uint16_t reserved = 0;
};

// The 16 header bytes, then the contents.
std::vector<std::uint8_t> heap_hob_payload(const HeapHobHeader &header,
                                           std::span<const std::uint8_t> contents);

}  // namespace kora::sim
