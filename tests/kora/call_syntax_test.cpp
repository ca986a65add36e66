// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Calls as the command line and scenario files write them.
#include <gtest/gtest.h>

#include "tools/kora/call/hardware.h"

namespace kora::cli {
namespace {

// Each case goes through parse_call, and call_text turns the parsed call back into text. Comparing
// that text checks path, argument types and values at once. A path given without a root gets
// \_SB_. in front, so A018 becomes \_SB_.A018.
TEST(CallSyntax, IntegersBuffersAndStrings) {
  const acpica::Call call = parse_call(R"(\_SB_.KORA(6, buffer:00,00,08,00,00))");
  EXPECT_EQ(call.path, "\\_SB_.KORA");
  ASSERT_EQ(call.args.size(), 2u);
  EXPECT_EQ(call.args[0].integer(), 6u);
  EXPECT_EQ(call.args[1].buffer(), (acpica::Bytes{0, 0, 8, 0, 0}));

  // 18446744073709551615 is 2^64 - 1, the largest integer an argument can hold. It is given in
  // decimal and comes back from call_text as 0xFFFFFFFFFFFFFFFF, because integers are printed in
  // hex whatever base they were written in. Buffer bytes are taken in either case and printed in
  // capitals.
  const acpica::Call mixed = parse_call(R"(A018(buffer:0a,FF, 0x10, "text", 18446744073709551615))");
  EXPECT_EQ(mixed.path, "\\_SB_.A018");
  ASSERT_EQ(mixed.args.size(), 4u);
  EXPECT_EQ(mixed.args[0].buffer(), (acpica::Bytes{0x0A, 0xFF}));
  EXPECT_EQ(mixed.args[1].integer(), 0x10u);
  EXPECT_EQ(mixed.args[2].text(), "text");
  EXPECT_EQ(mixed.args[3].integer(), UINT64_MAX);
  EXPECT_EQ(call_text(mixed), "\\_SB_.A018(buffer:0A,FF, 0x10, \"text\", 0xFFFFFFFFFFFFFFFF)");

  const acpica::Call read = parse_call("\\_SB_.AWR0.ABR0.AB02");
  EXPECT_TRUE(read.args.empty());

  // The table's functions must cope with an empty buffer, so one can be given.
  for (const char *text : {"KORA(0xC, buffer:)", "KORA 0xC buffer:"}) {
    // A bare "buffer:" is an argument of zero bytes, not an absent argument, so the count must
    // still be two in both spellings.
    const acpica::Call empty = parse_call(text);
    ASSERT_EQ(empty.args.size(), 2u) << text;
    EXPECT_EQ(empty.args[1].buffer(), acpica::Bytes{}) << text;
    EXPECT_EQ(call_text(empty), "\\_SB_.KORA(0xC, buffer:)") << text;
  }
}

// The refusal must be a std::invalid_argument; an exception of another type fails the test too.
// The list covers the edges: nothing at all, an integer above 2^64 - 1, three hex digits in one
// byte, and eight arguments where an ACPI method takes at most seven.
TEST(CallSyntax, MistakesAreRefused) {
  for (const char *text : {"", "KORA(6", "kora(6)", "KORA(6, buffer:0G)", "KORA(6, buffer:,)", "KORA(6, buffer:123)",
                           "KORA(,)", "KORA(12x)", "KORA(99999999999999999999)", "KORA(\"open)", "KORA(1,2,3,4,5,6,7,8)"}) {
    EXPECT_THROW(parse_call(text), std::invalid_argument) << text;
  }
}

TEST(CallSyntax, MistakesSayWhatIsWrong) {
  const std::pair<const char *, const char *> cases[] = {
      {"KORA(6, buffer:,01)", "byte 1 of buffer:,01 is empty: the bytes of a buffer are one word, hex pairs separated "
                              "by commas without spaces (buffer:00,00,01)"},
      {"KORA(6, buffer:0G)", "\"0G\" in buffer:0G is not a hex byte (buffer:HH,HH,...)"},
      {"KORA(6", "missing ')' at the end of \"KORA(6\""},
  };
  // The whole message is compared here, so a change of wording in the parser has to be made in
  // this table as well. ADD_FAILURE, unlike FAIL, lets the remaining cases run.
  for (const auto &[text, message] : cases) {
    try {
      parse_call(text);
      ADD_FAILURE() << text << ": accepted";
    } catch (const std::invalid_argument &e) {
      EXPECT_EQ(std::string(e.what()), message) << text;
    }
  }
  // The comma and blank between arguments also ends a buffer; a bare byte
  // after it is a byte that a blank cut off, not a further argument.
  const acpica::Call call = parse_call("KORA(2, buffer:01, 0x2)");
  ASSERT_EQ(call.args.size(), 3u);
  EXPECT_EQ(call.args[1].buffer(), acpica::Bytes{1});
  EXPECT_EQ(call.args[2].integer(), 2u);
  // Columns count from 1: in "KORA(1, buffer:00, 00,01)" the buffer's last digit is at 17, the
  // comma at 18, the blank at 19 and the stray 00 at 20. In the form without parentheses blanks
  // split the words, so the buffer is "buffer:00," and its second byte is empty.
  const std::pair<const char *, const char *> traps[] = {
      {"KORA(1, buffer:00, 00,01)", "\"00\" at column 20 of \"KORA(1, buffer:00, 00,01)\" follows a buffer"},
      {"KORA(2, buffer:01, 02)", "\"02\" at column 20 of"},
      {"KORA 1 buffer:00, 00,01", "argument 2: byte 2 of buffer:00, is empty"},
  };
  for (const auto &[text, start] : traps) {
    try {
      const acpica::Call accepted = parse_call(text);
      ADD_FAILURE() << text << ": accepted as " << call_text(accepted);
    } catch (const std::invalid_argument &e) {
      // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
      // the message is free to change.
      EXPECT_EQ(std::string(e.what()).rfind(start, 0), 0u) << text << ": " << e.what();
    }
  }
}

// Every form the first call takes is taken by --then and scenario lines.
TEST(CallSyntax, WordsParenthesesAndRootedPathsAreOneCall) {
  for (const char *text : {"KORA 1 buffer:00,00,01", "KORA(1, buffer:00,00,01)", "_SB_.KORA(1, buffer:00,00,01)",
                           "\\_SB_.KORA 1 buffer:00,00,01", "  _SB_.KORA   1   buffer:00,00,01  "}) {
    const acpica::Call call = parse_call(text);
    EXPECT_EQ(call_text(call), "\\_SB_.KORA(0x1, buffer:00,00,01)") << text;
  }
  // A path that already starts at _SB_ gets just the backslash, not a second \_SB_. in front.
  EXPECT_EQ(parse_call("_SB_").path, "\\_SB_");
  EXPECT_EQ(parse_call("AWR0.ABR0.AB02").path, "\\_SB_.AWR0.ABR0.AB02");
}

TEST(CallSyntax, TraceFilterSelectsByDirectionAndLocation) {
  constexpr std::uint64_t ecam = 0xE0000000;
  // A configuration address is the base plus bus << 20, device << 15, function << 12 and the
  // register. This write is at 0xE0009068: bus 0, device 1, function 1, register 0x68. The read
  // below it is at 0xE0100000, which is 01:00.0.
  const acpica::Access root_write = acpica::Access::write_of(ecam + (1u << 15) + (1u << 12) + 0x68, 8, 0x10);
  const acpica::Access below_read = acpica::Access::read(ecam + (1u << 20), 32, 0x1022);
  const struct {
    const char *filter;
    bool root_write, below_read;
  } cases[] = {{"all", true, true},      {"writes", true, false},      {"reads", false, true},
               {"00:01.1", true, false}, {"01", false, true},          {"01:00", false, true},
               {"00:01.2", false, false}, {"writes,01", false, false}, {"reads, 01:00.0", false, true},
               // Alternatives within a kind, every kind applies.
               {"writes,reads", true, true},        {"00:01.1,01", true, true},     {"writes,00:01.1,01", true, false},
               {"reads,writes,01:00", false, true}, {"all,01", false, true},        {"01,00:01.2", false, true},
               {"writes,00:01.2,01", false, false}};
  for (const auto &c : cases) {
    const TraceFilter filter = parse_trace_filter(c.filter);
    EXPECT_EQ(filter.selects(root_write, ecam), c.root_write) << c.filter;
    EXPECT_EQ(filter.selects(below_read, ecam), c.below_read) << c.filter;
  }
  // Numbers are hex and must fit PCI's ranges: device 20 is 32, past 31; function 8 is past 7; bus
  // 100 is past FF. An empty item between or beside commas is an error, not a filter that lets
  // everything through.
  for (const char *bad : {"write", "1:2:3", "00:20", "00:01.8", "100", "writes,", ",01", "writes,,01", "01,sideways"}) {
    EXPECT_THROW(parse_trace_filter(bad), std::invalid_argument) << bad;
  }
}

TEST(CallSyntax, ScenarioFileSkipsCommentsAndNamesTheBadLine) {
  // Five lines give three calls: the comment line and the blank line yield none, and # ends a call
  // even with no blank before it.
  const auto calls = parse_scenario(
      "# the power source\nKORA(1, buffer:00,00,01)  # to DC\n\n  AD00  \nKORA 2 buffer:00#no blank\n", "s.txt");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args.size(), 2u);
  EXPECT_EQ(calls[1].path, "\\_SB_.AD00");
  EXPECT_EQ(call_text(calls[2]), "\\_SB_.KORA(0x2, buffer:00)");
  try {
    parse_scenario("KORA(0, buffer:00)\nKORA(1, buffer:zz)\n", "s.txt");
    FAIL() << "accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_EQ(std::string(e.what()).rfind("s.txt:2: ", 0), 0u) << e.what();
  }
  // A scenario without a single call is an error, so an empty file cannot pass for a successful
  // run.
  EXPECT_THROW(parse_scenario("# nothing\n", "empty.txt"), std::invalid_argument);
}

TEST(CallSyntax, ResultBuffersShowTheirBytesAndCountTheZeroPadding) {
  acpica::Object small;
  small.type = acpica::Object::Type::Buffer;
  small.buffer = {4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(object_text(small, ""), "Buffer (10 bytes) 04 00 00 00 00 00 00 00 00 00");
  // The 256 bytes print as 8 shown and 248 counted, although the last nonzero byte is at index 2.
  // The 10-byte buffer above prints whole, trailing zeros included.
  acpica::Object big = small;
  big.buffer.assign(256, 0);
  big.buffer[0] = 3;
  big.buffer[2] = 2;
  EXPECT_EQ(object_text(big, ""), "Buffer (256 bytes) 03 00 02 00 00 00 00 00 ... then 248 zero bytes");
}

// Lines after the first line up under the object, not under its label.
TEST(CallSyntax, LongerResultsLineUpUnderTheirLabel) {
  acpica::Object buffer;
  buffer.type = acpica::Object::Type::Buffer;
  buffer.buffer.assign(20, 0);
  // With the last nonzero byte at index 17, 16 bytes fill the first line, two more follow, and 20
  // - 18 = 2 are counted. The label is 10 columns wide and the continuation is indented by 12.
  buffer.buffer[17] = 0x5A;
  EXPECT_EQ(object_text(buffer, "  result: "),
            "  result: Buffer (20 bytes) 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
            "            00 5A ... then 2 zero bytes");
  acpica::Object package;
  package.type = acpica::Object::Type::Package;
  acpica::Object one;
  one.type = acpica::Object::Type::Integer;
  one.integer = 1;
  package.elements = {one, one};
  EXPECT_EQ(object_text(package, "  result: "),
            "  result: Package (2 elements)\n            Integer 0x1\n            Integer 0x1");
}

}  // namespace
}  // namespace kora::cli
