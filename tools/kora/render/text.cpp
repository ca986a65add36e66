// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/render/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace kora::cli {

// Text beyond 511 characters is cut off, so long strings should be appended outside this call.
std::string format(const char *pattern, ...) {
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

std::string without_newline(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string fit_lines(const std::string &text, std::size_t width) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const std::size_t lead = line.find_first_not_of(' ');
    // The fallback indent counts leading spaces up to half the width only, which also bounds it
    // for a blank line, where lead is npos.
    std::size_t column = std::min(lead, width / 2) + 4;
    if (line.size() > width) {
      const std::size_t gap = line.rfind("  ", width);
      // At width 100 the column may start at 70 at the latest, leaving 30 for text.
      if (gap != std::string::npos && gap > lead && gap + 2 <= width - 30) column = gap + 2;
    }
    const std::string indent(column, ' ');
    while (line.size() > width) {
      std::size_t cut = line.rfind(' ', width);
      // A break inside the indent would make no progress, so an overlong word runs on to the next
      // space, or to the line's end.
      if (cut == std::string::npos || cut < indent.size()) cut = line.find(' ', width);
      if (cut == std::string::npos) break;
      const std::size_t kept = line.find_last_not_of(' ', cut);
      out += line.substr(0, kept + 1) + "\n";
      const std::size_t next = line.find_first_not_of(' ', cut);
      line = next == std::string::npos ? std::string() : indent + line.substr(next);
    }
    out += line;
    if (end < text.size()) out += "\n";
    start = end + 1;
  }
  return out;
}

}  // namespace kora::cli
