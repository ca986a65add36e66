// The trace decoder that the mailbox tests and kora call rely on, on traces
// written out by hand: it must notice a data access whose index was not
// written before it, and group messages by their response clears.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "acpica/harness.h"
#include "acpica/mailbox_decode.h"

namespace {

using kora::acpica::Access;
using kora::acpica::decode_indirect;
using kora::acpica::decode_mailbox;

constexpr std::uint64_t kEcam = 0xE0000000;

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
  EXPECT_EQ(accesses[0].trace_position, 4u);
  EXPECT_EQ(accesses[1].index, 0x03B10564u);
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
  reg(0x03B1059C, true, 0x22);
  reg(0x03B10528, true, 0x31);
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
  EXPECT_FALSE(messages[1].answered());
}

}  // namespace
