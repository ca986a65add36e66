// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/formats/shared_records.h"

#include <cstring>

#include "lib/heap/heap_buffer.h"
#include "lib/s3save/s3save_data.h"
#include "tools/kora/render/names.h"

namespace kora::cli {

// Turns the raw bytes of two shared records into plain values. Each decoder refuses a span shorter
// than the raw structure, then copies the structure out with memcpy, since a span of bytes
// promises no alignment that a cast would need. The fields are handed on as they stand, without a
// judgement on their values.
std::optional<CloseTableFields> decode_close_table_message(std::span<const std::uint8_t> buffer) {
  S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE raw;
  if (buffer.size() < sizeof raw) return std::nullopt;
  std::memcpy(&raw, buffer.data(), sizeof raw);
  CloseTableFields fields;
  fields.header_guid = guid_text(raw.HeaderGuid);
  fields.header_guid_name = guid_name(raw.HeaderGuid);
  fields.message_length = raw.MessageLength;
  fields.function = raw.Message.Function;
  fields.reserved = raw.Message.Reserved;
  fields.private_data = raw.Message.PrivateData;
  return fields;
}

std::optional<HeapNodeRecord> decode_heap_node(std::span<const std::uint8_t> header,
                                               std::span<const std::uint8_t> data) {
  HEAP_BUFFER_HEADER raw;
  if (header.size() < sizeof raw) return std::nullopt;
  std::memcpy(&raw, header.data(), sizeof raw);
  HeapNodeRecord node;
  node.signature = raw.Signature;
  node.handle = raw.BufferHandle;
  node.size = raw.BufferSize;
  node.persist = raw.Persist;
  node.in_use = raw.InUse;
  node.reserved = raw.Reserved;
  // The data span is copied whole, whatever its length: node.size is the header's own claim, and
  // nothing here compares the two.
  node.contents.assign(data.begin(), data.end());
  return node;
}

}  // namespace kora::cli
