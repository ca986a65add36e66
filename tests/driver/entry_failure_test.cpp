// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The start-up when the table-source protocol cannot be published: the
// status goes back unchanged, the library destructor runs, and no
// notification of the failed image is left to run once the core has
// unloaded it.
#include "tests/driver/entry_platform.h"

namespace kora::entry_test {
namespace {

class EntryFailureTest : public EntryTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool acpi_at_start() const { return GetParam(); }
};

TEST_P(EntryFailureTest, ReturnsTheStatusAfterBothProgressCodesAndClosesEveryEvent) {
  if (acpi_at_start()) platform.install_acpi_table();
  fail_table_source_install(EFI_DEVICE_ERROR);

  EXPECT_EQ(boot(), EFI_DEVICE_ERROR);
  EXPECT_FALSE(platform.core().has_protocol(gKoraTableSourceProtocolGuid));
  EXPECT_EQ(platform.cpu().port_writes(sim::kPostCodePort),
            (std::vector<std::uint32_t>{kProgressEntry, kProgressExit}));
  EXPECT_EQ(entry_texts(), (Texts{"QelNbioKoraEntry\n", "QelNbioKoraExit\n"}));

  // The ACPI table notification and the S3 library's BootScriptLock and
  // CloseTable events: all created, all closed before the entry returned.
  auto events = image_events(*image_);
  EXPECT_EQ(events.size(), 3u);
  for (const auto &event : events) {
    EXPECT_TRUE(event.closed);
  }
  EXPECT_FALSE(image_->loaded());

  // Nothing of the failed image runs when the protocol arrives later.
  if (!acpi_at_start()) platform.install_acpi_table();
  platform.signal_event_group(gEfiEventReadyToBootGuid);
  EXPECT_TRUE(platform.acpi_table().tables().empty());
  EXPECT_EQ(entry_texts(), (Texts{"QelNbioKoraEntry\n", "QelNbioKoraExit\n"}));
}

INSTANTIATE_TEST_SUITE_P(AcpiTableProtocol, EntryFailureTest, ::testing::Bool(),
                         [](const auto &info) {
                           return std::string(info.param ? "PresentAtStart" : "AbsentAtStart");
                         });

TEST_F(EntryTest, AWarningFromTheInstallationIsReturnedAndTheDriverStaysArmed) {
  fail_table_source_install(EFI_WARN_STALE_DATA, sim::FaultMode::Override);
  EXPECT_EQ(boot(), EFI_WARN_STALE_DATA);
  EXPECT_TRUE(image_->loaded());
  // The destructor did not run: every event is still open.
  auto events = image_events(*image_);
  EXPECT_EQ(events.size(), 3u);
  for (const auto &event : events) {
    EXPECT_FALSE(event.closed);
  }
  platform.install_acpi_table();
  EXPECT_EQ(platform.acpi_table().tables().size(), 1u);
}

TEST_F(EntryTest, AFailedSecondImageLeavesTheRunningOneAlone) {
  sim::Image &first = load();
  ASSERT_EQ(first.start(), EFI_SUCCESS);
  // The second image adopts the heap buffer list and the S3 private data,
  // so its library made no events and its destructor has nothing to close.
  fail_table_source_install(EFI_OUT_OF_RESOURCES);
  sim::Image &second = load();
  EXPECT_EQ(second.start(), EFI_OUT_OF_RESOURCES);
  auto events = image_events(second);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].closed);

  platform.debug_print().clear();
  platform.install_acpi_table();
  EXPECT_EQ(platform.acpi_table().tables().size(), 1u);
  EXPECT_EQ(platform.debug_print().texts(kGeneral),
            (Texts{"InstallKoraAcpiTable Start\n", "InstallKoraAcpiTable End\n"}));
}

}  // namespace
}  // namespace kora::entry_test
