// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug-print format grammar: how many argument slots a format takes
// (what the VM application records of a call), and that the simulation's
// formatter takes exactly those slots, no more and no fewer, for the same
// format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/diag/debug_format.h"
#include "sim/debug_print.h"

namespace {

// Counts the slots the formatter takes; strings are never read.
class CountingArguments final : public kora::sim::FormatArguments {
 public:
  std::uint64_t next() override { return ++taken; }
  std::string string(std::uint64_t, bool, std::size_t, std::vector<std::string> &) override { return "S"; }
  std::size_t taken = 0;
};

struct SlotCase {
  std::string format;
  std::size_t slots;
};

void PrintTo(const SlotCase &c, std::ostream *os) { *os << '"' << c.format << '"'; }

class FormatSlots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(FormatSlots, TheGrammarAndTheFormatterTakeTheSameSlots) {
  const SlotCase &c = GetParam();
  EXPECT_EQ(DebugFormatSlotCount(c.format.data(), c.format.size()), c.slots);
  CountingArguments arguments;
  kora::sim::format_message(c.format, arguments);
  EXPECT_EQ(arguments.taken, c.slots);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatSlots,
    ::testing::Values(SlotCase{"plain\n", 0}, SlotCase{"  PsppPolicy = %x\n", 1}, SlotCase{"100%%", 0},
                      SlotCase{"%%%d", 1}, SlotCase{"%08lx", 1}, SlotCase{"%-*d", 2},
                      // A '*' precision takes its own slot before the string's address.
                      SlotCase{"%.*a", 2}, SlotCase{"%*.*s", 3}, SlotCase{"%.3a", 1},
                      // Flags without effect are still flags, not the conversion.
                      SlotCase{"%+a", 1}, SlotCase{"% #x", 1}, SlotCase{"%a%s%c%p%r%u%i%X", 8},
                      // Unknown conversions take no slot, but their '*' does.
                      SlotCase{"%q", 0}, SlotCase{"%,d", 0}, SlotCase{"%*q", 1},
                      // The format ends inside a conversion.
                      SlotCase{"ends in %", 0}, SlotCase{"%*", 1}, SlotCase{"%.*", 1}, SlotCase{"%l", 0},
                      // A NUL ends the format.
                      SlotCase{std::string("%x\0%x", 5), 1}));

TEST(FormatGrammar, ReadsNoByteBeyondTheLengthItIsGiven) {
  const char format[] = "%x%x%*d";
  EXPECT_EQ(DebugFormatSlotCount(format, 0), 0u);
  EXPECT_EQ(DebugFormatSlotCount(format, 1), 0u);  // "%": cut
  EXPECT_EQ(DebugFormatSlotCount(format, 2), 1u);
  EXPECT_EQ(DebugFormatSlotCount(format, 5), 2u);  // "%x%x%*": the '*' slot only
  EXPECT_EQ(DebugFormatSlotCount(format, 7), 4u);
}

TEST(FormatGrammar, ConversionsCarryTheirFlagsWidthAndPrecision) {
  const std::string format = "a %-012.34lX b";
  UINTN position = 0;
  DEBUG_FORMAT_CONVERSION c;
  ASSERT_TRUE(DebugFormatNext(format.data(), format.size(), &position, &c));
  EXPECT_EQ(c.Start, 2u);
  EXPECT_EQ(c.End, 12u);
  EXPECT_EQ(position, 12u);
  EXPECT_EQ(c.Conversion, 'X');
  EXPECT_EQ(c.Argument, DebugArgumentInteger);
  EXPECT_TRUE(c.LeftAlign && c.ZeroPad && c.Long && c.HasPrecision);
  EXPECT_EQ(c.Width, 12u);
  EXPECT_EQ(c.Precision, 34u);
  EXPECT_FALSE(DebugFormatNext(format.data(), format.size(), &position, &c));
  EXPECT_EQ(position, format.size());
}

TEST(FormatGrammar, WidthsAreBoundedWhateverTheFormatOrItsArgumentsSay) {
  const std::string format = "%99999999999999999999999x";
  UINTN position = 0;
  DEBUG_FORMAT_CONVERSION c;
  ASSERT_TRUE(DebugFormatNext(format.data(), format.size(), &position, &c));
  EXPECT_EQ(c.Width, DEBUG_FORMAT_MAX_WIDTH);
  EXPECT_TRUE(c.WidthClamped);

  CountingArguments arguments;
  const kora::sim::FormatResult digits = kora::sim::format_message(format, arguments);
  EXPECT_EQ(digits.text.size(), DEBUG_FORMAT_MAX_WIDTH);
  ASSERT_EQ(digits.problems.size(), 1u);
  EXPECT_NE(digits.problems[0].find("a width beyond 4096"), std::string::npos) << digits.problems[0];
}

}  // namespace
