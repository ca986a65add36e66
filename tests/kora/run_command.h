// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs the built kora command (or a shell script) as a user would, with
// its standard output and standard error kept apart, in a scratch
// directory of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kora::cli::command_test {

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

// A fresh directory, removed with its contents when the object goes.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }
  // Writes a file in the directory and returns its path.
  std::filesystem::path write(const std::string &name, const std::string &text) const;

 private:
  std::filesystem::path path_;
};

// kora with the arguments, run in `cwd`.
Outcome kora(const std::vector<std::string> &args, const std::filesystem::path &cwd);
// /bin/sh -c script in `cwd`, with `path_prefix` in front of PATH.
Outcome shell(const std::string &script, const std::filesystem::path &cwd, const std::string &path_prefix);

// This process's environment with `path_prefix` (when not empty) in front
// of PATH and then each "NAME=value" of `settings`, a later setting of a
// name replacing an earlier one.
std::vector<std::string> environment_with(const std::string &path_prefix, const std::vector<std::string> &settings = {});

std::string read_text(const std::filesystem::path &path);
// An SSDT whose one method, \SPIN, never ends (While (One) {}).
std::string spin_table();
// The repository's own files (examples, platforms, README).
std::filesystem::path source(const std::string &relative);
std::filesystem::path command_path();

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Checks of a command's output that show the whole output when they fail.
#define EXPECT_CONTAINS(text, part) EXPECT_TRUE(contains(text, part)) << "missing: " << (part) << "\n" << (text)
#define EXPECT_LACKS(text, part) EXPECT_FALSE(contains(text, part)) << "present: " << (part) << "\n" << (text)

}  // namespace kora::cli::command_test
