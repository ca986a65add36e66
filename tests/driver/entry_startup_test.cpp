// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The start-up of the driver image: its order of work, its messages and
// progress codes, the table-source protocol it publishes and the table
// build it arms, with the ACPI table protocol there before it or later.
#include <cstring>

#include "tests/driver/entry_platform.h"
#include "uefi/protocols/table_source.h"

namespace kora::entry_test {
namespace {

// Goes through memcpy because a field in a byte table need not be aligned for a 32-bit read. The
// bytes are taken in the host's order, so the value is the little-endian one on a little-endian
// host.
std::uint32_t le32(const std::uint8_t *bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

TEST_F(EntryTest, WithTheAcpiTableProtocolPresentTheTableIsInstalledInsideTheEntry) {
  // The protocol has to be there before boot(): that is what lets the build finish inside the
  // entry instead of waiting for a notification.
  platform.install_acpi_table();
  ASSERT_EQ(boot(), EFI_SUCCESS);

  Texts texts = entry_texts();
  // Four texts are the least for which index 1 and size() - 2 name different messages; the
  // assertion also guards the indexing below.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts.front(), "QelNbioKoraEntry\n");
  EXPECT_EQ(texts[1], "InstallKoraAcpiTable Start\n");
  EXPECT_EQ(texts[texts.size() - 2], "InstallKoraAcpiTable End\n");
  EXPECT_EQ(texts.back(), "QelNbioKoraExit\n");
  // At the general level there is one message more than entry_texts() begins with: the S3 private
  // data's allocation, printed before the entry's first message.
  EXPECT_EQ(platform.debug_print().texts(kGeneral),
            (Texts{"QelS3LibPrivateData allocation\n", "QelNbioKoraEntry\n",
                   "InstallKoraAcpiTable Start\n", "InstallKoraAcpiTable End\n",
                   "QelNbioKoraExit\n"}));
  // Between Start and End only the build's own trace.
  const auto &messages = platform.debug_print().messages();
  // Messages, port writes and installed tables carry sequence numbers that are compared with one
  // another here, so order can be checked across the different kinds of event.
  std::uint64_t start = seq_of_message("InstallKoraAcpiTable Start\n");
  std::uint64_t end = seq_of_message("InstallKoraAcpiTable End\n");
  for (const auto &message : messages) {
    if (message.seq > start && message.seq < end) {
      EXPECT_EQ(message.level, kPcie) << message.text;
    }
  }

  ASSERT_EQ(platform.acpi_table().tables().size(), 1u);
  const auto &table = platform.acpi_table().tables().front();
  EXPECT_EQ(table.signature(), "SSDT");
  EXPECT_GT(table.seq, seq_of_message("QelNbioKoraEntry\n"));
  EXPECT_LT(table.seq, seq_of_message("QelNbioKoraExit\n"));

  EXPECT_EQ(platform.cpu().port_writes(sim::kPostCodePort),
            (std::vector<std::uint32_t>{kProgressEntry, kProgressExit}));
  // The progress codes enclose the messages: the entry's code comes before its first text, and the
  // exit's code after its last.
  EXPECT_LT(seq_of_post_code(kProgressEntry), seq_of_message("QelNbioKoraEntry\n"));
  EXPECT_GT(seq_of_post_code(kProgressExit), seq_of_message("QelNbioKoraExit\n"));
  // The build closed its event; nothing can run it again.
  auto build_event = acpi_table_event(*image_);
  ASSERT_TRUE(build_event.has_value());
  EXPECT_TRUE(build_event->closed);
  EXPECT_EQ(build_event->notifications, 1u);
}

TEST_F(EntryTest, WithoutTheAcpiTableProtocolTheBuildWaitsForIt) {
  ASSERT_EQ(boot(), EFI_SUCCESS);
  // Start without End shows that the build was tried once inside the entry and gave up, leaving
  // its event open for a second try.
  EXPECT_EQ(entry_texts(), (Texts{"QelNbioKoraEntry\n", "InstallKoraAcpiTable Start\n",
                                  "QelNbioKoraExit\n"}));
  EXPECT_TRUE(platform.acpi_table().tables().empty());
  auto build_event = acpi_table_event(*image_);
  ASSERT_TRUE(build_event.has_value());
  EXPECT_FALSE(build_event->closed);
  ASSERT_EQ(build_event->registered_for.size(), 1u);
  EXPECT_TRUE(CompareGuid(&build_event->registered_for[0], &gEfiAcpiTableProtocolGuid));

  // Clearing drops the start-up's messages, so the texts read below come from the second run of
  // the build alone.
  platform.debug_print().clear();
  platform.install_acpi_table();
  ASSERT_EQ(platform.acpi_table().tables().size(), 1u);
  Texts later = platform.debug_print().texts(kGeneral);
  EXPECT_EQ(later, (Texts{"InstallKoraAcpiTable Start\n", "InstallKoraAcpiTable End\n"}));
  // The port writes were not cleared, so these are still the two from boot(): the late build adds
  // no progress code.
  EXPECT_EQ(platform.cpu().port_writes(sim::kPostCodePort),
            (std::vector<std::uint32_t>{kProgressEntry, kProgressExit}));
  EXPECT_TRUE(acpi_table_event(*image_)->closed);
}

TEST_F(EntryTest, PublishesTheTableSourceProtocolOnANewHandle) {
  platform.install_acpi_table();
  ASSERT_EQ(boot(), EFI_SUCCESS);
  const sim::ProtocolEntry *published = nullptr;
  // The list is kept in a local because the pointer found below points into it, and the second
  // loop tells entries apart by their address in this same list.
  auto protocols = platform.core().protocols();
  for (const auto &entry : protocols) {
    if (CompareGuid(&entry.guid, &gKoraTableSourceProtocolGuid)) published = &entry;
  }
  ASSERT_NE(published, nullptr);
  EXPECT_NE(published->handle, image_->handle());
  for (const auto &entry : protocols) {
    // No other protocol may share the handle, which shows that it was created for this one.
    if (&entry != published) {
      EXPECT_NE(entry.handle, published->handle);
    }
  }

  auto *source = static_cast<KORA_TABLE_SOURCE_PROTOCOL *>(published->interface);
  EXPECT_TRUE(image_->contains(source));
  EXPECT_EQ(source->Reserved, 0u);
  ASSERT_NE(source->GetTableTemplate, nullptr);
  VOID *table = nullptr;
  source->GetTableTemplate(source, &table);
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(image_->contains(table));
  const auto *bytes = static_cast<const std::uint8_t *>(table);
  EXPECT_EQ(std::memcmp(bytes, "SSDT", 4), 0);
  // The template handed out is the one the build copied and installed.
  ASSERT_EQ(platform.acpi_table().tables().size(), 1u);
  // Bytes 4 to 7 of an ACPI table header hold the table's length.
  EXPECT_EQ(le32(bytes + 4), platform.acpi_table().tables()[0].size);
  // The template itself is never patched.
  EXPECT_EQ(std::memcmp(bytes + 16, "KORA\0\0\0\0", 8), 0);
}

TEST_F(EntryTest, FailingConstructorsLeaveTheResultAndRunInTheirOrder) {
  let_stops_return();
  // The S3 private data and the heap buffer protocol both fail.
  platform.faults().fail_pool(EfiRuntimeServicesData, 1);
  platform.faults().fail("InstallProtocolInterface", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(boot(), EFI_SUCCESS);
  // The order matters as much as the values: both failure codes come before the entry's own, and
  // the driver still reaches its exit code.
  EXPECT_EQ(platform.cpu().port_writes(sim::kPostCodePort),
            (std::vector<std::uint32_t>{0x00090884, 0x00070277, kProgressEntry, kProgressExit}));
  // No ACPI table protocol is installed in this test, so the missing End comes from that and not
  // from the failed constructors.
  EXPECT_EQ(entry_texts(), (Texts{"QelNbioKoraEntry\n", "InstallKoraAcpiTable Start\n",
                                  "QelNbioKoraExit\n"}));
  EXPECT_TRUE(platform.core().has_protocol(gKoraTableSourceProtocolGuid));
}

}  // namespace
}  // namespace kora::entry_test
