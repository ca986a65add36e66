// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// S3 table builder and the private data view.
#include "sim/s3_table.h"

#include <cstring>
#include <stdexcept>

#include "sim/pcd.h"
#include "sim/platform.h"

namespace kora::sim {
namespace {

// Writes the value low byte first, or nothing at all when it would not fit. The room is found by
// subtraction, so a huge offset cannot wrap round: with 0x200 bytes, offset 0x1FE and width 4, 4
// exceeds the 2 bytes left and the write is dropped.
void put(std::vector<std::uint8_t> &bytes, std::uint64_t offset, std::uint64_t value, unsigned width) {
  if (offset > bytes.size() || width > bytes.size() - offset) {
    return;
  }
  for (unsigned i = 0; i < width; ++i) {
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

}  // namespace

S3TableBuilder &S3TableBuilder::size(std::size_t bytes) {
  // Guarantees that the header fields bytes() writes will fit; put() would otherwise drop them
  // silently.
  if (bytes < sizeof(S3_TABLE_HEADER)) {
    throw std::invalid_argument("an S3 table holds at least its 48 header bytes");
  }
  size_ = bytes;
  return *this;
}
S3TableBuilder &S3TableBuilder::signature(std::uint32_t value) {
  signature_ = value;
  return *this;
}
S3TableBuilder &S3TableBuilder::boundary_offset(std::uint64_t offset) {
  boundary_offset_ = offset;
  return *this;
}
S3TableBuilder &S3TableBuilder::boundary_marker(std::uint32_t value) {
  boundary_marker_ = value;
  return *this;
}
S3TableBuilder &S3TableBuilder::end_offset(std::uint64_t offset) {
  end_offset_ = offset;
  return *this;
}
S3TableBuilder &S3TableBuilder::fill(std::uint8_t value) {
  fill_ = value;
  return *this;
}
S3TableBuilder &S3TableBuilder::memory_type(EFI_MEMORY_TYPE type) {
  memory_type_ = type;
  return *this;
}

std::vector<std::uint8_t> S3TableBuilder::bytes() const {
  std::vector<std::uint8_t> bytes(size_, fill_);
  put(bytes, 0, signature_, 4);
  put(bytes, OFFSET_OF(S3_TABLE_HEADER, BoundaryOffset), boundary_offset_, 8);
  put(bytes, OFFSET_OF(S3_TABLE_HEADER, EndOffset), end_offset_, 8);
  // Written last, so a boundary offset inside the header overwrites the fields there. The default
  // 0x1F0 needs a table of at least 0x1F4 bytes; after size(0x100) alone the marker is left out.
  put(bytes, boundary_offset_, boundary_marker_, 4);
  return bytes;
}

void *S3TableBuilder::place(Platform &platform) const {
  const std::vector<std::uint8_t> content = bytes();
  void *table = platform.core().allocate_pool(memory_type_, content.size());
  std::memcpy(table, content.data(), content.size());
  return table;
}

QelS3LibPrivateData *s3_private_data(Platform &platform) {
  return reinterpret_cast<QelS3LibPrivateData *>(pcd(platform).get(PCD_TOKEN_S3_LIB_PRIVATE_DATA));
}

// A copy, so later changes by the firmware do not show in it and two snapshots can be compared.
std::optional<std::vector<std::uint8_t>> s3_private_data_bytes(Platform &platform) {
  const QelS3LibPrivateData *data = s3_private_data(platform);
  if (data == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(sizeof(QelS3LibPrivateData));
  std::memcpy(bytes.data(), data, bytes.size());
  return bytes;
}

// Stores the address only, so the table has to outlive its use; the private data has to be
// published first, or this throws.
void set_s3_table_base(Platform &platform, const void *table) {
  QelS3LibPrivateData *data = s3_private_data(platform);
  if (data == nullptr) {
    throw std::logic_error("no S3 private data published in token 455");
  }
  data->TableBase = reinterpret_cast<std::uint64_t>(table);
}

}  // namespace kora::sim
