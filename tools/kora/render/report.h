// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The readable and the machine-readable forms of a boot report and of a
// decoded table.
#pragma once

#include <ostream>
#include <string>

#include "tools/kora/sim_run/boot.h"
#include "tools/kora/description/json_reader.h"
#include "tools/kora/formats/table_decode.h"

namespace kora::cli {

struct ReportOptions {
  // One list of the boot in order: calls, debug messages, port writes,
  // protocol and table installs, interleaved as they happened.
  bool timeline = false;
};

void print_boot_report(std::ostream &out, const BootOutcome &boot, const ReportOptions &options = {});
Json boot_report_json(const BootOutcome &boot);

// Header, checksum, AGRB and port records; `indent` prefixes every line.
void print_table(std::ostream &out, const TableInfo &table, const std::string &indent = "");
Json table_json(const TableInfo &table);
// A report as JSON text, indented; bytes that are no UTF-8 become U+FFFD.
std::string json_text(const Json &json);

}  // namespace kora::cli
