// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// GoogleTest helpers for tests built on the simulation (header only, so
// kora_sim does not link GoogleTest): an assertion that the platform
// recorded no violations, and a fixture that checks it after every test.
//
//   EXPECT_TRUE(kora::sim::NoViolations(platform));
//   class MyTest : public kora::sim::PlatformTest {};
#pragma once

#include <gtest/gtest.h>

#include "sim/platform.h"

namespace kora::sim {

inline ::testing::AssertionResult NoViolations(const Platform &platform) {
  if (platform.violations().empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the platform recorded violations:\n"
                                       << platform.violations().describe();
}

// A fresh platform per test, checked for violations when the test ends.
class PlatformTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(NoViolations(platform)); }
  Platform platform;
};

}  // namespace kora::sim
