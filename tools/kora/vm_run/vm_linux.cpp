// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/vm_run/vm_linux.h"

#include <cstdlib>
#include <map>
#include <sstream>

#include "tools/kora/render/names.h"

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

// _UID as the kernel shows it: an integer _UID is printed in decimal.
std::optional<unsigned long> uid_value(const std::string &uid) {
  if (uid.empty() || uid == "-") return std::nullopt;
  char *end = nullptr;
  const unsigned long value = std::strtoul(uid.c_str(), &end, 0);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return value;
}

// The device the table defines at `path`, with its expected _UID.
struct Expected {
  std::string path;
  unsigned long uid;
};

std::vector<Expected> expected_devices() {
  std::vector<Expected> list = {{"\\_SB_.AWR0", 0x90}, {"\\_SB_.AWR1", 0x91}};
  const char *digits = "0123456789ABCDEF";
  for (unsigned port = 0; port < 16; ++port) {
    list.push_back({std::string("\\_SB_.AWR") + (port < 8 ? "0" : "1") + ".ABR" + digits[port], 0x80 + port});
  }
  return list;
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

std::vector<std::string> LinuxReport::problems() const {
  std::vector<std::string> out;
  if (!begun) {
    out.push_back("Linux did not report (no report from the initramfs on the serial console)");
    return out;
  }
  if (!ended) out.push_back("Linux's report was cut before its end");
  for (const std::string &error : errors) out.push_back("Linux: " + printable(error));
  if (!kora_table_name) out.push_back("Linux holds no SSDT whose OEM table ID holds \"KORA\"");
  for (const Expected &e : expected_devices()) {
    const LinuxDevice *found = nullptr;
    for (const LinuxDevice &d : devices) {
      if (d.path == e.path) found = &d;
    }
    if (found == nullptr) {
      out.push_back("Linux has no device " + e.path + " in /sys/bus/acpi/devices");
    } else if (found->hid != "PNP0C02") {
      out.push_back("Linux's " + e.path + " has _HID " + printable(found->hid) + ", expected PNP0C02");
    } else if (uid_value(found->uid) != e.uid) {
      out.push_back("Linux's " + e.path + " has _UID " + printable(found->uid) + ", expected " + hex(e.uid, 2));
    }
  }
  return out;
}

}  // namespace kora::cli
