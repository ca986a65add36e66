// Calls as the command line and scenario files write them.
#include <gtest/gtest.h>

#include "tools/kora/platform/hardware.h"

namespace kora::cli {
namespace {

TEST(CallSyntax, IntegersBuffersAndStrings) {
  const acpica::Call call = parse_call(R"(\_SB_.KORA(6, buffer:00,00,08,00,00))");
  EXPECT_EQ(call.path, "\\_SB_.KORA");
  ASSERT_EQ(call.args.size(), 2u);
  EXPECT_EQ(call.args[0].integer(), 6u);
  EXPECT_EQ(call.args[1].buffer(), (acpica::Bytes{0, 0, 8, 0, 0}));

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
}

TEST(CallSyntax, MistakesAreRefused) {
  for (const char *text : {"", "KORA(6", "kora(6)", "KORA(6, buffer:0G)", "KORA(6, buffer:)", "KORA(6, buffer:123)",
                           "KORA(,)", "KORA(12x)", "KORA(99999999999999999999)", "KORA(\"open)", "KORA(1,2,3,4,5,6,7,8)"}) {
    EXPECT_THROW(parse_call(text), std::invalid_argument) << text;
  }
}

TEST(CallSyntax, MistakesSayWhatIsWrong) {
  const std::pair<const char *, const char *> cases[] = {
      {"KORA(6, buffer:)", "buffer: holds no bytes (buffer:HH,HH,...)"},
      {"KORA(6, buffer:0G)", "\"0G\" in buffer:0G is not a hex byte (buffer:HH,HH,...)"},
      {"KORA(6", "missing ')' at the end of \"KORA(6\""},
  };
  for (const auto &[text, message] : cases) {
    try {
      parse_call(text);
      ADD_FAILURE() << text << ": accepted";
    } catch (const std::invalid_argument &e) {
      EXPECT_EQ(std::string(e.what()), message) << text;
    }
  }
  // The comma and space between arguments also ends a buffer.
  const acpica::Call call = parse_call("KORA(2, buffer:01, 02)");
  ASSERT_EQ(call.args.size(), 3u);
  EXPECT_EQ(call.args[1].buffer(), acpica::Bytes{1});
  EXPECT_EQ(call.args[2].integer(), 2u);
}

TEST(CallSyntax, ScenarioFileSkipsCommentsAndNamesTheBadLine) {
  const auto calls = parse_scenario("# the power source\nKORA(1, buffer:00,00,01)\n\n  AD00  \n", "s.txt");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].path, "\\_SB_.AD00");
  try {
    parse_scenario("KORA(0, buffer:00)\nKORA(1, buffer:zz)\n", "s.txt");
    FAIL() << "accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_EQ(std::string(e.what()).rfind("s.txt:2: ", 0), 0u) << e.what();
  }
  EXPECT_THROW(parse_scenario("# nothing\n", "empty.txt"), std::invalid_argument);
}

TEST(CallSyntax, ResultBuffersShowTheirBytesAndCountTheZeroPadding) {
  acpica::Object small;
  small.type = acpica::Object::Type::Buffer;
  small.buffer = {4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(object_text(small, ""), "Buffer (10 bytes) 04 00 00 00 00 00 00 00 00 00");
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
