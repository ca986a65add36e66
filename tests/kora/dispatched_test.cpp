// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora vm --dispatched's own parts: the description as the dispatched
// firmware runs it (what BDS does instead, what it refuses), and what it
// reads of OVMF's debug log. The runs themselves are tests/dispatched/.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/kora/render/names.h"
#include "tools/kora/vm_run/dispatched.h"
#include "uefi/guids.h"

namespace kora::cli {
namespace {

// Starts from the default description, so each test changes only the fields it is about. The
// source name is what the refusal test expects back from error.file().
PlatformDescription description() {
  PlatformDescription d = default_description();
  d.source = "board.json";
  return d;
}

TEST(DispatchedPlatform, BdsReadyToLockAndReadyToBootStandForTheDescriptions) {
  struct Case {
    const char *name;
    Timing ready_to_lock;
    unsigned ready_to_boot;
    BootOptions options;
    // The last row shows that one ready-to-boot costs no line, so the single line of the second
    // row comes from its Timing::after(). With neither event described there are two lines, one
    // for each event that happens anyway.
    std::size_t adapted;  // lines that say what changed
  };
  // With both options set, a description without either event already asks for what BDS does, so
  // its row expects no adapted line.
  BootOptions both;
  both.ready_to_lock = both.ready_to_boot = true;
  const Case cases[] = {
      {"neither", Timing::absent(), 0, {}, 2},
      {"the description's own", Timing::after(), 1, {}, 1},
      {"kora boot's options", Timing::absent(), 0, both, 0},
      {"ready-to-lock before the driver", Timing::before(), 1, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PlatformDescription d = description();
    d.protocols.ready_to_lock = c.ready_to_lock;
    d.ready_to_boot = c.ready_to_boot;
    const DispatchedPlatform p = dispatched_platform(d, c.options);
    // Ready-to-boot ends up in the options with the description's count at 0, whether that count
    // began as 0 or 1.
    EXPECT_TRUE(p.options.ready_to_boot);
    EXPECT_EQ(p.description.ready_to_boot, 0u);
    // Before the driver the stand-in installs it; otherwise BDS does, last.
    const bool before = c.ready_to_lock.kind == Timing::Kind::Before;
    // This is false only for a ready-to-lock before the driver with no option asking for another
    // one. Absent and After both become true here and Absent in the description.
    EXPECT_EQ(p.options.ready_to_lock, !before || c.options.ready_to_lock);
    EXPECT_EQ(p.description.protocols.ready_to_lock.kind, before ? Timing::Kind::Before : Timing::Kind::Absent);
    EXPECT_EQ(p.adapted.size(), c.adapted);
  }
}

TEST(DispatchedPlatform, WhatTheFirmwareCannotExpressIsRefusedByItsField) {
  struct Case {
    const char *pointer;
    // Lambdas without captures convert to this plain function pointer. It takes the options too
    // because the last case is refused only for the description and the options together.
    void (*change)(PlatformDescription &, BootOptions &);
  };
  // The PCD protocol is refused both as After and as Absent: the driver's DEPEX in the log below
  // waits for it, so it has to be there before the driver loads.
  const Case cases[] = {
      {"/faults", [](PlatformDescription &d, BootOptions &) { d.faults.push_back({}); }},
      {"/images", [](PlatformDescription &d, BootOptions &) { d.images = 2; }},
      {"/protocols/pcd", [](PlatformDescription &d, BootOptions &) { d.protocols.pcd = Timing::after(); }},
      {"/protocols/pcd", [](PlatformDescription &d, BootOptions &) { d.protocols.pcd = Timing::absent(); }},
      {"/protocols/ready_to_lock",
       [](PlatformDescription &d, BootOptions &) { d.protocols.ready_to_lock = {Timing::Kind::AfterImage, 1}; }},
      {"/ready_to_boot", [](PlatformDescription &d, BootOptions &) { d.ready_to_boot = 2; }},
      {"/ready_to_boot", [](PlatformDescription &d, BootOptions &o) {
         // Either of these alone is accepted by the test above. Together they ask for two
         // ready-to-boots, so they are refused under the same field as a count of 2.
         d.ready_to_boot = 1;
         o.ready_to_boot = true;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pointer);
    PlatformDescription d = description();
    BootOptions options;
    c.change(d, options);
    try {
      dispatched_platform(d, options);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError &error) {
      EXPECT_EQ(error.file(), "board.json");
      EXPECT_EQ(error.pointer(), c.pointer);
    }
  }
}

// Lines of a DEBUG OVMF's log of a dispatched run (trimmed), with the
// stand-in's dump records among them as they come.
constexpr const char *kLogText = R"(Loading driver 52C05B14-0B98-496C-BC3B-04B50211D680
Loading driver at 0x0001F6C0000 EntryPoint=0x0001F6C9200 VariableRuntimeDxe.efi
Evaluate DXE DEPEX for FFS(81D8F9A8-68FE-4EB9-8935-F43C25BD312B)
  PUSH GUID({PCD}) = FALSE
  END
  RESULT = FALSE
Evaluate DXE DEPEX for FFS(D2560748-F1B8-4F74-AE03-4AC6BEBF88FE)
  BEFORE FFS(81D8F9A8-68FE-4EB9-8935-F43C25BD312B) = FALSE
  END
  RESULT = FALSE
Evaluate DXE DEPEX for FFS(81D8F9A8-68FE-4EB9-8935-F43C25BD312B)
  PUSH GUID({PCD}) = TRUE
  END
  RESULT = TRUE
Evaluate DXE DEPEX for FFS(D2560748-F1B8-4F74-AE03-4AC6BEBF88FE)
  BEFORE FFS(81D8F9A8-68FE-4EB9-8935-F43C25BD312B) = TRUE
  END
  RESULT = TRUE
Loading driver D2560748-F1B8-4F74-AE03-4AC6BEBF88FE
InstallProtocolInterface: {LOADED_IMAGE} 1ED10040
Loading driver at 0x0001ECB2000 EntryPoint=0x0001ECB5040 KoraPlatformStandInDxe.efi
KORAVM BEGN 01000000010000000e00000000000000
Loading driver 81D8F9A8-68FE-4EB9-8935-F43C25BD312B
ConvertPages: failed to find range 140000000 - 14000DFFF
Loading driver at 0x0001EC88000 EntryPoint=0x0001EC8AEB0 
  - 0x000000001EC88000 - 0x000000000000E000
KORAVM STEP 0b000000000000002a0000000000000005000000020000000100000000000000
Loading driver 4B28E4C7-FF36-4E10-93CF-A82159E777C5
Loading driver at 0x0001E9C8000 EntryPoint=0x0001E9DAAB3 BdsDxe.efi
[Bds] Entry...
InstallProtocolInterface: {READY_TO_LOCK} 0
)";

// The log with the GUIDs the firmware defines (uefi/guids.h) in it.
std::string with_guids(std::string text) {
  const std::pair<const char *, const EFI_GUID *> guids[] = {{"{PCD}", &gPcdProtocolGuid},
                                                             {"{LOADED_IMAGE}", &gEfiLoadedImageProtocolGuid},
                                                             {"{READY_TO_LOCK}", &gEfiDxeSmmReadyToLockProtocolGuid}};
  for (const auto &[name, guid] : guids) {
    // The search restarts at the beginning after each replacement, so {PCD}, which occurs twice,
    // is filled in both times. The loop ends because a GUID's text never contains the placeholder.
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, std::strlen(name), guid_text(*guid));
  }
  return text;
}

// Shared by the tests below; one that needs a different log edits its own copy.
const std::string kLog = with_guids(kLogText);

TEST(DispatchLog, TheDispatcherLoadsTheDriverRightAfterTheStandIn) {
  const DispatchLog log = parse_dispatch_log(kLog);
  // The log has eight "Loading driver" lines but four loads: each "Loading driver at" line
  // completes the load named before it, even with other output such as ConvertPages in between.
  ASSERT_EQ(log.loads.size(), 4u);
  ASSERT_TRUE(log.driver.has_value());
  ASSERT_TRUE(log.stand_in.has_value());
  EXPECT_EQ(*log.stand_in, 1u);
  EXPECT_EQ(*log.driver, 2u);
  EXPECT_EQ(log.loads[1].name, "KoraPlatformStandInDxe");
  EXPECT_EQ(log.loads[2].name, "");  // a binary image without a debug path
  EXPECT_EQ(log.loads[2].base, 0x1EC88000u);
  EXPECT_EQ(log.loads[2].entry, 0x1EC8AEB0u);
  // The driver's DEPEX is evaluated twice, and the later, true evaluation is the one kept, without
  // its indentation.
  EXPECT_EQ(log.driver_depex,
            (std::vector<std::string>{"PUSH GUID(" + guid_text(gPcdProtocolGuid) + ") = TRUE", "END", "RESULT = TRUE"}));
  EXPECT_EQ(log.driver_depex_false, 1u);
  EXPECT_EQ(log.stand_in_before, true);
  EXPECT_TRUE(log.bds_entered);
  EXPECT_TRUE(log.bds_ready_to_lock);
  EXPECT_TRUE(dispatch_problems(log).empty());
}

TEST(DispatchLog, ADispatchThatIsNotTheOneTheRunReliesOnIsAProblem) {
  // The driver's file never loaded.
  std::string log = kLog;
  log.replace(log.find("Loading driver 81D8F9A8"), 22, "Loading driver 81D8F9A9");
  EXPECT_FALSE(parse_dispatch_log(log).driver.has_value());
  // A driver that never loaded is one problem, not also a second one about its order.
  EXPECT_EQ(dispatch_problems(parse_dispatch_log(log)).size(), 1u);
  // Another driver between the stand-in and the driver.
  log = kLog;
  log.insert(log.find("Loading driver 81D8F9A8"), "Loading driver 11111111-2222-3333-4444-555555555555\n");
  ASSERT_EQ(dispatch_problems(parse_dispatch_log(log)).size(), 1u);
  EXPECT_NE(dispatch_problems(parse_dispatch_log(log))[0].find("stand-in"), std::string::npos);
  // A ready-to-lock installed before the driver is not BDS's.
  log = kLog;
  // Has to match the log's line exactly, trailing 0 and newline included, or the erase below
  // throws. Moving the line to the front keeps its text and changes only its order, which is what
  // the result depends on.
  const std::string install = "InstallProtocolInterface: " + guid_text(gEfiDxeSmmReadyToLockProtocolGuid) + " 0\n";
  log.erase(log.find(install), install.size());
  log.insert(0, install);
  EXPECT_FALSE(parse_dispatch_log(log).bds_ready_to_lock);
  // An address longer than 64 bits is not the driver's: no base, no entry.
  log = kLog;
  // The new base has 17 hex digits, 68 bits. The entry point on that line is still well formed,
  // yet it is dropped along with the base.
  log.replace(log.find("0x0001EC88000"), 13, "0x11112222333344445");
  const DispatchLog long_address = parse_dispatch_log(log);
  // The driver is still found because its GUID stands on a separate line; only the addresses are
  // lost.
  ASSERT_TRUE(long_address.driver.has_value());
  EXPECT_FALSE(long_address.loads[*long_address.driver].base.has_value());
  EXPECT_FALSE(long_address.loads[*long_address.driver].entry.has_value());
  // No log at all: nothing observed, nothing made up.
  const DispatchLog empty = parse_dispatch_log("");
  EXPECT_TRUE(empty.loads.empty());
  EXPECT_TRUE(empty.driver_depex.empty());
  // An empty optional keeps "not seen in the log" apart from an observed false.
  EXPECT_FALSE(empty.stand_in_before.has_value());
  EXPECT_FALSE(empty.bds_entered);
}

}  // namespace
}  // namespace kora::cli
