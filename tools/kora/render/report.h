// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The readable and the machine-readable forms of a boot report, for every
// kind of run, read from the outcome model alone. A part the run did not
// observe says so: in text "not observed" with why, in JSON null, its
// JSON pointer listed in "not_observed" with why.
#pragma once

#include <ostream>
#include <string>

#include "tools/kora/description/json_reader.h"
#include "tools/kora/model/compare.h"
#include "tools/kora/model/outcome.h"
#include "tools/kora/render/table_report.h"

namespace kora::cli {

struct ReportOptions {
  // One list of the boot in order: calls, debug messages, port writes,
  // protocol and table installs, interleaved as they happened.
  bool timeline = false;
};

void print_boot_report(std::ostream &out, const model::Outcome &boot, const ReportOptions &options = {});
// The report's Verdict section alone, as --quiet prints it.
void print_verdict(std::ostream &out, const model::Outcome &boot);
Json boot_report_json(const model::Outcome &boot);
// The section of a Linux run (kora vm --linux): what the kernel made of the
// tables; nothing for a run that started no Linux.
void print_linux_load(std::ostream &out, const model::Outcome &boot);

// The section a comparison adds to the report of its second run.
void print_comparison(std::ostream &out, const model::Comparison &comparison, const std::string &title);
Json comparison_json(const model::Comparison &comparison);

}  // namespace kora::cli
