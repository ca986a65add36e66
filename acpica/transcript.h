// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// How the harness reads acpiexec's output back (internal; exposed for the
// harness's own tests and the transcript's fuzz target).
//
// A run sends marker 0, the first command, marker 1, the second command, ...,
// and a last marker after the last command; the output of command N is what
// lies between markers N and N + 1. The markers' evaluations are printed
// whole by the thread that runs the commands, so no other output can split
// them; the echo of a command, printed by another thread, is never relied
// on. Messages are not framed: another thread's newline can fall between a
// message's prefix and its text, or before its source position, so the
// pieces are joined again before the messages are read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "acpica/objects.h"

namespace kora::acpica::detail {

// The debugger command of marker `number`.
std::string marker_command(std::size_t number);

// Splits text into lines, without their line ends.
std::vector<std::string> split_lines(const std::string &text);

// The lines with every message that another thread's output split joined
// again: a line that holds only a message's prefix ("Firmware Warning
// (ACPI): ") takes the next line of text that is no prompt, and a source
// position alone on a line ends the message before it.
std::vector<std::string> reassemble(const std::vector<std::string> &lines);

// What acpiexec's load output says about the run's table, given the table
// and the fixture it loaded before it.
TableLoad table_load_of(const Bytes &table, const Bytes &fixture, const std::string &load_output);

// Reads a run's output as it arrives.
class Transcript {
 public:
  // Each command must be named, in order, before its output arrives.
  void expect(std::string command);
  // Throws std::runtime_error when a marker comes out of order: no result
  // is ever given to a command it may not belong to.
  void add(std::string_view output);
  // Markers seen so far: command N has all its output once markers() > N + 1.
  std::size_t markers() const { return markers_.size(); }
  std::size_t commands() const { return commands_.size(); }

  // The result of command `index` for a call of `path`: from its output,
  // or kNoResult when the run ended before its result. Once the output has
  // ended, `ended` lets the last command's output reach to the end (or to
  // the quit that follows when only the last marker is missing). A command
  // with two results throws std::runtime_error.
  CallResult result(std::size_t index, const std::string &path, bool ended = true) const;
  std::string load_output() const;
  const std::string &output() const { return text_; }
  const std::vector<std::string> &lines() const { return lines_; }

 private:
  struct Marker {
    std::size_t begin = 0;  // its first line: the echo of its command, or "Evaluating \FXMK"
    std::size_t value = 0;  // the line of its value
  };
  std::size_t after(std::size_t marker) const;  // first line after a marker's evaluation
  void scan();

  std::vector<std::string> commands_;
  std::string text_;
  std::string partial_;
  std::vector<std::string> lines_;
  std::vector<Marker> markers_;
  std::size_t scanned_ = 0;
};

// A whole run's output at once: the results of `calls` made by `commands`
// (one each), and why the run stopped when it did not reach the last marker.
// `exit_status` and `signal` are acpiexec's.
RunResult parse_transcript(const std::vector<Call> &calls, const std::vector<std::string> &commands,
                           const std::string &output, int exit_status, int signal = 0);

// The sentence about a run that stopped early: how acpiexec ended and
// after how many of how many calls, then its last lines.
std::string stop_report(const std::vector<std::string> &lines, std::size_t done, std::size_t total,
                        int exit_status, int signal);
// Its parts, for a caller that says when the run stopped in its own words:
// how acpiexec ended ("acpiexec was ended by signal 11", "acpiexec ended
// with exit status 255", "acpiexec's output ends"), and what it printed
// last ("; its last output:" and its last ten lines, or "; it printed
// nothing").
std::string acpiexec_ending(int exit_status, int signal);
std::string last_output(const std::vector<std::string> &lines);

}  // namespace kora::acpica::detail
