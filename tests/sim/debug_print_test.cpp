// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's debug-print protocol: the formatter on a table of cases
// (arguments passed through a real UEFI x64 variable-argument list) and
// the recorder reached through the protocol database.
#include <cstdio>
#include <string>

#include "sim/testing.h"
#include "uefi/guids.h"

namespace kora::sim {
namespace {

// Tests the debug-print formatter on its own and through the installed protocol. Format and
// PrintThroughProtocol are EFIAPI variadic functions, so the arguments arrive in the list layout
// that UEFI callers produce. EXPECT_FORMAT uses the first to compare one formatted text and to
// require an empty problem list. The fixture tests use the second, which looks the protocol up on
// each call, and then read the recorder's messages and violations.
VOID EFIAPI Format(FormatResult *out, const CHAR8 *format, ...) {
  VA_LIST args;
  VA_START(args, format);
  *out = format_message(format, args);
  VA_END(args);
}

// As the firmware's DebugPrint does: locate the protocol, hand it the list.
VOID EFIAPI PrintThroughProtocol(UINT64 level, const CHAR8 *format, ...) {
  // Stays null unless the lookup succeeds, and the early return below then keeps it from being
  // used.
  DEBUG_PRINT_PROTOCOL *print = nullptr;
  if (Platform::active().boot_services()->LocateProtocol(&gDebugPrintProtocolGuid, nullptr,
                                                         reinterpret_cast<VOID **>(&print)) !=
      EFI_SUCCESS) {
    // With no protocol installed the message is dropped without a trace, as the first call in the
    // recorder test relies on.
    return;
  }
  VA_LIST args;
  VA_START(args, format);
  // The list is handed on unread, so the protocol formats the text and must do so before VA_END.
  print->Print(level, format, args);
  VA_END(args);
}

// One row of the formatter table: expected text, then format and arguments.
#define EXPECT_FORMAT(expected, ...)                                           \
  do {                                                                         \
    FormatResult result_;                                                      \
    Format(&result_, __VA_ARGS__);                                             \
    EXPECT_EQ(result_.text, expected) << #__VA_ARGS__;                         \
    EXPECT_TRUE(result_.problems.empty()) << #__VA_ARGS__;                     \
  } while (0)

TEST(FormatMessage, ConversionsFlagsAndWidths) {
  // 0x263A lies outside ASCII and comes out as '?' in the narrow text.
  const CHAR16 wide[] = {'W', 'i', 'd', 'e', 0x263A, 0};
  EXPECT_FORMAT("plain\n", "plain\n");
  EXPECT_FORMAT("  PsppPolicy = 3\n", "  PsppPolicy = %x\n", 3u);
  EXPECT_FORMAT("[0xa2e10259]", "[0x%x]", 0xA2E10259u);
  EXPECT_FORMAT("ABCDEF", "%X", 0xabcdefu);
  // The value is 1f three times: padded with zeros to 8, with spaces on the left, and with spaces
  // on the right.
  EXPECT_FORMAT("0000001f|      1f|1f      |", "%08x|%8x|%-8x|", 0x1Fu, 0x1Fu, 0x1Fu);
  // An l, ll or L makes the conversion read all 64 bits; 1 shifted left by 40 prints as 1 and ten
  // zeros in hex.
  EXPECT_FORMAT("123456789 FEDCBA9876543210 10000000000", "%lx %llX %Lx", 0x123456789ull,
                0xFEDCBA9876543210ull, 1ull << 40);
  EXPECT_FORMAT("10", "%x", 0xFFFFFFFF00000010ull);  // no 'l': the low 32 bits of the slot
  // The smallest int is written as a subtraction because 2147483648 does not fit an int.
  EXPECT_FORMAT("42 -7 4000000000 -2147483648", "%d %d %u %i", 42, -7, 4000000000u,
                -2147483647 - 1);
  EXPECT_FORMAT("-5 18446744073709551615", "%ld %lu", -5ll, 18446744073709551615ull);
  // The width counts the sign, and the zeros go between sign and digits: -42 in width 5 is -0042.
  EXPECT_FORMAT("-0042|7   |   7", "%05d|%-4d|%4d", -42, 7, 7);
  // Each * takes its width from the arguments ahead of the value: 6 then 12, and 4 then 0xA.
  EXPECT_FORMAT("    12|a   ", "%*d|%-*x", 6, 12, 4, 0xAu);
  // %a takes a narrow string and %s a wide one, unlike in standard C.
  EXPECT_FORMAT("ascii and Wide?", "%a and %s", "ascii", wide);
  // The precision cuts the string to three characters; a plain width only pads it.
  EXPECT_FORMAT("abc|    ab|ab    |", "%.3a|%6a|%-6a|", "abcdef", "ab", "ab");
  EXPECT_FORMAT("<null string> <null string>", "%a %s", static_cast<const char *>(nullptr),
                static_cast<const CHAR16 *>(nullptr));
  EXPECT_FORMAT("ok?", "%c%c%c", 'o', 'k', 0x263A);
  EXPECT_FORMAT("100%", "100%%");
  // %r prints a status by name. One without a name is printed as 16 hex digits: error 99 is 0x63
  // with the top bit set.
  EXPECT_FORMAT("Success / Out of Resources / 8000000000000063", "%r / %r / %r", EFI_SUCCESS,
                EFI_OUT_OF_RESOURCES, EFIERR(99));
  int object = 0;
  char pointer[32];
  // The address differs between runs, so the expected text is built here, as 0x and 16 digits.
  std::snprintf(pointer, sizeof pointer, "0x%016llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&object)));
  EXPECT_FORMAT(std::string(pointer), "%p", static_cast<void *>(&object));
}

TEST(FormatMessage, ProblemsAreReportedNotHidden) {
  FormatResult r;
  Format(&r, "value %q here", 5u);
  EXPECT_EQ(r.text, "value %q here");
  ASSERT_EQ(r.problems.size(), 1u);
  Format(&r, "ends in %");
  EXPECT_EQ(r.text, "ends in %");
  EXPECT_EQ(r.problems.size(), 1u);
  r = format_message(nullptr, nullptr);
  EXPECT_EQ(r.problems.size(), 1u);
  // A width from its slot is bounded: 0xFFFFFFFF spaces would be 4 GiB.
  Format(&r, "%*d|", 0xFFFFFFFFu, 7);
  EXPECT_EQ(r.text, std::string(4095, ' ') + "7|");
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_NE(r.problems[0].find("a width beyond 4096"), std::string::npos) << r.problems[0];
}

class DebugPrintTest : public PlatformTest {};

TEST_F(DebugPrintTest, MessagesAreRecordedWithLevelInOrderOnlyWhileInstalled) {
  // Nothing is installed yet, so this call is lost; three messages are expected below, not four.
  PrintThroughProtocol(1, "lost %x\n", 1u);
  platform.install_debug_print();
  PrintThroughProtocol(0x0004000000000000ull, "QelNbioKoraEntry\n");
  PrintThroughProtocol(0x0000000000100000ull, "  PsppPolicy = %x\n", 2u);
  PrintThroughProtocol(0x0004000000000000ull, "QelNbioKoraExit\n");
  const auto &messages = platform.debug_print().messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].level, 0x0000000000100000ull);
  // The unexpanded format is kept beside the text, so a test can match either one.
  EXPECT_EQ(messages[1].format, "  PsppPolicy = %x\n");
  EXPECT_EQ(messages[1].text, "  PsppPolicy = 2\n");
  EXPECT_LT(messages[0].seq, messages[1].seq);
  // Given a level, texts returns only the messages of that level, still in order.
  EXPECT_EQ(platform.debug_print().texts(0x0004000000000000ull),
            (std::vector<std::string>{"QelNbioKoraEntry\n", "QelNbioKoraExit\n"}));
}

TEST_F(DebugPrintTest, FormatProblemsBecomeViolations) {
  platform.install_debug_print();
  // The text is still recorded unchanged; the unknown %w is reported separately as a violation.
  PrintThroughProtocol(1, "bad %w\n", 1u);
  EXPECT_EQ(platform.debug_print().texts(), (std::vector<std::string>{"bad %w\n"}));
  EXPECT_EQ(platform.violations().take(violation::format).size(), 1u);
}

}  // namespace
}  // namespace kora::sim
