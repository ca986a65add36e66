// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The S3 save library's shared data as a test sets it up and reads it back:
// a builder of S3 tables (signature, boundary marker at BoundaryOffset,
// EndOffset) placed in a pool block of the platform, so that the firmware
// may free it as the close does; and a view of the S3 private data that
// PCD token 455 names.
//
//   void *table = kora::sim::S3TableBuilder().size(0x200).end_offset(0x100).place(platform);
//   kora::sim::set_s3_table_base(platform, table);
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/s3save/s3save_data.h"
#include "uefi/boot_services.h"

namespace kora::sim {

class Platform;

class S3TableBuilder {
 public:
  // Whole table size in bytes (at least the 48 header bytes).
  S3TableBuilder &size(std::size_t bytes);
  S3TableBuilder &signature(std::uint32_t value);
  // Where the boundary marker lies, and the value written there; a marker
  // that would not fit inside the table is not written.
  S3TableBuilder &boundary_offset(std::uint64_t offset);
  S3TableBuilder &boundary_marker(std::uint32_t value);
  // The header field only: the end marker is the close's to write.
  S3TableBuilder &end_offset(std::uint64_t offset);
  // Fill of the bytes not otherwise set.
  S3TableBuilder &fill(std::uint8_t value);
  S3TableBuilder &memory_type(EFI_MEMORY_TYPE type);

  std::vector<std::uint8_t> bytes() const;
  // A pool block of the platform holding bytes(); returns its address.
  void *place(Platform &platform) const;

 private:
  std::size_t size_ = 0x200;
  std::uint32_t signature_ = S3_TABLE_SIGNATURE;
  std::uint64_t boundary_offset_ = 0x1F0;
  std::uint32_t boundary_marker_ = S3_TABLE_BOUNDARY_MARKER;
  std::uint64_t end_offset_ = 0x100;
  std::uint8_t fill_ = 0x5A;
  EFI_MEMORY_TYPE memory_type_ = EfiBootServicesData;
};

// The private data that token 455 names, or none while the token is 0.
QelS3LibPrivateData *s3_private_data(Platform &platform);
// Its 16 bytes as they stand, or none.
std::optional<std::vector<std::uint8_t>> s3_private_data_bytes(Platform &platform);
// What another driver's save routine does once it has built the table.
void set_s3_table_base(Platform &platform, const void *table);

}  // namespace kora::sim
