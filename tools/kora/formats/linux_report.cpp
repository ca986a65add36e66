// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/formats/linux_report.h"

#include <cctype>
#include <map>
#include <sstream>

namespace kora::cli {
namespace {

// Sorts the marked lines of a serial log into a report in one pass, then picks the KORA table from
// the bytes collected. Each marked line is offered to the call reader first, and only what that
// leaves is matched against the other kinds; a line of no known kind is dropped without a note.
// Order matters for table bytes, which belong to the last table line before them. Call results are
// decoded after the last line, as one may span many lines.
constexpr const char *kPrefix = "KORA-LINUX ";

bool starts(const std::string &text, const std::string &with) { return text.rfind(with, 0) == 0; }

std::vector<std::string> words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

LinuxReport parse_linux_report(const std::string &serial_log) {
  LinuxReport report;
  std::istringstream in(serial_log);
  std::map<std::string, std::vector<std::uint8_t>> tables;
  std::string current_table;
  std::size_t number = 0;
  LinuxCallReader calls;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // The prefix may stand anywhere in the line, so console text in front of it is skipped.
    const std::size_t at = line.find(kPrefix);
    if (at == std::string::npos) continue;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const std::string rest = line.substr(at + std::string(kPrefix).size());
    // Captures by reference, so it records the number and text of the line now being read.
    auto garbled = [&] { report.garbled.push_back("line " + std::to_string(number) + ": " + rest); };
    if (calls.take(rest, garbled)) {
      continue;
    } else if (rest == "begin") {
      report.begun = true;
    } else if (rest == "end") {
      report.ended = true;
    } else if (starts(rest, "kernel ")) {
      report.kernel = rest.substr(7);
    } else if (starts(rest, "dmesg ")) {
      const std::string text = rest.substr(6);
      report.acpi_lines.push_back(text);
      if (text.find("ACPI Error") != std::string::npos || text.find("ACPI BIOS Error") != std::string::npos ||
          text.find("ACPI Warning") != std::string::npos) {
        report.errors.push_back(text);
      }
    } else if (starts(rest, "device ")) {
      const std::vector<std::string> w = words(rest.substr(7));
      if (w.size() >= 3) {
        report.devices.push_back({w[0], w[1], w[2]});
      } else {
        garbled();
      }
    } else if (starts(rest, "table ")) {
      current_table = rest.substr(6);
      // Creates the entry, so that the table is known even before any bytes follow.
      tables[current_table];
    } else if (starts(rest, "bytes ")) {
      std::vector<std::uint8_t> bytes;
      for (const std::string &w : words(rest.substr(6))) {
        if (w.size() != 2 || !std::isxdigit(static_cast<unsigned char>(w[0])) ||
            !std::isxdigit(static_cast<unsigned char>(w[1]))) {
          // One bad pair voids the whole line: the emptied vector makes the test after the loop
          // report it as garbled.
          bytes.clear();
          break;
        }
        // Both characters are known to be hex digits here, so stoul cannot throw and the value
        // fits a byte.
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(w, nullptr, 16)));
      }
      if (current_table.empty() || bytes.empty()) {
        garbled();
      } else {
        tables[current_table].insert(tables[current_table].end(), bytes.begin(), bytes.end());
      }
    }
  }
  report.calls = calls.finish();
  for (const auto &[name, bytes] : tables) {
    // The OEM table ID (8 bytes at offset 16) names the table.
    if (bytes.size() >= 24 && std::string(bytes.begin() + 16, bytes.begin() + 24).find("KORA") != std::string::npos) {
      report.kora_table_name = name;
      report.kora_table = bytes;
    }
  }
  return report;
}

}  // namespace kora::cli
