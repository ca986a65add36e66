// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug-print format grammar and the formatter on any format and any
// argument slots, as a message of the VM's dump carries them: a first
// byte that gives the number of slots (modulo 17), that many 8-byte slots,
// then the format. What must hold: the conversions follow one another
// inside the format; the formatter takes exactly the slots the grammar
// counts (what the VM application records of a call), in order; a string
// argument is never read through its slot's value (each one is a random
// address: reading one would fault); and the text stays bounded by the
// width limit however large the width given.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/diag/debug_format.h"
#include "sim/debug_print.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

class RecordedSlots final : public kora::sim::FormatArguments {
 public:
  explicit RecordedSlots(const std::vector<std::uint64_t> &slots) : slots_(slots) {}
  std::uint64_t next() override {
    const std::uint64_t value = taken < slots_.size() ? slots_[taken] : 0;
    ++taken;
    return value;
  }
  std::string string(std::uint64_t address, bool, std::size_t, std::vector<std::string> &) override {
    KORA_FUZZ_CHECK(address != 0);
    ++strings;
    return "<string>";
  }
  std::size_t taken = 0, strings = 0;

 private:
  const std::vector<std::uint64_t> &slots_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t count = data[0] % 17;
  std::size_t at = 1;
  std::vector<std::uint64_t> slots;
  for (; count > 0 && size - at >= 8; --count, at += 8) {
    std::uint64_t slot;
    std::memcpy(&slot, data + at, 8);
    slots.push_back(slot);
  }
  // The format in an allocation of exactly its size.
  const std::vector<char> format(data + at, data + size);
  const std::size_t length = format.size();

  std::size_t expected = 0, conversions = 0, string_slots = 0;
  UINTN position = 0, previous_end = 0;
  DEBUG_FORMAT_CONVERSION c;
  while (DebugFormatNext(format.data(), length, &position, &c)) {
    KORA_FUZZ_CHECK(c.Start >= previous_end && c.Start < c.End && c.End <= length && position == c.End);
    KORA_FUZZ_CHECK(format[c.Start] == '%');
    KORA_FUZZ_CHECK(c.Width <= DEBUG_FORMAT_MAX_WIDTH && c.Precision <= DEBUG_FORMAT_MAX_PRECISION);
    KORA_FUZZ_CHECK(c.Argument == DebugArgumentOf(c.Conversion));
    if (c.Conversion != '\0') {
      KORA_FUZZ_CHECK(format[c.End - 1] == c.Conversion);
    } else {
      KORA_FUZZ_CHECK(c.End == length || format[c.End] == '\0');
    }
    const std::size_t before = expected;
    expected += DebugFormatSlots(&c);
    if (c.Argument == DebugArgumentAscii || c.Argument == DebugArgumentUcs2) {
      // The string's address is the conversion's last slot.
      if (expected - 1 < slots.size() && slots[expected - 1] != 0) ++string_slots;
    }
    KORA_FUZZ_CHECK(expected - before <= 3);
    previous_end = c.End;
    ++conversions;
  }
  KORA_FUZZ_CHECK(position <= length);
  KORA_FUZZ_CHECK(DebugFormatSlotCount(format.data(), length) == expected);

  RecordedSlots arguments(slots);
  const kora::sim::FormatResult result = kora::sim::format_message(std::string_view(format.data(), length), arguments);
  KORA_FUZZ_CHECK(arguments.taken == expected);
  KORA_FUZZ_CHECK(arguments.strings == string_slots);
  KORA_FUZZ_CHECK(result.text.size() <= length + conversions * (DEBUG_FORMAT_MAX_WIDTH + 64));
  return 0;
}
