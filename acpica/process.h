// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Child processes: the one way the kora command and its tests start a program
// (acpiexec, iasl, QEMU) and wait for it, and the command's one handler of
// SIGINT and SIGTERM.
//
// Every child
//  - runs in a process group of its own, so that a Ctrl-C at the terminal
//    reaches kora alone and kora decides what becomes of the child;
//  - is sent SIGKILL by the kernel when the thread that started it ends (a
//    parent-death signal), so that it cannot outlive a kora that was killed;
//    start children from the thread that waits for them;
//  - has its whole group killed on every way out of the code that started it:
//    its end, a time-out, an interruption, an exception, a destructor;
//  - gets its files by descriptor where a path is not needed (MemoryFile:
//    /dev/fd/3, ... in the child), so that nothing is left on disk when kora
//    itself is killed; TempDir is for what must be a folder (iasl's output).
//
// A wait ends when the child ends, at its time-out, or at once when SIGINT or
// SIGTERM arrives while an Interrupts object is installed; the child's group
// is then killed and the result says why.
//
//   process::Interrupts interrupts;            // once, in the command
//   process::Options o;
//   o.argv = {"/usr/bin/qemu-system-x86_64", ...};
//   o.output_file = work / "qemu.log";
//   o.timeout = std::chrono::seconds(60);
//   o.grace = std::chrono::seconds(5);         // SIGTERM first, then SIGKILL
//   o.tick = [&] { report_progress(); };       // every o.tick_every while it runs
//   const process::Result r = process::run(o);
//   if (r.interrupted != 0) ...                // the signal kora received
//   else if (r.timed_out) ...
//
// Session is the same child with standard input and output as pipes, for a
// program driven command by command (acpiexec's debugger).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kora::process {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// SIGINT and SIGTERM

// Installs the handler of SIGINT and SIGTERM for its lifetime (one object at
// a time in a process). The first signal is remembered and wakes every wait
// of this file; a second one of the same kind takes its default action, so a
// kora that does not stop can always be stopped.
class Interrupts {
 public:
  Interrupts();
  ~Interrupts();
  Interrupts(const Interrupts &) = delete;
  Interrupts &operator=(const Interrupts &) = delete;
};

// The first SIGINT or SIGTERM received while the Interrupts object that is
// installed now was, or 0 (always 0 with none installed).
int interrupt_signal();

// What a command that was interrupted does last, once its report is out:
// ends the process by the same signal (so that a shell running it in a loop
// stops too), which gives it the exit status 128 + signal. Returns that
// status if the process survives its own signal.
int end_by_signal(int signal);

// Thrown by code that had to give up a child's work (or a wait) because of
// a signal; `doing` says what it gave up, when it knows ("reading <standard
// input>"), for the command's message.
class Interrupted : public std::exception {
 public:
  explicit Interrupted(int signal, std::string doing = "") : signal_(signal), doing_(std::move(doing)) {}
  int signal() const { return signal_; }
  const std::string &doing() const { return doing_; }
  const char *what() const noexcept override { return "interrupted by a signal"; }

 private:
  int signal_;
  std::string doing_;
};

// Waits until `fd` has bytes to read or is at its end: true then, false when
// SIGINT or SIGTERM came first (while an Interrupts object is installed;
// without one the wait is the plain blocking one). For reads that may
// wait for ever, such as standard input from a terminal or a pipe.
bool wait_readable(int fd);

// A point where a test can have a signal delivered to this process, so that
// an interruption lands at an exact place instead of after a delay: when the
// environment holds KORA_TEST_SIGNAL=POINT or POINT:SIGNAL (INT or TERM,
// TERM by default) and `point` is POINT, the signal is raised here, once.
void checkpoint(std::string_view point);

// ---------------------------------------------------------------------------
// Files for a child

// Bytes held in memory (memfd) that a child reads, or writes, as a file: the
// i-th file of Options::files is /dev/fd/(3 + i) in the child.
class MemoryFile {
 public:
  explicit MemoryFile(const char *name);
  MemoryFile(const char *name, std::string_view contents);
  ~MemoryFile();
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;

  void append(std::string_view bytes);
  std::string read() const;  // everything, from the start
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The path under which the child opens the i-th of Options::files.
std::string child_file_path(std::size_t index);

// A fresh folder under the temporary directory, removed with everything in
// it when the object goes. While it exists it holds a lock that the folder's
// owner process loses when it dies, even by SIGKILL; creating one removes
// folders of the same prefix whose owner died (older than a minute, so that
// a folder being made is never taken).
class TempDir {
 public:
  explicit TempDir(const std::string &prefix = "kora-acpica");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
  int lock_ = -1;
};

// Removes the folders `prefix`-* under `parent` whose owner died and that are
// older than `age`; returns how many. TempDir does this on its own.
std::size_t remove_abandoned(const std::filesystem::path &parent, const std::string &prefix,
                             std::chrono::seconds age);

// ---------------------------------------------------------------------------
// Running a child

struct Options {
  std::vector<std::string> argv;         // argv[0]: the program's path (no PATH search)
  std::vector<std::string> environment;  // "NAME=value", set over this process's environment
  std::filesystem::path directory;       // working directory; empty: this process's
  // Standard input: the MemoryFile when set, else the file (/dev/null).
  const MemoryFile *input = nullptr;
  std::filesystem::path input_file = "/dev/null";
  // Standard output and error, interleaved: to this file when set, else
  // into Result::output.
  std::filesystem::path output_file;
  std::vector<const MemoryFile *> files;  // /dev/fd/3, /dev/fd/4, ... in the child
  std::chrono::milliseconds timeout{0};   // 0: none
  // At the time-out the group gets SIGTERM and, this much later, SIGKILL;
  // 0: SIGKILL at once. An interruption always kills at once.
  std::chrono::milliseconds grace{0};
  std::function<void()> tick;  // called every tick_every while the child runs
  std::chrono::milliseconds tick_every{250};
};

struct Result {
  int exit_status = -1;     // exit code, or 128 + the signal that ended it
  int signal = 0;           // the signal that ended the child, or 0
  bool timed_out = false;   // ended by kora at Options::timeout
  int interrupted = 0;      // ended by kora because it received this signal
  std::string output;       // when no output_file was given
  std::chrono::milliseconds elapsed{0};
  // The processor time (user and system) of the child and of the
  // descendants it waited for.
  std::chrono::microseconds cpu{0};
};

// Starts the child and waits for its end. Throws std::system_error when the
// program cannot be started (the message names it and why).
Result run(const Options &options);

// A child whose standard input and output (with standard error) are pipes.
class Session {
 public:
  // Options::input, input_file, output_file and tick are not used.
  explicit Session(const Options &options);
  ~Session();  // kills the child's group
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Queued and written while waiting, as the child reads.
  void send(std::string_view bytes);
  void close_input();  // after what is queued

  enum class Event { Output, Ended, TimedOut, Interrupted };
  // Waits until the child writes output (appended to `output`), it has
  // ended and all its output is read, `deadline` passes, or a signal was
  // received. After TimedOut or Interrupted the child's group has been
  // killed; a later wait returns Ended once the rest of its output is read.
  Event wait(std::string &output, Clock::time_point deadline);

  void kill();                  // the whole group, at once
  const Result &result() const;  // once Ended: exit status and signal; elapsed, cpu
  pid_t pid() const;

 private:
  struct State;
  State *state_;
};

}  // namespace kora::process
