// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora call: evaluates methods of a KORA table on ACPICA's acpiexec, as the
// operating system would, and prints what each returned; with --trace also
// every register access it made, decoded (configuration space by bus,
// device, function and offset; the root-complex mailbox as messages).
//
// The table is the template (kora table) unless --table or --boot names another.
// The hardware the table reaches is that of a platform description: the
// one a boot left in its directory, one given with --platform, or none, in
// which case every configuration register reads as all ones (no device).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "acpica/harness.h"
#include "acpica/process.h"
#include "tools/kora/command.h"
#include "tools/kora/call/call_run.h"
#include "tools/kora/description/description.h"
#include "tools/kora/files/files.h"
#include "tools/kora/files/input.h"
#include "tools/kora/files/table_input.h"
#include "tools/kora/call/hardware.h"
#include "tools/kora/render/names.h"
#include "tools/kora/files/output.h"
#include "tools/kora/formats/table_decode.h"

namespace kora::cli {
namespace {

// Collects what the user asked for, unchecked, until run() turns it into work. There calls_of
// makes the list of calls, target_of picks and patches the table and loads the hardware
// description, and the interpreter then runs the calls in one go. The outcome is a CallRun, from
// which the printed calls, the JSON report, the one-line summary and the final error are all
// derived. An empty string means that the option was not given.
struct Options {
  std::vector<std::string> call;  // METHOD [ARG ...], or METHOD(ARG, ...)
  std::vector<std::string> then;
  std::string scenario;
  std::string table;
  TableChoice table_choice;
  std::string boot;
  std::string platform;
  // Optional rather than a plain number because 0 is a value a user can ask for: --policy 0 writes
  // a 0 into the table, while leaving the option out keeps the byte the table holds.
  std::optional<std::uint32_t> ecam;
  std::optional<std::uint8_t> policy;
  std::string trace;  // "" without --trace, "true" for all accesses, else the filter
  std::string json;
  bool verbose = false;
  unsigned timeout = acpica::kDefaultTimeLimit.count();  // seconds, for the load and for each call
  // Where each source of calls stands on the command line: "call" (the
  // first word of the call given as words), "then", "scenario".
  std::vector<std::string> order;
  OutputStyle style;
};

// The calls in the order the command line gives them: the call given as
// words, each --then and the scenario's calls where each stands.
std::vector<acpica::Call> calls_of(const Options &o) {
  // The braces fill CommandLineCalls by position: words, then, scenario, order. Three of the four
  // are vectors of strings, so swapping two of those would still compile and mix up the calls.
  const std::vector<acpica::Call> calls = command_line_calls({o.call, o.then, o.scenario, o.order});
  // Refusing an empty list here means the counts used later, such as "call 1 of N", start from at
  // least one call.
  if (calls.empty()) raise(Error::bad_input("no call given: name a method, or use --then or --scenario"));
  return calls;
}

// What the run works on: the table bytes after any patching, the hardware description, and texts
// saying where both came from. An empty hardware_source means no description was loaded, which the
// report shows as no modelled hardware.
struct Target {
  acpica::Bytes table;
  std::string table_source;
  // The checksum byte the table as given should have, when it has another.
  std::optional<std::uint8_t> checksum_should_be;
  // Taken from the header before any patching, so messages can quote the byte the user's table
  // really held. It stays 0 when the bytes have no readable header.
  std::uint8_t checksum_given = 0;
  PlatformDescription description;
  std::string hardware_source;
};

// Chooses the table first (--boot, else --table, else the template), then the hardware, then
// examines the checksum, and patches last. The checksum step has to come before the patch, since
// patching gives the table a new checksum and would hide that the given one was wrong.
Target target_of(const Options &o) {
  if (!o.boot.empty() && !o.table.empty()) raise(Error::bad_input("--boot and --table both name a table"));
  // With --boot the table option is empty as well, so --boot out --signature SSDT2 is refused here
  // too: a boot directory holds one table and leaves nothing to choose.
  if (o.table.empty() && o.table_choice.given()) {
    raise(Error::bad_input("--signature and --oem-table-id choose among the tables of --table, which is not given"));
  }
  Target t;
  if (!o.boot.empty()) {
    const std::filesystem::path dir = o.boot;
    // Passing an error_code selects the overloads that do not throw, so a path that cannot be
    // examined is reported as a missing directory in the command's own words.
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) {
      raise(Error::bad_input(o.boot + ": no such directory (kora boot --out DIR writes one)"));
    }
    // Only a directory with the description but without the table shows that a boot ran and
    // installed nothing. When both files are missing that conclusion does not hold, and control
    // goes on to the reading of the table file.
    if (!std::filesystem::exists(dir / kBootTableFile, error) && std::filesystem::exists(dir / kBootPlatformFile, error)) {
      raise(Error::bad_input(o.boot + " holds no " + kBootTableFile + ": the boot that wrote it installed no table"));
    }
    t.table = read_binary_file(dir / kBootTableFile);
    t.table_source = (dir / kBootTableFile).string();
    // With --platform the description in the boot directory is not even opened, so a missing or
    // unreadable one there does not matter: the table comes from the boot and the hardware from
    // the named file.
    if (o.platform.empty()) {
      t.description = load_description(dir / kBootPlatformFile);
      t.hardware_source = (dir / kBootPlatformFile).string();
    }
  } else if (!o.table.empty()) {
    const TableInput input = read_table_input(o.table, o.table_choice);
    t.table = input.bytes;
    t.table_source = input.source();
  } else {
    const std::filesystem::path path = runtime_file(kTableTemplateFile);
    t.table = read_binary_file(path);
    t.table_source = "the template (" + path.string() + ")";
  }
  // Applies whichever way the table was chosen. Without --platform and without --boot the
  // description stays as constructed and its source stays empty.
  if (!o.platform.empty()) {
    t.description = load_description(o.platform);
    t.hardware_source = o.platform;
  }

  const TableInfo given = decode_table(t.table);
  if (given.header) t.checksum_given = given.header->checksum;
  if (given.header && !given.not_a_table && !given.checksum_ok) {
    // The bytes of an ACPI table must sum to 0 modulo 256, so the surplus is taken out of the
    // checksum byte. With a checksum of 0x10 and a sum of 0x05 the right byte is 0x0B; with 0x02
    // and 0x05 the subtraction goes below zero and the cast wraps it to 0xFD.
    t.checksum_should_be = static_cast<std::uint8_t>(given.header->checksum - given.sum);
  }

  // The template's AGRB is the placeholder 0xFFFFFFFF, which is no base to
  // run at: it gets the harness's default unless --ecam says otherwise.
  std::optional<std::uint32_t> ecam = o.ecam;
  // Only the template gets the default. A table from --boot or --table keeps the AGRB it came with
  // unless --ecam is given.
  if (!ecam && o.boot.empty() && o.table.empty()) ecam = acpica::Scenario::kDefaultEcamBase;
  // When there is nothing to write this block is skipped and the table goes on byte for byte as it
  // was read, a wrong checksum included; run() relies on that when it decides whether to refuse
  // it.
  if (ecam || o.policy) {
    acpica::Scenario patch{t.table};
    if (ecam) patch.ecam_base(*ecam);
    if (o.policy) patch.policy(*o.policy);
    t.table = patch.table();
  }
  return t;
}

// Progress on standard error while a long run goes on (from a second on),
// when standard error is a terminal; the line is cleared at the end.
class Progress {
 public:
  // The terminal is looked up once. When standard error goes to a file or a pipe, update() returns
  // at once and no control characters end up there.
  explicit Progress(std::size_t total) : total_(total), terminal_(::isatty(STDERR_FILENO) == 1) {}
  // Also covers the way out by exception: run() creates the object inside its try block, so
  // unwinding clears the line before the handler and the report that follows it.
  ~Progress() { clear(); }
  // A copy would carry its own shown_ flag and clear the terminal line a second time, possibly
  // over text printed since.
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  void update(std::size_t done) {
    using namespace std::chrono_literals;
    if (!terminal_) return;
    const auto now = Clock::now();
    // Nothing is drawn in the first second, and after that at most one line in 100 ms. If calls
    // finish at 0.40, 1.02, 1.07 and 1.15 s, the line is drawn at 1.02 and 1.15: the first is too
    // early and the third comes only 50 ms after the one before it.
    if (now - start_ < 1s || now - last_ < 100ms) return;
    last_ = now;
    // The carriage return overwrites the line in place. No erasing is needed as long as the count
    // does not go down, because the new text is then at least as long as the old.
    std::fprintf(stderr, "\rkora call: %zu of %zu calls ran", done, total_);
    std::fflush(stderr);
    shown_ = true;
  }
  void clear() {
    // Makes the call harmless when no line was drawn and when it is repeated, as the destructor
    // may do after an explicit clear.
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::size_t total_;
  bool terminal_;
  bool shown_ = false;
  // The second of silence counts from construction, so the object should be created right before
  // the run and not during the preparations.
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
};

// Why the run is not a good one, for standard error; none when it is.
std::optional<Error> failure_of(const CallRun &run) {
  // Must be tested first. When run() catches an interruption it passes on a fresh CallRun with
  // just the number asked for and the signal filled in, so the load state and the calls say
  // nothing about the table.
  if (run.interrupted != 0) {
    // With 2 of 5 calls finished this reads "running call 3 of 5 (2 had finished; they are
    // printed)". When all 5 have finished, the signal came too late to cost a result and the other
    // text is used.
    const std::string doing =
        run.calls.size() < run.asked ? "running call " + std::to_string(run.calls.size() + 1) + " of " +
                                           std::to_string(run.asked) + " (" + std::to_string(run.calls.size()) +
                                           " had finished; they are printed)"
                                     : "the report was written (every call had finished)";
    return Error::interrupted("call", run.interrupted, doing);
  }
  // The reasons: the interpreter's own messages of the load, the last
  // lines acpiexec printed before it ended, the failed calls.
  if (!run.loaded) return Error::not_good("call", "acpiexec did not load the table, so no call ran", run.load_messages);
  // The text of an early end is split into a headline, its first line that is not blank, and the
  // remaining lines as details.
  if (run.stopped) {
    std::vector<std::string> lines;
    std::istringstream text(*run.stopped);
    for (std::string line; std::getline(text, line);) {
      // Skips empty lines and lines of blanks alone. It also guarantees that the headline is not
      // empty, which the look at its last character below depends on.
      if (line.find_first_not_of(' ') == std::string::npos) continue;
      // Removes one level of indentation, exactly two blanks, so deeper indentation keeps its
      // relative depth: four blanks become two.
      lines.push_back(line.rfind("  ", 0) == 0 ? line.substr(2) : line);
    }
    if (lines.empty()) return Error::not_good("call", "acpiexec ended before every call had a result");
    std::string headline = lines.front();
    lines.erase(lines.begin());
    // "...; its last output:" introduces the lines that follow it.
    if (!lines.empty() && headline.back() == ':') headline.pop_back();
    return Error::not_good("call", headline, lines);
  }
  // Reached only by a run that was not interrupted, loaded its table and did not end early, so
  // what is left to report are calls the interpreter itself failed. They are numbered from 1, as
  // in the interruption message.
  std::vector<std::string> failed;
  for (std::size_t k = 0; k < run.calls.size(); ++k) {
    const CallReport &c = run.calls[k];
    if (!c.result.ok()) failed.push_back("call " + std::to_string(k + 1) + ", " + call_text(c.call) + ": " + c.result.status);
  }
  if (failed.empty()) return std::nullopt;
  return Error::not_good("call",
                         std::to_string(failed.size()) + " of " + std::to_string(run.asked) +
                             (run.asked == 1 ? " call failed" : " calls failed") + " in the interpreter",
                         failed);
}

// The verdict of a run in one line, as --quiet prints it.
std::string summary_of(const CallRun &run) {
  std::size_t failed = 0;
  for (const CallReport &c : run.calls) failed += c.result.ok() ? 0 : 1;
  // A call counts as run once it has a result, failed or not, so a run can read "3 of 3 calls ran,
  // 1 failed in the interpreter". The singular follows the number asked for: "0 of 1 call ran".
  const std::string ran = std::to_string(run.calls.size()) + " of " + std::to_string(run.asked) +
                          (run.asked == 1 ? " call ran" : " calls ran");
  if (!run.loaded) return "failed: acpiexec did not load the table, so no call ran";
  if (run.interrupted != 0) return "interrupted: " + ran;
  if (run.stopped) return "failed: acpiexec ended early; " + ran;
  if (failed != 0) return "failed: " + ran + ", " + std::to_string(failed) + " failed in the interpreter";
  return "all succeeded: " + ran;
}

// Goes from checking to running to reporting. Problems found before the run return an error
// without a report; once the run has been tried, the report and the JSON are written first and
// failure_of is asked last, so a failed call still shows its results and accesses. Text gathers in
// one buffer that send() empties, which keeps the rules for --quiet and --json - in one place.
Result run(const Options &o) {
  // Standard input can be read to its end only once, so two options that both say - cannot both
  // get their data.
  check_standard_input_once({{"--table", o.table}, {"--scenario", o.scenario}, {"--platform", o.platform}});
  // The report's file is truncated when it is opened, so a --json path that names one of the
  // inputs would destroy that input.
  check_outputs_distinct({{"--json", o.json, {}}},
                         {{"--table", o.table, {}}, {"--scenario", o.scenario, {}}, {"--platform", o.platform, {}}});
  // "--trace writes": a filter only follows =, so the word became the call.
  if (o.trace == "true" && !o.call.empty()) {
    bool filter_word = false;
    // The parser serves as the test here: it throws for a word that is no filter. With --trace
    // writes KORA 0 the first call word is "writes", which parses, and the command is refused;
    // with --trace KORA 0 the word "KORA" makes it throw, and the run goes on.
    try {
      parse_trace_filter(o.call.front());
      filter_word = true;
    } catch (const std::exception &) {
    }
    if (filter_word) {
      return Error::bad_input("--trace takes its filter after =: --trace=" + o.call.front() + " (\"" + o.call.front() +
                              "\" was taken as the method to call)");
    }
  }
  acpica::set_nopause_library(runtime_file(kAcpiexecNopauseFile));
  const std::vector<acpica::Call> calls = calls_of(o);
  // Without --trace the default filter selects everything. It matters even then, because the JSON
  // report uses the filter whether or not the text shows a trace.
  const TraceFilter filter = o.trace.empty() ? TraceFilter{} : parse_trace_filter(o.trace);
  const Target t = target_of(o);
  // The JSON report's file is opened before anything runs, so a path that
  // cannot be written is an error before the report.
  std::ofstream json_file;
  const bool json_to_stdout = o.json == "-";
  if (!o.json.empty() && !json_to_stdout) {
    json_file.open(o.json, std::ios::trunc);
    if (!json_file) return Error::bad_input("--json " + o.json + ": cannot write the file");
  }
  // The report goes out in two parts: what the run is about to do, before
  // it runs, and the calls once they ran; --quiet keeps a summary alone.
  std::ostringstream out;
  // The buffer is emptied even when nothing is printed. Otherwise the second part of the report
  // would repeat the first.
  const auto send = [&] {
    if (!json_to_stdout && !o.style.quiet) print_report(out.str(), o.style);
    out.str("");
  };

  // What the interpreter is about to load, so a failing call has its reason.
  TableInfo info = decode_table(t.table);
  // The lines below read info.header without testing it, so this return has to stay ahead of them.
  if (info.not_a_table) return Error::bad_input(t.table_source + " is not an ACPI table: " + *info.not_a_table);
  // Has to match the cases in which target_of rewrites the table: --ecam, --policy, or the
  // template, which always gets a base. If the two drift apart, a wrong checksum is refused
  // although it was replaced, or let through although it was not.
  const bool patched = o.ecam || o.policy || (o.boot.empty() && o.table.empty());
  if (t.checksum_should_be && !patched) {
    return Error::bad_input(t.table_source + ": the checksum byte is " + hex(t.checksum_given, 2) +
                            " but the table needs " + hex(*t.checksum_should_be, 2) +
                            " there; the interpreter does not load a table whose bytes do not sum to 0 (kora "
                            "decode shows the table; --ecam or --policy rewrite the checksum)");
  }
  // As an operating system does, load the Length bytes the header claims
  // and nothing behind them.
  std::vector<std::uint8_t> table = t.table;
  // A file of 4100 bytes whose header says 4096 leaves 4 trailing bytes. The subtraction is
  // unsigned, so it is meaningful only while Length is no larger than the bytes at hand.
  const std::size_t trailing = table.size() - info.header->length;
  if (trailing != 0) {
    table.resize(info.header->length);
    // Decoded again so that the notes and fields describe the bytes that will be loaded and not
    // the ones just cut off.
    info = decode_table(table);
  }
  CallRun result;
  result.asked = calls.size();
  try {
    // A signal that arrived during the preparations is turned into the same exception as one that
    // stops the work later, so both are reported by the handler below.
    if (process::interrupt_signal() != 0) throw process::Interrupted(process::interrupt_signal());
    process::checkpoint("check");
    // Checked against the trimmed table and before the first send(), so a refused call does not
    // leave half a report on the screen.
    check_arguments(calls, table);

    std::string source = t.table_source;
    // Names only values asked for on the command line; the default base written into the template
    // is not mentioned here.
    if (o.ecam) source += ", AGRB set to " + hex(*o.ecam, 8);
    if (o.policy) source += ", PsppPolicy set to " + std::to_string(*o.policy);
    // The number is the length of the label, 7 for "Table: ", just as 6 goes with "note: " and 10
    // with "Hardware: ". A changed label needs its number changed too.
    out << report_lines("Table: ", source, 7) << "\n";
    std::vector<std::string> notes;
    // The counterpart of the refusal above: the same wrong checksum is only worth a note once
    // patching has replaced it.
    if (t.checksum_should_be && patched) {
      notes.push_back("the table's checksum byte " + hex(t.checksum_given, 2) + " was wrong (it needs " +
                      hex(*t.checksum_should_be, 2) + "); the patched table carries its own");
    }
    if (trailing != 0) {
      notes.push_back("the " + std::to_string(trailing) + " bytes behind the header's Length " +
                      std::to_string(info.header->length) + " are not loaded");
    }
    if (info.header_only) notes.push_back("the table is only its 36-byte header; it defines no object");
    // A table without an AGRB gets no such note, because an empty optional does not compare equal
    // to a number.
    if (info.agrb == 0xFFFFFFFF) {
      notes.push_back("AGRB holds the template's 0xFFFFFFFF, so the table's configuration accesses reach no "
                      "modelled hardware; --ecam BASE sets a base");
    }
    // The notes made above go to the text only. The JSON report takes info.notes alone and gives
    // the checksum in fields of its own.
    notes.insert(notes.end(), info.notes.begin(), info.notes.end());
    for (const std::string &note : notes) out << report_lines("note: ", note, 6) << "\n";
    out << report_lines("Hardware: ",
                        t.hardware_source.empty() ? "none modelled (configuration space reads as all ones)"
                                                  : t.hardware_source,
                        10)
        << "\n";
    // Sends the table, notes and hardware now, so they can be read while a long run is still going
    // on.
    send();

    Progress progress(calls.size());
    CallOptions options;
    // One value serves as two limits, for the load and for each call. With --timeout 10 and three
    // calls a run may thus take up to 40 seconds before a limit ends it.
    options.limits.load = options.limits.call = std::chrono::seconds(o.timeout);
    // Holds a reference to the progress object, which therefore has to be declared before the
    // options and outlive run_calls.
    options.progress = [&progress](std::size_t done, std::size_t) { progress.update(done); };
    result = run_calls(table, info, t.description, calls, options);
  } catch (const process::Interrupted &stop) {
    // An interruption that arrives as an exception brings no results, so the report counts 0
    // finished calls. One that run_calls returns in its result keeps the calls that had finished.
    result = CallRun{};
    result.asked = calls.size();
    result.interrupted = stop.signal();
  }
  print_calls(out, result, t.description, !o.trace.empty(), filter);
  const std::string interpreter = interpreter_output(result);
  if (o.verbose) {
    out << "\nacpiexec's output:\n";
    std::istringstream lines(interpreter);
    // The terminal gets each line through printable(), while the JSON report below takes the
    // interpreter's text as it is.
    for (std::string line; std::getline(lines, line);) out << printable(line) << "\n";
  }
  send();
  // With --quiet send() has printed nothing, so this line is the whole text output. It is left out
  // with --json - to keep standard output pure JSON.
  if (o.style.quiet && !json_to_stdout) print_report(summary_of(result) + "\n", o.style);
  if (!o.json.empty()) {
    nlohmann::json report = calls_json(result, t.description, filter);
    // The entries describe two states of the table: size and agrb belong to the bytes that were
    // loaded, after patching and trimming, while checksum is the byte the table had when it was
    // read.
    report["table"] = {{"source", t.table_source},
                       {"size", table.size()},
                       {"checksum", hex(t.checksum_given, 2)},
                       {"checksum_should_be", t.checksum_should_be ? nlohmann::json(hex(*t.checksum_should_be, 2))
                                                                   : nlohmann::json(nullptr)},
                       {"agrb", info.agrb ? nlohmann::json(hex(*info.agrb, 8)) : nlohmann::json(nullptr)},
                       {"notes", info.notes}};
    report["hardware"] = t.hardware_source.empty() ? nlohmann::json(nullptr) : nlohmann::json(t.hardware_source);
    if (o.verbose) report["output"] = interpreter;
    std::ostream &json_out = json_to_stdout ? std::cout : json_file;
    // Text from tables, files and the interpreter may hold bytes that are
    // no UTF-8; the report stays valid JSON.
    json_out << report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    // A full disk may show only when buffered text is written out. Flushing first lets the test
    // below see it; left to the destructor, the failure would go unnoticed.
    json_out.flush();
    if (!json_out) return Error::bad_input("--json " + o.json + ": cannot write the file");
  }
  if (std::optional<Error> error = failure_of(result)) return *error;
  return Result();
}

// As the options are bound to fields that parsing fills later, the set-up lambda reads none of
// them; the lambda it returns does that and starts run().
Register command{{"call", "Evaluate methods of the KORA table on ACPICA and show their results and accesses",
                  [](CLI::App &app) {
                    auto o = std::make_shared<Options>();
                    app.description(
                        "Evaluate a method of a KORA table (or read a named object) on ACPICA's acpiexec, "
                        "the interpreter an operating system runs, and print the result: result structures "
                        "field by field, the interpreter's own messages for a call that failed, and a note for "
                        "a call that reached no port device or no modelled hardware. Further calls given with "
                        "--then or --scenario run after it in the same namespace, so each sees what the ones "
                        "before it left. With --trace every region access is shown decoded: configuration "
                        "registers by bus:device.function+offset, the root-complex index/data pair as "
                        "indirect register accesses and the mailbox as messages.\n"
                        "A call is METHOD ARG ..., or METHOD(ARG, ...) as one word; a path without a leading "
                        "backslash is taken below \\_SB_ (_SB_.KORA as \\_SB_.KORA). An argument is an "
                        "integer (decimal, or hex with 0x), buffer:HH,HH,... (hex bytes, no blanks; buffer: alone "
                        "is an empty buffer) or a \"string\". A method given more arguments than it takes is "
                        "refused. The calls run in the order the command line gives them: the call given as words, "
                        "each --then and the calls of --scenario where each stands.\n"
                        "The hardware model follows each root port's Link Disable between calls: from the call "
                        "after the one that set it, the device below reads all ones; from the call after the "
                        "one that cleared it, it answers again as the description gives it.\n"
                        "{docs}/kora-table.md describes every function code of \\_SB_.KORA, its buffers and "
                        "results, and the other methods a caller can reach.\n"
                        "acpiexec may take --timeout seconds (10 by default) to load the table, and as long for "
                        "each call; past that kora ends it and says which call (or the load) it did not finish. "
                        "Ctrl-C or SIGTERM ends acpiexec at once: the calls that had finished are printed (and "
                        "written to --json), each exactly as a whole run prints it, with how many of how many "
                        "ran. A run of more than a second shows its progress on standard error when that is a "
                        "terminal.\n"
                        "Exit status: 0 when every call succeeded, 1 when one failed in the interpreter (or "
                        "the interpreter could not load the table, ended early or took longer than --timeout), 2 "
                        "for bad input, 128 + N when signal N (Ctrl-C, SIGTERM) ended the run.");
                    // In the hot-plug example 0x09 packs device and function into one byte, the
                    // device in bits 7:3 and the function in bits 2:0, which gives 1 and 1, or
                    // 01.1. The buffers of the first two examples start with their own size, low
                    // byte first: 08,00 in one of 8 bytes and 0C,00 in one of 12.
                    app.footer(
                        "Examples:\n"
                        "  # function 0, capabilities: with PsppPolicy 2 bits 3:0 of the capability dword at 4\n"
                        "  # come back 1111b\n"
                        "  kora call KORA 0 buffer:08,00,01,00,FF,FF,FF,FF --policy 2\n"
                        "  # function 0x0C, a setting list of size 12: each type-4 entry is a mailbox message "
                        "0x31\n"
                        "  kora call 'KORA(0xC, buffer:0C,00,04,01,00,00,00,04,02,00,00,00)' --trace\n"
                        "  # function 1, the power source (byte 2: 1 for DC), then AD00, which keeps it\n"
                        "  kora call KORA 1 buffer:00,00,01 --then AD00\n"
                        "  # function 6, the hot-plug link operation: byte 2 the root port's device and\n"
                        "  # function (0x09 is 01.1), byte 4 the state (0 disables the link); its writes only\n"
                        "  kora boot --out out && kora call --boot out KORA 6 buffer:00,00,09,00,00 "
                        "--trace=writes\n"
                        "  # the same, then the port's configuration read A062 (function, offset) of the\n"
                        "  # device below: all ones\n"
                        "  kora call --boot out KORA 6 buffer:00,00,09,00,00 --then 'AWR0.ABR0.A062 0 0'\n"
                        "  # calls from a file, on another table and board, also as JSON\n"
                        "  kora call --table my.aml --platform {examples}/two-drivers.json --scenario calls.txt "
                        "--json c.json\n");
                    app.add_option("call", o->call, "METHOD [ARG ...], or METHOD(ARG, ...) as one word")
                        ->type_name("METHOD [ARG...]");
                    // Without this setting a vector option would also swallow the words after its
                    // value. Now each --then takes exactly one word, which is why a call with
                    // arguments has to be quoted, and further calls need their own --then.
                    app.add_option("--then", o->then, "A further call, in either form of the first (quoted), run after it")
                        ->allow_extra_args(false)
                        ->type_name("CALL");
                    app.add_option("--scenario", o->scenario,
                                   "File of further calls, one per line in either form; # starts a comment; - for "
                                   "standard input")
                        ->type_name("FILE");
                    app.add_option("--table", o->table,
                                   "Table to run (default: the table template): a table file, a folder of them "
                                   "such as /sys/firmware/acpi/tables, or acpidump's text; - for standard input")
                        ->type_name("FILE");
                    app.add_option("--signature", o->table_choice.signature,
                                   "Of several tables in --table, the one with this signature (SSDT2: the second "
                                   "SSDT); default: the SSDT whose OEM table ID holds KORA")
                        ->type_name("SIG");
                    app.add_option("--oem-table-id", o->table_choice.oem_table_id,
                                   "Of several tables in --table, the one with this OEM table ID")
                        ->type_name("ID");
                    app.add_option("--boot", o->boot,
                                   "Directory written by kora boot --out: its table and its platform's hardware")
                        ->type_name("DIR");
                    app.add_option("--platform", o->platform,
                                   "Platform description whose hardware the table reaches")
                        ->type_name("FILE");
                    // The callback runs only when the option is given, so the optional otherwise
                    // stays empty and target_of can tell the two cases apart.
                    app.add_option_function<std::uint32_t>(
                           "--ecam", [o](const std::uint32_t &v) { o->ecam = v; },
                           "Write this configuration base into AGRB first (default for the template: "
                           "0xE0000000)")
                        ->transform(number_up_to(0xFFFFFFFF))
                        ->type_name("BASE");
                    // The value is read as a wider number and bounded to 0xFF before the cast;
                    // unbounded, 0x102 would be cut down to 2 without a word.
                    app.add_option_function<unsigned>(
                           "--policy", [o](const unsigned &v) { o->policy = static_cast<std::uint8_t>(v); },
                           "Write this PsppPolicy into ADAT byte 0 first")
                        ->transform(number_up_to(0xFF))
                        ->type_name("BYTE");
                    // A flag does not take the next word as its value, so the filter has to be
                    // attached with =. Disabling the override ban is what permits that form, and
                    // run() catches a filter written as a separate word.
                    app.add_flag("--trace", o->trace,
                                 "Show the region accesses of each call, decoded; --trace=FILTER shows only some: "
                                 "writes, reads or all, and BUS, BUS:DEV or BUS:DEV.FN (hex), joined with commas: "
                                 "filters of one kind are alternatives, and both kinds apply (--trace=writes,01:00 "
                                 "is the writes to device 01:00)")
                        ->type_name("[=FILTER]")
                        ->disable_flag_override(false);
                    app.add_option("--json", o->json,
                                   "Also write every call, its result, fields, notes and accesses as JSON to "
                                   "FILE (- for standard output, instead of the text)")
                        ->type_name("FILE");
                    app.add_flag("--verbose", o->verbose, "Show acpiexec's whole output of the run");
                    // The default shown comes from the same constant that initialises the field,
                    // so help and behaviour stay together. The lower bound of 1 rules out a limit
                    // of zero.
                    app.add_option("--timeout", o->timeout,
                                   "Seconds acpiexec may take to load the table, and then for each call, before "
                                   "kora ends it (default: " +
                                       std::to_string(acpica::kDefaultTimeLimit.count()) + ")")
                        ->transform(number_in(1, 3600, "seconds"))
                        ->type_name("SECONDS");
                    add_output_options(app, o->style);
                    return [o, &app] {
                      // The order in which options were met is known only after parsing, so it is
                      // collected here. The names are reduced to the words command_line_calls
                      // expects by dropping the two dashes: --scenario f --then AD00 gives
                      // "scenario", "then". Renaming one of the three options means changing the
                      // comparison as well, or its calls lose their place.
                      for (const CLI::Option *option : app.parse_order()) {
                        const std::string name = option->get_name();
                        if (name == "call" || name == "--then" || name == "--scenario") {
                          o->order.push_back(name == "call" ? "call" : name.substr(2));
                        }
                      }
                      return run(*o);
                    };
                  }}};

}  // namespace
}  // namespace kora::cli
