// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/vm_run/vm_linux.h"

#include <cstdlib>
#include <optional>

#include "tools/kora/render/names.h"

namespace kora::cli {
namespace {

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

std::vector<std::string> linux_load_problems(const LinuxReport &report) {
  std::vector<std::string> out;
  if (!report.begun) {
    out.push_back("Linux did not report (no report from the initramfs on the serial console)");
    return out;
  }
  // The init script reports the devices, then the tables, then the calls:
  // of a report cut short, a section was seen whole only when a later one
  // began. What was not seen is not said to be missing.
  const bool tables_whole = report.ended || report.calls.has_value();
  const bool devices_whole = tables_whole || report.kora_table_name.has_value();
  if (!report.ended) {
    out.push_back(std::string("Linux's report was cut before its end") +
                  (!devices_whole  ? ", before its devices and tables were all seen"
                   : !tables_whole ? ", before its tables were all seen"
                                   : ""));
  }
  for (const std::string &error : report.errors) out.push_back("Linux: " + printable(error));
  for (const std::string &line : report.garbled) out.push_back("Linux's report has a garbled " + printable(line));
  if (!report.kora_table_name && tables_whole) out.push_back("Linux holds no SSDT whose OEM table ID holds \"KORA\"");
  for (const Expected &e : expected_devices()) {
    const LinuxDevice *found = nullptr;
    for (const LinuxDevice &d : report.devices) {
      if (d.path == e.path) found = &d;
    }
    if (found == nullptr) {
      if (devices_whole) out.push_back("Linux has no device " + e.path + " in /sys/bus/acpi/devices");
    } else if (found->hid != "PNP0C02") {
      out.push_back("Linux's " + e.path + " has _HID " + printable(found->hid) + ", expected PNP0C02");
    } else if (uid_value(found->uid) != e.uid) {
      out.push_back("Linux's " + e.path + " has _UID " + printable(found->uid) + ", expected " + hex(e.uid, 2));
    }
  }
  return out;
}

}  // namespace kora::cli
