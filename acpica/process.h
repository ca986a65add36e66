// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Process and temporary-directory helpers of the harness (internal).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kora::acpica::detail {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int exit_status = -1;  // exit code, or 128 + signal number
  int signal = 0;        // the signal that ended the program, or 0
  std::string output;    // standard output and standard error, interleaved
};

// Runs argv[0] (an absolute path) with the given arguments, no shell, standard
// input from the file `input`, and collects its output through a file in
// `scratch`. The program gets this process's environment, with each
// "NAME=value" of `environment` set in it.
ProcessResult run_process(const std::vector<std::string> &argv,
                          const std::filesystem::path &scratch,
                          const std::filesystem::path &input = "/dev/null",
                          const std::vector<std::string> &environment = {});

}  // namespace kora::acpica::detail
