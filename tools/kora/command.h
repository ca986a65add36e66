// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Subcommands of the kora command. Each cmd_*.cpp file registers one
// subcommand with a KoraCommand object at namespace scope; main() builds the
// command line from the registry.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/kora/errors/error.h"

namespace kora::cli {

struct Command {
  std::string name;
  std::string summary;
  // Adds options to the subcommand and returns the function that runs it
  // after parsing; main turns its result into the exit status.
  std::function<std::function<Result()>(CLI::App &)> setup;
};

std::vector<Command> &registry();

struct Register {
  explicit Register(Command command) { registry().push_back(std::move(command)); }
};

// A check for a whole-number option: decimal, or hex with 0x, from 0 to
// `max`. Anything else is refused with the range; the value is handed on
// in decimal, so that a leading zero never reads as octal.
inline CLI::Validator number_up_to(std::uint64_t max) {
  char range[64];
  std::snprintf(range, sizeof range, "from 0 to 0x%llX (%llu)", static_cast<unsigned long long>(max),
                static_cast<unsigned long long>(max));
  const std::string expected = range;
  return CLI::Validator(
      [max, expected](std::string &value) -> std::string {
        const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
        const std::string digits = hex ? value.substr(2) : value;
        bool ok = !digits.empty() && digits.size() <= 64;
        unsigned long long number = 0;
        bool overflow = false;
        for (char c : digits) {
          int digit = c >= '0' && c <= '9' ? c - '0'
                      : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : -1;
          if (digit < 0) ok = false;
          if (!ok) break;
          const unsigned base = hex ? 16 : 10;
          if (number > (UINT64_MAX - static_cast<unsigned>(digit)) / base) overflow = true;
          number = number * base + static_cast<unsigned>(digit);
        }
        if (!ok) return "expected a whole number " + expected + ", found \"" + value + "\"";
        if (overflow || number > max) return value + " is out of range: expected " + expected;
        value = std::to_string(number);
        return std::string();
      },
      "", "NUMBER");
}

}  // namespace kora::cli
