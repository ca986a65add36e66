// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The calls part of the Linux report: what the guest's call module
// (vm/linux/module) gave for each call of the calls file, as the init
// script prints it ("KORA-LINUX call N ..."). Read by parse_linux_report
// (linux_report.h), which holds the result; a result whose lines do not
// form one whole object is kept as unreadable with the reason, never as a
// shorter or guessed object.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "acpica/harness.h"

namespace kora::cli {

// One call as the guest ran it.
struct LinuxCall {
  unsigned number = 0;  // 1-based, the line of the calls file
  bool ended = false;   // the init script finished it (its "end" line came)
  // What the module reported; exactly one of them for a call it finished.
  std::optional<std::string> status;  // the ACPICA status by name: "AE_OK", "AE_AML_BUFFER_LIMIT"
  std::optional<std::uint32_t> status_code;
  std::optional<acpica::Object> value;    // for AE_OK: the whole result, None for no object
  std::optional<unsigned> timeout;        // seconds the module waited before it gave up
  std::optional<std::string> refused;     // why the module did not evaluate it
  std::optional<std::string> unreadable;  // why its result lines form no object
  std::vector<std::string> messages;      // the kernel's lines during the call
};

struct LinuxCalls {
  std::optional<unsigned> dsdt_revision;  // the guest's DSDT header: below 2, 32-bit integers
  bool module_loaded = false;
  std::vector<std::string> module_failure;   // insmod's words when it did not load
  std::vector<std::string> module_messages;  // the kernel's lines while it loaded
  std::vector<LinuxCall> calls;              // in the order they began
};

// Collects the call lines of a report, then decodes each call's result.
class LinuxCallReader {
 public:
  // A report line after its "KORA-LINUX " prefix; false for a line of
  // another kind. A call line that cannot be read is passed to `garbled`.
  bool take(const std::string &line, const std::function<void()> &garbled);
  // None when the report holds no call lines (a run without calls).
  std::optional<LinuxCalls> finish();

 private:
  bool seen_ = false;
  LinuxCalls calls_;
  std::vector<std::vector<std::string>> object_lines_;  // per call, as they came
};

}  // namespace kora::cli
