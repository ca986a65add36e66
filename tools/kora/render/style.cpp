// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/render/style.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string_view>

namespace kora::cli {
namespace {

constexpr const char *kBold = "\033[1m";
constexpr const char *kRed = "\033[31m";
constexpr const char *kGreen = "\033[32m";
constexpr const char *kYellow = "\033[33m";
constexpr const char *kReset = "\033[0m";

// The first word of a line (after its indent) that says what the line is.
struct Mark {
  std::string_view word;
  const char *color;
};
constexpr Mark kMarks[] = {
    {"good boot:", kGreen},  {"not a good boot:", kRed}, {"failed:", kRed},
    {"result:", kGreen},     {"note:", kYellow},         {"no difference", kGreen},
    {"interrupted:", kRed},  {"all succeeded:", kGreen},
};

}  // namespace

bool color_on(const std::string &choice, std::FILE *stream) {
  if (choice == "always") return true;
  if (choice == "never") return false;
  const char *no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  return ::isatty(::fileno(stream)) != 0;
}

std::string colored(const std::string &report) {
  std::istringstream lines(report);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == 0) {
      // A heading, or a call of kora call: a line at the margin.
      out += kBold + line + kReset + "\n";
      continue;
    }
    bool marked = false;
    if (indent != std::string::npos) {
      for (const Mark &mark : kMarks) {
        if (line.compare(indent, mark.word.size(), mark.word) == 0) {
          out += line.substr(0, indent) + mark.color + std::string(mark.word) + kReset +
                 line.substr(indent + mark.word.size()) + "\n";
          marked = true;
          break;
        }
      }
    }
    if (!marked) out += line + "\n";
  }
  // What followed the last line end stays as it was.
  if (!report.empty() && report.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

void print_report(const std::string &report, const OutputStyle &style) {
  std::cout << (color_on(style.color, stdout) ? colored(report) : report);
  std::cout.flush();
}

}  // namespace kora::cli
