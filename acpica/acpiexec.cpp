// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "acpica/acpiexec.h"

#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "acpica/transcript.h"

namespace kora::acpica {
namespace {

std::mutex nopause_mutex;
std::filesystem::path nopause_path{KORA_ACPIEXEC_NOPAUSE};

process::Options acpiexec_options(const std::vector<std::string> &args,
                                  const std::vector<const process::MemoryFile *> &files) {
  const std::filesystem::path library = nopause_library();
  std::error_code error;
  if (library.empty() || !std::filesystem::is_regular_file(library, error)) {
    throw std::runtime_error("the library kora loads into acpiexec is missing: " + library.string());
  }
  process::Options o;
  o.argv = {KORA_ACPIEXEC};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  std::string preload = "LD_PRELOAD=" + library.string();
  if (const char *others = std::getenv("LD_PRELOAD"); others != nullptr && *others != '\0') {
    preload += std::string(":") + others;
  }
  o.environment = {preload};
  o.files = files;
  return o;
}

}  // namespace

std::string seconds_text(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

std::string bytes_text(std::size_t count) {
  if (count != 0 && count % (1u << 20) == 0) return std::to_string(count >> 20) + " MiB";
  if (count != 0 && count % (1u << 10) == 0) return std::to_string(count >> 10) + " KiB";
  return std::to_string(count) + " bytes";
}

void set_nopause_library(std::filesystem::path path) {
  const std::lock_guard<std::mutex> lock(nopause_mutex);
  nopause_path = std::move(path);
}

std::filesystem::path nopause_library() {
  const std::lock_guard<std::mutex> lock(nopause_mutex);
  return nopause_path;
}

namespace detail {

process::Result run_acpiexec(const std::vector<std::string> &args,
                             const std::vector<const process::MemoryFile *> &files, const process::MemoryFile &input,
                             std::chrono::milliseconds timeout, const std::string &what) {
  process::Options o = acpiexec_options(args, files);
  o.input = &input;
  o.timeout = timeout;
  process::Result result = process::run(o);
  if (result.interrupted != 0) throw process::Interrupted(result.interrupted);
  if (result.timed_out) {
    throw std::runtime_error("acpiexec did not finish " + what + " within " + seconds_text(timeout) +
                             ", so kora ended it");
  }
  return result;
}

process::Result run_iasl(const std::vector<std::string> &args, const std::string &what) {
  constexpr std::chrono::seconds kIaslLimit{60};
  process::Options o;
  o.argv = {KORA_IASL};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.timeout = kIaslLimit;
  process::Result result = process::run(o);
  if (result.interrupted != 0) throw process::Interrupted(result.interrupted);
  if (result.timed_out) {
    throw std::runtime_error("iasl did not finish " + what + " within " + seconds_text(kIaslLimit) + ", so kora ended it");
  }
  return result;
}

RunResult run_batch(const Batch &b) {
  constexpr std::size_t kBetween = std::numeric_limits<std::size_t>::max();
  struct Slot {
    std::size_t call;  // kBetween for a command run between two calls
  };
  process::Options o = acpiexec_options(b.args, b.files);
  std::vector<Slot> slots;
  Transcript transcript;
  process::Session session(o);
  const auto send = [&](const std::string &command, std::size_t call) {
    transcript.expect(command);
    slots.push_back({call});
    session.send(command + "\n" + marker_command(slots.size()) + "\n");
  };
  const std::size_t count = b.commands.size();
  const bool one_at_a_time = static_cast<bool>(b.between);
  std::size_t next = 0;
  session.send(marker_command(0) + "\n");
  while (next < count && (!one_at_a_time || next == 0)) {
    send(b.commands[next], next);
    ++next;
  }
  if (next == count) {
    session.send("quit\n");
    session.close_input();
  }
  process::checkpoint("load");

  process::Clock::time_point deadline = process::Clock::now() + b.limits.load;
  std::size_t processed = 0;  // markers taken
  std::size_t counted_from = 0;  // the output's size when the command under way started
  std::optional<TimeOut> timed_out;
  std::optional<TooMuchOutput> too_much;
  int interrupted = 0;
  // The call under way: the first with no result from the command that
  // runs (a command between calls counts for the call after it); none
  // while the tables load.
  const auto under_way = [&]() -> std::optional<std::size_t> {
    if (processed == 0) return std::nullopt;
    for (std::size_t i = processed - 1; i < slots.size(); ++i) {
      if (slots[i].call != kBetween) return slots[i].call;
    }
    return next < count ? next : count;  // count: every call ran and acpiexec did not end
  };
  // One piece of acpiexec's output: the markers it completes, and the bound.
  const auto take = [&](std::string_view piece) {
    const std::size_t before = processed;
    transcript.add(piece);
    // Output read after a signal arrived, or after kora chose to end
    // acpiexec, is not taken: the calls that finished are those whose end
    // kora had seen by then.
    const auto taken = [&] { return process::interrupt_signal() == 0 && !too_much && !timed_out; };
    for (std::size_t m = before; m < transcript.markers() && taken(); ++m) {
      processed = m + 1;
      // Marker m ends command m - 1 and starts command m.
      if (m > 0 && slots[m - 1].call != kBetween) {
        const std::size_t done = slots[m - 1].call;
        if (b.progress) b.progress(done + 1);
        if (one_at_a_time) {
          for (const std::string &command : b.between(done, transcript.result(m - 1, b.paths[done], false))) {
            send(command, kBetween);
          }
          if (next < count) {
            send(b.commands[next], next);
            ++next;
          } else {
            session.send("quit\n");
            session.close_input();
          }
        }
      }
      if (m < slots.size() && slots[m].call != kBetween) process::checkpoint("call:" + std::to_string(slots[m].call + 1));
    }
    if (processed > before) {
      deadline = process::Clock::now() + b.limits.call;
      counted_from = transcript.output().size();
    }
    // What is kept of acpiexec's output is bounded: a method that reads
    // a register in an endless loop prints a trace line per read.
    if (!too_much && !timed_out && transcript.output().size() - counted_from > b.limits.output) {
      session.kill();
      too_much = TooMuchOutput{under_way(), b.limits.output};
    }
  };
  std::string chunk;
  for (bool ended = false; !ended;) {
    chunk.clear();
    switch (session.wait(chunk, deadline)) {
      case process::Session::Event::Output:
        // Line by line, so that the output bound is held against the
        // command whose line it is, even when a marker and the lines
        // before it come in one read.
        for (std::size_t at = 0; at < chunk.size();) {
          const std::size_t end = std::min(chunk.find('\n', at), chunk.size() - 1) + 1;
          take(std::string_view(chunk).substr(at, end - at));
          at = end;
        }
        break;
      case process::Session::Event::TimedOut:
        timed_out = TimeOut{under_way(), processed == 0 ? b.limits.load : b.limits.call};
        break;
      case process::Session::Event::Interrupted:
        interrupted = session.result().interrupted;
        break;
      case process::Session::Event::Ended:
        ended = true;
        break;
    }
  }
  // A last line without its line end; an output that ends in one gets no
  // empty line more, so that the stream reads as the whole text does.
  if (!transcript.output().empty() && transcript.output().back() != '\n') transcript.add("\n");

  RunResult run;
  run.output = transcript.output();
  run.load_output = transcript.load_output();
  const bool killed = timed_out.has_value() || too_much.has_value() || interrupted != 0;
  for (std::size_t c = 0; c < count; ++c) {
    CallResult missing;
    missing.path = b.paths[c];
    missing.status = kNoResult;
    run.calls.push_back(missing);
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].call == kBetween || (killed && i + 1 >= processed)) continue;
    run.calls[slots[i].call] = transcript.result(i, b.paths[slots[i].call], !killed);
  }
  run.exit_status = session.result().exit_status;
  run.signal = session.result().signal;
  run.timed_out = timed_out;
  run.too_much_output = too_much;
  run.interrupted = interrupted;
  const bool hung_at_quit = timed_out && timed_out->call == count;
  if (interrupted == 0 && !hung_at_quit &&
      (timed_out || too_much || transcript.markers() < slots.size() + 1 || next < count)) {
    const std::size_t done = run.finished();
    if (too_much && !too_much->call) {
      run.stopped = "acpiexec printed more than " + bytes_text(too_much->limit) +
                    " while it loaded the tables, so kora ended it";
    } else if (too_much) {
      run.stopped = "acpiexec printed more than " + bytes_text(too_much->limit) + " for call " +
                    std::to_string(*too_much->call + 1) + " of " + std::to_string(count) + ", " +
                    b.paths[*too_much->call] + ", so kora ended it";
    } else if (timed_out && !timed_out->call) {
      run.stopped = "acpiexec did not load the tables and run their _INI methods within " +
                    seconds_text(timed_out->limit) + ", so kora ended it";
    } else if (timed_out) {
      run.stopped = "acpiexec did not finish call " + std::to_string(*timed_out->call + 1) + " of " +
                    std::to_string(count) + ", " + b.paths[*timed_out->call] + ", within " +
                    seconds_text(timed_out->limit) + ", so kora ended it";
    } else {
      run.stopped = stop_report(transcript.lines(), done, count, run.exit_status, run.signal);
    }
  }
  return run;
}

}  // namespace detail
}  // namespace kora::acpica
