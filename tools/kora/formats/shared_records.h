// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The records drivers share that a boot's collectors read back from the
// bytes: the close-table message as SMM received it, and a heap buffer
// list node's header with its data. One decoder each, for the simulation
// (which holds the bytes in its memory) and the VM (whose dump carries
// them), so that the two cannot read the same bytes differently.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kora::cli {

struct CloseTableFields {
  std::string header_guid;       // registry form
  std::string header_guid_name;  // the name kora knows it by
  std::uint64_t message_length = 0;
  std::uint32_t function = 0;
  std::uint32_t reserved = 0;
  std::uint64_t private_data = 0;  // the address the message names
};

// The fields of a communication buffer; none when it is too short to
// hold the header and the message.
std::optional<CloseTableFields> decode_close_table_message(std::span<const std::uint8_t> buffer);

struct HeapNodeRecord {
  std::uint32_t signature = 0;
  std::uint32_t handle = 0;
  std::uint32_t size = 0;  // BufferSize, as the header states it
  std::uint8_t persist = 0;
  std::uint8_t in_use = 0;
  std::uint16_t reserved = 0;
  std::vector<std::uint8_t> contents;
};

// A node's 16 header bytes (HEAP_BUFFER_HEADER) and the data bytes that
// were read after it; none for fewer than 16 header bytes.
std::optional<HeapNodeRecord> decode_heap_node(std::span<const std::uint8_t> header,
                                               std::span<const std::uint8_t> data);

}  // namespace kora::cli
