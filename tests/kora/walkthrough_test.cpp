// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The README's walk-through, run exactly as written, with this build's kora
// on PATH.
#include <gtest/gtest.h>

#include "tests/kora/walkthrough.h"

namespace kora::cli::command_test {
namespace {

TEST(Walkthrough, EveryCommandWorksAsWritten) {
  Scratch dir;
  const Outcome run = run_walkthrough(source("README.md"), source("platforms"), source("examples"), dir.path(),
                                      command_path().parent_path());
  expect_walkthrough_worked(run);
}

}  // namespace
}  // namespace kora::cli::command_test
