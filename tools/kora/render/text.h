// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Helpers of the readable reports: printf-style formatting into a string,
// and the fitting of every line to the reports' width.
#pragma once

#include <cstddef>
#include <string>

namespace kora::cli {

// Readable reports fit in this many columns.
inline constexpr std::size_t kReportWidth = 100;

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string without_newline(std::string text);
// Lines longer than `width` are broken between words. The rest of a line
// stands under its last column (text after two spaces) when that column
// starts early enough, else four columns in from where the line began.
std::string fit_lines(const std::string &text, std::size_t width = kReportWidth);

}  // namespace kora::cli
