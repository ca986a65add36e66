// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// How a kora command fails: an Error value carries its exit status and its
// message, and the command's one place that writes it (finish(), called by
// main) turns it into standard error text and the exit status. The status
// comes from the kind of failure, never from which exception escaped.
//
//   0        success: a good boot, a sound table, calls that all succeeded
//   1        not good: the boot, table, call or run is not a good one
//            (stderr: "kora SUBCOMMAND: HEADLINE:" and one reason a line)
//   2        bad input: the command line, a description, a table, an
//            output that cannot be written, a missing tool (stderr: "kora: ...")
//   128 + N  signal N ended the run (stderr: "kora SUBCOMMAND: interrupted ..."):
//            kora then ends by that signal, as a shell expects of a program
//            it ran, so that a loop running kora stops too
//
// A command returns a Result (success, or an Error). Code deep inside a
// run that cannot hand an error back raises it (raise()); main catches it
// and it takes the same road.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace kora::cli {

class Error {
 public:
  enum class Kind { NotGood, BadInput, Interrupted };

  // Bad input: "kora: MESSAGE", then the hint on a line of its own.
  static Error bad_input(std::string message, std::string hint = "");
  // Not good: "kora COMMAND: HEADLINE:" and each reason on a line of its
  // own; without reasons, "kora COMMAND: HEADLINE".
  static Error not_good(std::string command, std::string headline, std::vector<std::string> reasons = {});
  // Signal `signal` ended the run while it was `doing` something.
  static Error interrupted(std::string command, int signal, std::string doing = "");
  // Signal `signal` came once the command's work was done: what it wrote
  // is whole, and the run still ends by the signal.
  static Error interrupted_when_done(std::string command, int signal);

  Kind kind() const { return kind_; }
  int exit_status() const;
  const std::string &message() const { return message_; }
  const std::vector<std::string> &reasons() const { return reasons_; }
  int signal() const { return signal_; }
  // What goes to standard error, every line ending in a newline; text from
  // files and guests is made printable.
  std::string text() const;

 private:
  Error(Kind kind, std::string command, std::string message) : kind_(kind), command_(std::move(command)), message_(std::move(message)) {}
  Kind kind_;
  std::string command_;
  std::string message_;
  std::string hint_;
  std::vector<std::string> reasons_;
  int signal_ = 0;
  bool when_done_ = false;
};

// A command's end: success (exit status 0) or an error.
class Result {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), has_error_(true) {}  // NOLINT: an Error is a Result

  bool ok() const { return !has_error_; }
  const Error *error() const { return has_error_ ? &error_ : nullptr; }
  bool interrupted() const { return has_error_ && error_.kind() == Error::Kind::Interrupted; }
  int exit_status() const { return has_error_ ? error_.exit_status() : 0; }

 private:
  Error error_ = Error::not_good("", "");
  bool has_error_ = false;
};

// The exception that carries an Error out of a run that cannot return it.
class Raised : public std::exception {
 public:
  explicit Raised(Error error) : error_(std::move(error)), what_(error_.text()) {}
  const Error &error() const { return error_; }
  const char *what() const noexcept override { return what_.c_str(); }

 private:
  Error error_;
  std::string what_;
};

[[noreturn]] inline void raise(Error error) { throw Raised(std::move(error)); }

// A command's last act: writes a failed result's text to `err` and returns
// the exit status; an interrupted one, once everything is written, ends
// the process by its signal (the status is returned only if it survives).
int finish(const Result &result, std::FILE *err = stderr);

}  // namespace kora::cli
