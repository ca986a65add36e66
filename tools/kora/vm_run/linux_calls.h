// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Calls on Linux beside acpiexec, for kora vm --linux: the calls go into
// the guest as a newc archive appended to the initramfs (the call module,
// the calls file, the module's time-out); the guest's results
// (formats/linux_calls.h) and the call runner's on acpiexec, over the same
// table bytes, are set side by side per call with a verdict. A difference
// that comes from a known difference between the two interpreters' set-ups
// is shown with its explanation and counted apart: it neither fails the
// run nor hides.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "acpica/harness.h"
#include "tools/kora/call/call_run.h"
#include "tools/kora/description/description.h"
#include "tools/kora/formats/linux_report.h"
#include "tools/kora/model/part.h"

namespace kora::cli {

// Seconds the guest's module waits for one evaluation. Longer than the 30 s
// after which Linux's interpreter ends a While loop itself
// (AE_AML_LOOP_TIMEOUT), so that such a call shows its own status.
inline constexpr unsigned kGuestCallTimeout = 45;

// The call as the module's line: PATH [i:HEX | b:HEX | s:HEX ...]. Throws
// std::invalid_argument for a path that is no ACPI name path.
std::string guest_call_line(const acpica::Call &call);

// The release a bzImage kernel names in its boot header ("6.1.0-59-amd64"),
// and the one a module was built for (its vermagic); none when the bytes
// hold none.
std::optional<std::string> kernel_release(const std::vector<std::uint8_t> &image);
std::optional<std::string> module_release(const std::vector<std::uint8_t> &module);

// One file or folder of a newc (cpio "070701") archive.
struct ArchiveEntry {
  std::string name;  // without a leading "/": "kora/calls"
  bool directory = false;
  std::vector<std::uint8_t> bytes;
};
// The archive, ended by its trailer; the kernel unpacks an archive appended
// to the initramfs over the first one.
std::vector<std::uint8_t> newc_archive(const std::vector<ArchiveEntry> &entries);

// What kora vm appends to the initramfs for the calls: /kora/calls,
// /kora/call-timeout and /kora/kora_acpi_call.ko.
std::vector<std::uint8_t> guest_calls_archive(const std::vector<acpica::Call> &calls,
                                              const std::vector<std::uint8_t> &module, unsigned timeout);

// A documented difference between the interpreters' set-ups.
struct Explanation {
  std::string id;    // "implicit-return", "integer-width"
  std::string text;  // why the results differ, in a sentence
};

// The two runs that observe a call's result.
using model::kLinuxRun;
inline constexpr model::Run kAcpiexecRun{"acpiexec", "acpiexec", "kora call"};

struct CallComparison {
  acpica::Call call{""};
  // Each side: what it gave, or why it gave nothing to compare.
  model::Part<LinuxCall> linux_result;
  model::Part<CallReport> acpiexec;
  enum class Verdict { Equal, Explained, Different, NotCompared };
  Verdict verdict = Verdict::NotCompared;
  std::string difference;  // what differs, for Explained and Different
  std::optional<Explanation> explanation;
};

struct LinuxCallsComparison {
  std::vector<CallComparison> calls;
  std::optional<unsigned> dsdt_revision;
  std::size_t equal = 0, explained = 0, different = 0, not_compared = 0;
  // Why the run fails: a difference nothing explains, a call one side did
  // not give a result for.
  std::vector<std::string> problems;
};

// Sets what the guest reported (none: no calls report) beside the call
// runner's results. `guest_stopped` says why the guest ended early when it
// did (the VM's time-out), for the calls it never finished.
LinuxCallsComparison compare_linux_calls(const std::vector<acpica::Call> &calls,
                                         const std::optional<LinuxCalls> &guest, const std::string &guest_missing,
                                         const CallRun &acpiexec, const std::string &guest_stopped);

// The calls of a run, ready for the guest before the VM starts: checked
// against the table's namespace (a method given more arguments than it
// takes is bad input, as for kora call), and the initramfs for the run,
// `initramfs` with the calls archive appended, written into `work_dir`.
// Throws std::invalid_argument for bad calls, std::runtime_error for a
// missing call module or one built for another kernel than `kernel`.
std::filesystem::path prepare_guest_calls(const std::vector<acpica::Call> &calls,
                                          const std::filesystem::path &kernel,
                                          const std::filesystem::path &initramfs,
                                          const std::filesystem::path &work_dir);

// After the run: the same calls through the call runner on acpiexec, over
// the table bytes Linux held (the published table when Linux reported
// none) with the description's hardware, beside what the guest reported.
// `guest_stopped` says why the guest ended early, "" when it did not.
LinuxCallsComparison compare_calls_on_both(const std::vector<acpica::Call> &calls, const LinuxReport &report,
                                           const std::vector<std::uint8_t> &published_table,
                                           const PlatformDescription &description,
                                           const std::string &guest_stopped);

void print_linux_calls(std::ostream &out, const LinuxCallsComparison &comparison);
// The comparison as JSON, at `pointer` in the report: a side that gave no
// result is null, and its pointer goes into `not_observed` with why.
nlohmann::json linux_calls_json(const LinuxCallsComparison &comparison, nlohmann::json &not_observed,
                                const std::string &pointer);

}  // namespace kora::cli
