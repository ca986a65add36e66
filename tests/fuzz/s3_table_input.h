// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The input of the S3 table target and its seeds: a few bytes that choose
// the table's size, header fields and platform, then the table's contents.
//
// An S3 table states no size of its own: the library must trust
// BoundaryOffset and EndOffset to lie inside the table (or to wrap the
// address space, which it refuses). So each offset an input asks for is
// brought into the table (0 to size - 4 for the boundary marker, 0 to
// size - 2 for the end marker) or into the range of offsets that wrap; any
// other value names memory that is not the table's, where no check of the
// library could tell.
//
//   byte 0       flags (below)
//   bytes 1-2    table size - 48, modulo kSizeRange (little-endian)
//   bytes 3-10   BoundaryOffset, before it is brought into range
//   bytes 11-18  EndOffset, before it is brought into range
//   bytes 19-22  Signature
//   bytes 23-    the table's bytes from offset 0, as far as they go
//
// The contents are laid first, then the boundary marker (unless
// kNoMarker), then the three header fields, so that the header always
// holds the values the input chose.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/s3save/s3save_data.h"

namespace kora::fuzz {

struct S3TableInput {
  static constexpr std::uint8_t kBoundaryWraps = 0x01;
  static constexpr std::uint8_t kEndWraps = 0x02;
  static constexpr std::uint8_t kNoSmmCommunication = 0x04;
  static constexpr std::uint8_t kNoMarker = 0x08;
  static constexpr std::uint8_t kNoCommBuffer = 0x10;  // token 456 stays 0
  static constexpr std::uint8_t kNotRecorded = 0x20;   // TableBase stays 0
  static constexpr std::size_t kMinSize = sizeof(S3_TABLE_HEADER);
  static constexpr std::size_t kSizeRange = 4096 - kMinSize + 1;
  static constexpr std::size_t kFixedBytes = 23;

  std::uint8_t flags = 0;
  std::size_t size = 0x200;
  std::uint64_t boundary_offset = 0x1F0;  // as the input states it
  std::uint64_t end_offset = 0x100;
  std::uint32_t signature = S3_TABLE_SIGNATURE;
  std::vector<std::uint8_t> contents;

  static S3TableInput decode(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> fixed(kFixedBytes, 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), kFixedBytes), fixed.begin());
    const auto le = [&fixed](std::size_t at, unsigned width) {
      std::uint64_t value = 0;
      for (unsigned i = width; i > 0; i--) value = (value << 8) | fixed[at + i - 1];
      return value;
    };
    S3TableInput input;
    input.flags = fixed[0];
    input.size = kMinSize + static_cast<std::size_t>(le(1, 2) % kSizeRange);
    input.boundary_offset = le(3, 8);
    input.end_offset = le(11, 8);
    input.signature = static_cast<std::uint32_t>(le(19, 4));
    if (bytes.size() > kFixedBytes) input.contents.assign(bytes.begin() + kFixedBytes, bytes.end());
    return input;
  }

  std::vector<std::uint8_t> encode() const {
    std::vector<std::uint8_t> out;
    const auto put = [&out](std::uint64_t value, unsigned width) {
      for (unsigned i = 0; i < width; i++) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    put(flags, 1);
    put(size - kMinSize, 2);
    put(boundary_offset, 8);
    put(end_offset, 8);
    put(signature, 4);
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
  }

  // The boundary offset the table holds, for a table at `table`.
  std::uint64_t boundary_for(std::uintptr_t table) const {
    if ((flags & kBoundaryWraps) == 0) return boundary_offset % (size - 3);
    // The smallest offset whose marker would cross the top of the address
    // space, and the offsets above it.
    const std::uint64_t first = ~std::uint64_t{0} - table - 2;
    return first + boundary_offset % (table + 3);
  }

  // The end offset the table holds, for a table at `table`.
  std::uint64_t end_for(std::uintptr_t table) const {
    if ((flags & kEndWraps) == 0) return end_offset % (size - 1);
    const std::uint64_t first = ~std::uint64_t{0} - table;
    return first + end_offset % (table + 1);
  }

  std::vector<std::uint8_t> table(std::uintptr_t address) const {
    std::vector<std::uint8_t> out(size, 0);
    std::copy_n(contents.begin(), std::min(contents.size(), size), out.begin());
    const std::uint64_t boundary = boundary_for(address);
    const auto put = [&out](std::uint64_t at, std::uint64_t value, unsigned width) {
      for (unsigned i = 0; i < width; i++) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    if ((flags & kNoMarker) == 0 && boundary + 4 <= size) put(boundary, S3_TABLE_BOUNDARY_MARKER, 4);
    put(OFFSET_OF(S3_TABLE_HEADER, Signature), signature, 4);
    put(OFFSET_OF(S3_TABLE_HEADER, BoundaryOffset), boundary, 8);
    put(OFFSET_OF(S3_TABLE_HEADER, EndOffset), end_for(address), 8);
    return out;
  }
};

}  // namespace kora::fuzz
