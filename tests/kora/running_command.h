// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kora command started in the background, in a process group of its
// own as a shell starts a job, so that a test can wait for a line of its
// progress and then signal it (or its group) at a known point of its run.
// The test process becomes a subreaper: whatever kora leaves running is
// reparented to it, where the test can see it end or find it still alive.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/kora/run_command.h"

namespace kora::cli::command_test {

class Running {
 public:
  // kora with `args` in `cwd`, with each "NAME=value" of `environment` set
  // (a later one for the same name wins) and `path_prefix` (when not empty) in front of PATH. Standard output
  // goes to a file; standard error is read through a pipe.
  Running(const std::vector<std::string> &args, const std::filesystem::path &cwd,
          const std::vector<std::string> &environment = {}, const std::string &path_prefix = "");
  ~Running();
  Running(const Running &) = delete;
  Running &operator=(const Running &) = delete;

  pid_t pid() const { return pid_; }
  // Reads standard error up to the end of a line that holds `part`: true,
  // or false when kora closed it first.
  bool wait_for(const std::string &part);
  // Sends `signal` to kora, or to its whole process group.
  void signal(int signal, bool group = false) const;
  // Waits for kora to end; its status, standard output and all of its
  // standard error.
  Outcome finish();

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::filesystem::path out_;
  std::string err_text_;
  std::size_t seen_ = 0;
  bool finished_ = false;
};

// Waits until process `pid` has ended (reaping it when it is a child of the
// test), for at most `bound`: true once it is gone. The bound is only there
// so that a process that never ends fails the test instead of hanging it;
// such a process is then killed, so that no failed test leaves it behind.
bool ends_within(pid_t pid, std::chrono::seconds bound);

// Whether a process with this ID runs now (a zombie has ended); one that
// does is killed, for the same reason.
bool still_runs(pid_t pid);

// The processes whose command line holds `part`.
std::vector<pid_t> processes_with(const std::string &part);

}  // namespace kora::cli::command_test
