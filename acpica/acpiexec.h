// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Running acpiexec: the library the harness loads into it, the time limits
// of its load and of each call, and (internal) the run of a list of
// debugger commands whose output is read as it arrives; and iasl.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "acpica/objects.h"
#include "acpica/process.h"

namespace kora::acpica {

// The library the harness loads into every acpiexec it runs (nopause.cpp):
// it takes out the debugger's 10 ms pause after each command and makes
// acpiexec's output reach the harness line by line. This build's copy
// unless set; the kora command sets its installed copy. A run without it
// is refused.
void set_nopause_library(std::filesystem::path path);
std::filesystem::path nopause_library();

// How long acpiexec may take to load the tables (and run their _INI
// methods), and then each call, before kora ends it; and how much it may
// print for the load and for each call. A method that reads a register in
// an endless loop prints a line of the trace for every read, tens of
// megabytes a second; of the table's own calls the longest, a mailbox
// message that is never answered, prints about 2 MiB in its 4,096 reads.
inline constexpr std::chrono::seconds kDefaultTimeLimit{10};
inline constexpr std::size_t kDefaultOutputLimit = 64u << 20;
struct Limits {
  std::chrono::milliseconds load = kDefaultTimeLimit;
  std::chrono::milliseconds call = kDefaultTimeLimit;
  std::size_t output = kDefaultOutputLimit;  // bytes
};
// A limit as the reports say it: "10 s", "250 ms"; "16 MiB", "64 KiB".
std::string seconds_text(std::chrono::milliseconds limit);
std::string bytes_text(std::size_t limit);

namespace detail {

// acpiexec with the given arguments run to its end, standard input from
// `input`, `files` as /dev/fd/3, ...; its time-out covers the whole run.
// Throws process::Interrupted when a signal ended it and std::runtime_error
// when it timed out (`what` says what it was doing).
process::Result run_acpiexec(const std::vector<std::string> &args,
                             const std::vector<const process::MemoryFile *> &files, const process::MemoryFile &input,
                             std::chrono::milliseconds timeout, const std::string &what);

// iasl with the given arguments run to its end. iasl ends on its own; its
// limit of a minute only keeps a broken one from hanging kora. Throws as
// run_acpiexec does.
process::Result run_iasl(const std::vector<std::string> &args, const std::string &what);

// A list of debugger commands run in one acpiexec, each between two markers.
struct Batch {
  std::vector<std::string> args;  // before the tables
  std::vector<const process::MemoryFile *> files;
  std::vector<std::string> commands;  // one per call
  std::vector<std::string> paths;     // the path each call names, for its result
  Limits limits;
  // When set, called once call k has its result and before call k + 1
  // starts: further commands to run in between (direct debugger commands;
  // their results are not reported). acpiexec then gets one call at a time.
  std::function<std::vector<std::string>(std::size_t, const CallResult &)> between;
  std::function<void(std::size_t)> progress;  // calls done so far
};
// The results and how the run ended; the load output is not interpreted
// here (load_output holds it).
RunResult run_batch(const Batch &batch);

}  // namespace detail
}  // namespace kora::acpica
