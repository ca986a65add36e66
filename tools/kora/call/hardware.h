// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The operating system's side of a described platform: the root ports'
// configuration spaces and the devices below them, as ACPICA's acpiexec
// reaches them through the installed table; method calls written on the
// command line or in a scenario file; and the decoding of the region
// accesses a call made (configuration registers by bus, device, function
// and offset with their names, the root-complex mailbox as messages).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "acpica/harness.h"
#include "acpica/mailbox_decode.h"
#include "tools/kora/description/description.h"

namespace kora::cli {

// acpiexec running `table` with the description's hardware modelled.
acpica::Scenario scenario_for(const std::vector<std::uint8_t> &table, const PlatformDescription &description);

// A call as written: PATH, PATH(ARG, ...) or PATH ARG ... (the words the
// command line takes). PATH is an ACPI name path; one without a leading
// backslash is taken below \_SB_ (_SB_.KORA as \_SB_.KORA). An ARG is an
// integer (decimal, or hex with 0x), buffer:HH,HH,... (hex bytes separated
// by commas without blanks, none for an empty buffer; a comma followed by a blank ends the buffer,
// and a bare byte after it is refused as a byte cut off by a blank) or a
// "string". Throws std::invalid_argument naming what is wrong and where.
acpica::Call parse_call(const std::string &text);
// The same from words already split: the path, then one argument a word.
acpica::Call parse_call_words(const std::vector<std::string> &words);
// A scenario file: one call per line, in any form parse_call takes; a #
// outside a string starts a comment, blank lines are skipped. Errors name
// the file and the line.
std::vector<acpica::Call> parse_scenario(const std::string &text, const std::string &source);
// The sources of calls on a command line: the call given as words (PATH
// ARG ..., or PATH(ARG, ...) as one word), each --then, a --scenario file
// (- for standard input), and where each stands: "call", "then" and
// "scenario" in the order the command line gives them (empty: that order).
struct CommandLineCalls {
  std::vector<std::string> words;
  std::vector<std::string> then;
  std::string scenario;
  std::vector<std::string> order;
};
// The calls in the order the command line gives them; empty when none is
// given.
std::vector<acpica::Call> command_line_calls(const CommandLineCalls &given);

// How a call is shown: \_SB_.KORA(0x6, buffer:00,00,09,00,00).
std::string call_text(const acpica::Call &call);
// A returned object after `label`, on one or more lines; the lines after
// the first are indented by the label's width.
std::string object_text(const acpica::Object &object, const std::string &label);

// Which region accesses a trace shows. A filter names directions (reads,
// writes, or all for both) and configuration locations (a bus, a device or
// a function); several of one kind are alternatives, and the kinds all
// apply: "writes,01:00,00:01.1" is the writes to device 01:00 or to
// function 00:01.1. A kind left out selects everything of it. Mailbox
// messages are shown while 00:00.0 is selected.
struct TraceFilter {
  struct Location {
    unsigned bus = 0;
    std::optional<unsigned> device, function;
  };
  bool reads = true;
  bool writes = true;
  std::vector<Location> locations;  // empty: every access, in the configuration space or not

  bool selects(const acpica::Access &access, std::uint64_t ecam) const;
  bool selects_location(const std::optional<acpica::ConfigLocation> &where) const;
  bool everything() const;
};
// "writes", "reads", "all", BUS, BUS:DEV or BUS:DEV.FN (hex, as the trace
// prints them), or several joined with commas; throws std::invalid_argument.
TraceFilter parse_trace_filter(const std::string &text);

// One line per access of the trace that the filter selects: configuration
// accesses with their register names, root-complex index/data pairs folded
// into indirect register accesses (mailbox registers named), then the
// mailbox messages.
std::vector<std::string> trace_lines(const acpica::CallResult &call, const PlatformDescription &description,
                                     std::uint64_t ecam, const TraceFilter &filter = {});
// Whether the access is one of the byte writes of the root-complex index,
// which the trace folds into the data access they select.
bool is_index_write(const acpica::Access &access, std::uint64_t ecam);

// Whether the description models the function at `at` (a root port with
// a hardware block, a function below one) or it is the root complex at
// 00:00.0, the memory the mailbox uses. Any other function reads all ones
// until the table writes it (acpiexec keeps what is written).
bool is_modelled(const acpica::ConfigLocation &at, const PlatformDescription &description);
// What a write of `value` changes in the register's own terms ("Bus
// Master Enable 0"), or "".
std::string access_meaning(const acpica::ConfigLocation &at, unsigned width, std::uint64_t value,
                           const PlatformDescription &description);

// The name of a configuration register of the described platform, or "".
std::string register_name(const acpica::ConfigLocation &at, unsigned width, const PlatformDescription &description);

}  // namespace kora::cli
