// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/formats/acpidump.h"

#include <cstdio>

namespace kora::cli {
namespace {

// Turns the text form of an ACPI dump back into table bytes, and recognises such text by its first
// line that is not blank. Both entry points cut lines the same way and share one heading parser,
// so they agree on what starts a table. The reader works as a small state machine: a heading opens
// a table, byte lines extend the last table of the result, and a blank line, another heading or
// the end of the text closes it. Each byte line must carry the count of bytes collected so far as
// its offset, so a line lost from the middle stops the read instead of shifting the data.
constexpr std::size_t kBytesPerLine = 16;

// Gives -1 for a character that is no hex digit; callers test for it before they shift the value
// in.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An empty line is blank too, but one holding a carriage return is not, so callers strip that
// first.
bool is_blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

// "SIGN @ 0xADDRESS": four printable characters other than a blank, at the
// start of the line.
std::optional<DumpedTable> heading(std::string_view line) {
  // Ten characters are the least a heading needs: four of name, five of " @ 0x" and one digit.
  // Testing the size first also keeps substr(4, 5) from throwing on a shorter line.
  if (line.size() < 10 || line.substr(4, 5) != " @ 0x") return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
  }
  std::size_t end = line.size();
  while (end > 9 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  const std::string_view digits = line.substr(9, end - 9);
  // Sixteen digits fill the 64-bit address exactly, so the shifts below lose nothing.
  if (digits.empty() || digits.size() > 16) return std::nullopt;
  DumpedTable table;
  for (char c : digits) {
    const int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    table.address = table.address << 4 | static_cast<unsigned>(digit);
  }
  table.signature = std::string(line.substr(0, 4));
  return table;
}

// "  OFFSET: HH HH ...", at most 16 bytes, then blanks and the bytes as
// characters, which are not read. Appends the bytes; false when the line
// is not of that form or not at `offset`.
bool byte_line(std::string_view line, std::size_t offset, std::vector<std::uint8_t> &bytes, std::string &why) {
  std::size_t at = 0;
  while (at < line.size() && line[at] == ' ') ++at;
  std::size_t value = 0;
  const std::size_t first = at;
  // Stops after 8 digits; a ninth then stands where the colon must be and fails the line.
  while (at < line.size() && hex_digit(line[at]) >= 0 && at - first < 8) {
    value = value << 4 | static_cast<unsigned>(hex_digit(line[at]));
    ++at;
  }
  if (at == first || at >= line.size() || line[at] != ':') {
    why = "expected a line of bytes (\"OFFSET: HH HH ...\"), a table heading (\"SIGN @ 0xADDRESS\") or a blank line";
    return false;
  }
  if (value != offset) {
    char text[96];
    std::snprintf(text, sizeof text, "the bytes are at offset 0x%zX, expected 0x%zX (the line after the last)", value,
                  offset);
    why = text;
    return false;
  }
  ++at;
  std::size_t count = 0;
  // A pair counts only when a blank, a tab or the end of the line follows it. In "  0000: 41 42
  // AB" the loop takes 41 and 42, then finds a second blank where a digit must be and stops before
  // the characters.
  while (count < kBytesPerLine && at + 3 <= line.size() && line[at] == ' ' && hex_digit(line[at + 1]) >= 0 &&
         hex_digit(line[at + 2]) >= 0 && (at + 3 == line.size() || line[at + 3] == ' ' || line[at + 3] == '\t')) {
    bytes.push_back(static_cast<std::uint8_t>(hex_digit(line[at + 1]) << 4 | hex_digit(line[at + 2])));
    at += 3;
    ++count;
  }
  // What follows the bytes is the character column, two blanks or more
  // away; a short line pads its bytes with blanks before it.
  if (count == 0 || (at < line.size() && line.compare(at, 2, "  ") != 0 && line[at] != '\t')) {
    why = "expected up to 16 bytes as hex pairs after \"OFFSET:\"";
    return false;
  }
  return true;
}

}  // namespace

bool looks_like_acpidump(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) return heading(line).has_value();
    at = end + 1;
  }
  return false;
}

std::vector<DumpedTable> read_acpidump(std::string_view text) {
  std::vector<DumpedTable> tables;
  bool in_table = false;
  bool line_was_short = false;
  std::size_t number = 0;
  // Closes the open table and refuses one without bytes. With no table open it has no effect, so
  // several blank lines in a row are accepted.
  const auto finish = [&](std::size_t at_line) {
    if (in_table && tables.back().bytes.empty()) {
      throw AcpidumpError(at_line, "the table " + tables.back().signature + " of line " +
                                       std::to_string(tables.back().line) + " has no bytes");
    }
    in_table = false;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_blank(line)) {
      finish(number);
      continue;
    }
    // Tested before the byte form, so a heading may follow a table's bytes directly, without a
    // blank line between them.
    if (auto table = heading(line)) {
      finish(number);
      table->line = number;
      tables.push_back(std::move(*table));
      in_table = true;
      line_was_short = false;
      continue;
    }
    if (!in_table) {
      throw AcpidumpError(number, tables.empty() ? "expected a table heading (\"SIGN @ 0xADDRESS\")"
                                                 : "expected a table heading (\"SIGN @ 0xADDRESS\") after the "
                                                   "blank line that ended the table of line " +
                                                       std::to_string(tables.back().line));
    }
    std::vector<std::uint8_t> &bytes = tables.back().bytes;
    // The offset test cannot catch this case: after a line of 12 bytes, a line at 0xC would match.
    // The flag is cleared only by the next heading.
    if (line_was_short) {
      throw AcpidumpError(number, "more bytes after a line of fewer than 16: only a table's last line is short");
    }
    const std::size_t before = bytes.size();
    std::string why;
    if (!byte_line(line, before, bytes, why)) throw AcpidumpError(number, why);
    line_was_short = bytes.size() - before < kBytesPerLine;
  }
  // The text may end without a blank line, so the last table is closed here; an error is then
  // placed one line past the end.
  finish(number + 1);
  if (tables.empty()) throw AcpidumpError(1, "no table heading (\"SIGN @ 0xADDRESS\")");
  return tables;
}

}  // namespace kora::cli
