// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Loaded into acpiexec (LD_PRELOAD) by the harness. acpiexec's debugger
// sleeps 10 ms after every command it executes, to let Notify handlers on
// other threads print first; for a run of many calls that pause is nearly
// all of its time. Here sleep() and usleep() return at once, and the time
// they would have slept is added to what gettimeofday() reports, which is
// where acpiexec reads the clock for the AML Timer operator: a method that
// sleeps and then reads Timer still sees the time pass.
//
// The tables the harness runs make no Notify, so no handler output is left
// to land after the next command.
//
// Standard output is made line-buffered: the harness reads it through a
// pipe as acpiexec runs, a call at a time, and must see each line when it is
// printed, not when a buffer fills.
#include <stdio.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

constexpr std::uint64_t kMicrosecondsPerSecond = 1000000;

std::atomic<std::uint64_t> skipped_microseconds{0};

__attribute__((constructor)) void line_buffered_output() { setvbuf(stdout, nullptr, _IOLBF, 0); }

}  // namespace

extern "C" {

unsigned int sleep(unsigned int seconds) {
  skipped_microseconds.fetch_add(seconds * kMicrosecondsPerSecond, std::memory_order_relaxed);
  return 0;
}

int usleep(useconds_t microseconds) {
  skipped_microseconds.fetch_add(microseconds, std::memory_order_relaxed);
  return 0;
}

int gettimeofday(struct timeval *__restrict time, void *__restrict) noexcept {
  struct timespec now {};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return -1;
  }
  const std::uint64_t microseconds = static_cast<std::uint64_t>(now.tv_sec) * kMicrosecondsPerSecond +
                                     static_cast<std::uint64_t>(now.tv_nsec) / 1000 +
                                     skipped_microseconds.load(std::memory_order_relaxed);
  time->tv_sec = static_cast<time_t>(microseconds / kMicrosecondsPerSecond);
  time->tv_usec = static_cast<suseconds_t>(microseconds % kMicrosecondsPerSecond);
  return 0;
}

}  // extern "C"
