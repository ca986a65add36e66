// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builder of HOB lists as the previous boot phase hands them over: GUID
// extension HOBs with any payload, HOBs of other types, the end marker,
// and deliberately malformed lists (no end marker, HobLength 0, HobLength
// shorter than the content). Platform::add_hob_list places the bytes in a
// block of exactly their size, so a walk that runs past the end is caught
// by AddressSanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "uefi/hob.h"

namespace kora::sim {

struct HobShape {
  // HobLength to write instead of the real length (0, too short, too long).
  std::optional<std::uint16_t> length;
  // Pad the HOB with zeros to a multiple of 8 bytes, as the PI rules want.
  bool pad = true;
};

class HobListBuilder {
 public:
  // GUID extension HOB: header, Name, then the data.
  HobListBuilder &guid(const EFI_GUID &name, std::span<const std::uint8_t> data,
                       HobShape shape = {});
  // A HOB of any type: the 8-byte generic header, then the body.
  HobListBuilder &hob(std::uint16_t type, std::span<const std::uint8_t> body, HobShape shape = {});
  // Bytes appended as they are.
  HobListBuilder &raw(std::span<const std::uint8_t> bytes);
  // The end-of-list HOB (type 0xFFFF, length 8).
  HobListBuilder &end();

  const std::vector<std::uint8_t> &bytes() const { return bytes_; }
  // Byte offset of each HOB added (not of raw bytes).
  const std::vector<std::size_t> &offsets() const { return offsets_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> offsets_;
};

// Bytes of a GUID as it is laid out in memory.
std::vector<std::uint8_t> guid_bytes(const EFI_GUID &guid);

}  // namespace kora::sim
