// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// HOB list builder.
#include "sim/hob_builder.h"

#include <cstring>
#include <stdexcept>

namespace kora::sim {

std::vector<std::uint8_t> guid_bytes(const EFI_GUID &guid) {
  std::vector<std::uint8_t> out(sizeof(EFI_GUID));
  std::memcpy(out.data(), &guid, sizeof(EFI_GUID));
  return out;
}

HobListBuilder &HobListBuilder::hob(std::uint16_t type, std::span<const std::uint8_t> body,
                                    HobShape shape) {
  std::size_t size = sizeof(EFI_HOB_GENERIC_HEADER) + body.size();
  if (shape.pad) {
    // Rounds up to the next multiple of 8: a 5-byte body with its 8-byte header gives 13, which
    // becomes 16. The limit below is checked after this step, so a body that fits unpadded can
    // still be refused once padded.
    size = (size + 7) & ~std::size_t{7};
  }
  if (size > 0xFFFF) {
    throw std::length_error("a HOB is at most 65535 bytes");
  }
  // An overriding length changes the header field alone; the bytes stored here and the offsets of
  // later HOBs still follow the real size.
  const std::uint16_t length = shape.length.value_or(static_cast<std::uint16_t>(size));
  offsets_.push_back(bytes_.size());
  const std::size_t start = bytes_.size();
  bytes_.resize(start + size, 0);
  EFI_HOB_GENERIC_HEADER header{type, length, 0};
  std::memcpy(bytes_.data() + start, &header, sizeof(header));
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!body.empty()) {
    std::memcpy(bytes_.data() + start + sizeof(header), body.data(), body.size());
  }
  return *this;
}

HobListBuilder &HobListBuilder::guid(const EFI_GUID &name, std::span<const std::uint8_t> data,
                                     HobShape shape) {
  std::vector<std::uint8_t> body = guid_bytes(name);
  body.insert(body.end(), data.begin(), data.end());
  return hob(EFI_HOB_TYPE_GUID_EXTENSION, body, shape);
}

HobListBuilder &HobListBuilder::raw(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

HobListBuilder &HobListBuilder::end() { return hob(EFI_HOB_TYPE_END_OF_HOB_LIST, {}); }

}  // namespace kora::sim
