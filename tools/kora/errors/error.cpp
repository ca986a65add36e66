// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/errors/error.h"

#include <string.h>

#include <cstdio>
#include <iostream>

#include "acpica/process.h"
#include "tools/kora/render/names.h"

namespace kora::cli {

Error Error::bad_input(std::string message, std::string hint) {
  Error error(Kind::BadInput, "", std::move(message));
  error.hint_ = std::move(hint);
  return error;
}

Error Error::not_good(std::string command, std::string headline, std::vector<std::string> reasons) {
  Error error(Kind::NotGood, std::move(command), std::move(headline));
  error.reasons_ = std::move(reasons);
  return error;
}

Error Error::interrupted(std::string command, int signal, std::string doing) {
  // `doing` is kept as the message, which text() puts after "while".
  Error error(Kind::Interrupted, std::move(command), std::move(doing));
  error.signal_ = signal;
  return error;
}

Error Error::interrupted_when_done(std::string command, int signal) {
  Error error = interrupted(std::move(command), signal);
  error.when_done_ = true;
  return error;
}

int Error::exit_status() const {
  switch (kind_) {
    case Kind::NotGood:
      return 1;
    case Kind::BadInput:
      return 2;
    case Kind::Interrupted:
      // SIGINT, number 2, gives 130.
      return 128 + signal_;
  }
  // The kinds all return above; this covers a value outside the enumeration.
  return 1;
}

std::string Error::text() const {
  // An error without a command must not leave a gap before the colon, hence the two forms.
  const std::string prefix = command_.empty() ? "kora: " : "kora " + command_ + ": ";
  std::string text;
  switch (kind_) {
    case Kind::BadInput:
      text = "kora: " + printable(message_) + "\n";
      if (!hint_.empty()) text += hint_ + "\n";
      break;
    case Kind::NotGood:
      text = prefix + printable(message_) + (reasons_.empty() ? "\n" : ":\n");
      for (const std::string &reason : reasons_) text += "  " + printable(reason) + "\n";
      break;
    case Kind::Interrupted: {
      // The name comes without its prefix, "INT" for SIGINT, and is null for a number the C
      // library does not know; the number is then written instead. `when_done_` takes precedence
      // over the message.
      const char *name = ::sigabbrev_np(signal_);
      text = prefix + "interrupted by " + (name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(signal_)) +
             (when_done_           ? " once its work was done (what it wrote is whole)"
              : message_.empty()   ? ""
                                   : " while " + printable(message_)) +
             "\n";
      break;
    }
  }
  return text;
}

int finish(const Result &result, std::FILE *err) {
  if (const Error *error = result.error()) {
    std::fputs(error->text().c_str(), err);
    // Flushed at once, so the message is out before a signal can end the process below.
    std::fflush(err);
  }
  if (!result.interrupted()) return result.exit_status();
  // Death by a signal skips the flushing of a normal exit, so buffered output would be lost
  // without these two calls. std::cout goes first because it may write through stdout's buffer.
  std::cout.flush();
  std::fflush(stdout);
  return process::end_by_signal(result.error()->signal());
}

}  // namespace kora::cli
