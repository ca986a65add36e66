// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The text form of acpidump (acpica-tools), as engineers copy it off a
// board: for each table a heading "SIGN @ 0xADDRESS", then lines
// "OFFSET: HH HH ... HH  ascii" of at most 16 bytes each, the offsets
// counting up from 0, and a blank line. acpixtract reads the same form;
// the tests check this reader against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kora::cli {

struct DumpedTable {
  std::string signature;  // as the heading gives it
  std::uint64_t address = 0;
  std::size_t line = 0;  // of the heading, from 1
  std::vector<std::uint8_t> bytes;
};

// A line that breaks the form: what() names the line and what was expected.
class AcpidumpError : public std::runtime_error {
 public:
  AcpidumpError(std::size_t line, const std::string &problem)
      : std::runtime_error("line " + std::to_string(line) + ": " + problem), line_(line) {}
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

// Whether the text starts as acpidump's does: its first line that is not
// blank is a table heading. Raw table bytes never do (their Length field
// would read " @ 0").
bool looks_like_acpidump(std::string_view text);

// Every table of the text, in order. Throws AcpidumpError at the first line
// that is neither a heading, a line of bytes at the next offset, nor blank,
// and for a heading without bytes.
std::vector<DumpedTable> read_acpidump(std::string_view text);

}  // namespace kora::cli
