// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "acpica/table.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kora::acpica {

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

const std::filesystem::path &template_table_path() {
  static const std::filesystem::path path{KORA_TABLE_AML};
  return path;
}

const Bytes &template_table() {
  static const Bytes table = read_file(template_table_path());
  return table;
}

Bytes read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::size_t find_name(const Bytes &table, const char (&name)[5]) {
  const auto at = std::search(table.begin(), table.end(), name, name + 4);
  return at == table.end() ? std::string::npos : static_cast<std::size_t>(at - table.begin());
}

std::uint32_t read_u32(const Bytes &bytes, std::size_t offset) {
  if (offset + 4 > bytes.size()) {
    throw std::out_of_range("read_u32 beyond the end of the bytes");
  }
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint8_t table_sum(const Bytes &table) {
  const std::size_t length = std::min<std::size_t>(read_u32(table, 4), table.size());
  unsigned sum = 0;
  for (std::size_t i = 0; i < length; ++i) {
    sum += table[i];
  }
  return static_cast<std::uint8_t>(sum);
}

void fix_checksum(Bytes &table) {
  table.at(9) = 0;
  table[9] = static_cast<std::uint8_t>(0x100 - table_sum(table));
}

void check_path(const std::string &path) {
  const bool valid = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '\\' || c == '^';
  });
  if (!valid) {
    throw std::invalid_argument("not an ACPI name path: \"" + path + "\"");
  }
}

std::string canonical_path(const std::string &path) {
  check_path(path);
  std::size_t at = path.find_first_not_of("\\^");
  std::string canonical = "\\";
  while (at != std::string::npos && at < path.size()) {
    const std::size_t dot = path.find('.', at);
    std::string segment = path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    if (segment.empty() || segment.size() > 4) {
      throw std::invalid_argument("not an ACPI name path: \"" + path + "\"");
    }
    segment.resize(4, '_');
    canonical += (canonical.size() > 1 ? "." : "") + segment;
    at = dot == std::string::npos ? dot : dot + 1;
  }
  return canonical;
}

}  // namespace kora::acpica
