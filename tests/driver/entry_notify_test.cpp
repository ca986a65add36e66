// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ACPI table notification when its boot services fail: without an
// event nothing is registered or signalled and the table is never built;
// with an event but no registration the one signal at arming still runs
// the build, and no later installation of the protocol reaches it.
#include "tests/driver/entry_platform.h"

namespace kora::entry_test {
namespace {

struct NotifyCase {
  const char *name;
  const char *failing_call;
  bool acpi_at_start;
  Texts general;  // messages at the general level, from the entry's first on
  bool installed;
};

void PrintTo(const NotifyCase &c, std::ostream *os) { *os << c.name; }

class EntryNotifyTest : public EntryTest, public ::testing::WithParamInterface<NotifyCase> {
 protected:
  Texts general_texts() {
    Texts all = platform.debug_print().texts(kGeneral);
    auto first = std::find(all.begin(), all.end(), "QelNbioKoraEntry\n");
    return Texts(first, all.end());
  }

  // The image's events that were registered for the ACPI table protocol.
  std::size_t acpi_table_registrations() {
    std::size_t found = 0;
    for (const auto &event : image_events(*image_)) {
      for (const auto &guid : event.registered_for) {
        if (CompareGuid(&guid, &gEfiAcpiTableProtocolGuid)) found++;
      }
    }
    return found;
  }
};

TEST_P(EntryNotifyTest, TheEntryStillSucceedsAndTheTableIsBuiltOnlyFromTheFirstSignal) {
  const NotifyCase &c = GetParam();
  if (c.acpi_at_start) platform.install_acpi_table();
  fail_after_constructors(c.failing_call, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(boot(), EFI_SUCCESS);

  EXPECT_EQ(general_texts(), c.general);
  EXPECT_EQ(platform.cpu().port_writes(sim::kPostCodePort),
            (std::vector<std::uint32_t>{kProgressEntry, kProgressExit}));
  EXPECT_EQ(platform.acpi_table().tables().size(), c.installed ? 1u : 0u);
  EXPECT_EQ(acpi_table_registrations(), 0u);

  // The protocol arriving (again) later reaches no build.
  platform.debug_print().clear();
  platform.install_protocol(gEfiAcpiTableProtocolGuid, platform.acpi_table().interface());
  EXPECT_EQ(platform.debug_print().texts(), Texts{});
  EXPECT_EQ(platform.acpi_table().tables().size(), c.installed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    FailingServices, EntryNotifyTest,
    ::testing::Values(
        NotifyCase{"NoEventProtocolPresent", "CreateEvent", true,
                   {"QelNbioKoraEntry\n", "QelNbioKoraExit\n"}, false},
        NotifyCase{"NoEventProtocolAbsent", "CreateEvent", false,
                   {"QelNbioKoraEntry\n", "QelNbioKoraExit\n"}, false},
        NotifyCase{"NoRegistrationProtocolPresent", "RegisterProtocolNotify", true,
                   {"QelNbioKoraEntry\n", "InstallKoraAcpiTable Start\n",
                    "InstallKoraAcpiTable End\n", "QelNbioKoraExit\n"},
                   true},
        NotifyCase{"NoRegistrationProtocolAbsent", "RegisterProtocolNotify", false,
                   {"QelNbioKoraEntry\n", "InstallKoraAcpiTable Start\n", "QelNbioKoraExit\n"},
                   false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EntryTest, AFailedEntryWithoutANotificationEventClosesOnlyTheLibrarysEvents) {
  platform.install_acpi_table();
  fail_table_source_install(EFI_DEVICE_ERROR);
  fail_after_constructors("CreateEvent", EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(boot(), EFI_DEVICE_ERROR);

  // Only the S3 library's BootScriptLock and CloseTable events exist.
  auto events = image_events(*image_);
  EXPECT_EQ(events.size(), 2u);
  for (const auto &event : events) {
    EXPECT_TRUE(event.closed);
  }
  EXPECT_TRUE(platform.acpi_table().tables().empty());
  EXPECT_EQ(entry_texts(), (Texts{"QelNbioKoraEntry\n", "QelNbioKoraExit\n"}));
}

}  // namespace
}  // namespace kora::entry_test
