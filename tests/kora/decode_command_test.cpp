// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora decode as a CI uses it: a table with a problem is decoded with a
// note per problem and exit status 1, bytes that are no whole table give
// only the error, and "-" reads standard input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>

#include "tests/kora/run_command.h"

namespace kora::cli::command_test {
namespace {

using nlohmann::json;

std::string hex2(unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte & 0xFF);
  return text;
}

std::string offset(std::size_t at) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zX", at);
  return text;
}

void fix_checksum(std::string &table) {
  table[9] = 0;
  unsigned sum = 0;
  for (char c : table) sum += static_cast<unsigned char>(c);
  table[9] = static_cast<char>(-sum);
}

class DecodeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kora({"boot", "--out", "out"}, dir.path()).status, 0);
    table = read_text(dir / "out" / "kora.aml");
  }
  Scratch dir;
  std::string table;  // the default board's installed table
};

TEST_F(DecodeCommand, EachProblemIsANoteAndExitStatusOne) {
  const unsigned checksum = static_cast<unsigned char>(table[9]);
  const std::size_t agrb = table.find("AGRB");
  const std::size_t adat = table.find("ADAT");
  ASSERT_EQ(agrb, 0x2Eu);
  ASSERT_EQ(adat, 0x42u);
  struct Case {
    const char *name;
    std::function<void(std::string &)> damage;
    bool keep_checksum;  // fix the checksum after the damage
    std::string problem;
  };
  const Case cases[] = {
      {"flipped checksum", [](std::string &t) { t[9] = static_cast<char>(t[9] ^ 1); }, false,
       "the checksum " + hex2(checksum ^ 1) + " is wrong: the bytes sum to " + hex2((checksum ^ 1) - checksum) +
           "; with " + hex2(checksum) + " in byte 9 they would sum to 0"},
      {"AGRB as a Word", [&](std::string &t) { t[agrb + 4] = 0x0B; }, true,
       "AGRB at 0x2E is not encoded as Name (AGRB, DWord): the driver writes the base at 0x33"},
      {"ADAT of another size", [&](std::string &t) { t[adat + 8] = 0x10; }, true,
       "ADAT at 0x42 is not encoded as a 1312-byte Buffer: the driver writes the port data at 0x4C"},
      {"ADAT's package length too short", [&](std::string &t) { t[adat + 6] = 0x10; }, true,
       "ADAT at 0x42 is not encoded as a 1312-byte Buffer"},
      // The driver takes the next "ADAT" of the table, a reference to it.
      {"no ADAT definition", [&](std::string &t) { t[adat] = 'B'; }, true,
       "ADAT at " + offset(table.find("ADAT", adat + 1)) + " is not encoded as a 1312-byte Buffer"},
      {"no ADAT at all", [](std::string &t) {
         for (std::size_t at; (at = t.find("ADAT")) != std::string::npos;) t[at] = 'B';
       }, true, "no ADAT in the table: the driver has nowhere to write the port data"},
      {"a DSDT", [](std::string &t) { t[0] = 'D'; }, true, "the signature is \"DSDT\", not \"SSDT\""},
      {"bytes behind the Length", [](std::string &t) { t += '\0'; }, true,
       "the header's Length " + std::to_string(table.size()) + " differs from the " +
           std::to_string(table.size() + 1) + " bytes given"},
  };
  for (const Case &c : cases) {
    std::string bytes = table;
    c.damage(bytes);
    if (c.keep_checksum) fix_checksum(bytes);
    dir.write("damaged.aml", bytes);
    const Outcome run = kora({"decode", "damaged.aml"}, dir.path());
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_CONTAINS(run.out, "  note: " + c.problem);
    EXPECT_CONTAINS(run.err, "kora decode: damaged.aml is no sound KORA table:\n  " + c.problem);
    const Outcome as_json = kora({"decode", "--json", "damaged.aml"}, dir.path());
    EXPECT_EQ(as_json.status, 1) << c.name;
    const json j = json::parse(as_json.out);
    ASSERT_FALSE(j["problems"].empty()) << c.name;
    EXPECT_EQ(j["problems"][0].get<std::string>().substr(0, c.problem.size()), c.problem) << c.name;
  }
}

TEST_F(DecodeCommand, WrongChecksumShowsTheOneItShouldHave) {
  std::string bytes = table;
  const unsigned right = static_cast<unsigned char>(table[9]);
  const unsigned wrong = right ^ 0x80;
  bytes[9] = static_cast<char>(wrong);
  dir.write("damaged.aml", bytes);
  const Outcome run = kora({"decode", "damaged.aml"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_CONTAINS(run.out, "checksum " + hex2(wrong) + " (the bytes sum to 0x80: wrong, it should be " + hex2(right) +
                               ")\n");
  const json j = json::parse(kora({"decode", "--json", "damaged.aml"}, dir.path()).out);
  EXPECT_FALSE(j["checksum_ok"]);
  EXPECT_EQ(j["header"]["checksum"], hex2(wrong));
  EXPECT_EQ(j["checksum_should_be"], hex2(right));
}

TEST_F(DecodeCommand, SoundTablesHaveNoProblems) {
  ASSERT_EQ(kora({"table", "--out", "template.aml"}, dir.path()).status, 0);
  for (const char *file : {"out/kora.aml", "template.aml"}) {
    const Outcome run = kora({"decode", file}, dir.path());
    EXPECT_EQ(run.status, 0) << file << "\n" << run.err;
    EXPECT_EQ(run.err, "");
    const json j = json::parse(kora({"decode", "--json", file}, dir.path()).out);
    EXPECT_TRUE(j["problems"].empty()) << file;
    EXPECT_TRUE(j["checksum_should_be"].is_null()) << file;
    EXPECT_EQ(j["header"]["creator_revision"].get<std::string>().substr(0, 2), "0x");
  }
}

// The default board's second instance writes records 16 and 17, which no
// port device reads: a note, not a problem.
TEST_F(DecodeCommand, RecordsThatNoPortDeviceReadsAreNoted) {
  const Outcome run = kora({"decode", "out/kora.aml"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_CONTAINS(run.out, "  note: record 16 (full, 02.1) is read by no port device: they read records 0 to 15\n");
  EXPECT_CONTAINS(run.out,
                  "  note: record 17 (placeholder, 00.0) is read by no port device: they read records 0 to 15\n");
  EXPECT_LACKS(run.out, "record 15 (");
  // The boot report names the ports that wrote them.
  const Outcome boot = kora({"boot"}, dir.path());
  EXPECT_CONTAINS(boot.out, "    note: record 16 (GPP4: full, 02.1) is read by no port device");
  EXPECT_CONTAINS(boot.out, "    note: record 17 (GPP5: placeholder, 00.0) is read by no port device");
}

TEST_F(DecodeCommand, BytesThatAreNoWholeTableGiveOnlyTheError) {
  dir.write("cut.aml", table.substr(0, 5000));
  const Outcome run = kora({"decode", "cut.aml"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "cut.aml: 5000 bytes\n  not an ACPI table: the header's Length is " +
                         std::to_string(table.size()) + " bytes but only 5000 are there: cut short\n");
  const json j = json::parse(kora({"decode", "--json", "cut.aml"}, dir.path()).out);
  EXPECT_TRUE(j["header"].is_null());
  EXPECT_TRUE(j["agrb"].is_null());
  EXPECT_FALSE(j.contains("records"));
}

TEST_F(DecodeCommand, DashIsStandardInputAndOutput) {
  const Outcome piped = shell("kora decode - < out/kora.aml", dir.path(), command_path().parent_path().string());
  const Outcome named = kora({"decode", "out/kora.aml"}, dir.path());
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out.substr(piped.out.find('\n')), named.out.substr(named.out.find('\n')));
  EXPECT_EQ(piped.out.substr(0, piped.out.find('\n')), "<standard input>: " + std::to_string(table.size()) + " bytes");
  const json j = json::parse(
      shell("kora decode --json - < out/kora.aml", dir.path(), command_path().parent_path().string()).out);
  EXPECT_EQ(j["file"], "-");

  // kora table --out - writes the template's bytes and nothing else.
  ASSERT_EQ(kora({"table", "--out", "template.aml"}, dir.path()).status, 0);
  const Outcome bytes = kora({"table", "--out", "-"}, dir.path());
  EXPECT_EQ(bytes.status, 0);
  EXPECT_EQ(bytes.out, read_text(dir / "template.aml"));
  const Outcome pipe =
      shell("kora table --out - | kora decode -", dir.path(), command_path().parent_path().string());
  EXPECT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_CONTAINS(pipe.out, "AGRB = 0xFFFFFFFF, the template's value: not patched");

  // kora boot --json - leaves standard output to the JSON report alone.
  const Outcome report = kora({"boot", "--json", "-"}, dir.path());
  EXPECT_EQ(report.status, 0);
  EXPECT_TRUE(json::parse(report.out)["good"]);
}

}  // namespace
}  // namespace kora::cli::command_test
