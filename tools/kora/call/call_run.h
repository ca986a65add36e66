// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Running calls of a KORA table on acpiexec for `kora call`, and what is
// told about each: the interpreter's own diagnostics for a failure, the
// fields of a result structure by name, notes for a call that reaches no
// port device or no modelled hardware, and the link state that the
// OS-side hardware model follows between calls; printed as text or JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "acpica/harness.h"
#include "tools/kora/description/description.h"
#include "tools/kora/call/hardware.h"
#include "tools/kora/formats/table_decode.h"
#include "tools/kora/render/text.h"

namespace kora::cli {

// One field of a result structure.
struct ResultField {
  std::string name;
  std::uint64_t value = 0;
  int digits = 0;       // shown in hex with this many digits; 0: a count, shown in decimal
  std::string meaning;  // "" when there is nothing to add
};

struct CallReport {
  acpica::Call call;
  acpica::CallResult result;
  std::vector<std::string> messages;  // the interpreter's errors and warnings
  std::vector<ResultField> fields;
  std::vector<std::string> notes;
};

struct CallRun {
  std::vector<CallReport> calls;  // the calls that finished, in order, each as an uninterrupted run gives it
  std::size_t asked = 0;          // the calls given
  std::uint64_t ecam = 0;
  bool loaded = true;             // acpiexec loaded the table
  std::vector<std::string> load_messages;
  std::string load_output;        // what acpiexec printed while it loaded the tables
  int integer_digits = 16;        // hex digits of an Integer: 8 in a table of revision 1
  std::optional<std::string> stopped;  // why acpiexec ended before the last call
  int interrupted = 0;            // the signal (SIGINT, SIGTERM) that ended the run, or 0

  bool ok() const;  // the table loaded and every call ran and succeeded
};

struct CallOptions {
  acpica::Limits limits;
  std::function<void(std::size_t done, std::size_t total)> progress;  // after each call
};

// Refuses (std::invalid_argument) a call that gives a method more
// arguments than it takes, or arguments to an object that is no method,
// as the table's namespace tells.
void check_arguments(const std::vector<acpica::Call> &calls, const std::vector<std::uint8_t> &table);

// Runs the calls in one acpiexec namespace, in order, on the described
// hardware: the call runner's interface, calls in and one report per call
// out. While a root port's Link Disable is set, the device below it reads
// all ones from the next call on, and answers again (as after a reset) from
// the call after the one that cleared it. A SIGINT or SIGTERM received
// while process::Interrupts is installed ends the run at once: `calls` then
// holds the calls that had finished, each exactly as a run that went on
// would give it. Throws std::invalid_argument for a call no command can
// make, std::runtime_error when the fixture cannot be built, and
// process::Interrupted when a signal came before acpiexec started.
CallRun run_calls(const std::vector<std::uint8_t> &table, const TableInfo &info, const PlatformDescription &description,
                  const std::vector<acpica::Call> &calls, const CallOptions &options = {});

// `text` after `lead` in lines of at most kReportWidth columns (render/text.h), each later
// one after `indent` blanks: broken at blanks, a word too long for a line
// after its commas, and a word with neither where it must.
std::string report_lines(const std::string &lead, const std::string &text, std::size_t indent);

void print_calls(std::ostream &out, const CallRun &run, const PlatformDescription &description, bool trace,
                 const TraceFilter &filter);
nlohmann::json calls_json(const CallRun &run, const PlatformDescription &description, const TraceFilter &filter);
// A returned object or an argument in JSON: Integers with `integer_digits`
// hex digits, Strings with their length and bytes beside the text.
nlohmann::json object_json(const acpica::Object &object, int integer_digits = 16);
acpica::Object argument_object(const acpica::Argument &argument);
// What acpiexec printed for the run as a user reads it: the load, then each
// call as made (the harness's markers and link writes left out).
std::string interpreter_output(const CallRun &run);

}  // namespace kora::cli
