// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host view of the heap buffer list.
#include "sim/heap_view.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "sim/platform.h"
#include "uefi/guids.h"

namespace kora::sim {

// Buffers gathered before a bad link stay in the result, with the reason in broken. Data pointers
// refer into the pool blocks themselves, so they last only as long as those blocks, while header
// and contents are copies.
HeapBufferList heap_buffers(Platform &platform) {
  HeapBufferList list;
  const auto found = platform.core().find_protocol(gHeapBufferProtocolGuid);
  if (!found || *found == nullptr) {
    return list;
  }
  list.instance = static_cast<const HEAP_BUFFER_PROTOCOL *>(*found);
  const LIST_ENTRY *head = &list.instance->BufferList;
  std::set<const LIST_ENTRY *> seen;
  for (const LIST_ENTRY *entry = head->ForwardLink; entry != head; entry = entry->ForwardLink) {
    // A corrupt link can lead back to a middle node, and then the comparison with the head alone
    // would never end the loop.
    if (!seen.insert(entry).second) {
      list.broken = "the list runs in a cycle that misses its head";
      break;
    }
    // Nodes are pool blocks; the head lives in a driver image.
    const auto block = platform.core().pool_block(entry);
    // This must come before any read through the entry, including the loop's step to the next
    // link. The lookup also finds blocks by an inside address, hence the comparison with the
    // block's start.
    if (!block || block->freed || block->address != entry ||
        block->size < sizeof(HEAP_BUFFER_NODE)) {
      list.broken = "a link that is not the start of a live pool block of a node";
      break;
    }
    const auto *node = reinterpret_cast<const HEAP_BUFFER_NODE *>(entry);
    HeapBufferInfo info;
    info.node = node;
    info.signature = node->Header.Signature;
    info.handle = node->Header.BufferHandle;
    info.size = node->Header.BufferSize;
    info.persist = node->Header.Persist;
    info.in_use = node->Header.InUse;
    info.reserved = node->Header.Reserved;
    info.header.resize(sizeof(HEAP_BUFFER_HEADER));
    std::memcpy(info.header.data(), &node->Header, sizeof(HEAP_BUFFER_HEADER));
    info.data = reinterpret_cast<const std::uint8_t *>(node) + sizeof(HEAP_BUFFER_NODE);
    info.memory_type = block->type;
    info.block_size = block->size;
    // The check above keeps this subtraction from wrapping. With 64 bytes after the node, a size
    // of 64 is copied, while 65 leaves contents empty and size still reporting 65.
    if (block->size - sizeof(HEAP_BUFFER_NODE) >= info.size) {
      info.contents.assign(info.data, info.data + info.size);
    }
    list.buffers.push_back(std::move(info));
  }
  return list;
}

std::vector<std::uint8_t> heap_hob_payload(const HeapHobHeader &header,
                                           std::span<const std::uint8_t> contents) {
  HEAP_BUFFER_HEADER raw{};
  raw.Signature = header.signature;
  raw.BufferHandle = header.handle;
  // An explicit size changes only this field: size 64 with 16 content bytes still gives a 32-byte
  // payload, which lets a caller build a header that disagrees with its data.
  raw.BufferSize = header.size.value_or(static_cast<std::uint32_t>(contents.size()));
  raw.Persist = header.persist;
  raw.InUse = header.in_use;
  raw.Reserved = header.reserved;
  std::vector<std::uint8_t> payload(sizeof(raw) + contents.size());
  std::memcpy(payload.data(), &raw, sizeof(raw));
  std::copy(contents.begin(), contents.end(), payload.begin() + sizeof(raw));
  return payload;
}

}  // namespace kora::sim
