// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// How a readable report reaches the terminal: whole or, with --quiet, its
// verdict alone; plain or, with --color, coloured. The renderers write
// plain text; the colour is laid over it line by line, so that what a pipe
// or a file receives is byte for byte what they wrote.
#pragma once

#include <cstdio>
#include <string>

namespace kora::cli {

struct OutputStyle {
  bool quiet = false;
  std::string color = "auto";  // auto, always or never
};

// Whether colour is on for `stream`: always; never; auto when it is a
// terminal and NO_COLOR is unset or empty (no-color.org).
bool color_on(const std::string &choice, std::FILE *stream);

// The report with colour: headings bold, a good verdict and a result
// green, a bad verdict and a failure red, notes yellow.
std::string colored(const std::string &report);

// Writes the report to standard output, coloured when the style says so.
void print_report(const std::string &report, const OutputStyle &style);

}  // namespace kora::cli
