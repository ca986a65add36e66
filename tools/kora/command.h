// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Subcommands of the kora command. Each cmd_*.cpp file registers one
// subcommand with a KoraCommand object at namespace scope; main() builds the
// command line from the registry.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/kora/errors/error.h"
#include "tools/kora/render/style.h"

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

// The parser's errors in the words of the help (command_line.cpp). `sub`
// is the subcommand being parsed, or null for kora itself.
Error command_line_error(const CLI::App &kora, const CLI::App *sub, const CLI::ParseError &error);
Error unknown_subcommand(const CLI::App &kora, const std::string &word);
Error unknown_main_option(const CLI::App &kora, const std::string &word);
// The candidate nearest to a misspelt word, if one is near enough to be
// what was meant (a slip or two, or the beginning of the name).
std::optional<std::string> nearest(const std::string &word, const std::vector<std::string> &candidates);

// A check for an option that takes one of a few words.
inline CLI::Validator one_of(std::vector<std::string> words) {
  std::string list;
  for (std::size_t i = 0; i < words.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  }
  return CLI::Validator(
      [words, list](std::string &value) -> std::string {
        if (std::find(words.begin(), words.end(), value) != words.end()) return std::string();
        return "expected " + list + ", found \"" + value + "\"";
      },
      "", "WORD");
}

// The words an option takes, for the shell completion kora writes from
// the option tables; with_words adds the check that refuses others.
std::map<const CLI::Option *, std::vector<std::string>> &option_words();
inline CLI::Option *with_words(CLI::Option *option, std::vector<std::string> words) {
  option->check(one_of(words));
  option_words()[option] = std::move(words);
  return option;
}

// --quiet and --color, for the subcommands whose report a person reads.
inline void add_output_options(CLI::App &app, OutputStyle &style) {
  app.add_flag("--quiet,-q", style.quiet,
               "Print only the verdict; the reasons of a failure still go to standard error");
  with_words(app.add_option("--color", style.color,
                            "Colour the report: auto (on a terminal, unless NO_COLOR is set), always or never")
                 ->type_name("WHEN"),
             {"auto", "always", "never"});
}

// A check for a whole-number option: decimal, or hex with 0x, from `min`
// to `max`. Anything else is refused with the range; the value is handed
// on in decimal, so that a leading zero never reads as octal. A count
// (`unit`: "seconds") gives its range in decimal, other values also in hex.
inline CLI::Validator number_in(std::uint64_t min, std::uint64_t max, const std::string &unit = "") {
  char range[96];
  if (unit.empty()) {
    std::snprintf(range, sizeof range, "from %llu to 0x%llX (%llu)", static_cast<unsigned long long>(min),
                  static_cast<unsigned long long>(max), static_cast<unsigned long long>(max));
  } else {
    std::snprintf(range, sizeof range, "from %llu to %llu", static_cast<unsigned long long>(min),
                  static_cast<unsigned long long>(max));
  }
  // "a whole number from 0 to 0xFF (255)", "a whole number of seconds from 1 to 3600"
  const std::string kind = unit.empty() ? "a whole number " : "a whole number of " + unit + " ";
  const std::string expected = unit.empty() ? std::string(range) : kind + range;
  return CLI::Validator(
      [min, max, kind, range = std::string(range), expected](std::string &value) -> std::string {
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
        if (!ok) return "expected " + kind + range + ", found \"" + value + "\"";
        if (overflow || number < min || number > max) return value + " is out of range: expected " + expected;
        value = std::to_string(number);
        return std::string();
      },
      "", "NUMBER");
}

// From 0 to `max`, in decimal or hex with 0x.
inline CLI::Validator number_up_to(std::uint64_t max) { return number_in(0, max); }

}  // namespace kora::cli
