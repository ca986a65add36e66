// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The root-complex mailbox on acpiexec: setting lists of function 0x0C,
// message 0x0F, and the bounded waits of the mailbox send. Every message is
// checked in the region trace, decoded from the index writes at 0xB8 and the
// data access at 0xBC that follows them.
//
// acpiexec models the data register as plain memory, so a receiver that
// "answers" is one whose response register reads back the message number
// written last; message 0 is a message that is never answered.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "acpica/harness.h"
#include "acpica/mailbox_decode.h"

namespace {

using kora::acpica::Access;
using kora::acpica::Bytes;
using kora::acpica::CallResult;
using kora::acpica::IndirectAccess;
using kora::acpica::MailboxMessage;
using kora::acpica::Scenario;
using kora::acpica::kMailboxArgument0;
using kora::acpica::kMailboxMessage;
using kora::acpica::kMailboxResponse;

constexpr std::uint64_t kEcam = Scenario::kDefaultEcamBase;
constexpr unsigned kPollLimit = 0x1000;

struct Register {
  std::uint32_t index;
  bool write;
  std::uint32_t value;
  bool operator==(const Register &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Register &r) {
  return out << std::hex << (r.write ? "write [" : "read [") << r.index << "] = " << r.value << std::dec;
}

// The register sequence of one message sent to a receiver that is ready at
// once and answers at once.
std::vector<Register> one_message(std::uint32_t number, const std::array<std::uint32_t, 6> &arguments) {
  std::vector<Register> sequence{{kMailboxResponse, true, 0}, {kMailboxResponse, false, 0}};
  for (unsigned i = 0; i < arguments.size(); ++i) {
    sequence.push_back({kMailboxArgument0 + 4 * i, true, arguments[i]});
  }
  sequence.push_back({kMailboxMessage, true, number});
  sequence.push_back({kMailboxResponse, false, number});
  return sequence;
}

std::vector<Register> concat(std::vector<Register> a, const std::vector<Register> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The indirect register accesses of a call; each must have had its index
// written right before it.
std::vector<Register> registers(const CallResult &result) {
  std::vector<Register> list;
  for (const IndirectAccess &access : kora::acpica::decode_indirect(result.accesses, kEcam)) {
    EXPECT_TRUE(access.index_written) << "data access without its index write, trace position "
                                      << access.trace_position;
    EXPECT_TRUE(access.index.has_value());
    list.push_back({access.index.value_or(0), access.write, access.value});
  }
  return list;
}

TEST(MailboxTrace, RegisterAccessIsFourIndexByteWritesThenOneDwordDataAccess) {
  const CallResult result = Scenario().call("\\_SB_.KORA", {0x0C, Bytes{0x07, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00}});
  ASSERT_TRUE(result.ok()) << result.output;
  ASSERT_GE(result.accesses.size(), 10u);
  const std::vector<Access> first(result.accesses.begin(), result.accesses.begin() + 10);
  const std::vector<Access> expected{
      // Clear the response register...
      Access::write_of(kEcam + 0xB8, 8, 0x64), Access::write_of(kEcam + 0xB9, 8, 0x05),
      Access::write_of(kEcam + 0xBA, 8, 0xB1), Access::write_of(kEcam + 0xBB, 8, 0x03),
      Access::write_of(kEcam + 0xBC, 32, 0),
      // ...and read it back, without a read of the index register first.
      Access::write_of(kEcam + 0xB8, 8, 0x64), Access::write_of(kEcam + 0xB9, 8, 0x05),
      Access::write_of(kEcam + 0xBA, 8, 0xB1), Access::write_of(kEcam + 0xBB, 8, 0x03),
      Access::read(kEcam + 0xBC, 32, 0)};
  EXPECT_EQ(first, expected);
}

TEST(SettingList, SendsOneMessage0x31PerType4EntryInListOrder) {
  struct Case {
    const char *name;
    Bytes list;
    std::vector<Register> expected;
  };
  const std::vector<Case> cases{
      {"size 2 holds no entry", {0x02, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00}, {}},
      {"size 1", {0x01, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00}, {}},
      {"size 0", {0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00}, {}},
      {"size 12, two type-4 entries",
       {0x0C, 0x00, 0x04, 0x44, 0x33, 0x22, 0x11, 0x04, 0x88, 0x77, 0x66, 0x55},
       concat(one_message(0x31, {0x11223344, 0, 0, 0, 0, 0}), one_message(0x31, {0x55667788, 0, 0, 0, 0, 0}))},
      {"type 3 is passed over, the type-4 entry starts at byte 7",
       {0x0C, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0xDD, 0x04, 0x01, 0x02, 0x03, 0x04},
       one_message(0x31, {0x04030201, 0, 0, 0, 0, 0})},
      {"size 4 in a 7-byte buffer: the entry at byte 2 is read whole",
       {0x04, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04},
       one_message(0x31, {0x04030201, 0, 0, 0, 0, 0})},
      {"size 7 ends the list before the entry at byte 7",
       {0x07, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00},
       one_message(0x31, {1, 0, 0, 0, 0, 0})},
      {"size 8 starts the entry at byte 7, which runs past the size",
       {0x08, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00},
       concat(one_message(0x31, {1, 0, 0, 0, 0, 0}), one_message(0x31, {2, 0, 0, 0, 0, 0}))},
      {"only types other than 4",
       {0x11, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x02, 0x00, 0x00, 0x00, 0x31, 0x03, 0x00, 0x00,
        0x00},
       {}},
  };
  std::vector<kora::acpica::Call> calls;
  for (const Case &c : cases) {
    calls.push_back({"\\_SB_.KORA", {0x0C, c.list}});
  }
  // One namespace for all lists: a list sends nothing that an earlier one
  // left behind.
  const auto run = Scenario().run(calls);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(run[i].ok()) << run[i].output;
    EXPECT_EQ(run[i].integer(), 0u);
    EXPECT_EQ(registers(run[i]), cases[i].expected);
  }
}

TEST(SettingList, ListRunningPastTheBufferEndFailsAfterTheEarlierMessagesWereSent) {
  const auto run = Scenario().run({
      // Size 12, but the second entry's value lacks its last byte.
      {"\\_SB_.KORA", {0x0C, Bytes{0x0C, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00}}},
      // Not even the size word is complete.
      {"\\_SB_.KORA", {0x0C, Bytes{0x0C}}},
  });
  EXPECT_EQ(run[0].status, "AE_AML_BUFFER_LIMIT") << run[0].output;
  EXPECT_EQ(registers(run[0]), one_message(0x31, {1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(run[1].status, "AE_AML_BUFFER_LIMIT") << run[1].output;
  EXPECT_TRUE(run[1].accesses.empty());
}

TEST(Message0x0F, SendsItsFirstFourArgumentsOnlyWhenTheFirstIsZero) {
  const auto run = Scenario().run({
      {"\\_SB_.A083", {1, 0x11, 0x22, 0x33, 0x44}},
      {"\\_SB_.A083", {0, 0xA1B2C3D4, 0x01020304, 0xFFFFFFFF, 0x55}},
  });
  ASSERT_TRUE(run[0].ok()) << run[0].output;
  EXPECT_TRUE(run[0].accesses.empty());
  ASSERT_TRUE(run[1].ok()) << run[1].output;
  EXPECT_EQ(registers(run[1]), one_message(0x0F, {0, 0xA1B2C3D4, 0x01020304, 0xFFFFFFFF, 0, 0}));
}

TEST(MailboxSend, AnsweredMessageReportsOneAndUnansweredGivesUpAfterTheReadLimit) {
  Bytes arguments(24, 0);
  arguments[0] = 0x78;  // argument 0 = 0x12345678
  arguments[1] = 0x56;
  arguments[2] = 0x34;
  arguments[3] = 0x12;
  arguments[23] = 0x9A;  // argument 5 = 0x9A000000
  const auto run = Scenario().run({
      {"\\_SB_.A068", {0x31, arguments}},
      {"\\_SB_.A068", {0, arguments}},
      // The interpreter is free again for the next message.
      {"\\_SB_.A083", {0, 1, 2, 3, 4}},
  });
  ASSERT_TRUE(run[0].ok()) << run[0].output;
  EXPECT_EQ(run[0].integer(), 1u);
  EXPECT_EQ(registers(run[0]), one_message(0x31, {0x12345678, 0, 0, 0, 0, 0x9A000000}));

  ASSERT_TRUE(run[1].ok()) << run[1].status;
  EXPECT_EQ(run[1].integer(), 0u);
  const std::vector<MailboxMessage> silent = kora::acpica::decode_mailbox(run[1].accesses, kEcam);
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_EQ(silent[0].number, 0u);
  EXPECT_FALSE(silent[0].answered());
  EXPECT_EQ(silent[0].answer_polls, std::vector<std::uint32_t>(kPollLimit, 0));

  ASSERT_TRUE(run[2].ok()) << run[2].output;
  EXPECT_EQ(registers(run[2]), one_message(0x0F, {0, 1, 2, 3, 0, 0}));
}

TEST(MailboxSend, ArgumentBufferShorterThanSixDwordsFailsBeforeAnyAccess) {
  const CallResult result = Scenario().call("\\_SB_.A068", {0x31, Bytes(23, 0)});
  EXPECT_EQ(result.status, "AE_AML_BUFFER_LIMIT") << result.output;
  EXPECT_TRUE(result.accesses.empty());
}

TEST(RegisterGroup, A090AndA091MakeNoAccessAndA090ReturnsZero) {
  const auto run = Scenario().run({{"\\_SB_.A090", {0}}, {"\\_SB_.A090", {7}}, {"\\_SB_.A091", {0}},
                                   {"\\_SB_.A091", {7}}});
  for (std::size_t i = 0; i < run.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(run[i].ok()) << run[i].output;
    EXPECT_TRUE(run[i].accesses.empty());
  }
  EXPECT_EQ(run[0].integer(), 0u);
  EXPECT_EQ(run[1].integer(), 0u);
}

}  // namespace
