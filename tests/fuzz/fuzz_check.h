// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a fuzz target asserts about the code it runs: a condition that does
// not hold is a finding, reported with its place and ended like a crash,
// so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define KORA_FUZZ_CHECK(condition)                                                      \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)
