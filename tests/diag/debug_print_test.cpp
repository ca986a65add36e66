// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// DebugPrint: what the platform's print protocol receives, and what
// happens while there is none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/diag/debug.h"
#include "sim/linked_firmware.h"
#include "sim/testing.h"

namespace {

using Texts = std::vector<std::string>;

// Binding happens before each test body but installs no print service, so a test that expects
// output must call install_debug_print itself.
class DebugPrintTest : public kora::sim::PlatformTest {
 protected:
  void SetUp() override { kora::sim::bind_linked_firmware(platform); }
};

TEST_F(DebugPrintTest, MessagesBeforeThePrintServiceAreDroppedAndLaterOnesArrive) {
  DebugPrint(DEBUG_LEVEL_GENERAL, "lost %x\n", 1u);
  platform.install_debug_print();
  DebugPrint(DEBUG_LEVEL_GENERAL, "QelNbioKoraEntry\n");
  DebugPrint(DEBUG_LEVEL_PCIE, "  PsppPolicy = %x\n", 0x1Fu);

  const auto &messages = platform.debug_print().messages();
  // Two messages, not three: the early one is not queued for delivery once the service appears.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].level, DEBUG_LEVEL_GENERAL);
  EXPECT_EQ(messages[0].text, "QelNbioKoraEntry\n");
  EXPECT_EQ(messages[1].level, DEBUG_LEVEL_PCIE);
  // The service receives the format unexpanded and the arguments separately; its own expansion
  // makes 0x1F into 1f.
  EXPECT_EQ(messages[1].format, "  PsppPolicy = %x\n");
  EXPECT_EQ(messages[1].text, "  PsppPolicy = 1f\n");
}

TEST_F(DebugPrintTest, ArgumentsReachThePrintServiceInOrderPastTheRegisterArguments) {
  platform.install_debug_print();
  // Level and format take two of the four register arguments; the rest
  // must come out of the argument list in order all the same.
  DebugPrint(0x8000000000000001ull, "%x %x %x %x %x %x %a\n", 0xA1u, 0xB2u, 0xC3u, 0xD4u, 0xE5u,
             0xF6u, "end");
  ASSERT_EQ(platform.debug_print().messages().size(), 1u);
  // The level has its top and bottom bits set, so a level cut to 32 bits would be noticed.
  EXPECT_EQ(platform.debug_print().messages()[0].level, 0x8000000000000001ull);
  EXPECT_EQ(platform.debug_print().messages()[0].text, "a1 b2 c3 d4 e5 f6 end\n");
}

TEST_F(DebugPrintTest, EveryMessageLooksThePrintServiceUpAgain) {
  platform.install_debug_print();
  DebugPrint(DEBUG_LEVEL_GENERAL, "first\n");
  // Only the next lookup fails. A cached service pointer would let "second" through, and a
  // remembered failure would also lose "third".
  platform.faults().fail("LocateProtocol", 1, EFI_NOT_FOUND);
  DebugPrint(DEBUG_LEVEL_GENERAL, "second\n");
  DebugPrint(DEBUG_LEVEL_GENERAL, "third\n");
  EXPECT_EQ(platform.debug_print().texts(), (Texts{"first\n", "third\n"}));
}

TEST_F(DebugPrintTest, NoBootServicesMeansNoMessage) {
  platform.install_debug_print();
  // The service stays installed, so the missing message can only come from the null gBS, which
  // DebugPrint must check before looking anything up.
  gBS = nullptr;
  DebugPrint(DEBUG_LEVEL_GENERAL, "before start-up\n");
  // Restored right after the one call under test, so the null pointer does not outlast it.
  gBS = platform.boot_services();
  EXPECT_TRUE(platform.debug_print().messages().empty());
}

}  // namespace
