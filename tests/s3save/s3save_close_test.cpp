// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The close of the S3 table at ready-to-boot: the check, the end marker,
// the close-table message to SMM and the release of the table.
#include <cstring>
#include <functional>
#include <optional>

#include "tests/s3save/s3save_fixture.h"

namespace kora::s3save_test {
namespace {

const std::string kAllocation = "QelS3LibPrivateData allocation\n";
const std::string kCallBack = "QelS3SaveCloseTableCallBack\n";

std::vector<std::uint8_t> bytes_of(const void *address, std::size_t size) {
  const auto *p = static_cast<const std::uint8_t *>(address);
  return std::vector<std::uint8_t>(p, p + size);
}

std::vector<std::uint8_t> close_table_message(const void *private_data) {
  std::vector<std::uint8_t> out = sim::guid_bytes(gS3SaveSmmCommunicationGuid);
  const auto put = [&out](std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; i++) {
      out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  };
  put(16, 8);  // MessageLength
  put(1, 4);   // Function: close table
  put(0, 4);   // Reserved
  put(reinterpret_cast<std::uint64_t>(private_data), 8);
  return out;
}

TEST_F(S3SaveTest, ASoundTableIsMarkedSentToSmmAndFreedOnce) {
  auto &smm = sim::install_smm_communication(platform);
  ASSERT_EQ(start(), EFI_SUCCESS);
  const sim::S3TableBuilder builder = sim::S3TableBuilder().size(0x200).boundary_offset(0x1F0).end_offset(0x100);
  void *table = place_table(builder);
  QelS3LibPrivateData *data = private_data();

  // SMM reads the table during the call: it is whole, and ends at EndOffset.
  std::vector<std::uint8_t> expected_table = builder.bytes();
  expected_table[0x100] = 0xFF;
  expected_table[0x101] = 0xFF;
  bool handled = false;
  smm.on_communicate([&](const sim::SmmMessage &) {
    handled = true;
    EXPECT_FALSE(platform.core().pool_block(table)->freed);
    EXPECT_EQ(bytes_of(table, 0x200), expected_table);
    EXPECT_EQ(data->TableClosed, 0u);
  });

  sim::signal_ready_to_boot(platform);

  ASSERT_TRUE(handled);
  ASSERT_EQ(smm.messages().size(), 1u);
  const sim::SmmMessage &message = smm.messages()[0];
  EXPECT_EQ(message.buffer, comm_buffer.data());
  EXPECT_EQ(message.size, UINTN{40});
  EXPECT_EQ(message.bytes, close_table_message(data));
  EXPECT_EQ(bytes_of(comm_buffer.data() + 40, 24), std::vector<std::uint8_t>(24, 0xCC));

  EXPECT_EQ(data->TableClosed, 1u);
  EXPECT_EQ(data->BootScriptLocked, 0u);
  EXPECT_EQ(data->TableBase, reinterpret_cast<std::uint64_t>(table));
  EXPECT_TRUE(platform.core().pool_block(table)->freed);
  EXPECT_TRUE(close_events().empty());
  EXPECT_TRUE(fatal_codes().empty());
  EXPECT_EQ(s3_messages(), (std::vector<std::string>{kAllocation, kCallBack}));

  sim::signal_ready_to_boot(platform);
  EXPECT_EQ(smm.messages().size(), 1u);
  EXPECT_EQ(s3_messages(), (std::vector<std::string>{kAllocation, kCallBack}));
}

TEST_F(S3SaveTest, ReadyToBootWithoutATableSendsNothing) {
  auto &smm = sim::install_smm_communication(platform);
  ASSERT_EQ(start(), EFI_SUCCESS);
  sim::signal_ready_to_boot(platform);
  EXPECT_EQ(s3_messages(),
            (std::vector<std::string>{kAllocation, kCallBack, "mQelS3LibPrivateData is NULL\n"}));
  EXPECT_TRUE(smm.messages().empty());
  EXPECT_EQ(sim::s3_private_data_bytes(platform), std::vector<std::uint8_t>(16, 0));
  EXPECT_TRUE(close_events().empty());
}

// If the close's event outlives its notification (CloseEvent failing), a
// second ready-to-boot must not check, send or free the released table.
TEST_F(S3SaveTest, AClosedTableIsNeverTouchedAgain) {
  auto &smm = sim::install_smm_communication(platform);
  ASSERT_EQ(start(), EFI_SUCCESS);
  place_table(sim::S3TableBuilder());
  platform.faults().fail("CloseEvent", 1, EFI_INVALID_PARAMETER);

  sim::signal_ready_to_boot(platform);
  ASSERT_EQ(close_events().size(), 1u);
  sim::signal_ready_to_boot(platform);

  EXPECT_EQ(smm.messages().size(), 1u);
  EXPECT_EQ(private_data()->TableClosed, 1u);
  EXPECT_EQ(s3_messages(), (std::vector<std::string>{kAllocation, kCallBack, kCallBack}));
  EXPECT_TRUE(fatal_codes().empty());
}

struct BrokenCloseCase {
  std::string name;
  std::function<void(sim::S3TableBuilder &)> shape;
  bool smm_installed;
  bool comm_buffer;
  std::uint32_t code;
  std::vector<std::string> messages;  // after the callback's own
  bool end_marker_written;
};

void PrintTo(const BrokenCloseCase &c, std::ostream *os) { *os << c.name; }

class S3BrokenCloseTest : public S3SaveTest, public ::testing::WithParamInterface<BrokenCloseCase> {};

TEST_P(S3BrokenCloseTest, EndsTheCloseAndKeepsTheTable) {
  const BrokenCloseCase &c = GetParam();
  sim::SmmCommunication *smm = c.smm_installed ? &sim::install_smm_communication(platform) : nullptr;
  if (!c.comm_buffer) {
    pcd->set(PCD_TOKEN_S3_LIB_SMM_COMM_BUFFER, 0);
  }
  ASSERT_EQ(start(), EFI_SUCCESS);
  sim::S3TableBuilder builder = sim::S3TableBuilder().size(0x180).boundary_offset(0x170).end_offset(0x88);
  c.shape(builder);
  void *table = place_table(builder);

  sim::signal_ready_to_boot(platform);

  std::vector<std::uint8_t> expected = builder.bytes();
  if (c.end_marker_written) {
    expected[0x88] = 0xFF;
    expected[0x89] = 0xFF;
  }
  EXPECT_FALSE(platform.core().pool_block(table)->freed);
  EXPECT_EQ(bytes_of(table, expected.size()), expected);
  EXPECT_EQ(fatal_codes(), std::vector<std::uint32_t>{c.code});
  std::vector<std::string> messages = {kAllocation, kCallBack};
  messages.insert(messages.end(), c.messages.begin(), c.messages.end());
  EXPECT_EQ(s3_messages(), messages);
  EXPECT_EQ(private_data()->TableClosed, 0u);
  if (smm != nullptr) {
    EXPECT_TRUE(smm->messages().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, S3BrokenCloseTest,
    ::testing::Values(
        BrokenCloseCase{"WrongSignature", [](auto &t) { t.signature(0x54335342); }, true, true, 0x00090681,
                        {"QelS3Lib table Signature check fail\n"}, false},
        BrokenCloseCase{"BoundaryMarkerMissing", [](auto &t) { t.boundary_marker(0x01558845); }, true, true,
                        0x00090686, {"QelS3Lib table boundary check fail\n"}, false},
        // The end marker would be written over the header the close reads.
        BrokenCloseCase{"EndOffsetInsideTheHeader", [](auto &t) { t.end_offset(0x2E); }, true, true,
                        0x00090688, {"QelS3Lib table EndOffset check fail: end marker inside the header\n"},
                        false},
        // TableBase + EndOffset wraps to 16 bytes below the table.
        BrokenCloseCase{"EndOffsetWrappingBelowTheTable", [](auto &t) { t.end_offset(0xFFFFFFFFFFFFFFF0ull); },
                        true, true, 0x00090688,
                        {"QelS3Lib table EndOffset check fail: end marker wraps the address space\n"}, false},
        // TableBase + BoundaryOffset wraps to 16 bytes below the table: not read.
        BrokenCloseCase{"BoundaryOffsetWrappingBelowTheTable",
                        [](auto &t) { t.boundary_offset(0xFFFFFFFFFFFFFFF0ull); }, true, true, 0x00090686,
                        {"QelS3Lib table boundary check fail\n"}, false},
        BrokenCloseCase{"NoCommunicationBuffer", [](auto &) {}, true, false, 0x00090830, {}, true},
        BrokenCloseCase{"NoSmmCommunication", [](auto &) {}, false, true, 0x00090844,
                        {"QelS3SaveLib locate SmmCommunicationProtocol fail \n"}, true}),
    [](const auto &info) { return info.param.name; });

// The table states no size, so the close cannot know where entries may
// end: the end marker is written wherever EndOffset says, from the end of
// the header on, before the boundary marker or past it (the table here is
// 0x180 bytes with its marker at 0x170).
class S3EndMarkerTest : public S3SaveTest, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(S3EndMarkerTest, IsWrittenWhereverEndOffsetSaysPastTheHeader) {
  auto &smm = sim::install_smm_communication(platform);
  ASSERT_EQ(start(), EFI_SUCCESS);
  const std::uint64_t end = GetParam();
  const sim::S3TableBuilder builder = sim::S3TableBuilder().size(0x180).boundary_offset(0x170).end_offset(end);
  void *table = place_table(builder);
  std::vector<std::uint8_t> seen;
  smm.on_communicate([&](const sim::SmmMessage &) { seen = bytes_of(table, 0x180); });

  sim::signal_ready_to_boot(platform);

  std::vector<std::uint8_t> expected = builder.bytes();
  expected[end] = 0xFF;
  expected[end + 1] = 0xFF;
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(smm.messages().size(), 1u);
  EXPECT_EQ(smm.messages()[0].bytes, close_table_message(private_data()));
  EXPECT_EQ(private_data()->TableClosed, 1u);
  EXPECT_TRUE(platform.core().pool_block(table)->freed);
  EXPECT_TRUE(fatal_codes().empty());
  EXPECT_EQ(s3_messages(), (std::vector<std::string>{kAllocation, kCallBack}));
}

INSTANTIATE_TEST_SUITE_P(Edges, S3EndMarkerTest, ::testing::Values(0x30u, 0x16Eu, 0x174u, 0x17Eu),
                         [](const auto &info) { return "EndOffset" + std::to_string(info.param); });

// What SMM answers does not change the close: the table went to it.
TEST_F(S3SaveTest, AFailingCommunicateStillClosesAndFreesTheTable) {
  sim::install_smm_communication(platform);
  ASSERT_EQ(start(), EFI_SUCCESS);
  void *table = place_table(sim::S3TableBuilder());
  platform.faults().fail("SmmCommunication.Communicate", 1, EFI_DEVICE_ERROR);

  sim::signal_ready_to_boot(platform);

  EXPECT_EQ(private_data()->TableClosed, 1u);
  EXPECT_TRUE(platform.core().pool_block(table)->freed);
  EXPECT_TRUE(fatal_codes().empty());
}

// A lookup that reports an error is not trusted with what it wrote.
TEST_F(S3SaveTest, AFailedSmmCommunicationLookupIsNotCalledThrough) {
  auto &smm = sim::install_smm_communication(platform);
  ASSERT_EQ(start(), EFI_SUCCESS);
  void *table = place_table(sim::S3TableBuilder());
  // The close's lookups: the debug-print protocol for its first message,
  // then SMM communication. The second is carried out but reports an error.
  platform.faults().add(sim::Fault{"LocateProtocol", 2, EFI_NOT_FOUND, std::nullopt, sim::FaultMode::Override});

  sim::signal_ready_to_boot(platform);
  EXPECT_EQ(fatal_codes(), std::vector<std::uint32_t>{0x00090844});
  EXPECT_TRUE(smm.messages().empty());
  EXPECT_EQ(private_data()->TableClosed, 0u);
  EXPECT_FALSE(platform.core().pool_block(table)->freed);
}

TEST_F(S3SaveTest, WithoutSmmCommunicationTheMessageIsLeftInTheBuffer) {
  ASSERT_EQ(start(), EFI_SUCCESS);
  place_table(sim::S3TableBuilder());
  sim::signal_ready_to_boot(platform);
  EXPECT_EQ(bytes_of(comm_buffer.data(), 40), close_table_message(private_data()));
}

}  // namespace
}  // namespace kora::s3save_test
