// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tests/kora/running_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>


namespace kora::cli::command_test {

// Starts the command in the background and lets a test follow its standard error, signal it and
// collect its outcome. The constructor keeps the read end of a pipe in err_; wait_for() reads part
// of it and finish() the rest, both appending to err_text_, so the outcome holds the whole text.
// finish() closes the pipe and reaps the process, so it is called once at most; the destructor
// kills the group and calls it if the test has not. The free functions at the end examine other
// processes by ID or command line.
Running::Running(const std::vector<std::string> &args, const std::filesystem::path &cwd,
                 const std::vector<std::string> &environment, const std::string &path_prefix)
    : out_(cwd / ".kora-test-stdout") {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The pipe's own descriptors close on exec, but the copy made by dup2 does not, so the command
  // holds the write end as its standard error only.
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group whose ID is the child's own PID, which is why kill(-pid_) reaches
  // the group.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  // Blocked and ignored signals are inherited across exec. The empty mask and the default actions
  // let SIGINT and SIGTERM act on the command whatever the test runner had set.
  posix_spawnattr_setsigmask(&attributes, &none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  std::vector<std::string> env = environment_with(path_prefix, environment);
  std::vector<char *> envp;
  for (std::string &entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv{command_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> argp;
  for (std::string &arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While the parent held a write end, reading err_ would never come to an end of file.
  close(err[1]);
  if (spawned != 0) {
    // The destructor does not run when the constructor throws.
    close(err[0]);
    throw std::system_error(spawned, std::generic_category(), "posix_spawn " + argv[0]);
  }
  err_ = err[0];
}

Running::~Running() {
  if (!finished_) {
    // The kill comes first, because finish() reads until every holder of the pipe's write end is
    // gone.
    kill(-pid_, SIGKILL);
    finish();
  }
}

bool Running::wait_for(const std::string &part) {
  for (;;) {
    // Only whole lines are searched. After "a\nb" has arrived, "a" is checked and seen_ becomes 2;
    // "b" waits for its line end. A later call goes on behind the line that matched.
    for (std::size_t end; (end = err_text_.find('\n', seen_)) != std::string::npos;) {
      const bool found = err_text_.substr(seen_, end - seen_).find(part) != std::string::npos;
      seen_ = end + 1;
      if (found) return true;
    }
    char buffer[4096];
    const ssize_t got = read(err_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    err_text_.append(buffer, static_cast<std::size_t>(got));
  }
}

void Running::signal(int signal, bool group) const { kill(group ? -pid_ : pid_, signal); }

Outcome Running::finish() {
  Outcome outcome;
  char buffer[4096];
  // The pipe is emptied before waitpid, since a command blocked on a full pipe would never exit.
  for (ssize_t got; (got = read(err_, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    err_text_.append(buffer, static_cast<std::size_t>(got));
  }
  close(err_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  finished_ = true;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  outcome.out = read_text(out_);
  outcome.err = err_text_;
  std::filesystem::remove(out_);
  return outcome;
}

bool ends_within(pid_t pid, std::chrono::seconds bound) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means that no such process exists, so it has already ended.
  if (fd < 0) return errno == ESRCH;
  pollfd ready{fd, POLLIN, 0};
  int got = 0;
  // A pidfd becomes readable when its process ends; poll returns 0 when the time runs out.
  while ((got = poll(&ready, 1, static_cast<int>(bound.count() * 1000))) < 0 && errno == EINTR) {
  }
  close(fd);
  if (got == 0) {
    kill(pid, SIGKILL);
    return false;
  }
  waitpid(pid, nullptr, WNOHANG);  // a child of the test since its parent went
  return true;
}

bool still_runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "PID (COMM) STATE ...": the command name may hold spaces and parentheses.
  const std::size_t close = line.rfind(')');
  // The state stands two characters behind the last ')': in "7 (a b) S 1" that is index 6, and the
  // S is at 8.
  const bool runs = close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
  if (runs) kill(pid, SIGKILL);
  return runs;
}

std::vector<pid_t> processes_with(const std::string &part) {
  std::vector<pid_t> found;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent *entry = readdir(proc)) {
    char *end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Entries of /proc whose names are not entirely a number are no processes.
    if (end == entry->d_name || *end != '\0') continue;
    std::ifstream cmdline(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
    std::ostringstream text;
    // The kernel separates the arguments by zero bytes, so a part that spans two arguments with a
    // blank does not match.
    text << cmdline.rdbuf();
    if (text.str().find(part) != std::string::npos) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

}  // namespace kora::cli::command_test
