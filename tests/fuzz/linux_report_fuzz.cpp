// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reader of Linux's report on any serial console log, and the judgement
// of it: what it gives back comes from the log's own lines (no device, ACPI
// line or table byte more than they hold), the KORA table it names holds
// "KORA" in its OEM table ID, and a report that did not begin is a problem.
#include <algorithm>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "tools/kora/formats/linux_report.h"
#include "tools/kora/vm_run/vm_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string log(reinterpret_cast<const char *>(data), size);
  const kora::cli::LinuxReport report = kora::cli::parse_linux_report(log);
  const auto lines = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) + 1;
  KORA_FUZZ_CHECK(report.devices.size() + report.acpi_lines.size() + report.garbled.size() <= lines);
  KORA_FUZZ_CHECK(report.errors.size() <= report.acpi_lines.size());
  // Each table byte is two hex digits and a space in the log.
  KORA_FUZZ_CHECK(report.kora_table.size() <= size / 3);
  if (report.kora_table_name) {
    KORA_FUZZ_CHECK(report.kora_table.size() >= 24);
    KORA_FUZZ_CHECK(std::string(report.kora_table.begin() + 16, report.kora_table.begin() + 24).find("KORA") !=
                    std::string::npos);
  } else {
    KORA_FUZZ_CHECK(report.kora_table.empty());
  }
  const std::vector<std::string> problems = kora::cli::linux_load_problems(report);
  KORA_FUZZ_CHECK(report.begun || problems.size() == 1);
  KORA_FUZZ_CHECK(!problems.empty() || (report.ended && report.errors.empty() && report.garbled.empty()));
  return 0;
}
