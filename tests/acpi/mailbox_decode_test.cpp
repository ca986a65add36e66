// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The trace decoder that the mailbox tests and kora call rely on, on traces
// written out by hand: it must notice a data access whose index was not
// written before it, and group messages by their response clears.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acpica/harness.h"
#include "acpica/mailbox_decode.h"

namespace {

using kora::acpica::Access;
using kora::acpica::decode_indirect;
using kora::acpica::decode_mailbox;

// Builds register traces by hand, runs them through the decoder and compares the result with
// literal expectations, so no AML is interpreted here. A register access is an index written
// bytewise at offset 0xB8 followed by a dword data access at 0xBC. decode_indirect turns the raw
// trace into indexed accesses, and decode_mailbox groups those into messages, starting from either
// the raw trace or the decoded list. The order in which a test appends accesses is its input,
// since indices carry over from one data access to the next.
constexpr std::uint64_t kEcam = 0xE0000000;

// Writes the index low byte first: 0x03B10564 becomes 0x64, 0x05, 0xB1, 0x03 at offsets 0xB8 to
// 0xBB. With bytes below 4 the high bytes stay unwritten, which produces an incomplete index
// write.
void select(std::vector<Access> &trace, std::uint32_t index, unsigned bytes = 4) {
  for (unsigned k = 0; k < bytes; ++k) {
    trace.push_back(Access::write_of(kEcam + 0xB8 + k, 8, (index >> (8 * k)) & 0xFF));
  }
}

TEST(MailboxDecode, DataAccessTakesTheIndexWrittenBeforeItAndFlagsAMissingIndexWrite) {
  std::vector<Access> trace;
  select(trace, 0x03B10564);
  trace.push_back(Access::write_of(kEcam + 0xBC, 32, 0));
  trace.push_back(Access::read(kEcam + 0x19, 8, 0x02));  // another register between
  trace.push_back(Access::read(kEcam + 0xBC, 32, 0));    // no index write before it
  select(trace, 0x03B10598, 3);                          // one index byte short
  trace.push_back(Access::write_of(kEcam + 0xBC, 32, 7));

  const auto accesses = decode_indirect(trace, kEcam);
  ASSERT_EQ(accesses.size(), 3u);
  EXPECT_EQ(accesses[0].index, 0x03B10564u);
  EXPECT_TRUE(accesses[0].index_written);
  EXPECT_TRUE(accesses[0].write);
  // Positions count raw trace entries from zero: the four index bytes take 0 to 3, so the data
  // write is entry 4.
  EXPECT_EQ(accesses[0].trace_position, 4u);
  EXPECT_EQ(accesses[1].index, 0x03B10564u);
  // The data write at position 4 used up the index write. The index value still applies to this
  // read, but the flag must be false.
  EXPECT_FALSE(accesses[1].index_written);
  EXPECT_EQ(accesses[2].index, 0x03B10598u);  // its top byte is left from the first index
  EXPECT_FALSE(accesses[2].index_written);
  EXPECT_EQ(accesses[2].value, 7u);
}

TEST(MailboxDecode, MessagesAreSplitAtEachResponseClear) {
  std::vector<Access> trace;
  auto reg = [&trace](std::uint32_t index, bool write, std::uint32_t value) {
    select(trace, index);
    trace.push_back(write ? Access::write_of(kEcam + 0xBC, 32, value) : Access::read(kEcam + 0xBC, 32, value));
  };
  reg(0x03B10564, true, 0);
  reg(0x03B10564, false, 5);  // still busy once
  reg(0x03B10564, false, 0);
  // Arguments sit 4 bytes apart from 0x03B10598, so 0x03B1059C is argument 1.
  reg(0x03B1059C, true, 0x22);
  reg(0x03B10528, true, 0x31);
  // Response reads before the number is written count as ready polls; from here on they count as
  // answer polls of message 0x31.
  reg(0x03B10564, false, 0);
  reg(0x03B10564, false, 1);
  reg(0x03B10564, true, 0);
  reg(0x03B10528, true, 0x0F);
  reg(0x03B10564, false, 0);

  const auto messages = decode_mailbox(trace, kEcam);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].cleared);
  EXPECT_EQ(messages[0].ready_polls, (std::vector<std::uint32_t>{5, 0}));
  EXPECT_EQ(messages[0].number, 0x31u);
  EXPECT_FALSE(messages[0].arguments[0].has_value());
  EXPECT_EQ(messages[0].arguments[1], 0x22u);
  EXPECT_EQ(messages[0].argument_order, std::vector<unsigned>{1});
  EXPECT_EQ(messages[0].answer_polls, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_TRUE(messages[0].answered());
  EXPECT_TRUE(messages[0].indexed);
  EXPECT_EQ(messages[1].number, 0x0Fu);
  // Its one answer poll read 0, and a message counts as answered once a non-zero response is read.
  EXPECT_FALSE(messages[1].answered());
}

TEST(MailboxDecode, AMessageSentWithoutClearingTheResponseStartsAMessageOfItsOwn) {
  std::vector<Access> trace;
  auto reg = [&trace](std::uint32_t index, bool write, std::uint32_t value) {
    select(trace, index);
    trace.push_back(write ? Access::write_of(kEcam + 0xBC, 32, value) : Access::read(kEcam + 0xBC, 32, value));
  };
  reg(0x03B10564, true, 0);
  reg(0x03B10528, true, 0x31);
  reg(0x03B10564, false, 1);
  reg(0x03B105AC, true, 0x55);  // argument 5 of a message that never cleared
  // This number joins the message opened by the argument write above. The next one finds a number
  // already set and so opens a third message, which takes the final poll and leaves this one
  // without any.
  reg(0x03B10528, true, 0x0F);
  reg(0x03B10528, true, 0x0F);  // and the same message once more
  reg(0x03B10564, false, 2);

  const auto messages = decode_mailbox(trace, kEcam);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[0].cleared);
  EXPECT_EQ(messages[0].number, 0x31u);
  EXPECT_EQ(messages[0].answer_polls, std::vector<std::uint32_t>{1});
  EXPECT_FALSE(messages[0].arguments[5].has_value());
  EXPECT_FALSE(messages[1].cleared);
  EXPECT_EQ(messages[1].arguments[5], 0x55u);
  EXPECT_EQ(messages[1].number, 0x0Fu);
  EXPECT_TRUE(messages[1].answer_polls.empty());
  EXPECT_FALSE(messages[2].cleared);
  EXPECT_FALSE(messages[2].arguments[5].has_value());
  EXPECT_EQ(messages[2].number, 0x0Fu);
  EXPECT_TRUE(messages[2].answered());
}

TEST(MailboxDecode, OnlyMailboxRegistersAndDwordDataAccessesCount) {
  std::vector<Access> trace;
  select(trace, 0x03B10564);
  trace.push_back(Access::write_of(kEcam + 0xBC, 32, 0));
  select(trace, 0x03B105B0);  // one past argument 5
  trace.push_back(Access::write_of(kEcam + 0xBC, 32, 0x99));
  select(trace, 0x03B10594);  // one before argument 0
  trace.push_back(Access::write_of(kEcam + 0xBC, 32, 0x98));
  select(trace, 0x03B10528);
  trace.push_back(Access::write_of(kEcam + 0xBC, 8, 0x31));        // not a dword access
  trace.push_back(Access::write_of(0xF0000000 + 0xBC, 32, 0x31));  // another ECAM base
  trace.push_back(Access::write_of(kEcam + 0xBC, 32, 0x0F));

  const auto accesses = decode_indirect(trace, kEcam);
  // The four are the response clear, the two registers just outside the argument range and the
  // final 0x0F; the byte-wide write and the one at the other base are dropped.
  ASSERT_EQ(accesses.size(), 4u);
  const auto messages = decode_mailbox(accesses);
  ASSERT_EQ(messages.size(), 1u);
  // Had either dropped 0x31 write been taken as a number, 0x0F would have landed in a second
  // message.
  EXPECT_EQ(messages[0].number, 0x0Fu);
  for (const auto &argument : messages[0].arguments) {
    EXPECT_FALSE(argument.has_value());
  }
  EXPECT_TRUE(messages[0].argument_order.empty());
  EXPECT_EQ(kora::acpica::mailbox_register_name(0x03B105AC), "argument 5");
  EXPECT_EQ(kora::acpica::mailbox_register_name(0x03B105B0), std::nullopt);
  // 0x03B1059A lies inside the argument range but between two dwords, so it has no name.
  EXPECT_EQ(kora::acpica::mailbox_register_name(0x03B1059A), std::nullopt);
}

}  // namespace
