// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The README's walk-through: the commands of its fenced block marked
// "kora walk-through", run in one shell in a folder holding copies of the
// platforms and examples, with a given kora first on PATH.
#pragma once

#include <filesystem>
#include <string>

#include "tests/kora/run_command.h"

namespace kora::cli::command_test {

// The block's commands, one per line; empty when the README has none.
std::string walkthrough_script(const std::filesystem::path &readme);

// Runs the walk-through of `readme` in `dir`, into which `platforms` and
// `examples` are copied first, with `bin` in front of PATH.
Outcome run_walkthrough(const std::filesystem::path &readme, const std::filesystem::path &platforms,
                        const std::filesystem::path &examples, const std::filesystem::path &dir,
                        const std::filesystem::path &bin);

// Checks what a walk-through run must show (a gtest expectation per point).
void expect_walkthrough_worked(const Outcome &run);

}  // namespace kora::cli::command_test
