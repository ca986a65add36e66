// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora decode as a CI uses it: a table with a problem is decoded with a
// note per problem and exit status 1, bytes that are no whole table give
// only the error, and "-" reads standard input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "tests/kora/run_command.h"

namespace kora::cli::command_test {
namespace {

using nlohmann::json;

// Runs the kora command on tables with known changes and checks its exit status, text and JSON.
// SetUp() boots the default board into a scratch folder and keeps the installed table's bytes;
// tests copy them, change bytes at fixed offsets, mostly repair the checksum so that it does not
// hide the intended change, write the copy and decode it. The helpers print numbers the way the
// report does, as many expected texts are put together from the table at hand. Status 0 stands for
// a sound table, 1 for one with problems or cut short, 2 for input or options that cannot be used.
std::string hex2(unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte & 0xFF);
  return text;
}

// Pads to four digits as the list of body differences does, so 0x18 becomes 0x0018. A larger
// offset is not cut; it takes more digits.
std::string offset4(std::size_t at) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%04zX", at);
  return text;
}

// Without padding, as in the problem notes: 0x2E stays 0x2E. The two forms cannot be exchanged,
// because the expected texts are matched letter for letter.
std::string offset(std::size_t at) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zX", at);
  return text;
}

// The bytes of an ACPI table, the checksum in byte 9 included, must sum to 0 modulo 256. Byte 9 is
// cleared first so that its old value stays out of the sum, then takes the low byte of the negated
// sum: a sum of 0x1234 gives 0xCC, and 0x34 + 0xCC is 0x100. The table needs at least 10 bytes,
// and the call has to come after the last other change.
void fix_checksum(std::string &table) {
  table[9] = 0;
  unsigned sum = 0;
  for (char c : table) sum += static_cast<unsigned char>(c);
  table[9] = static_cast<char>(-sum);
}

// gtest makes a new object for each test, and with it a new Scratch and a new boot, so a test may
// change its table and overwrite its files freely.
class DecodeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp() makes gtest skip the test body, which would otherwise index into
    // an empty table.
    ASSERT_EQ(kora({"boot", "--out", "out"}, dir.path()).status, 0);
    table = read_text(dir / "out" / "kora.aml");
  }
  Scratch dir;
  std::string table;  // the default board's installed table
};

// Each row damages one thing, and the report has to name it first: in the text, on standard error
// and in the JSON. One change can break more than one rule, so further problems may follow and are
// not looked at.
TEST_F(DecodeCommand, EachProblemIsANoteAndExitStatusOne) {
  const unsigned checksum = static_cast<unsigned char>(table[9]);
  const std::size_t agrb = table.find("AGRB");
  const std::size_t adat = table.find("ADAT");
  // The expected texts spell out offsets, so these two must hold first. In AML, AGRB's value
  // follows its 4-byte name and a one-byte prefix: 0x2E + 5 = 0x33. ADAT's data follows the name,
  // the Buffer opcode, a two-byte package length and a three-byte size: 0x42 + 10 = 0x4C.
  ASSERT_EQ(agrb, 0x2Eu);
  ASSERT_EQ(adat, 0x42u);
  struct Case {
    const char *name;
    std::function<void(std::string &)> damage;
    // False only for the row that damages the checksum itself, which the repair would undo.
    bool keep_checksum;  // fix the checksum after the damage
    std::string problem;
  };
  // Flipping the lowest bit moves the sum up or down by 1, which hex2 masks to 0x01 or 0xFF. The
  // ADAT rows change single length bytes: the size 1312 is 0x0520, so 0x10 in its low byte makes
  // 1296. The package length 1317 is 0x525, and 0x10 in its second byte makes 0x105, or 261. A row
  // may leave out the end of its message, since only the beginning is matched.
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
         // Each pass breaks the first "ADAT" that is left, and a B cannot help to form another, so
         // the loop ends. The references have to go as well: the row above shows that one of them
         // is enough to be taken for the definition.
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
    // Without the repair a wrong checksum would be reported too, and could take the first place
    // that the checks below look at.
    if (c.keep_checksum) fix_checksum(bytes);
    dir.write("damaged.aml", bytes);
    const Outcome run = kora({"decode", "damaged.aml"}, dir.path());
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_CONTAINS(run.out, "  note: " + c.problem);
    // The problem has to stand directly behind the heading, which pins it as the first one listed.
    EXPECT_CONTAINS(run.err, "kora decode: damaged.aml is no sound KORA table:\n  " + c.problem);
    const Outcome as_json = kora({"decode", "--json", "damaged.aml"}, dir.path());
    EXPECT_EQ(as_json.status, 1) << c.name;
    const json j = json::parse(as_json.out);
    ASSERT_FALSE(j["problems"].empty()) << c.name;
    // Compares only as many characters as the row gives, so a shortened message still fits.
    EXPECT_EQ(j["problems"][0].get<std::string>().substr(0, c.problem.size()), c.problem) << c.name;
  }
}

TEST_F(DecodeCommand, WrongChecksumShowsTheOneItShouldHave) {
  std::string bytes = table;
  const unsigned right = static_cast<unsigned char>(table[9]);
  // Flipping the top bit changes the byte by 0x80, up or down, which is the same modulo 256. That
  // is why the text below can name 0x80 as the sum whatever the right checksum is.
  const unsigned wrong = right ^ 0x80;
  bytes[9] = static_cast<char>(wrong);
  dir.write("damaged.aml", bytes);
  const Outcome run = kora({"decode", "damaged.aml"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_CONTAINS(run.out, "checksum " + hex2(wrong) + " (the bytes sum to 0x80: wrong, it should be " + hex2(right) +
                               ")\n");
  const json j = json::parse(kora({"decode", "--json", "damaged.aml"}, dir.path()).out);
  EXPECT_FALSE(j["checksum_ok"]);
  // The JSON gives both the checksum found and the one needed, as hex strings in the same form as
  // the text.
  EXPECT_EQ(j["header"]["checksum"], hex2(wrong));
  EXPECT_EQ(j["checksum_should_be"], hex2(right));
}

TEST_F(DecodeCommand, SoundTablesHaveNoProblems) {
  ASSERT_EQ(kora({"table", "--out", "template.aml"}, dir.path()).status, 0);
  // One table that the driver has patched and one straight from the template. Both must count as
  // sound, so fields that still hold the template's values are no problem in themselves.
  for (const char *file : {"out/kora.aml", "template.aml"}) {
    const Outcome run = kora({"decode", file}, dir.path());
    EXPECT_EQ(run.status, 0) << file << "\n" << run.err;
    EXPECT_EQ(run.err, "");
    const json j = json::parse(kora({"decode", "--json", file}, dir.path()).out);
    EXPECT_TRUE(j["problems"].empty()) << file;
    // Null and not a repeat of the present checksum: a value under this key means that the
    // checksum is wrong.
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
  // Record 15 is the last one that a port device reads, so a note on it would mean that the limit
  // is one too low.
  EXPECT_LACKS(run.out, "record 15 (");
  // The boot report names the ports that wrote them.
  const Outcome boot = kora({"boot"}, dir.path());
  EXPECT_CONTAINS(boot.out, "    note: record 16 (GPP4: full, 02.1) is read by no port device");
  EXPECT_CONTAINS(boot.out, "    note: record 17 (GPP5: placeholder, 00.0) is read by no port device");
}

TEST_F(DecodeCommand, BytesThatAreNoWholeTableGiveOnlyTheError) {
  // 5000 bytes reach past AGRB and all of ADAT, whose data ends at 0x56C, or 1388. Neither is
  // decoded all the same: a table shorter than its Length is refused as a whole.
  dir.write("cut.aml", table.substr(0, 5000));
  const Outcome run = kora({"decode", "cut.aml"}, dir.path());
  EXPECT_EQ(run.status, 1);
  // The whole output is compared and not searched, so a partly decoded report behind the error
  // would fail here.
  EXPECT_EQ(run.out, "cut.aml: 5000 bytes\n  not an ACPI table: the header's Length is " +
                         std::to_string(table.size()) + " bytes but only 5000 are there: cut short\n");
  const json j = json::parse(kora({"decode", "--json", "cut.aml"}, dir.path()).out);
  EXPECT_TRUE(j["header"].is_null());
  EXPECT_TRUE(j["agrb"].is_null());
  // This key is absent, where header and agrb are there as null. Since j is const, operator[] must
  // not be given a key that it lacks, hence contains().
  EXPECT_FALSE(j.contains("records"));
}

TEST_F(DecodeCommand, DashIsStandardInputAndOutput) {
  // A shell is needed for the redirection. It is given the folder of the kora command, as the
  // command line names kora without a path.
  const Outcome piped = shell("kora decode - < out/kora.aml", dir.path(), command_path().parent_path().string());
  const Outcome named = kora({"decode", "out/kora.aml"}, dir.path());
  EXPECT_EQ(piped.status, 0) << piped.err;
  // The first line names the input and so differs between the two runs; from its newline on, the
  // reports must be equal.
  EXPECT_EQ(piped.out.substr(piped.out.find('\n')), named.out.substr(named.out.find('\n')));
  EXPECT_EQ(piped.out.substr(0, piped.out.find('\n')), "<standard input>: " + std::to_string(table.size()) + " bytes");
  const json j = json::parse(
      shell("kora decode --json - < out/kora.aml", dir.path(), command_path().parent_path().string()).out);
  // The JSON repeats the argument as it was given, while the text writes <standard input>.
  EXPECT_EQ(j["file"], "-");

  // kora table --out - writes the template's bytes and nothing else.
  ASSERT_EQ(kora({"table", "--out", "template.aml"}, dir.path()).status, 0);
  const Outcome bytes = kora({"table", "--out", "-"}, dir.path());
  EXPECT_EQ(bytes.status, 0);
  // Compared with the bytes of the file written just before, so a message on standard output would
  // show up as a difference.
  EXPECT_EQ(bytes.out, read_text(dir / "template.aml"));
  const Outcome pipe =
      shell("kora table --out - | kora decode -", dir.path(), command_path().parent_path().string());
  EXPECT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_CONTAINS(pipe.out, "AGRB = 0xFFFFFFFF, the template's value: not patched");

  // A description from standard input boots as the file does; standard
  // input is read once.
  const Outcome described = shell("kora boot --platform - < " + source("platforms/default.json").string(), dir.path(),
                                  command_path().parent_path().string());
  EXPECT_EQ(described.status, 0) << described.err;
  EXPECT_CONTAINS(described.out, "platform \"default\" from <standard input>");
  const Outcome broken = shell("echo '{' | kora boot --platform -", dir.path(), command_path().parent_path().string());
  // A description that cannot be parsed is status 2, apart from the 1 that decode gives for a bad
  // table.
  EXPECT_EQ(broken.status, 2);
  EXPECT_CONTAINS(broken.err, "kora: <standard input>: not valid JSON");
  const Outcome twice = kora({"call", "--table", "-", "--platform", "-", "AD00"}, dir.path());
  EXPECT_EQ(twice.status, 2);
  EXPECT_CONTAINS(twice.err, "kora: --table - and --platform - both read standard input, which can be read once");

  // kora boot --json - leaves standard output to the JSON report alone.
  const Outcome report = kora({"boot", "--json", "-"}, dir.path());
  EXPECT_EQ(report.status, 0);
  // parse() throws if there is text before or behind the JSON value, so this line also shows that
  // nothing else went to standard output.
  EXPECT_TRUE(json::parse(report.out)["good"]);
}


// The body outside the fields the driver patches is the template's: a
// change there is found even when the checksum was fixed up after it.
TEST_F(DecodeCommand, TheBodyIsComparedWithTheTemplateByteForByte) {
  // The search starts behind the header, because the OEM table ID "QEL KORA" in bytes 16 to 23
  // holds the same four letters.
  const std::size_t kora_method = table.find("KORA", 0x56);  // the entry method's name, in the body
  ASSERT_NE(kora_method, std::string::npos);
  struct Case {
    const char *name;
    std::function<void(std::string &)> change;
    // Also tells the loop what to expect of the body: 0 means that it matches this build's
    // template, 1 that differences must be listed.
    int status;
    std::string line;  // of the report's body lines
  } cases[] = {
      {"as installed", [](std::string &) {}, 0,
       "  body: this build's template, byte for byte outside the fields the driver patches\n"},
      {"other patched values", [](std::string &t) {
         // The 14 bytes from 10 on are the OEM ID, 6 bytes, and the OEM table ID, 8 bytes. Like
         // AGRB's value and ADAT's data below they are fields the driver patches, so the body must
         // still match.
         t.replace(10, 14, "ABCDEFGHIJKLMN");
         t[0x33] = 0x12;                   // AGRB's value
         // 32 + 20 * 63 + 19 is 1311, the last position in 1312 bytes. The final row changes the
         // byte right behind it, 0x4C + 1312 = 0x56C, and expects a difference there; together the
         // two rows pin the end of the area left out.
         t[0x4C + 32 + 20 * 63 + 19] = 9;  // the last byte of ADAT's data
       }, 0, "  body: this build's template, byte for byte outside the fields the driver patches\n"},
      {"one byte of a method name", [&](std::string &t) { t[kora_method + 3] = 'B'; }, 1,
       "  body: differs from this build's template outside the fields the driver patches, in 1 byte at 1 place:\n"
       "    " + offset4(kora_method + 3) + "  1 byte   here 42, template 41\n"},
      {"two places", [&](std::string &t) {
         // Neighbouring bytes count as one place. X and Y are one place of 2 bytes and the table's
         // last byte is another, which makes 3 bytes at 2 places.
         t[kora_method] = 'X';
         t[kora_method + 1] = 'Y';
         t[t.size() - 1] = 0x55;
       }, 1, "in 3 bytes at 2 places:\n    " + offset4(kora_method) + "  2 bytes  here 58 59, template 4B 4F\n"},
      {"the OEM revision", [](std::string &t) { t[24] = 3; }, 1, "    0x0018  1 byte   here 03, template 02\n"},
      {"the byte behind ADAT's data", [](std::string &t) { t[0x4C + 1312] ^= 1; }, 1,
       "    0x056C  1 byte   here"},
  };
  for (const Case &c : cases) {
    std::string bytes = table;
    c.change(bytes);
    // The repair changes byte 9 as well, so the checksum must be among the bytes left out of the
    // comparison; otherwise the row with one changed letter would report more than 1 byte.
    fix_checksum(bytes);
    dir.write("changed.aml", bytes);
    const Outcome run = kora({"decode", "changed.aml"}, dir.path());
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_CONTAINS(run.out, c.line);
    const json j = json::parse(kora({"decode", "--json", "changed.aml"}, dir.path()).out);
    EXPECT_EQ(j["body"]["matches_this_build"], c.status == 0) << c.name;
    if (c.status != 0) {
      EXPECT_CONTAINS(run.out, "  body: matches no template this kora knows (this build's, 2026-12-22)\n");
      EXPECT_CONTAINS(run.err, "  the body differs from this build's template at 0x");
      EXPECT_TRUE(j["body"]["matching_template"].is_null()) << c.name;
      ASSERT_FALSE(j["body"]["differences"].empty()) << c.name;
      // What this tests is the type: get() throws when the offset is a string, as the hex form of
      // the text report would be.
      EXPECT_EQ(j["body"]["differences"][0]["offset"], j["body"]["differences"][0]["offset"].get<std::size_t>());
    }
  }
}

// A table built from an earlier template is named by it, and is sound.
TEST_F(DecodeCommand, ATableOfAnEarlierTemplateIsNamedByIt) {
  std::string earlier = read_text(source("acpi/templates/2026-12-22.aml"));
  // Gives the template the OEM table ID of an installed table. The ID is left out of the
  // comparison, so the table must still be matched with its template.
  earlier.replace(16, 8, "QEL KORA");
  fix_checksum(earlier);
  dir.write("earlier.aml", earlier);
  const Outcome run = kora({"decode", "earlier.aml"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "  body: the earlier template 2026-12-22 (31680 bytes), byte for byte outside the fields "
                           "the driver patches; not this build's (" + std::to_string(table.size()) + " bytes)\n");
  const json j = json::parse(kora({"decode", "--json", "earlier.aml"}, dir.path()).out);
  EXPECT_EQ(j["body"]["matching_template"], "2026-12-22");
  EXPECT_FALSE(j["body"]["matches_this_build"]);
  // The list starts with this build's template, followed by the earlier one under the name of its
  // file.
  EXPECT_EQ(j["body"]["known_templates"], json::array({"this build's", "2026-12-22"}));

  // One byte more and it is no template's.
  earlier[earlier.size() - 2] ^= 0x40;
  fix_checksum(earlier);
  dir.write("earlier.aml", earlier);
  const Outcome changed = kora({"decode", "earlier.aml"}, dir.path());
  EXPECT_EQ(changed.status, 1);
  // This table and this build's template differ in length, so the report names both lengths and
  // the first offset where the bytes differ.
  EXPECT_CONTAINS(changed.out, "  body: 31680 bytes, this build's template " + std::to_string(table.size()) +
                                   "; apart from the Length and the patched fields they first differ at 0x");
  EXPECT_CONTAINS(changed.out, "  body: matches no template this kora knows");
}

// Two OEM table IDs that differ only behind a NUL read differently, in the
// text and in JSON, which also gives the bytes.
TEST_F(DecodeCommand, HeaderIdsKeepEveryByte) {
  // In the text, a NUL between letters is written as \x00 and the NULs that fill up the end are
  // dropped, while backslash and quote get a backslash in front. The byte column keeps the NULs at
  // the end, so 8 bytes are listed for each ID.
  const struct {
    // Built with an explicit length of 8, since a string made from the literal alone would end at
    // the first NUL.
    std::string id;
    const char *text;
    const char *bytes;
  } cases[] = {
      {std::string("QEL\0KORA", 8), "QEL\\x00KORA", "51 45 4C 00 4B 4F 52 41"},
      {std::string("QEL\0KORB", 8), "QEL\\x00KORB", "51 45 4C 00 4B 4F 52 42"},
      {std::string("KORA\0\0\0\0", 8), "KORA", "4B 4F 52 41 00 00 00 00"},
      {std::string("A\\\"\x7F\xFF\0\0\0", 8), "A\\\\\\\"\\x7F\\xFF", "41 5C 22 7F FF 00 00 00"},
  };
  for (const auto &c : cases) {
    std::string bytes = table;
    // Eight bytes replace eight, so the Length and the offsets behind the ID stay right.
    bytes.replace(16, 8, c.id);
    fix_checksum(bytes);
    dir.write("ids.aml", bytes);
    const Outcome run = kora({"decode", "ids.aml"}, dir.path());
    EXPECT_CONTAINS(run.out, std::string("OEM table ID \"") + c.text + "\"");
    const json j = json::parse(kora({"decode", "--json", "ids.aml"}, dir.path()).out);
    // The JSON string holds the escaped text itself: after parsing it equals what the text report
    // prints between the quotes.
    EXPECT_EQ(j["header"]["oem_table_id"], c.text);
    EXPECT_EQ(j["header"]["oem_table_id_bytes"], c.bytes);
    EXPECT_EQ(j["header"]["oem_id_bytes"], "51 45 4C 00 00 00");
    EXPECT_EQ(j["header"]["signature_bytes"], "53 53 44 54");
    EXPECT_EQ(j["header"]["creator_id_bytes"], "4D 53 46 54");
  }
}

// What engineers have from a board: acpidump's text of all its tables (in
// a file or a pipe) and /sys/firmware/acpi/tables.
TEST_F(DecodeCommand, ReadsAcpidumpTextAndFoldersOfTables) {
  ASSERT_EQ(kora({"table", "--out", "template.aml"}, dir.path()).status, 0);
  // The 36 bytes of a header with no body make the smallest whole table, which is enough for a
  // neighbour that must not be picked.
  std::string dsdt = table.substr(0, 36);
  dsdt.replace(0, 4, "DSDT");
  // The Length field, little-endian: 0x24 is 36. It still held the size of the table that the
  // header was copied from.
  dsdt.replace(4, 4, std::string("\x24\0\0\0", 4));
  // An ID without "KORA" keeps this table out of the search for candidates, both in the dump and
  // in the folder below.
  dsdt.replace(16, 8, std::string("BOARD\0\0\0", 8));
  fix_checksum(dsdt);
  dir.write("dsdt.aml", dsdt);
  // The order of the files sets the numbering: the installed table becomes SSDT1 and the template
  // SSDT2.
  ASSERT_EQ(shell("acpidump -f dsdt.aml -f out/kora.aml -f template.aml > board.txt", dir.path(), "").status, 0);
  const std::string bin = command_path().parent_path().string();
  const Outcome named = kora({"decode", "out/kora.aml"}, dir.path());
  const std::string report = named.out.substr(named.out.find('\n'));

  // Two SSDTs hold KORA: one has to be named.
  const Outcome two = kora({"decode", "board.txt"}, dir.path());
  EXPECT_EQ(two.status, 2);
  EXPECT_CONTAINS(two.err, "kora: board.txt (acpidump text) holds more than one SSDT whose OEM table ID holds "
                           "\"KORA\"\nThe tables that fit:\n  SSDT1 \"QEL KORA\", line ");
  // Either option picks the same table. The ID is compared as a whole, which tells "QEL KORA" from
  // the template's "KORA"; the number counts the SSDTs in the order of the dump.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--oem-table-id", "QEL KORA"},
                                               std::vector<std::string>{"--signature", "SSDT1"}}) {
    std::vector<std::string> argv{"decode", "board.txt"};
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome run = kora(argv, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              "board.txt: SSDT1 \"QEL KORA\", line 6 (3 tables): " + std::to_string(table.size()) + " bytes");
    EXPECT_EQ(run.out.substr(run.out.find('\n')), report);
  }
  // A dump is recognised on standard input too, and a table can be picked from it. The second SSDT
  // is the template, which the unpatched AGRB below confirms.
  const Outcome piped = shell("kora decode --signature SSDT2 - < board.txt", dir.path(), bin);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_CONTAINS(piped.out, "<standard input>: SSDT2 \"KORA\", line ");
  EXPECT_CONTAINS(piped.out, "AGRB = 0xFFFFFFFF, the template's value");
  const json j = json::parse(kora({"decode", "--json", "--signature", "SSDT1", "board.txt"}, dir.path()).out);
  EXPECT_EQ(j["input"]["form"], "acpidump");
  EXPECT_EQ(j["input"]["tables"], 3);
  EXPECT_EQ(j["file"], "board.txt");

  // A folder laid out as /sys/firmware/acpi/tables, the KORA table loaded
  // by the firmware, so not in dynamic/.
  std::filesystem::create_directories(dir / "tables" / "dynamic");
  std::filesystem::copy_file(dir / "dsdt.aml", dir / "tables" / "DSDT");
  std::filesystem::copy_file(dir / "out" / "kora.aml", dir / "tables" / "SSDT1");
  // No option is needed here: the DSDT's ID is BOARD and the folder holds a single SSDT, so just
  // one table fits. Apart from the first line the report must equal that of the table's own file.
  const Outcome folder = kora({"decode", "tables"}, dir.path());
  EXPECT_EQ(folder.status, 0) << folder.err;
  EXPECT_EQ(folder.out.substr(0, folder.out.find('\n')),
            "tables: SSDT1 \"QEL KORA\", tables/SSDT1: " + std::to_string(table.size()) + " bytes");
  EXPECT_EQ(folder.out.substr(folder.out.find('\n')), report);

  // A signature that cannot be used is an error in the options, so it ends with status 2, and the
  // message repeats both the option and the value given.
  const Outcome bad = kora({"decode", "--signature", "ssdt", "board.txt"}, dir.path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_CONTAINS(bad.err, "kora: --signature ssdt: expected a table signature of four characters");
}

}  // namespace
}  // namespace kora::cli::command_test
