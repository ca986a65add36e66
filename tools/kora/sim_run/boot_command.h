// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The work of kora boot behind its options (cmd_boot.cpp holds the command
// line): the description with the command line's overrides, the simulated
// boot, the report, and what --out and --json keep.
#pragma once

#include <string>
#include <vector>

#include "tools/kora/errors/error.h"
#include "tools/kora/render/style.h"

namespace kora::cli {

// The options of kora boot as the command line gave them.
struct BootCommandOptions {
  std::string platform;
  std::string out;
  std::string json;
  bool ready_to_lock = false;
  bool ready_to_boot = false;
  std::string driver;
  std::string acpi_table;
  bool no_debug_print = false;
  bool stops_return = false;
  std::vector<std::string> faults;
  bool timeline = false;
  OutputStyle style;
};

Result run_boot_command(const BootCommandOptions &options);

}  // namespace kora::cli
