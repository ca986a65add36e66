// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/formats/linux_report.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace kora::cli {
namespace {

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
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(kPrefix);
    if (at == std::string::npos) continue;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const std::string rest = line.substr(at + std::string(kPrefix).size());
    if (rest == "begin") {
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
      if (w.size() >= 3) report.devices.push_back({w[0], w[1], w[2]});
    } else if (starts(rest, "table ")) {
      current_table = rest.substr(6);
      tables[current_table];
    } else if (starts(rest, "bytes ") && !current_table.empty()) {
      for (const std::string &w : words(rest.substr(6))) {
        tables[current_table].push_back(static_cast<std::uint8_t>(std::strtoul(w.c_str(), nullptr, 16)));
      }
    }
  }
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
