// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fault injection on boot services and platform protocols.
#include "sim/testing.h"
#include "uefi/guids.h"

namespace kora::sim {
namespace {

// Checks how armed faults change the result of single service calls. A test arms a fault through
// platform.faults(), calls the service through the boot services table, then reads fired(),
// calls(), armed() or the core's records to see what happened. A fault counts matching calls from
// the moment it is armed, while call numbers run from the platform's first call, so the two differ
// once a call came before arming. That makes the order of arming and calling part of what is
// tested.
class FaultsTest : public PlatformTest {
 protected:
  // Drops the pointer, so a block that was allocated is never freed by the test. The live-block
  // count in the first test relies on this.
  EFI_STATUS allocate(EFI_MEMORY_TYPE type) {
    VOID *buffer = nullptr;
    return bs->AllocatePool(type, 8, &buffer);
  }
  // The base fixture is constructed before this member, so platform already exists when the
  // initializer runs.
  EFI_BOOT_SERVICES *bs = platform.boot_services();
};

TEST_F(FaultsTest, NthCallFromArmingFailsOnceWithTheChosenStatus) {
  ASSERT_EQ(allocate(EfiBootServicesData), EFI_SUCCESS);  // before arming: not counted
  // The call above was #1. After arming, #2 is the first call the fault sees and #3 the second, so
  // #3 fails, and fired() names it by call number, not by the fault's count of 2.
  platform.faults().fail("AllocatePool", 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(allocate(EfiBootServicesData), EFI_SUCCESS);
  // Starts as a known non-null address so that a write to the output on failure, even of null,
  // would show.
  VOID *untouched = &platform;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &untouched), EFI_DEVICE_ERROR);
  EXPECT_EQ(untouched, &platform) << "a failed call leaves its outputs alone";
  EXPECT_EQ(allocate(EfiBootServicesData), EFI_SUCCESS);
  EXPECT_EQ(platform.faults().fired(), (std::vector<std::string>{"AllocatePool#3"}));
  // Calls 1, 2 and 4 succeeded and nothing was freed, which leaves three blocks.
  EXPECT_EQ(platform.core().live_pool_blocks().size(), 3u);
}

TEST_F(FaultsTest, EveryCallFailsUntilCleared) {
  platform.faults().fail_every("LocateProtocol", EFI_NOT_FOUND);
  // The protocol is really present, so EFI_NOT_FOUND below can come only from the fault, and the
  // call after clear() has something to find.
  platform.install_debug_print();
  VOID *found = nullptr;
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(bs->LocateProtocol(&gDebugPrintProtocolGuid, nullptr, &found), EFI_NOT_FOUND);
  }
  platform.faults().clear();
  EXPECT_EQ(bs->LocateProtocol(&gDebugPrintProtocolGuid, nullptr, &found), EFI_SUCCESS);
}

TEST_F(FaultsTest, PoolFaultsCountOnlyTheirMemoryType) {
  // The count of 2 covers runtime-data requests only. The two boot-data calls in between do not
  // advance it, so the fourth AllocatePool call, the second for runtime data, is the one that
  // fails.
  platform.faults().fail_pool(EfiRuntimeServicesData, 2);
  EXPECT_EQ(allocate(EfiRuntimeServicesData), EFI_SUCCESS);
  EXPECT_EQ(allocate(EfiBootServicesData), EFI_SUCCESS);
  EXPECT_EQ(allocate(EfiBootServicesData), EFI_SUCCESS);
  EXPECT_EQ(allocate(EfiRuntimeServicesData), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate(EfiRuntimeServicesData), EFI_SUCCESS);

  // A count of 0 makes every matching call fail, here both boot-data requests, while the
  // runtime-data request between them passes. The runtime fault armed earlier has already fired
  // once and does not interfere.
  platform.faults().add(Fault{"AllocatePool", 0, EFI_OUT_OF_RESOURCES, EfiBootServicesData});
  EXPECT_EQ(allocate(EfiBootServicesData), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate(EfiRuntimeServicesData), EFI_SUCCESS);
  EXPECT_EQ(allocate(EfiBootServicesData), EFI_OUT_OF_RESOURCES);
}

TEST_F(FaultsTest, OverrideCarriesOutTheCallAndReturnsTheStatus) {
  // Override lets the service do its work and replaces only the status; a fault in the default
  // mode leaves the outputs untouched. The nullopt means no memory type filter.
  platform.faults().add(Fault{"CreateEventEx", 1, EFI_WARN_STALE_DATA, std::nullopt,
                              FaultMode::Override});
  struct Notify {
    // A static member function can carry EFIAPI, so it has the calling convention a notify
    // function needs.
    static VOID EFIAPI Run(EFI_EVENT, VOID *) {}
  };
  EFI_EVENT event = nullptr;
  EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify::Run, nullptr,
                              &gEfiEventReadyToBootGuid, &event),
            EFI_WARN_STALE_DATA);
  // Must stop the test on null, since the next line dereferences the record looked up by this
  // event.
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(platform.core().event(event)->closed);
}

TEST_F(FaultsTest, ThePlatformsOwnInstallsAreNotFirmwareCalls) {
  // Armed before install_acpi_table() on purpose: if the platform's own install counted as a call,
  // it would use up this fault and the firmware's call below would succeed.
  platform.faults().fail("InstallProtocolInterface", 1, EFI_OUT_OF_RESOURCES);
  std::vector<std::string> seen;
  platform.core().on_call([&seen](std::string_view service) { seen.emplace_back(service); });
  platform.install_acpi_table();
  EXPECT_TRUE(seen.empty());
  EFI_HANDLE handle = nullptr;
  // Static, so its address stays valid after the test body ends, while the fixture's platform
  // still exists.
  static int interface;
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &gHeapBufferProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &interface),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(handle, nullptr);
  // The failed call still reaches the on_call hook, so the hook sees attempts, not just successes.
  EXPECT_EQ(seen, (std::vector<std::string>{"InstallProtocolInterface"}));
  EXPECT_FALSE(platform.core().has_protocol(gHeapBufferProtocolGuid));
  EXPECT_TRUE(platform.core().has_protocol(gEfiAcpiTableProtocolGuid));
}

TEST_F(FaultsTest, PlatformProtocolCallsCanFail) {
  // Calls on a platform protocol are named by protocol and function, joined by a dot.
  platform.faults().fail("AcpiTable.InstallAcpiTable", 1, EFI_OUT_OF_RESOURCES);
  EFI_ACPI_TABLE_PROTOCOL *acpi = platform.acpi_table().interface();
  // A bare ACPI table header: four signature bytes, then the little-endian length, whose low byte
  // is 36, the size of the array. The remaining bytes are zero.
  std::uint8_t table[36] = {'S', 'S', 'D', 'T', 36};
  UINTN key = 0;
  EXPECT_EQ(acpi->InstallAcpiTable(acpi, table, sizeof table, &key), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(platform.acpi_table().tables().empty());
  EXPECT_EQ(acpi->InstallAcpiTable(acpi, table, sizeof table, &key), EFI_SUCCESS);
  // The failed call counts as well as the successful one.
  EXPECT_EQ(platform.faults().calls("AcpiTable.InstallAcpiTable"), 2u);
}

// The call record names every call with its number among its service's
// calls, the number fired() and a fault's count use, in the platform's order.
TEST_F(FaultsTest, EveryCallIsRecordedInOrderWithItsNumber) {
  // Installed by the platform itself, so it leaves no entry in the call record checked below.
  platform.install_debug_print();
  ASSERT_EQ(allocate(EfiBootServicesData), EFI_SUCCESS);
  platform.faults().fail("AllocatePool", 1, EFI_DEVICE_ERROR);
  VOID *found = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&gDebugPrintProtocolGuid, nullptr, &found), EFI_SUCCESS);
  ASSERT_EQ(allocate(EfiBootServicesData), EFI_DEVICE_ERROR);
  ASSERT_EQ(allocate(EfiRuntimeServicesData), EFI_SUCCESS);

  std::vector<std::string> calls;
  // Starting from 0 also requires the first sequence number to be at least 1.
  std::uint64_t last = 0;
  for (const CallRecord &c : platform.core().calls()) {
    calls.push_back(c.service + "#" + std::to_string(c.number) + (c.faulted ? " failed" : ""));
    EXPECT_GT(c.seq, last);
    last = c.seq;
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"AllocatePool#1", "LocateProtocol#1", "AllocatePool#2 failed",
                                             "AllocatePool#3"}));
  EXPECT_EQ(platform.faults().fired(), (std::vector<std::string>{"AllocatePool#2"}));
  // The armed fault says what it did.
  ASSERT_EQ(platform.faults().armed().size(), 1u);
  const ArmedFault &armed = platform.faults().armed()[0];
  // AllocatePool#3 also matches by name, yet seen stays at 1: the fault stops counting once it has
  // fired.
  EXPECT_EQ(armed.seen, 1u);
  EXPECT_EQ(armed.fired, 1u);
  // Uses the service's own numbering: the first call after arming is #2, because #1 was made
  // before.
  EXPECT_EQ(armed.first_call, 2u);
}

TEST_F(FaultsTest, AFaultThatNeverMatchesNeverFires) {
  platform.faults().fail("FreePool", 1, EFI_DEVICE_ERROR);
  ASSERT_EQ(allocate(EfiBootServicesData), EFI_SUCCESS);
  const ArmedFault &armed = platform.faults().armed().at(0);
  EXPECT_EQ(armed.seen, 0u);
  EXPECT_EQ(armed.fired, 0u);
  // Tests the optional for having no value; it stays empty while the fault has not fired.
  EXPECT_FALSE(armed.first_call);
}

}  // namespace
}  // namespace kora::sim
