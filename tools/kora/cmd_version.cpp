// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include <cstdio>

#include "tools/kora/command.h"

namespace {
kora::cli::Register version{{"version", "Print the version of kora", [](CLI::App &) {
                               return [] {
                                 std::puts("kora " KORA_VERSION);
                                 return 0;
                               };
                             }}};
}  // namespace
