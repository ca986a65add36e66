// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The error values of the command: each kind's exit status and the text
// that goes to standard error; a part of the outcome model that was not
// observed has no value to show.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "tools/kora/errors/error.h"
#include "tools/kora/model/outcome.h"

namespace kora::cli {
namespace {

struct ErrorCase {
  const char *name;
  Error error;
  int status;
  const char *text;
};

class ErrorText : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorText, HasItsExitStatusAndItsLines) {
  EXPECT_EQ(GetParam().error.exit_status(), GetParam().status);
  EXPECT_EQ(GetParam().error.text(), GetParam().text);
  EXPECT_EQ(Result(GetParam().error).exit_status(), GetParam().status);
  EXPECT_FALSE(Result(GetParam().error).ok());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorText,
    ::testing::Values(
        ErrorCase{"bad_input", Error::bad_input("no such file x.json"), 2, "kora: no such file x.json\n"},
        ErrorCase{"bad_input_hint", Error::bad_input("unknown subcommand \"bot\"", "Run kora help."), 2,
                  "kora: unknown subcommand \"bot\"\nRun kora help.\n"},
        ErrorCase{"not_good", Error::not_good("boot", "not a good boot", {"fatal error 0x00070186", "no table"}), 1,
                  "kora boot: not a good boot:\n  fatal error 0x00070186\n  no table\n"},
        ErrorCase{"not_good_alone", Error::not_good("vm", "the VM's dump cannot be read: line 3"), 1,
                  "kora vm: the VM's dump cannot be read: line 3\n"},
        // Text from a guest or a file cannot move the terminal's cursor.
        ErrorCase{"printable", Error::not_good("vm", "failed", {"QEMU said \x1b[2J"}), 1,
                  "kora vm: failed:\n  QEMU said \\x1B[2J\n"},
        ErrorCase{"sigint", Error::interrupted("call", SIGINT, "running call 3 of 10"), 130,
                  "kora call: interrupted by SIGINT while running call 3 of 10\n"},
        ErrorCase{"sigterm", Error::interrupted("vm", SIGTERM), 143, "kora vm: interrupted by SIGTERM\n"},
        ErrorCase{"sigint_when_done", Error::interrupted_when_done("decode", SIGINT), 130,
                  "kora decode: interrupted by SIGINT once its work was done (what it wrote is whole)\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Result, SuccessIsStatusZeroAndOnlyAnInterruptionIsInterrupted) {
  EXPECT_TRUE(Result().ok());
  EXPECT_EQ(Result().exit_status(), 0);
  EXPECT_EQ(Result().error(), nullptr);
  EXPECT_FALSE(Result().interrupted());
  EXPECT_FALSE(Result(Error::not_good("call", "1 of 1 call failed")).interrupted());
  EXPECT_FALSE(Result(Error::bad_input("no such file")).interrupted());
  EXPECT_TRUE(Result(Error::interrupted("call", SIGINT)).interrupted());
}

// finish() is every command's end: the text on standard error and the
// status, and for an interruption the end by the same signal, after the
// text, so that a shell running kora in a loop stops too.
TEST(FinishDeathTest, WritesTheTextAndReturnsTheStatus) {
  EXPECT_EXIT(std::exit(finish(Error::not_good("boot", "not a good boot", {"no table was installed"}))),
              ::testing::ExitedWithCode(1), "^kora boot: not a good boot:\n  no table was installed\n$");
  EXPECT_EXIT(std::exit(finish(Error::bad_input("no such file x.json"))), ::testing::ExitedWithCode(2),
              "^kora: no such file x.json\n$");
  EXPECT_EXIT(std::exit(finish(Result())), ::testing::ExitedWithCode(0), "^$");
}

TEST(FinishDeathTest, AnInterruptionEndsByItsSignalAfterItsText) {
  for (const int signal : {SIGINT, SIGTERM}) {
    EXPECT_EXIT(std::exit(finish(Error::interrupted("call", signal, "running call 3 of 10"))),
                ::testing::KilledBySignal(signal), "^kora call: interrupted by SIG(INT|TERM) while running call 3 of 10\n$");
  }
  EXPECT_EXIT(std::exit(finish(Error::interrupted_when_done("table", SIGTERM))), ::testing::KilledBySignal(SIGTERM),
              "once its work was done");
}

TEST(Raised, CarriesTheErrorUnchanged) {
  try {
    raise(Error::not_good("vm", "the run failed", {"QEMU exited with status 1"}));
  } catch (const Raised &raised) {
    EXPECT_EQ(raised.error().exit_status(), 1);
    EXPECT_EQ(std::string(raised.what()), "kora vm: the run failed:\n  QEMU exited with status 1\n");
  }
}

TEST(Part, ANotObservedPartHasNoValueAndSaysWhy) {
  using model::Part;
  const Part<std::vector<int>> unfilled;
  EXPECT_FALSE(unfilled.is_observed());
  EXPECT_EQ(unfilled.run(), model::kNoRun);
  EXPECT_FALSE(unfilled.why_not().empty());
  EXPECT_THROW(unfilled.value(), std::logic_error);
  EXPECT_EQ(unfilled.if_observed(), nullptr);

  const auto unseen = Part<std::vector<int>>::not_observed(model::kVmRun, "not seen from inside the VM");
  EXPECT_FALSE(unseen.is_observed());
  EXPECT_EQ(unseen.run(), model::kVmRun);
  EXPECT_EQ(unseen.why_not(), "not seen from inside the VM");

  // An observed empty list is an observation, not a missing one.
  const auto empty = Part<std::vector<int>>::observed(model::kSimulationRun, {});
  EXPECT_TRUE(empty.is_observed());
  EXPECT_EQ(empty.run(), model::kSimulationRun);
  EXPECT_TRUE(empty.why_not().empty());
  EXPECT_TRUE(empty.value().empty());
}

TEST(Outcome, EveryPartOfAFreshOutcomeIsNotObserved) {
  const model::Outcome outcome(model::kVmRun);
  EXPECT_EQ(outcome.run, model::kVmRun);
  EXPECT_FALSE(outcome.steps.is_observed());
  EXPECT_FALSE(outcome.messages.is_observed());
  EXPECT_FALSE(outcome.protocols.is_observed());
  EXPECT_FALSE(outcome.heap.is_observed());
  EXPECT_FALSE(outcome.tables.is_observed());
  EXPECT_FALSE(outcome.calls.is_observed());
}

}  // namespace
}  // namespace kora::cli
