// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/formats/pe_image.h"

#include <fstream>
#include <vector>

namespace kora::cli {

// Reads the few header fields that tell what kind of PE image a file is, without loading the rest.
// It goes from the MZ header through the offset stored at 0x3C to the PE signature, the COFF
// header and the optional header, which must be found within the first 4096 bytes. On failure the
// result is empty and `why` holds the reason; the PE32+ check builds on this and drops the reason.
std::optional<PeHeaders> read_pe_headers(const std::filesystem::path &path, std::string &why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "it cannot be read";
    return std::nullopt;
  }
  std::vector<unsigned char> head(4096);
  in.read(reinterpret_cast<char *>(head.data()), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer makes read() fail, yet gcount() still tells how much arrived.
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') {
    why = "it has no MZ header";
    return std::nullopt;
  }
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(head[at] | head[at + 1] << 8); };
  // The top byte is widened first, as shifting it as an int could reach the sign bit.
  const std::uint32_t lfanew = head[0x3C] | head[0x3D] << 8 | head[0x3E] << 16 | std::uint32_t{head[0x3F]} << 24;
  // The signature, the COFF header and the optional header's magic; its
  // Subsystem lies 68 bytes into the optional header, in PE32 and PE32+.
  constexpr std::size_t kSignature = 4, kCoffHeader = 20, kMagic = 2, kSubsystem = 68;
  if (lfanew > head.size() || head.size() - lfanew < kSignature + kCoffHeader + kMagic ||
      head[lfanew] != 'P' || head[lfanew + 1] != 'E' || head[lfanew + 2] != 0 || head[lfanew + 3] != 0) {
    why = "its MZ header leads to no PE header";
    return std::nullopt;
  }
  // With the PE signature at 0x80, the COFF header is at 0x84, the optional header at 0x98 and
  // Subsystem at 0xDC.
  const std::size_t coff = lfanew + kSignature, optional_header = coff + kCoffHeader;
  PeHeaders headers;
  headers.machine = u16(coff);
  headers.magic = u16(optional_header);
  // Data that ends before this field is no failure; the subsystem is then simply not set here.
  if (head.size() - optional_header >= kSubsystem + 2) headers.subsystem = u16(optional_header + kSubsystem);
  return headers;
}

bool is_pe32plus_image(const std::filesystem::path &path) {
  std::string why;
  const std::optional<PeHeaders> headers = read_pe_headers(path, why);
  return headers && headers->magic == 0x20B;
}

}  // namespace kora::cli
