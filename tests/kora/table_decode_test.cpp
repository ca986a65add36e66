// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decoding of tables built to the KORA format, from the template to bytes
// that are no table at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "acpica/harness.h"
#include "tools/kora/formats/table_decode.h"

namespace kora::cli {
namespace {

// Hands byte vectors to decode_table() and checks the header, the offsets, the records and the
// notes or problems that TableInfo reports. The inputs are mostly copies of
// acpica::template_table() that are cut, patched or extended, or its 36-byte header with
// hand-written definitions behind it. Where only one rule is to be broken, the bytes are changed
// first and with_checksum() or sized() is called last, so that a stale checksum or Length does not
// add a second fault. sized() sets the Length before the checksum, because the checksum covers the
// Length as well.
std::vector<std::uint8_t> with_checksum(std::vector<std::uint8_t> table) {
  acpica::fix_checksum(table);
  return table;
}

TEST(TableDecode, TemplateHasItsPlaceholderBaseAndAnEmptyBlock) {
  const TableInfo t = decode_table(acpica::template_table());
  ASSERT_TRUE(t.header);
  EXPECT_EQ(t.header->signature, "SSDT");
  EXPECT_EQ(t.header->oem_table_id, "KORA");
  EXPECT_TRUE(t.checksum_ok);
  EXPECT_TRUE(t.length_matches);
  EXPECT_FALSE(t.header_only);
  // The offset is that of the name's first letter, counted from the start of the table, not of the
  // NameOp in front of it.
  EXPECT_EQ(t.agrb_offset, 0x2Eu);
  EXPECT_EQ(t.agrb, 0xFFFFFFFFu);
  EXPECT_EQ(t.block_offset, 0x4Cu);
  // This is an ASSERT because records[15] is read below and must exist.
  ASSERT_EQ(t.records.size(), 16u);  // the sixteen the library reads, all empty
  for (const PortRecordInfo &r : t.records) EXPECT_EQ(record_kind(r), "empty");
  EXPECT_EQ(t.records[15].device_path, "\\_SB_.AWR1.ABRF");
  EXPECT_TRUE(t.notes.empty());
}

TEST(TableDecode, RecordsAreDecodedAndClassified) {
  std::vector<std::uint8_t> table = acpica::template_table();
  const std::size_t block = 0x4C;
  table[block] = 3;  // PsppPolicy
  // The 3s stand at indexes 6 and 14 with other values beside them, so a record decoded one byte
  // off would fail the checks for 3 below.
  const std::uint8_t full[15] = {0, 0, 1, 0, 1, 1, 3, 6, 6, 6, 6, 2, 1, 1, 3};
  const std::uint8_t placeholder[7] = {1, 1, 1, 1, 0, 0, 1};
  // The records start 32 bytes into the block and take 20 bytes each, so record 2 starts at 0x4C +
  // 32 + 40 = 148. The last five of its bytes keep the template's values.
  std::copy(std::begin(full), std::end(full), table.begin() + block + 32 + 20 * 2);
  std::copy(std::begin(placeholder), std::end(placeholder), table.begin() + block + 32 + 20 * 5);
  // Record 40 lies beyond the sixteen that are listed in any case. It is listed because it is not
  // empty, which makes it entry 16 of the result, with 40 as its index.
  table[block + 32 + 20 * 40 + 13] = 4;  // a record no port device reads
  const TableInfo t = decode_table(with_checksum(table));
  EXPECT_TRUE(t.checksum_ok);
  EXPECT_EQ(t.pspp_policy, 3);
  ASSERT_EQ(t.records.size(), 17u);
  EXPECT_EQ(record_kind(t.records[2]), "full");
  EXPECT_EQ(t.records[2].record.PciFun, 3);
  EXPECT_EQ(t.records[2].record.OverrideSpeed, 3);
  EXPECT_EQ(record_kind(t.records[5]), "placeholder");
  EXPECT_EQ(t.records[16].index, 40u);
  EXPECT_FALSE(t.records[16].read_by_library);
  EXPECT_EQ(t.records[16].record.PciDev, 4);
}

TEST(TableDecode, HeaderOnlyTableSaysSo) {
  std::vector<std::uint8_t> table(acpica::template_table().begin(), acpica::template_table().begin() + 36);
  // The Length is little-endian in bytes 4 to 7. 36 fits in the lowest one, and the other three
  // still hold the template's size until they are cleared.
  table[4] = 36;
  table[5] = table[6] = table[7] = 0;
  const TableInfo t = decode_table(with_checksum(table));
  EXPECT_TRUE(t.header_only);
  EXPECT_TRUE(t.checksum_ok);
  EXPECT_FALSE(t.agrb);
  EXPECT_FALSE(t.block_offset);
  // The absence of both names is no cause for a note when there is nothing behind the header.
  EXPECT_TRUE(t.notes.empty());
}

TEST(TableDecode, WrongChecksumAndLengthAreNoted) {
  std::vector<std::uint8_t> table = acpica::template_table();
  // Byte 9 is the checksum itself, so flipping its lowest bit puts the sum off by one whatever the
  // table holds. The zero added next leaves the sum alone and only makes the bytes one more than
  // the Length.
  table[9] ^= 1;
  table.push_back(0);
  const TableInfo t = decode_table(table);
  EXPECT_FALSE(t.checksum_ok);
  EXPECT_FALSE(t.length_matches);
  ASSERT_FALSE(t.notes.empty());
  EXPECT_NE(t.notes[0].find("differs from the"), std::string::npos);
}

TEST(TableDecode, LengthLongerThanTheBytesDoesNotReadPastThem) {
  // 0x50 bytes take in AGRB at 0x2E with its value, but only the first four bytes of the block at
  // 0x4C. One name can therefore still be read while the other cannot.
  std::vector<std::uint8_t> table(acpica::template_table().begin(), acpica::template_table().begin() + 0x50);
  const TableInfo t = decode_table(table);  // Length still says the whole table
  EXPECT_FALSE(t.checksum_ok);
  EXPECT_EQ(t.agrb, 0xFFFFFFFFu);
  EXPECT_FALSE(t.block_offset);  // ADAT's data would run past the bytes
  EXPECT_NE(std::find_if(t.notes.begin(), t.notes.end(),
                         [](const std::string &n) { return n.find("runs past the end") != std::string::npos; }),
            t.notes.end());
}

TEST(TableDecode, FewerBytesThanAHeaderAreNoTable) {
  // These eight bytes are a valid signature and a Length, with nothing of the header behind them.
  const std::vector<std::uint8_t> bytes{'S', 'S', 'D', 'T', 10, 0, 0, 0};
  const TableInfo t = decode_table(bytes);
  EXPECT_FALSE(t.header);
  EXPECT_EQ(t.notes.size(), 1u);
  EXPECT_TRUE(t.not_a_table);
}

// Bytes with a header's room are a table only when the signature is one
// and the Length covers the header and no more than the bytes there are.
TEST(TableDecode, WhatIsAWholeTable) {
  const std::vector<std::uint8_t> &tmpl = acpica::template_table();
  // cut keeps the template's Length, so the header claims more than the 5000 bytes left. longer
  // keeps it too, but there the Length covers less than the bytes.
  std::vector<std::uint8_t> lower = tmpl, cut(tmpl.begin(), tmpl.begin() + 5000), tiny = tmpl, longer = tmpl;
  // The T is no hex digit and so ends the escape: the four bytes are 73 73 01 54, which the
  // expected reason quotes.
  std::copy_n("ss\x01T", 4, lower.begin());
  // 35 is the largest Length that is still too short for the header.
  tiny[4] = 35;
  tiny[5] = tiny[6] = tiny[7] = 0;
  longer.resize(tmpl.size() + 16, 0xAB);
  struct Case {
    const char *what;
    // A reference avoids copying the tables, but the vectors must outlive the cases.
    const std::vector<std::uint8_t> &bytes;
    std::string reason;  // part of it; empty for a table
  };
  const Case cases[] = {
      {"the template", tmpl, ""},
      {"trailing bytes behind the Length", longer, ""},
      {"a signature of other characters", lower, "(73 73 01 54) are no table signature"},
      {"a Length beyond the bytes", cut,
       "the header's Length is " + std::to_string(tmpl.size()) + " bytes but only 5000 are there"},
      {"a Length shorter than the header", tiny, "the header's Length 35 is shorter than the 36-byte header"},
  };
  for (const Case &c : cases) {
    const TableInfo t = decode_table(c.bytes);
    if (c.reason.empty()) {
      // The streamed text is evaluated only when the check fails, and then not_a_table does hold a
      // reason.
      EXPECT_FALSE(t.not_a_table) << c.what << ": " << *t.not_a_table;
    } else {
      ASSERT_TRUE(t.not_a_table) << c.what;
      EXPECT_NE(t.not_a_table->find(c.reason), std::string::npos) << c.what << ": " << *t.not_a_table;
    }
  }
}

// A table of just the two definitions the driver patches, in the
// encoding it relies on, then `tail`.
std::vector<std::uint8_t> two_names(const std::vector<std::uint8_t> &tail = {}) {
  std::vector<std::uint8_t> t(acpica::template_table().begin(), acpica::template_table().begin() + 36);
  // These definitions take 10 and 11 bytes, so ADAT's data starts at 36 + 10 + 11 = 57. The
  // offsets used by the malformed cases depend on these sizes.
  const std::uint8_t agrb[] = {0x08, 'A', 'G', 'R', 'B', 0x0C, 0x00, 0x00, 0x00, 0xE0};
  const std::uint8_t adat[] = {0x08, 'A', 'D', 'A', 'T', 0x11, 0x45, 0x52, 0x0B, 0x20, 0x05};
  t.insert(t.end(), std::begin(agrb), std::end(agrb));
  t.insert(t.end(), std::begin(adat), std::end(adat));
  t.resize(t.size() + KORA_PORT_DATA_SIZE, 0);
  t.insert(t.end(), tail.begin(), tail.end());
  return t;
}

std::vector<std::uint8_t> sized(std::vector<std::uint8_t> t) {
  const auto n = static_cast<std::uint32_t>(t.size());
  // Lowest byte first: a table of 1373 bytes (0x55D) gets 5D 05 00 00.
  for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return with_checksum(t);
}

// Each rule of how the driver finds and reads AGRB and ADAT, broken alone.
TEST(TableDecode, EachEncodingRuleHasItsOwnMalformedCase) {
  // These are 37 and 47, the 0x25 and 0x2F that the expected problems name.
  constexpr std::size_t agrb = 36 + 1, adat = 36 + 10 + 1;  // the names
  struct Case {
    const char *what;
    std::function<void(std::vector<std::uint8_t> &)> change;
    const char *problem;  // empty: sound
  } cases[] = {
      {"both as the driver writes them", [](std::vector<std::uint8_t> &) {}, ""},
      {"ADAT's data ending at the table's last byte", [](std::vector<std::uint8_t> &t) { t.resize(t.size() - 4); }, ""},
      {"ADAT's data one byte past the table", [](std::vector<std::uint8_t> &t) { t.resize(t.size() - 5); },
       "ADAT at 0x2F runs past the end of the table"},
      {"no NameOp before AGRB", [](std::vector<std::uint8_t> &t) { t[agrb - 1] = 0x10; },
       "AGRB at 0x25 is not encoded as Name (AGRB, DWord)"},
      {"a WordPrefix for AGRB", [](std::vector<std::uint8_t> &t) { t[agrb + 4] = 0x0B; },
       "AGRB at 0x25 is not encoded as Name (AGRB, DWord)"},
      {"no NameOp before ADAT", [](std::vector<std::uint8_t> &t) { t[adat - 1] = 0x10; },
       "ADAT at 0x2F is not encoded as a 1312-byte Buffer"},
      {"a Package for ADAT", [](std::vector<std::uint8_t> &t) { t[adat + 4] = 0x12; },
       "ADAT at 0x2F is not encoded as a 1312-byte Buffer"},
      {"ADAT's package length in one byte", [](std::vector<std::uint8_t> &t) { t[adat + 5] = 0x05; },
       "ADAT at 0x2F is not encoded as a 1312-byte Buffer"},
      {"ADAT's package length in three bytes", [](std::vector<std::uint8_t> &t) { t[adat + 5] = 0x85; },
       "ADAT at 0x2F is not encoded as a 1312-byte Buffer"},
      {"ADAT's package length one short of its data", [](std::vector<std::uint8_t> &t) { t[adat + 5] = 0x44; },
       "ADAT at 0x2F is not encoded as a 1312-byte Buffer"},
      {"ADAT's size in a ByteConst", [](std::vector<std::uint8_t> &t) { t[adat + 7] = 0x0A; },
       "ADAT at 0x2F is not encoded as a 1312-byte Buffer"},
      {"ADAT of 1313 bytes", [](std::vector<std::uint8_t> &t) { t[adat + 8] = 0x21; },
       "ADAT at 0x2F is not encoded as a 1312-byte Buffer"},
  };
  for (const Case &c : cases) {
    // Four bytes behind ADAT's data, as a definition that follows it.
    std::vector<std::uint8_t> t = two_names({0x08, 'A', 'B', 'C'});
    // The change comes before sized(), so the Length and checksum fit the altered bytes and only
    // the encoding rule is broken. Shortening by 4 takes off just the tail, and by 5 also the last
    // byte of ADAT's data.
    c.change(t);
    const TableInfo info = decode_table(sized(t));
    if (*c.problem == '\0') {
      EXPECT_TRUE(info.problems.empty()) << c.what << ": " << (info.problems.empty() ? "" : info.problems[0]);
      EXPECT_EQ(info.agrb, 0xE0000000u) << c.what;
      // The data starts behind the name's 4 letters and 6 bytes of encoding: 47 + 10 = 57.
      EXPECT_EQ(info.block_offset, adat + 10) << c.what;
      continue;
    }
    // Exactly one problem shows that a fault in one definition is not blamed on the other as well.
    ASSERT_EQ(info.problems.size(), 1u) << c.what;
    // Only the start is compared, so a problem may go on with further detail.
    EXPECT_EQ(info.problems[0].rfind(c.problem, 0), 0u) << c.what << ": " << info.problems[0];
  }
}

// The driver's search stops before the last four bytes: a name that
// starts there is not found, one a byte earlier is.
TEST(TableDecode, ANameInTheLastFourBytesIsNotFound) {
  for (const char *name : {"AGRB", "ADAT"}) {
    std::vector<std::uint8_t> t(acpica::template_table().begin(), acpica::template_table().begin() + 36);
    // The name takes bytes 64 to 67 of a 68-byte table, exactly the last four.
    t.resize(64, 0);
    t.insert(t.end(), name, name + 4);
    const TableInfo last = decode_table(sized(t));
    EXPECT_FALSE(std::string(name) == "AGRB" ? last.agrb_offset.has_value() : last.adat_offset.has_value()) << name;
    const std::string missing = std::string("no ") + name + " in the table";
    // The other name is absent too and may have a problem of its own, so the list is searched
    // instead of counted.
    EXPECT_NE(std::find_if(last.problems.begin(), last.problems.end(),
                           [&](const std::string &p) { return p.rfind(missing, 0) == 0; }),
              last.problems.end())
        << name;

    // One more byte makes the table 69 bytes long, and the name at 64 no longer touches its end.
    // sized() works on a copy, so t itself still has the old Length and is sized again.
    t.push_back(0);
    const TableInfo earlier = decode_table(sized(t));
    // The offset is expected even though zeros surround the name: finding a name and judging its
    // encoding are separate.
    EXPECT_EQ(std::string(name) == "AGRB" ? earlier.agrb_offset : earlier.adat_offset, 64u) << name;
  }
}

}  // namespace
}  // namespace kora::cli
