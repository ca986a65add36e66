// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the Linux kernel made of the tables, from the serial console lines
// the initramfs's init script writes ("KORA-LINUX ..."): the kernel's ACPI
// lines, its ACPI errors and warnings, the devices of the ACPI namespace
// with _HID and _UID, and the bytes of the SSDT that holds the KORA table.
// The one reader of the format; vm_run/vm_linux.h judges what it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/kora/formats/linux_calls.h"

namespace kora::cli {

struct LinuxDevice {
  std::string path;  // \_SB_.AWR0.ABR0
  std::string hid;   // "-" when the device has none
  std::string uid;
};

struct LinuxReport {
  bool begun = false, ended = false;
  std::string kernel;
  std::vector<std::string> acpi_lines;  // every kernel line that names ACPI
  std::vector<std::string> errors;      // "ACPI Error", "ACPI BIOS Error", "ACPI Warning" lines
  std::vector<LinuxDevice> devices;
  std::optional<std::string> kora_table_name;  // "SSDT1": the SSDT whose OEM table ID holds "KORA"
  std::vector<std::uint8_t> kora_table;         // its bytes as the kernel holds them
  std::optional<LinuxCalls> calls;              // none: the guest ran no calls
  // Report lines of a known kind that could not be read (a device line
  // without its three fields, table bytes that are not two hex digits
  // each, bytes before any table), as "line N: text": nothing of them is
  // taken, and nothing is made up in their place.
  std::vector<std::string> garbled;
};

LinuxReport parse_linux_report(const std::string &serial_log);

}  // namespace kora::cli
