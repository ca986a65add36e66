// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The child-process runner: what a child gets (arguments, environment,
// input, files by descriptor), what comes back (status, output), and that
// nothing of it survives its end: a time-out, a signal to kora or the end of
// the code that started it kill the child's whole process group.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "acpica/process.h"

namespace kora::process {
namespace {

using namespace std::chrono_literals;

Options shell(const std::string &script) {
  Options o;
  o.argv = {"/bin/sh", "-c", script};
  return o;
}

// Runs a child whose time-out is under test and that must first reach a
// point, where it writes `ready`: on a loaded machine the shell may not get
// there within a short time-out, so a run that ended before it did is made
// again with twice the time-out.
Result run_once_ready(Options o, const std::filesystem::path &ready) {
  for (o.timeout = 100ms;; o.timeout *= 2) {
    std::filesystem::remove(ready);
    const Result r = run(o);
    if (std::filesystem::exists(ready) || o.timeout > 30s) return r;
  }
}

// Whether the process ends (it may still be on its way when kill returns):
// waited for by its pidfd, which is readable once it has ended.
bool dies(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return errno == ESRCH;
  pollfd ended{static_cast<int>(fd), POLLIN, 0};
  const int ready = ::poll(&ended, 1, 30000);
  ::close(static_cast<int>(fd));
  return ready == 1;
}

TEST(ProcessRun, TheChildGetsItsArgumentsEnvironmentInputAndFiles) {
  const MemoryFile input("input", "from memory\n");
  const MemoryFile file("file", "a file by descriptor\n");
  Options o = shell("echo \"$1 $KORA_PROCESS_TEST\"; cat; cat \"$2\"; echo to-stderr >&2; exit 3");
  o.argv.insert(o.argv.end(), {"sh", "argument", child_file_path(0)});
  o.environment = {"KORA_PROCESS_TEST=set"};
  o.input = &input;
  o.files = {&file};
  const Result r = run(o);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.output, "argument set\nfrom memory\na file by descriptor\nto-stderr\n");
}

// What a benchmark of a child measures: its processor time, not the
// wall time it spent waiting.
TEST(ProcessRun, TheChildsProcessorTimeIsCounted) {
  const Result busy = run(shell("i=0; while [ $i -lt 200000 ]; do i=$((i + 1)); done"));
  EXPECT_EQ(busy.exit_status, 0);
  EXPECT_GT(busy.cpu.count(), 0);
  const Result idle = run(shell("exec sleep 0.3"));
  EXPECT_LT(idle.cpu, idle.elapsed);
}

TEST(ProcessRun, AProgramThatCannotStartIsNamed) {
  Options o;
  o.argv = {"/nonexistent/program"};
  try {
    run(o);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error &e) {
    EXPECT_NE(std::string(e.what()).find("cannot start /nonexistent/program"), std::string::npos) << e.what();
  }
}

TEST(ProcessRun, TheTimeOutEndsTheWholeGroup) {
  TempDir dir("kora-test");
  // A grandchild in the background, and a child that waits for it.
  const std::filesystem::path ready = dir.path() / "ready";
  const Result r = run_once_ready(
      shell("sleep 1000 & echo $! > " + (dir.path() / "pid").string() + "; : > " + ready.string() + "; wait"), ready);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  std::ifstream in(dir.path() / "pid");
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  EXPECT_TRUE(dies(grandchild));
}

TEST(ProcessRun, AGraceTimeSendsSigtermFirst) {
  TempDir dir("kora-test");
  const std::filesystem::path ready = dir.path() / "ready";
  Options polite = shell("trap 'exit 7' TERM; : > " + ready.string() + "; while :; do :; done");
  polite.grace = 10s;
  const Result ended = run_once_ready(polite, ready);
  EXPECT_TRUE(ended.timed_out);
  EXPECT_EQ(ended.exit_status, 7);
  Options deaf = shell("trap '' TERM; : > " + ready.string() + "; while :; do :; done");
  deaf.grace = 100ms;
  const Result killed = run_once_ready(deaf, ready);
  EXPECT_TRUE(killed.timed_out);
  EXPECT_EQ(killed.signal, SIGKILL);
}

TEST(ProcessRun, TickRunsWhileTheChildRuns) {
  Options o = shell("exec sleep 1000");
  o.tick_every = 1ms;
  o.timeout = 10s;
  int ticks = 0;
  o.tick = [&] {
    if (++ticks == 3) ::raise(SIGTERM);
  };
  Interrupts interrupts;
  const Result r = run(o);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(r.interrupted, SIGTERM);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(ProcessRun, AfterASignalNothingStarts) {
  TempDir dir("kora-test");
  Interrupts interrupts;
  ::raise(SIGINT);
  EXPECT_EQ(interrupt_signal(), SIGINT);
  const Result r = run(shell("touch " + (dir.path() / "ran").string()));
  EXPECT_EQ(r.interrupted, SIGINT);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ran"));
}

// A signal belongs to the handler that received it: once that handler is
// gone, nothing later (the next test of a test program) reads as
// interrupted.
TEST(ProcessRun, ASignalIsForgottenWithItsHandler) {
  {
    Interrupts interrupts;
    ::raise(SIGTERM);
    ASSERT_EQ(interrupt_signal(), SIGTERM);
  }
  EXPECT_EQ(interrupt_signal(), 0);
  const Result r = run(shell("exit 3"));
  EXPECT_EQ(r.interrupted, 0);
  EXPECT_EQ(r.exit_status, 3);
  Interrupts again;
  EXPECT_EQ(interrupt_signal(), 0);
}

TEST(ProcessSession, InputAndOutputGoBackAndForth) {
  Session s(shell("while read line; do echo \"got $line\"; done; exit 4"));
  s.send("one\n");
  std::string output;
  const auto deadline = Clock::now() + 10s;
  while (output != "got one\n") ASSERT_EQ(s.wait(output, deadline), Session::Event::Output);
  s.send("two\n");
  s.close_input();
  Session::Event e;
  while ((e = s.wait(output, deadline)) == Session::Event::Output) {
  }
  EXPECT_EQ(e, Session::Event::Ended);
  EXPECT_EQ(output, "got one\ngot two\n");
  EXPECT_EQ(s.result().exit_status, 4);
}

TEST(ProcessSession, ADeadlineOrASignalKillsTheChild) {
  Session slow(shell("exec sleep 1000"));
  std::string output;
  EXPECT_EQ(slow.wait(output, Clock::now() + 50ms), Session::Event::TimedOut);
  EXPECT_EQ(slow.wait(output, Clock::now() + 10s), Session::Event::Ended);
  EXPECT_EQ(slow.result().signal, SIGKILL);
  EXPECT_TRUE(slow.result().timed_out);

  Interrupts interrupts;
  Session stopped(shell("exec sleep 1000"));
  const pid_t pid = stopped.pid();
  ::raise(SIGTERM);
  EXPECT_EQ(stopped.wait(output, Clock::now() + 10s), Session::Event::Interrupted);
  EXPECT_EQ(stopped.wait(output, Clock::now() + 10s), Session::Event::Ended);
  EXPECT_EQ(stopped.result().interrupted, SIGTERM);
  EXPECT_TRUE(dies(pid));
}

TEST(ProcessSession, TheGroupGoesWithTheSession) {
  TempDir dir("kora-test");
  pid_t grandchild = 0;
  {
    Session s(shell("sleep 1000 & echo $!; wait"));
    std::string output;
    while (output.find('\n') == std::string::npos) {
      ASSERT_EQ(s.wait(output, Clock::now() + 10s), Session::Event::Output);
    }
    grandchild = std::stoi(output);
  }
  EXPECT_TRUE(dies(grandchild));
}

TEST(ProcessTempDir, FoldersOfDeadOwnersGoAndLiveOnesStay) {
  TempDir parent("kora-test");
  const std::filesystem::path abandoned = parent.path() / "kora-sweep-abandoned";
  std::filesystem::create_directories(abandoned / "inside");
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  std::filesystem::last_write_time(abandoned, old);
  const std::filesystem::path young = parent.path() / "kora-sweep-young";
  std::filesystem::create_directories(young);
  std::filesystem::create_directories(parent.path() / "other-abandoned");
  std::filesystem::last_write_time(parent.path() / "other-abandoned", old);

  EXPECT_EQ(remove_abandoned(parent.path(), "kora-sweep", std::chrono::minutes(1)), 1u);
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_TRUE(std::filesystem::exists(parent.path() / "other-abandoned"));

  ::setenv("TMPDIR", parent.path().c_str(), 1);
  {
    TempDir live("kora-sweep");
    std::filesystem::last_write_time(live.path(), old);
    EXPECT_EQ(remove_abandoned(parent.path(), "kora-sweep", std::chrono::minutes(1)), 0u);
    EXPECT_TRUE(std::filesystem::exists(live.path()));  // its owner holds the lock
  }
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace kora::process
