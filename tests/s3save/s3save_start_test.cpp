// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The S3 save library's constructor, its ready-to-lock notification and its
// destructor, run by the driver's start-up in a loaded image.
#include <cstring>
#include <functional>
#include <optional>

#include "tests/s3save/s3save_fixture.h"

namespace kora::s3save_test {
namespace {

// Starts the driver image on a simulated platform and checks what the S3 library leaves behind:
// the private data address in the PCD token, the live events, the messages and the port 0x80
// codes. A test arranges protocols or faults first, because the constructor runs inside start(),
// and then reads the results through the fixture's helpers. The start-up drops the constructor's
// status, so a probe image runs the constructor alone and returns it. The destructor is reached by
// making the driver's entry fail after the constructor is done. Two-driver tests call start()
// twice on one platform, which share the published data.
const std::string kAllocation = "QelS3LibPrivateData allocation\n";

TEST_F(S3SaveTest, FirstDriverCreatesAndPublishesZeroedPrivateData) {
  ASSERT_EQ(start(), EFI_SUCCESS);

  // The PCD token is written once, and the value written is the address of the private data as an
  // integer.
  const auto writes = pcd->writes(PCD_TOKEN_S3_LIB_PRIVATE_DATA);
  ASSERT_EQ(writes.size(), 1u);
  const auto block = platform.core().pool_block(reinterpret_cast<void *>(writes[0].value));
  ASSERT_TRUE(block.has_value());
  // The published value must be the start of the pool block, not an address inside it.
  EXPECT_EQ(block->address, reinterpret_cast<void *>(writes[0].value));
  // Runtime services data outlives the boot services, unlike boot services pool.
  EXPECT_EQ(block->type, EfiRuntimeServicesData);
  EXPECT_EQ(block->size, 16u);
  EXPECT_EQ(sim::s3_private_data_bytes(platform), std::vector<std::uint8_t>(16, 0));

  // The helper keeps the library's own messages only, so a good start prints this one line and
  // nothing about the events.
  EXPECT_EQ(s3_messages(), std::vector<std::string>{kAllocation});
  EXPECT_TRUE(fatal_codes().empty());
  ASSERT_EQ(lock_events().size(), 1u);
  ASSERT_EQ(close_events().size(), 1u);
  EXPECT_EQ(close_events()[0].type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(close_events()[0].tpl, TPL_CALLBACK);
}

TEST_F(S3SaveTest, ReadyToLockAlreadyThereLocksTheBootScriptDuringTheConstructor) {
  // The protocol is there before the image starts and is not installed again, so a lock seen
  // afterwards was taken during the start-up.
  sim::install_dxe_smm_ready_to_lock(platform);
  ASSERT_EQ(start(), EFI_SUCCESS);
  EXPECT_EQ(private_data()->BootScriptLocked, 1u);
  // Locking the boot script and closing the table are separate flags: ready-to-lock sets the first
  // and leaves the second at 0.
  EXPECT_EQ(private_data()->TableClosed, 0u);
  EXPECT_TRUE(lock_events().empty());
}

TEST_F(S3SaveTest, ReadyToLockInstalledLaterLocksTheBootScriptThen) {
  ASSERT_EQ(start(), EFI_SUCCESS);
  EXPECT_EQ(private_data()->BootScriptLocked, 0u);
  // The event has to be live here, as it is what the installation below signals.
  ASSERT_EQ(lock_events().size(), 1u);

  sim::install_dxe_smm_ready_to_lock(platform);
  EXPECT_EQ(private_data()->BootScriptLocked, 1u);
  EXPECT_TRUE(lock_events().empty());
  // Another installation finds the event gone.
  sim::install_dxe_smm_ready_to_lock(platform);
  EXPECT_EQ(private_data()->BootScriptLocked, 1u);
  // The 1 in the first byte is BootScriptLocked. The other 15 bytes are still 0, so the
  // notification changed nothing else.
  EXPECT_EQ(sim::s3_private_data_bytes(platform),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

using S3WithoutPcdTest = sim::PlatformTest;

// Uses the plain platform fixture, so no PCD protocol is installed and there is nowhere to publish
// the private data.
TEST_F(S3WithoutPcdTest, NothingIsCreatedAndThePlatformHearsWhy) {
  platform.install_debug_print();
  platform.cpu().set_msr(0xC0010058, 0xE0000001);
  ASSERT_EQ(platform.load_image().start(), EFI_SUCCESS);
  EXPECT_TRUE(platform.core().live_pool_blocks(EfiRuntimeServicesData).empty());
  // This is the first message of the whole start-up, since the constructor runs ahead of whatever
  // else prints.
  EXPECT_EQ(platform.debug_print().texts().front(), "QelS3SaveLib locate PcdProtocol fail\n");
  // The start above hid the constructor's status, so the probe runs it once more on the same
  // platform. Its image stays loaded in spite of the error status.
  sim::Image &probe = platform.load_image(KORA_S3SAVE_PROBE_PATH,
                                          {.entry = "KoraProbeS3SaveLibConstructor", .unload_on_error = false});
  EXPECT_EQ(probe.start(), EFI_NOT_FOUND);
  for (const auto &event : platform.core().live_events()) {
    // No live event belongs to a group at all, which is stricter than looking for ready-to-boot
    // alone.
    EXPECT_FALSE(event.group.has_value());
    for (const auto &guid : event.registered_for) {
      EXPECT_FALSE(same_guid(guid, gEfiDxeSmmReadyToLockProtocolGuid));
    }
  }
}

// One situation and everything it must lead to. Both parameterized tests run on each row, the
// first through the normal start-up and the second through the probe, so a row's values must hold
// on both paths.
struct ConstructorCase {
  std::string name;
  // Runs after SetUp, so it can override the fixture's defaults, such as the MSR value.
  std::function<void(sim::Platform &)> arrange;
  // The exact port 0x80 values in order, without the entry's two progress codes. An empty list
  // means that no code may appear.
  std::vector<std::uint32_t> codes;
  std::vector<std::string> messages;
  // True when the PCD leads to private data after the start, whether this driver made it or an
  // earlier one did.
  bool published;
  // True asks for exactly one live event, false for none. The same holds for close_event.
  bool lock_event;
  bool close_event;
  EFI_STATUS status;  // the constructor's own, which the start-up drops
};

// GoogleTest finds this overload by argument lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const ConstructorCase &c, std::ostream *os) { *os << c.name; }

// Private data that an earlier driver created and published.
void preset_private_data(sim::Platform &platform) {
  // Same memory type and size as the block that the library allocates itself.
  void *data = platform.core().allocate_pool(EfiRuntimeServicesData, 16);
  // The tests compare published data with 16 zero bytes, so the preset block has to start out as
  // zeros too.
  std::memset(data, 0, 16);
  sim::pcd(platform).set(PCD_TOKEN_S3_LIB_PRIVATE_DATA, reinterpret_cast<std::uint64_t>(data));
}

class S3ConstructorTest : public S3SaveTest, public ::testing::WithParamInterface<ConstructorCase> {};

TEST_P(S3ConstructorTest, PostsItsCodeAndStopsWhereItMust) {
  const ConstructorCase &c = GetParam();
  // Must come before the image starts: the faults count calls, and the first matching call is the
  // constructor's.
  c.arrange(platform);
  ASSERT_EQ(start(), EFI_SUCCESS);  // the start-up does not look at the constructor's status

  EXPECT_EQ(fatal_codes(), c.codes);
  EXPECT_EQ(s3_messages(), c.messages);
  EXPECT_EQ(private_data() != nullptr, c.published);
  EXPECT_EQ(lock_events().size(), c.lock_event ? 1u : 0u);
  EXPECT_EQ(close_events().size(), c.close_event ? 1u : 0u);
  // No row signals ready-to-lock or ready-to-boot, so published data is still all zero. Without
  // published data there are no bytes to read.
  if (c.published) {
    EXPECT_EQ(sim::s3_private_data_bytes(platform), std::vector<std::uint8_t>(16, 0));
  }
}

// A copy of the driver whose entry runs only the constructor.
TEST_P(S3ConstructorTest, ReturnsTheStatusOfWhereItStopped) {
  const ConstructorCase &c = GetParam();
  c.arrange(platform);
  // The probe is the only image started in this test, so a fault set for the first call still
  // lands in the constructor.
  sim::Image &probe = platform.load_image(KORA_S3SAVE_PROBE_PATH,
                                          {.entry = "KoraProbeS3SaveLibConstructor", .unload_on_error = false});
  EXPECT_EQ(probe.start(), c.status);
  EXPECT_EQ(fatal_codes(), c.codes);
  EXPECT_EQ(private_data() != nullptr, c.published);
}

// The rows show the constructor's order: publish the data, create the ready-to-lock event, then
// the ready-to-boot event. A failure stops the later steps but undoes none of the earlier ones.
// With CloseTableEventFails, for example, the data and the lock event remain. A failed CreateEvent
// or CreateEventEx comes back as EFI_UNSUPPORTED, whatever status the call itself gave.
INSTANTIATE_TEST_SUITE_P(
    Failures, S3ConstructorTest,
    ::testing::Values(
        ConstructorCase{"CreatesAndRegistersBoth", [](sim::Platform &) {}, {}, {kAllocation}, true, true, true,
                        EFI_SUCCESS},
        ConstructorCase{"AdoptsAnotherDriversData", preset_private_data, {}, {}, true, false, false, EFI_SUCCESS},
        // The configuration-space check comes before the adoption.
        ConstructorCase{"MmioConfigDisabledWhenAdopting",
                        [](sim::Platform &p) {
                          preset_private_data(p);
                          // Clears bit 0 of the fixture's 0xE0000001, which disables the MMIO
                          // configuration and keeps the rest of the value. The constructor posts a
                          // code and still succeeds.
                          p.cpu().set_msr(0xC0010058, 0xE0000000);
                        },
                        {0x00090878},
                        {},
                        true,
                        false,
                        false,
                        EFI_SUCCESS},
        ConstructorCase{"MmioConfigDisabledGoesOn",
                        [](sim::Platform &p) { p.cpu().set_msr(0xC0010058, 0xE0000000); },
                        {0x00090878},
                        {kAllocation},
                        true,
                        true,
                        true,
                        EFI_SUCCESS},
        // The library's allocation is the first runtime pool of the start-up.
        ConstructorCase{"PrivateDataAllocationFails",
                        [](sim::Platform &p) { p.faults().fail_pool(EfiRuntimeServicesData, 1); },
                        {0x00090884},
                        {kAllocation, "QelS3LibPrivateData allocate fail\n"},
                        false,
                        false,
                        false,
                        EFI_OUT_OF_RESOURCES},
        // Its ready-to-lock event is the start-up's first CreateEvent.
        ConstructorCase{"BootScriptLockEventFails",
                        [](sim::Platform &p) { p.faults().fail("CreateEvent", 1, EFI_OUT_OF_RESOURCES); },
                        {0x00090907},
                        {kAllocation, "QelS3SaveLib create BootScriptLock Event fail\n"},
                        true,
                        false,
                        false,
                        EFI_UNSUPPORTED},
        ConstructorCase{"CloseTableEventFails",
                        [](sim::Platform &p) { p.faults().fail("CreateEventEx", 1, EFI_OUT_OF_RESOURCES); },
                        {0x00090924},
                        {kAllocation, "QelS3SaveLib create CloseTable Event fail\n"},
                        true,
                        true,
                        false,
                        EFI_UNSUPPORTED},
        ConstructorCase{"CloseTableEventWithAWarningGoesOn",
                        [](sim::Platform &p) {
                          // Override changes the status that the caller sees while the event is
                          // still made, so close_event is true. The warning is not EFI_SUCCESS, so
                          // the code is posted; it is not an error either, so there is no failure
                          // message and the constructor returns EFI_SUCCESS.
                          p.faults().add(sim::Fault{"CreateEventEx", 1, EFI_WARN_STALE_DATA, std::nullopt,
                                                    sim::FaultMode::Override});
                        },
                        {0x00090924},
                        {kAllocation},
                        true,
                        true,
                        true,
                        EFI_SUCCESS}),
    [](const auto &info) { return info.param.name; });

TEST_F(S3SaveTest, AfterAFailedEventCreationThePublishedDataStays) {
  // The ready-to-boot event is the one made with CreateEventEx; the ready-to-lock event uses
  // CreateEvent and is not hit.
  platform.faults().fail("CreateEventEx", 1, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(start(), EFI_SUCCESS);
  ASSERT_NE(private_data(), nullptr);
  // Ready-to-boot reaches no close: its event was never made.
  sim::signal_ready_to_boot(platform);
  // Both messages date from the start-up; the signal added none.
  EXPECT_EQ(s3_messages(), (std::vector<std::string>{kAllocation, "QelS3SaveLib create CloseTable Event fail\n"}));
}

// --- The destructor, on the start-up's failure path ------------------------

class S3DestructorTest : public S3SaveTest {
 protected:
  // The entry's second installation is the table-source protocol's (the
  // first is the heap buffer protocol's).
  void fail_the_entry() { platform.faults().fail("InstallProtocolInterface", 2, EFI_OUT_OF_RESOURCES); }
};

TEST_F(S3DestructorTest, ClosesBothEventsSoNothingRunsAfterTheImageIsGone) {
  fail_the_entry();
  // The constructor had succeeded by then. The error is the entry's own, and it makes the start-up
  // run the destructor.
  ASSERT_EQ(start(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(lock_events().empty());
  EXPECT_TRUE(close_events().empty());
  EXPECT_TRUE(fatal_codes().empty());
  // The private data stays published for the drivers that come later.
  EXPECT_NE(private_data(), nullptr);

  // Had either event stayed live, these two calls would enter code of an image that is no longer
  // loaded.
  sim::install_dxe_smm_ready_to_lock(platform);
  sim::signal_ready_to_boot(platform);
  EXPECT_EQ(private_data()->BootScriptLocked, 0u);
  EXPECT_EQ(s3_messages(), std::vector<std::string>{kAllocation});
}

TEST_F(S3DestructorTest, PostsACodeForEachEventItCannotClose) {
  fail_the_entry();
  // Set before the start, so both closes in the destructor fail.
  platform.faults().fail_every("CloseEvent", EFI_INVALID_PARAMETER);
  ASSERT_EQ(start(), EFI_OUT_OF_RESOURCES);
  // Two codes show that a failed first close does not keep the destructor from trying the second.
  EXPECT_EQ(fatal_codes(), (std::vector<std::uint32_t>{0x00090950, 0x00090955}));
  // Each fatal stop also writes 0xDEAD to port 0xE0, and it returns because the fixture sets the
  // probe's answer to 1.
  EXPECT_EQ(platform.cpu().port_writes(0xE0), (std::vector<std::uint32_t>{0xDEAD, 0xDEAD}));
}

TEST_F(S3DestructorTest, AnEventAlreadyClosedByReadyToLockIsNotClosedAgain) {
  // With the protocol already present, the lock event is closed during the constructor, before the
  // entry fails.
  sim::install_dxe_smm_ready_to_lock(platform);
  fail_the_entry();
  ASSERT_EQ(start(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(private_data()->BootScriptLocked, 1u);
  // Closing a closed event is refused with EFI_INVALID_PARAMETER, which would have made the
  // destructor post a code here.
  EXPECT_TRUE(fatal_codes().empty());
  EXPECT_TRUE(close_events().empty());
}

TEST_F(S3DestructorTest, AnAdoptingDriverHasNoEventsToClose) {
  // The first driver has to start without faults, so that there is data for the second one to
  // adopt.
  ASSERT_EQ(start(), EFI_SUCCESS);
  // The second driver adopts the heap buffer list: its only installation
  // is the table-source protocol's.
  platform.faults().fail("InstallProtocolInterface", 1, EFI_OUT_OF_RESOURCES);
  // Makes any close attempt visible: if the second driver's destructor tried one, it would fail
  // and post a code.
  platform.faults().fail_every("CloseEvent", EFI_INVALID_PARAMETER);
  ASSERT_EQ(start(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(fatal_codes().empty());
  // The first driver's events are untouched.
  EXPECT_EQ(lock_events().size(), 1u);
  EXPECT_EQ(close_events().size(), 1u);
}

// --- Two drivers -----------------------------------------------------------

TEST_F(S3SaveTest, TheSecondDriverAdoptsTheDataSilentlyAndCreatesNoEvents) {
  ASSERT_EQ(start(), EFI_SUCCESS);
  // Kept to show that the second start neither replaces the block nor publishes another address.
  QelS3LibPrivateData *first = private_data();
  ASSERT_EQ(start(), EFI_SUCCESS);

  EXPECT_EQ(private_data(), first);
  // Adoption only reads the token, so the count stays at the first driver's single write.
  EXPECT_EQ(pcd->writes(PCD_TOKEN_S3_LIB_PRIVATE_DATA).size(), 1u);
  EXPECT_EQ(s3_messages(), std::vector<std::string>{kAllocation});
  EXPECT_EQ(lock_events().size(), 1u);
  EXPECT_EQ(close_events().size(), 1u);

  // One close for the platform, by the first driver.
  auto &smm = sim::install_smm_communication(platform);
  // The table must be recorded before ready-to-boot is signalled, because the close runs inside
  // that signal.
  place_table(sim::S3TableBuilder());
  sim::signal_ready_to_boot(platform);
  // Two drivers are loaded but only one ready-to-boot event exists, so one message is sent.
  EXPECT_EQ(smm.messages().size(), 1u);
  EXPECT_EQ(first->TableClosed, 1u);
}

}  // namespace
}  // namespace kora::s3save_test
