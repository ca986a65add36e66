// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's debug-print protocol: formats each message printf-style
// from the UEFI x64 argument list and records it with its level, in order.
//
// Conversions: %d %i %u %x %X %c %s %a %p %r %%, with the flags '-', '0'
// and a width (digits or '*'); 'l', 'L' and 'll' make %d %i %u %x %X read
// 64 bits, otherwise they take the low 32 bits of their 8-byte slot.
// %x is lower-case hex, %X upper-case; %a is an ASCII string, %s a UCS-2
// string (UEFI style); %c a character; %p a pointer as 0x and 16 hex
// digits; %r an EFI_STATUS by name. A null string prints "<null string>".
// An unknown conversion is copied as it stands and recorded as a format
// violation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/protocols/debug_print.h"

namespace kora::sim {

class Platform;

struct DebugMessage {
  std::uint64_t seq = 0;
  std::uint64_t level = 0;
  std::string format;
  std::string text;
};

struct FormatResult {
  std::string text;
  std::vector<std::string> problems;  // unknown conversions, runaway strings
};

// The formatter on its own: arguments are read from the VA_LIST's 8-byte
// slots, one per conversion that takes an argument.
FormatResult format_message(const char *format, VA_LIST args);

class DebugPrintRecorder {
 public:
  explicit DebugPrintRecorder(Platform &platform);
  DebugPrintRecorder(const DebugPrintRecorder &) = delete;
  DebugPrintRecorder &operator=(const DebugPrintRecorder &) = delete;

  // The interface that Platform::install_debug_print installs.
  DEBUG_PRINT_PROTOCOL *interface() { return &interface_; }

  const std::vector<DebugMessage> &messages() const { return messages_; }
  // Texts in order; with a level, only the messages of exactly that level.
  std::vector<std::string> texts() const;
  std::vector<std::string> texts(std::uint64_t level) const;
  void clear() { messages_.clear(); }

  // What Print does (also reachable without the protocol, for tests).
  void print(std::uint64_t level, const char *format, VA_LIST args);

 private:
  Platform &platform_;
  DEBUG_PRINT_PROTOCOL interface_{};
  std::vector<DebugMessage> messages_;
};

}  // namespace kora::sim
