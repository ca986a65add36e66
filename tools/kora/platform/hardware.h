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
#include "tools/kora/platform/description.h"

namespace kora::cli {

// acpiexec running `table` with the description's hardware modelled.
acpica::Scenario scenario_for(const std::vector<std::uint8_t> &table, const PlatformDescription &description);

// A call as written: PATH or PATH(ARG, ...). PATH is an ACPI name path;
// one without a leading backslash is taken below \_SB_. An ARG is an
// integer (decimal, or hex with 0x), buffer:HH,HH,... (hex bytes separated
// by commas without spaces; a comma followed by a space ends the buffer) or
// a "string". Throws std::invalid_argument naming what is wrong.
acpica::Call parse_call(const std::string &text);
// A scenario file: one call per line; blank lines and lines starting with
// # are skipped. Errors name the file and the line.
std::vector<acpica::Call> parse_scenario(const std::string &text, const std::string &source);

// How a call is shown: \_SB_.KORA(0x6, buffer:00,00,09,00,00).
std::string call_text(const acpica::Call &call);
// A returned object after `label`, on one or more lines; the lines after
// the first are indented by the label's width.
std::string object_text(const acpica::Object &object, const std::string &label);

// One line per access of the trace: configuration accesses with their
// register names, root-complex index/data pairs folded into indirect
// register accesses (mailbox registers named), then the mailbox messages.
std::vector<std::string> trace_lines(const acpica::CallResult &call, const PlatformDescription &description,
                                     std::uint64_t ecam);

// Runs the calls in one acpiexec namespace, in order, and prints each with
// its result (and with `trace` its decoded accesses); returns whether every
// call succeeded.
bool run_calls(std::ostream &out, const std::vector<std::uint8_t> &table, const PlatformDescription &description,
               const std::vector<acpica::Call> &calls, bool trace);

// The name of a configuration register of the described platform, or "".
std::string register_name(const acpica::ConfigLocation &at, unsigned width, const PlatformDescription &description);

}  // namespace kora::cli
