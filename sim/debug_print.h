// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's debug-print protocol: formats each message printf-style
// from the UEFI x64 argument list and records it with its level, in order.
//
// The format's grammar is lib/diag/debug_format.h's. %d %i %u %x %X take
// the low 32 bits of their 8-byte slot unless 'l' or 'L' is given; %x is
// lower-case hex, %X upper-case; %a is an ASCII string, %s a UCS-2 string
// (UEFI style); %c a character; %p a pointer as 0x and 16 hex digits; %r
// an EFI_STATUS by name. A null string prints "<null string>". An unknown
// conversion is copied as it stands and recorded as a format violation,
// and so is a width beyond the grammar's limit (taken as the limit).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// Where a message's arguments come from: its argument slots in order, and
// the text of a string argument.
class FormatArguments {
 public:
  virtual std::uint64_t next() = 0;
  // At most `limit` characters of the %a (ASCII) or %s (UCS-2, `wide`)
  // string at `address`, which is not 0; a string that runs on past the
  // reader's own bound adds a problem.
  virtual std::string string(std::uint64_t address, bool wide, std::size_t limit,
                             std::vector<std::string> &problems) = 0;

 protected:
  ~FormatArguments() = default;
};

// The formatter on its own: it takes from `arguments` exactly the slots the
// grammar gives the format (DebugFormatSlotCount), in order. A NUL ends the
// format before its end.
FormatResult format_message(std::string_view format, FormatArguments &arguments);

// The formatter over a VA_LIST's 8-byte slots, reading string arguments in
// this process's memory: for the simulation, where the driver runs in the
// same address space as its print protocol.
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
