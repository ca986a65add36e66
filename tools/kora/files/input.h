// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Inputs named on the command line (a description, a table, a scenario):
// a file, or "-" for standard input, read whole but never beyond a limit,
// so that a huge or endless input is refused instead of filling memory.
// Every subcommand reads its inputs through here, so that they all take
// "-" and all fail with the same words.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kora::cli {

inline bool is_standard_input(const std::string &path) { return path == "-"; }

// How messages name an input: the path, or "<standard input>" for "-".
std::string input_name(const std::string &path);

// Why an input could not be read. what() is "NAME: WHY"; a reader that has
// its own error type (the description's) takes the two parts apart.
class InputError : public std::runtime_error {
 public:
  InputError(std::string name, std::string why)
      : std::runtime_error(name + ": " + why), name_(std::move(name)), why_(std::move(why)) {}
  const std::string &name() const { return name_; }
  const std::string &why() const { return why_; }

 private:
  std::string name_;
  std::string why_;
};

struct InputLimit {
  std::size_t bytes;
  // What the input is, for the message when it is larger: "a description".
  const char *what;
};

// The most a table input (a table, or acpidump's text of a whole machine)
// may hold.
inline constexpr InputLimit kTableInputLimit{64u << 20, "a table input"};

// The bytes of the file at `path`, or of standard input for "-". Reads no
// further than the limit. Throws InputError when the file is missing, a
// directory or unreadable, or the input is larger than the limit.
std::string read_input(const std::string &path, InputLimit limit);

// Standard input can be read once: throws std::invalid_argument when more
// than one of the options (name, value) names "-".
void check_standard_input_once(const std::vector<std::pair<std::string, std::string>> &options);

}  // namespace kora::cli
