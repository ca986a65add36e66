// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/formats/pe_image.h"

#include <cstdint>
#include <fstream>
#include <vector>

namespace kora::cli {

bool is_pe32plus_image(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The DOS header, then the PE signature, COFF header and the optional
  // header's magic, all within the first few kilobytes of any real image.
  std::vector<unsigned char> head(4096);
  in.read(reinterpret_cast<char *>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return false;
  const std::uint32_t lfanew = head[0x3C] | head[0x3D] << 8 | head[0x3E] << 16 | std::uint32_t{head[0x3F]} << 24;
  constexpr std::size_t kSignature = 4, kCoffHeader = 20, kMagic = 2;
  if (lfanew > head.size() - (kSignature + kCoffHeader + kMagic)) return false;
  const unsigned char *pe = head.data() + lfanew;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return false;
  const unsigned char *magic = pe + kSignature + kCoffHeader;
  return magic[0] == 0x0B && magic[1] == 0x02;
}

}  // namespace kora::cli
