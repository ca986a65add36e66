// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reader of acpidump's text (kora decode and kora call --table on a
// dump) on any text. What it accepts must be what the text holds: written
// out again in acpidump's form, the tables read back the same, and no
// table has more bytes than its lines could carry.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "tools/kora/formats/acpidump.h"

namespace {

std::string dump_of(const std::vector<kora::cli::DumpedTable> &tables) {
  std::string text;
  char line[96];
  for (const kora::cli::DumpedTable &t : tables) {
    std::snprintf(line, sizeof line, "%s @ 0x%016llX\n", t.signature.c_str(), static_cast<unsigned long long>(t.address));
    text += line;
    for (std::size_t at = 0; at < t.bytes.size(); at += 16) {
      std::snprintf(line, sizeof line, "%8zX:", at);
      text += line;
      for (std::size_t i = at; i < at + 16 && i < t.bytes.size(); ++i) {
        std::snprintf(line, sizeof line, " %02X", t.bytes[i]);
        text += line;
      }
      text += "\n";
    }
    text += "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  (void)kora::cli::looks_like_acpidump(text);
  std::vector<kora::cli::DumpedTable> tables;
  try {
    tables = kora::cli::read_acpidump(text);
  } catch (const kora::cli::AcpidumpError &e) {
    KORA_FUZZ_CHECK(e.line() >= 1);
    return 0;
  }
  KORA_FUZZ_CHECK(!tables.empty());
  std::size_t bytes = 0;
  std::size_t previous_line = 0;
  for (const kora::cli::DumpedTable &t : tables) {
    KORA_FUZZ_CHECK(!t.bytes.empty() && t.signature.size() == 4);
    KORA_FUZZ_CHECK(t.line > previous_line);
    previous_line = t.line;
    bytes += t.bytes.size();
  }
  // Each byte takes three characters of a line: " HH".
  KORA_FUZZ_CHECK(bytes * 3 <= size);
  const std::vector<kora::cli::DumpedTable> again = kora::cli::read_acpidump(dump_of(tables));
  KORA_FUZZ_CHECK(again.size() == tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    KORA_FUZZ_CHECK(again[i].signature == tables[i].signature && again[i].address == tables[i].address);
    KORA_FUZZ_CHECK(again[i].bytes == tables[i].bytes);
  }
  return 0;
}
