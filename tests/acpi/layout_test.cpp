// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The built KORA table: its header, the encoding facts the driver's patching
// relies on, and the order and kind of every object as acpiexec loads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "acpi/kora_template.h"
#include "acpica/harness.h"

namespace kora::acpica {
namespace {

// Checks the built table from two sides: its bytes at fixed offsets, and what acpiexec reports
// once it has loaded them, as namespace entries, values and disassembly. Both sides start from the
// same template that table() hands out. Namespace lists go through expect_entries, which compares
// place by place, so an object added, moved or removed in the ASL needs its list here changed as
// well. The port tests build names and expected numbers from the port index, 0 to 15.
const Bytes &table() { return template_table(); }

// Takes exactly length bytes, zero bytes included, so padded IDs compare in full. The caller must
// keep the range inside the table.
std::string text_at(std::size_t offset, std::size_t length) {
  return std::string(reinterpret_cast<const char *>(table().data() + offset), length);
}

TEST(LayoutHeader, CarriesTheTemplateValues) {
  const Bytes &t = table();
  ASSERT_GE(t.size(), 36u);
  EXPECT_EQ(text_at(0, 4), "SSDT");
  EXPECT_EQ(read_u32(t, 4), t.size());
  EXPECT_EQ(t[8], 2u);
  EXPECT_EQ(text_at(10, 6), std::string("QEL\0\0\0", 6));
  EXPECT_EQ(text_at(16, 8), std::string("KORA\0\0\0\0", 8));
  EXPECT_EQ(read_u32(t, 24), 2u);
  EXPECT_EQ(text_at(28, 4), "MSFT");
  EXPECT_EQ(read_u32(t, 32), 0x04000000u);
  EXPECT_EQ(table_sum(t), 0u);
}

TEST(LayoutHeader, TheDriverCarriesExactlyTheCheckedTable) {
  // The sizes must agree before memcmp, which reads that many bytes from both sides.
  ASSERT_EQ(gKoraTableTemplateSize, table().size());
  EXPECT_EQ(std::memcmp(gKoraTableTemplate, table().data(), table().size()), 0);
}

TEST(LayoutEncoding, AgrbIsTheFirstOccurrenceAndADWordConstant) {
  const Bytes &t = table();
  // The offset adds up from the front: a 36-byte header to 0x23, ScopeOp at 0x24, three PkgLength
  // bytes, the five characters of \_SB_ at 0x28 and NameOp at 0x2D. The value follows the name and
  // its prefix, at 0x33.
  EXPECT_EQ(find_name(t, "AGRB"), 0x2Eu);
  EXPECT_EQ(t[0x2D], 0x08);  // NameOp
  EXPECT_EQ(t[0x32], 0x0C);  // DWordPrefix
  EXPECT_EQ(read_u32(t, 0x33), 0xFFFFFFFFu);
}

TEST(LayoutEncoding, AdatIsTheFirstOccurrenceAndAFullZeroBuffer) {
  const Bytes &t = table();
  EXPECT_EQ(find_name(t, "ADAT"), 0x42u);
  EXPECT_EQ(t[0x41], 0x08);  // NameOp
  EXPECT_EQ(t[0x46], 0x11);  // BufferOp
  // The top two bits of 0x45 say that one more byte follows, and the length is 5 + (0x52 << 4) =
  // 0x525. It counts its own two bytes, the three bytes of the size and 0x520 data bytes, so the
  // object ends at 0x47 + 0x525 = 0x56C, where KORA begins.
  EXPECT_EQ(t[0x47], 0x45);  // PkgLength 0x525
  EXPECT_EQ(t[0x48], 0x52);
  EXPECT_EQ(t[0x49], 0x0B);  // WordPrefix
  EXPECT_EQ(t[0x4A], 0x20);  // 0x0520 bytes
  EXPECT_EQ(t[0x4B], 0x05);
  for (std::size_t i = 0x4C; i <= 0x56B; ++i) {
    ASSERT_EQ(t[i], 0u) << "ADAT data byte at 0x" << std::hex << i;
  }
}

TEST(LayoutEncoding, OneScopeHoldsTheWholeBodyAndKoraFollowsAdat) {
  const Bytes &t = table();
  EXPECT_EQ(t[0x24], 0x10);  // ScopeOp
  ASSERT_EQ(t[0x25] >> 6, 2) << "three-byte PkgLength";
  // In the long form the first byte gives the low four bits and each further byte the next eight.
  // The length counts from the PkgLength's own first byte, so 0x25 is added to reach the end.
  const std::size_t length = (t[0x25] & 0x0F) | t[0x26] << 4 | t[0x27] << 12;
  EXPECT_EQ(0x25 + length, t.size());
  EXPECT_EQ(text_at(0x28, 5), "\\_SB_");
  EXPECT_EQ(t[0x56C], 0x14);  // MethodOp of KORA
  // The top two bits count the further PkgLength bytes, so the name starts 1 to 4 bytes after
  // 0x56D.
  const std::size_t name = 0x56D + 1 + (t[0x56D] >> 6);
  EXPECT_EQ(text_at(name, 4), "KORA");
}

// An args of -1 or an empty value means that this property is not compared.
struct Expected {
  const char *name;
  const char *type;
  int args = -1;
  std::optional<std::uint64_t> value = std::nullopt;  // integers
};

void expect_entries(const std::vector<NamespaceEntry> &actual, const std::vector<Expected> &expected,
                    const std::string &where) {
  // A different count ends the comparison here, before the loop can index past the shorter list.
  // The return leaves only this function, not the test that called it.
  ASSERT_EQ(actual.size(), expected.size()) << where;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(where + " object " + std::to_string(i));
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].type, expected[i].type);
    if (expected[i].args >= 0) {
      EXPECT_EQ(actual[i].args, static_cast<unsigned>(expected[i].args)) << actual[i].name;
    }
    if (expected[i].value) {
      EXPECT_EQ(actual[i].value, expected[i].value) << actual[i].name;
    }
  }
}

std::vector<NamespaceEntry> at_depth(const std::vector<NamespaceEntry> &entries, unsigned depth) {
  std::vector<NamespaceEntry> list;
  for (const auto &e : entries) {
    if (e.depth == depth) list.push_back(e);
  }
  return list;
}

TEST(LayoutNamespace, TopLevelObjectsInDefinitionOrder) {
  const std::vector<Expected> expected{
      {"AGRB", "Integer", -1, 0xFFFFFFFF}, {"ADBG", "Buffer"},      {"ADAT", "Buffer"},
      {"KORA", "Method", 2},   {"A014", "Method", 2},   {"A065", "Method", 2},
      {"A066", "Method", 2},   {"AD00", "Integer", -1, 0}, {"DK00", "Integer", -1, 0},
      {"A011", "Method", 1},   {"A015", "Method", 1},   {"A016", "Method", 5},
      {"AP01", "Integer", -1, 0}, {"AP02", "Integer", -1, 0}, {"AP03", "Integer", -1, 0},
      {"AP05", "Integer", -1, 0}, {"AP0B", "Integer", -1, 0xFF}, {"AP10", "Integer", -1, 0},
      {"A018", "Method", 1},   {"A022", "Method", 0},   {"A023", "Method", 1},
      {"A024", "Method", 1},   {"A025", "Method", 1},   {"A027", "Method", 0},
      {"A020", "Method", 1},   {"A031", "Method", 0},   {"A033", "Method", 0},
      {"A021", "Method", 0},   {"A036", "Method", 2},   {"A035", "Method", 1},
      {"A032", "Method", 1},   {"A034", "Method", 1},   {"A029", "Method", 1},
      {"A030", "Method", 2},   {"A028", "Method", 2},   {"A026", "Method", 1},
      {"A093", "Region"},      {"A094", "RegionField"}, {"A082", "BankField"},
      {"A075", "BankField"},   {"A076", "BankField"},   {"A077", "BankField"},
      {"A078", "BankField"},   {"A079", "BankField"},   {"A080", "BankField"},
      {"A081", "BankField"},   {"A068", "Method", 2},   {"A083", "Method", 5},
      {"A090", "Method", 1},   {"A091", "Method", 1},   {"A017", "Method", 1},
      {"AWR0", "Device"},      {"AWR1", "Device"},      {"A001", "Integer", -1, 1},
      {"A002", "Integer", -1, 0}, {"APTS", "Method", 1},   {"AWAK", "Method", 1},
      {"A003", "Method", 0},   {"A004", "Method", 2},
  };
  // Depth is counted from the children of the given path, so depth 0 keeps the objects directly
  // under \_SB_.
  const auto entries = at_depth(namespace_of(table(), "\\_SB_", 1), 0);
  expect_entries(entries, expected, "\\_SB_");
  // The hooks that callers reach but that do nothing have no body at all.
  for (const auto &e : entries) {
    // The comparison works both ways: these three methods must have an empty body, and an object
    // that isn't one of them must not.
    const bool hook = e.name == "A016" || e.name == "A003" || e.name == "A004";
    EXPECT_EQ(e.detail.find("Len 0000 ") != std::string::npos, hook) << e.name << ": " << e.detail;
  }
}

TEST(LayoutNamespace, HeadAndTailObjectsHoldTheirInitialValues) {
  // The table is passed in explicitly, so the Scenario leaves its values alone and the template's
  // own AGRB is read.
  const RunResult run = Scenario(table()).run({{"\\_SB_.AGRB"},
                                               {"\\_SB_.ADBG"},
                                               {"\\_SB_.ADAT"},
                                               {"\\_SB_.A001"},
                                               {"\\_SB_.A002"}});
  EXPECT_EQ(run[0].integer(), 0xFFFFFFFFu);
  EXPECT_EQ(run[1].buffer(), Bytes(0x100, 0));
  EXPECT_EQ(run[2].buffer(), Bytes(0x520, 0));
  EXPECT_EQ(run[3].integer(), 1u);
  EXPECT_EQ(run[4].integer(), 0u);
}

TEST(LayoutNamespace, ContainersHoldIdentityAndEightPortsEach) {
  const auto entries = namespace_of(table(), "\\_SB_", 2);
  std::vector<std::string> children[2];
  // Entries come parent first, so the last depth-0 entry is the parent of the depth-1 entries
  // after it. Another object at depth 0 sets this back to -1, which keeps its children out of both
  // lists.
  int container = -1;
  for (const auto &e : entries) {
    if (e.depth == 0) {
      container = e.name == "AWR0" ? 0 : e.name == "AWR1" ? 1 : -1;
    } else if (e.depth == 1 && container >= 0) {
      children[container].push_back(e.name + " " + e.type +
                                    (e.value ? " " + std::to_string(*e.value) : ""));
    }
  }
  EXPECT_EQ(children[0], (std::vector<std::string>{"_HID Integer " + std::to_string(0x020CD041), "_UID Integer 144",
                                                   "ABR0 Device", "ABR1 Device", "ABR2 Device",
                                                   "ABR3 Device", "ABR4 Device", "ABR5 Device",
                                                   "ABR6 Device", "ABR7 Device"}));
  EXPECT_EQ(children[1], (std::vector<std::string>{"_HID Integer " + std::to_string(0x020CD041), "_UID Integer 145",
                                                   "ABR8 Device", "ABR9 Device", "ABRA Device",
                                                   "ABRB Device", "ABRC Device", "ABRD Device",
                                                   "ABRE Device", "ABRF Device"}));
}

// Ports 0 to 7 are under AWR0 and 8 to 15 under AWR1, so port 10 gives \_SB_.AWR1.ABRA. i must
// stay below 16.
std::string port_path(unsigned i) {
  return std::string("\\_SB_.AWR") + (i < 8 ? "0" : "1") + ".ABR" + "0123456789ABCDEF"[i];
}

TEST(LayoutNamespace, EveryPortDeviceHoldsTheSameObjectsInOrder) {
  const std::vector<Expected> expected{
      {"_HID", "Integer"},     {"_UID", "Integer"},     {"AB12", "Integer"},
      {"AB00", "Integer"},     {"AB01", "Integer"},     {"AB0E", "Integer"},
      {"AB02", "Integer"},     {"AB03", "Integer"},     {"AB04", "Integer"},
      {"AB05", "Integer"},     {"AB06", "Integer"},     {"AB07", "Integer"},
      {"AB08", "Integer"},     {"AB09", "Integer"},     {"AB0A", "Integer"},
      {"AB0B", "Integer"},     {"AB0C", "Integer"},     {"AB0D", "Integer"},
      {"A053", "Region"},      {"A050", "RegionField"}, {"A051", "RegionField"},
      {"A054", "RegionField"}, {"A055", "RegionField"}, {"A056", "RegionField"},
      {"A057", "RegionField"}, {"A058", "RegionField"}, {"A059", "RegionField"},
      {"AB10", "Integer"},     {"_INI", "Method", 0},   {"A045", "Method", 0},
      {"A040", "Method", 0},   {"A046", "Method", 0},   {"A039", "Method", 0},
      {"A038", "Method", 0},   {"A041", "Method", 0},   {"A037", "Method", 1},
      {"A042", "Method", 1},   {"A043", "Method", 1},   {"A052", "Method", 1},
      {"A044", "Method", 0},   {"A047", "Method", 1},   {"A064", "Method", 2},
      {"AESP", "Package"},     {"A048", "Method", 1},   {"A063", "Method", 3},
      {"A062", "Method", 2},   {"A060", "Method", 1},   {"A061", "Method", 1},
  };
  for (unsigned i = 0; i < kPortCount; ++i) {
    const auto entries = namespace_of(table(), port_path(i), 1);
    expect_entries(entries, expected, port_path(i));
    // Needed although the list was just compared: a failed ASSERT inside expect_entries returns to
    // this loop, and the three lines below would index a list that may be too short.
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[0].value, 0x020CD041u) << port_path(i);
    EXPECT_EQ(entries[1].value, 0x80u + i) << port_path(i);
    EXPECT_EQ(entries[2].value, 0x20u + 20 * i) << port_path(i);
  }
}

// The sixteen port devices come from one template: after _UID and AB12 their
// bodies are the same bytes. AB12 is a byte constant up to port 11 and a word
// constant from port 12 on.
TEST(LayoutEncoding, PortDevicesDifferOnlyInUidAndRecordOffset) {
  const Bytes &t = table();
  Bytes first_body;
  for (unsigned i = 0; i < kPortCount; ++i) {
    SCOPED_TRACE("port " + std::to_string(i));
    const std::string name = std::string("ABR") + "0123456789ABCDEF"[i];
    // DeviceOp, then a two-byte PkgLength that counts itself, the name and the body.
    std::size_t n = 0;
    // The name alone isn't enough, as it may also occur in a reference. A match counts only with
    // the bytes 5B 82 of DeviceOp two PkgLength bytes before it, and pos >= 4 keeps those indexes
    // inside the table. If none fits, n stays 0.
    for (auto at = t.begin(); (at = std::search(at, t.end(), name.begin(), name.end())) != t.end(); ++at) {
      const auto pos = static_cast<std::size_t>(at - t.begin());
      if (pos >= 4 && t[pos - 4] == 0x5B && t[pos - 3] == 0x82) {
        n = pos;
        break;
      }
    }
    ASSERT_NE(n, 0u) << "no Device (" << name << ")";
    ASSERT_EQ(t[n - 2] >> 6, 1);
    const std::size_t end = n - 2 + ((t[n - 2] & 0x0F) | t[n - 1] << 4);
    std::size_t p = n + 4;
    const Bytes hid{0x08, '_', 'H', 'I', 'D', 0x0C, 0x41, 0xD0, 0x0C, 0x02};
    ASSERT_TRUE(std::equal(hid.begin(), hid.end(), t.begin() + p));
    p += hid.size();
    const Bytes uid{0x08, '_', 'U', 'I', 'D', 0x0A, static_cast<std::uint8_t>(0x80 + i)};
    ASSERT_TRUE(std::equal(uid.begin(), uid.end(), t.begin() + p));
    p += uid.size();
    ASSERT_EQ(t[p], 0x08);  // NameOp
    ASSERT_EQ(text_at(p + 1, 4), "AB12");
    p += 5;
    const unsigned offset = 0x20 + 20 * i;
    // Port 11 has offset 0x20 + 220 = 252, which fits in one byte; port 12 has 272 = 0x110 and
    // needs a word. The constant is therefore one byte longer from port 12 on, and p must move by
    // its real size for the bodies to line up.
    if (i < 12) {
      EXPECT_EQ(t[p], 0x0A);
      EXPECT_EQ(t[p + 1], offset);
      p += 2;
    } else {
      EXPECT_EQ(t[p], 0x0B);
      EXPECT_EQ(t[p + 1] | t[p + 2] << 8, offset);
      p += 3;
    }
    const Bytes body(t.begin() + p, t.begin() + end);
    if (i == 0) {
      first_body = body;
    } else {
      EXPECT_EQ(body, first_body);
    }
  }
}

TEST(LayoutNamespace, PortWindowFieldsSitOnTheLinkRegisterBits) {
  struct FieldLayout {
    const char *name;
    unsigned bit;  // from the start of the window
    unsigned bits;
  };
  // Positions are byte offset times 8 plus the bit, so A057 lies at 0x6A * 8 + 11 = 859, which the
  // dump shows in hexadecimal as 35B.
  const std::vector<FieldLayout> expected{
      {"A050", 0x19 * 8, 8},     {"A051", 0x1A * 8, 8},     {"A054", 0x68 * 8, 2},
      {"A055", 0x68 * 8 + 4, 1}, {"A056", 0x68 * 8 + 5, 1}, {"A057", 0x6A * 8 + 11, 1},
      {"A058", 0x88 * 8, 4},     {"A059", 0x88 * 8 + 5, 1},
  };
  // acpiexec gives a field's position and size in bits and its access width in bytes.
  const std::regex layout(R"(Rgn \[A053\] Off ([0-9A-F]+) Len ([0-9A-F]+) Acc ([0-9A-F]+))");
  // One port is enough here, since the bodies of the port devices are compared byte for byte in
  // another test.
  const auto entries = namespace_of(table(), port_path(5), 1);
  for (const FieldLayout &field : expected) {
    SCOPED_TRACE(field.name);
    const auto e = std::find_if(entries.begin(), entries.end(),
                                [&field](const NamespaceEntry &n) { return n.name == field.name; });
    ASSERT_NE(e, entries.end());
    std::smatch match;
    ASSERT_TRUE(std::regex_search(e->detail, match, layout)) << e->detail;
    EXPECT_EQ(std::stoul(match[1].str(), nullptr, 16), field.bit);
    EXPECT_EQ(std::stoul(match[2].str(), nullptr, 16), field.bits);
    EXPECT_EQ(std::stoul(match[3].str(), nullptr, 16), 1u);
  }
}

// Serialization is not in the namespace dump (the interpreter may serialize
// on its own); it is read from the disassembly.
TEST(LayoutNamespace, OnlyTheMailboxAndConfigurationAccessMethodsAreSerialized) {
  const std::string text = disassemble(table());
  // The optional fourth group catches whatever follows the serialization word, so a
  // synchronisation level is reported below and not silently skipped.
  const std::regex method(R"(Method \(([A-Z0-9_]{4}), (\d+), (Serialized|NotSerialized)(, [^)]*)?\))");
  std::vector<std::string> serialized;
  std::size_t methods = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), method); it != std::sregex_iterator();
       ++it) {
    ++methods;
    EXPECT_FALSE((*it)[4].matched) << (*it)[1] << " has a synchronisation level: " << (*it)[0];
    if ((*it)[3] == "Serialized") serialized.push_back((*it)[1]);
  }
  // The names are compared in the order of the disassembly: the two shared methods come first,
  // then A063 and A062 once for each port, 34 in all.
  std::vector<std::string> expected{"A068", "A017"};
  for (unsigned i = 0; i < kPortCount; ++i) {
    expected.push_back("A063");
    expected.push_back("A062");
  }
  EXPECT_EQ(serialized, expected);
  // Shows that the pattern also matched methods that are not serialized; otherwise it could miss
  // them and the list above would still agree.
  EXPECT_GT(methods, expected.size());
  EXPECT_EQ(text.find("Mutex ("), std::string::npos);
  EXPECT_EQ(text.find("Event ("), std::string::npos);
}

TEST(LayoutTail, HooksReturnNothingAndTouchNoHardware) {
  const RunResult run = Scenario().run({{"\\_SB_.APTS", {3}},
                                        {"\\_SB_.APTS", {5}},
                                        {"\\_SB_.AWAK", {3}},
                                        {"\\_SB_.AWAK", {0}},
                                        {"\\_SB_.A003"},
                                        {"\\_SB_.A004", {2, 1}},
                                        {"\\_SB_.A001"},
                                        {"\\_SB_.A002"}});
  // Only the first six calls are hooks. The last two read Integers after them in the same run, so
  // they also show that the hooks left A001 at 1 and A002 at 0.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(run[i].ok()) << run[i].path << " " << run[i].status;
    EXPECT_FALSE(run[i].returned()) << run[i].path;
    EXPECT_TRUE(run[i].accesses.empty()) << run[i].path;
  }
  EXPECT_EQ(run[6].integer(), 1u);
  EXPECT_EQ(run[7].integer(), 0u);
}

}  // namespace
}  // namespace kora::acpica
