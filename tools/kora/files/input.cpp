// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/files/input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "acpica/process.h"
#include "tools/kora/files/output.h"

namespace kora::cli {
namespace {

std::string too_large(InputLimit limit) {
  std::string size = std::to_string(limit.bytes) + " bytes";
  if (limit.bytes % (1u << 20) == 0) size += " (" + std::to_string(limit.bytes >> 20) + " MiB)";
  return "is larger than " + size + ", the most " + limit.what + " may have";
}

// Standard input may be a terminal or a pipe that never ends: its reads
// wait for bytes where a signal can end the wait, so that Ctrl-C stops a
// kora that waits for its input.
std::string read_standard_input(InputLimit limit) {
  const std::string name = input_name("-");
  std::string bytes;
  std::vector<char> chunk(1 << 16);
  process::checkpoint("input");
  for (;;) {
    if (!process::wait_readable(STDIN_FILENO)) throw process::Interrupted(process::interrupt_signal(), "reading " + name);
    const ssize_t got = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw InputError(name, std::string("cannot read it: ") + std::strerror(errno));
    if (got == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
    // One byte past the limit is enough to know: what lies beyond is left unread.
    if (bytes.size() > limit.bytes) throw InputError(name, too_large(limit));
  }
  return bytes;
}

}  // namespace

std::string input_name(const std::string &path) { return is_standard_input(path) ? "<standard input>" : path; }

std::string read_input(const std::string &path, InputLimit limit) {
  const std::string name = input_name(path);
  if (is_standard_input(path)) return read_standard_input(limit);
  std::error_code error_code;
  if (std::filesystem::is_directory(path, error_code)) throw InputError(name, "is a directory, not a file");
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw InputError(name, why_unreadable(path));
  std::string bytes;
  std::vector<char> chunk(1 << 16);
  bool failed = false;
  int error = 0;
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
    bytes.append(chunk.data(), got);
    // One byte past the limit is enough to know: what lies beyond is left unread.
    if (bytes.size() > limit.bytes) break;
    if (got < chunk.size()) {
      failed = std::ferror(file) != 0;
      error = errno;
      break;
    }
  }
  std::fclose(file);
  if (bytes.size() > limit.bytes) throw InputError(name, too_large(limit));
  if (failed) throw InputError(name, std::string("cannot read it: ") + std::strerror(error));
  return bytes;
}

void check_standard_input_once(const std::vector<std::pair<std::string, std::string>> &options) {
  const std::pair<std::string, std::string> *first = nullptr;
  for (const auto &option : options) {
    if (!is_standard_input(option.second)) continue;
    if (first != nullptr) {
      throw std::invalid_argument(first->first + " - and " + option.first +
                                  " - both read standard input, which can be read once: give one of them a file");
    }
    first = &option;
  }
}

}  // namespace kora::cli
