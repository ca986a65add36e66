// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Driver images: two loads of one module have separate module state and
// each reaches the platform's processor; a failed entry unloads the image,
// after which its notification never runs; an endless loop in an image is
// stopped by Halt.
#include "sim/testing.h"
#include "tests/sim/test_image.h"

namespace kora::sim {
namespace {

// Follows a test module from load through start, notification, failure and unload. SetUp()
// publishes control as a protocol, a test fills in its fields before start(), and the module acts
// on them. Results come back by two routes: state(), which asks the image for its own record, and
// the port writes kept by the platform's processor. Misuse shows up as violations, which tests
// take by kind.
EFI_GUID kLaterProtocol = {0x7E57AB1E, 0x1, 0x2, {9, 8, 7, 6, 5, 4, 3, 2}};

class ImageTest : public PlatformTest {
 protected:
  // Installs the address of control, so fields a test changes afterwards still reach the image
  // without a new install.
  void SetUp() override { platform.install_protocol(gTestImageControlGuid, &control); }

  // Loading does not run the entry point; that happens in start().
  Image &load() { return platform.load_image(SIM_TEST_IMAGE_PATH, {.entry = "SimTestImageEntry"}); }

  static TEST_IMAGE_STATE *state(const Image &image) {
    using Get = TEST_IMAGE_STATE *(*)();
    // Calls the function inside this particular image, so each load answers with its own state. It
    // is also called after a failed entry has unloaded the image, so the code must remain callable
    // then.
    return reinterpret_cast<Get>(image.symbol("SimTestImageState"))();
  }

  // By default the entry returns success and arms no notification; tests change only what they
  // need.
  TEST_IMAGE_CONTROL control{TEST_IMAGE_MODE_RETURN, EFI_SUCCESS, FALSE, {}};
};

TEST_F(ImageTest, TwoLoadsHaveSeparateModuleState) {
  Image &first = load();
  Image &second = load();
  EXPECT_NE(state(first), state(second));
  EXPECT_NE(first.handle(), second.handle());

  EXPECT_EQ(first.start(), EFI_SUCCESS);
  EXPECT_EQ(second.start(), EFI_SUCCESS);
  // With shared module state the second start would have raised this to 2.
  EXPECT_EQ(state(first)->Starts, 1u);
  EXPECT_EQ(state(second)->Starts, 1u);
  EXPECT_EQ(state(first)->ImageHandle, first.handle());
  EXPECT_EQ(state(second)->ImageHandle, second.handle());
  EXPECT_EQ(state(first)->SystemTable, platform.system_table());
  EXPECT_NE(state(first)->Pool, state(second)->Pool);
  EXPECT_TRUE(first.contains(reinterpret_cast<const void *>(state(first))));
  EXPECT_FALSE(first.contains(reinterpret_cast<const void *>(state(second))));
  // Each copy's processor access reached this platform.
  EXPECT_EQ(platform.cpu().port_writes(0x80),
            (std::vector<std::uint32_t>{TEST_IMAGE_START_CODE | 1, TEST_IMAGE_START_CODE | 1}));
}

TEST_F(ImageTest, EntryStatusIsReturnedAndASecondStartRefused) {
  // UEFI warnings have the top bit clear, so they do not count as errors and the image stays
  // loaded.
  control.Result = EFI_WARN_STALE_DATA;
  Image &image = load();
  EXPECT_EQ(image.start(), EFI_WARN_STALE_DATA);
  EXPECT_EQ(image.status(), EFI_WARN_STALE_DATA);
  EXPECT_TRUE(image.loaded()) << "a warning is not a failure";
  // The refused start does not run the entry again, so Starts stays at 1, and it records one image
  // violation.
  EXPECT_EQ(image.start(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(state(image)->Starts, 1u);
  EXPECT_EQ(platform.violations().take(violation::image).size(), 1u);
}

TEST_F(ImageTest, NotificationOfALoadedImageRuns) {
  control.ArmNotify = TRUE;
  control.NotifyGuid = kLaterProtocol;
  Image &image = load();
  ASSERT_EQ(image.start(), EFI_SUCCESS);
  // This install is what triggers the notification, so it must come after start(), where the entry
  // arms it.
  platform.install_protocol(kLaterProtocol, nullptr);
  EXPECT_EQ(state(image)->Notifies, 1u);
  EXPECT_EQ(platform.cpu().port_writes(0x80).back(), TEST_IMAGE_NOTIFY_CODE | 1);
}

TEST_F(ImageTest, FailedEntryUnloadsTheImageAndItsNotificationNeverRuns) {
  control.ArmNotify = TRUE;
  control.NotifyGuid = kLaterProtocol;
  control.Result = EFI_UNSUPPORTED;
  Image &image = load();
  EXPECT_EQ(image.start(), EFI_UNSUPPORTED);
  EXPECT_FALSE(image.loaded());
  // Checked before the install below, to show that the unload alone records nothing and that the
  // violation found later comes from the notification.
  EXPECT_TRUE(platform.violations().empty());

  platform.install_protocol(kLaterProtocol, nullptr);
  EXPECT_EQ(state(image)->Notifies, 0u);
  const auto taken = platform.violations().take(violation::event);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_NE(taken[0].message.find("unloaded image"), std::string::npos);
}

TEST_F(ImageTest, ProtocolLeftInsideAnUnloadedImageIsRecorded) {
  Image &image = load();
  ASSERT_EQ(image.start(), EFI_SUCCESS);
  // The interface points into the image's own memory. It has to be installed before unload() for
  // the unload to find it.
  platform.install_protocol(kLaterProtocol, state(image));
  image.unload();
  const auto taken = platform.violations().take(violation::image);
  ASSERT_EQ(taken.size(), 1u);
  // The message identifies the protocol by GUID; this is the first field of kLaterProtocol.
  EXPECT_NE(taken[0].message.find("7E57AB1E"), std::string::npos);
}

TEST_F(ImageTest, EndlessLoopIsStoppedByHaltAroundTheImageCall) {
  control.Mode = TEST_IMAGE_MODE_SPIN;
  Image &image = load();
  // The fifth write to the port raises Halt: the start code is the first, then the loop writes 0,
  // 1, 2 and 3. Only three pauses follow, because the halt on the write of 3 comes before its
  // pause.
  platform.cpu().halt_after_port_writes(0x80, 5);
  EXPECT_THROW(image.start(), Halt);
  EXPECT_EQ(platform.cpu().port_writes(0x80),
            (std::vector<std::uint32_t>{TEST_IMAGE_START_CODE | 1, 0, 1, 2, 3}));
  EXPECT_EQ(platform.cpu().pause_count(), 3u);
}

TEST(ImageLoad, MissingFileOrEntryIsAnError) {
  Platform platform;
  EXPECT_THROW(platform.load_image("/nonexistent/kora_driver.so"), std::runtime_error);
  // A wrong entry name passes the load and is reported only by start(), whereas a missing file
  // already fails in load_image().
  Image &image = platform.load_image(SIM_TEST_IMAGE_PATH, {.entry = "NoSuchEntry"});
  EXPECT_THROW(image.start(), std::runtime_error);
}

}  // namespace
}  // namespace kora::sim
