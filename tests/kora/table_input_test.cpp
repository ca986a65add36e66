// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The inputs a table comes in: acpidump's text, read as acpixtract reads
// it (acpidump and acpixtract of acpica-tools make and check the dumps), a
// table file, a folder of them like /sys/firmware/acpi/tables; the choice
// of one table of several; and the bounded read of any input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acpica/harness.h"
#include "tools/kora/errors/error.h"
#include "tools/kora/files/input.h"
#include "tools/kora/files/table_input.h"
#include "tools/kora/formats/acpidump.h"

namespace kora::cli {
namespace {

namespace fs = std::filesystem;

// Builds small ACPI tables with table_of(), lays them out in a temporary Folder as a dump, a
// folder or a single file, and checks which table read_table_input() picks and how it names it.
// Dumps are made by the real acpidump, run through the shell by acpidump_of(), which leaves
// dump.txt in the Folder for the calling test to read; acpixtract gives a second reading to
// compare with read_acpidump(). The remaining tests cover broken dump text, the limits of a table
// choice and the size limit on inputs.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "kora-input-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path write(const std::string &name, const std::vector<std::uint8_t> &bytes) const {
    // A name may hold folders, as "tables/dynamic/SSDT2" does, and opening a file does not create
    // them.
    fs::create_directories((root_ / name).parent_path());
    // The stream is a temporary, closed at the end of the statement, so a program started next
    // finds the whole file.
    std::ofstream(root_ / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return root_ / name;
  }
  fs::path write(const std::string &name, const std::string &text) const {
    return write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  const fs::path &root() const { return root_; }

 private:
  fs::path root_;
};

std::string read(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The result is a wait status, not a plain exit code; 0 means that the command ran and succeeded.
int run(const std::string &command) { return std::system(command.c_str()); }

// A table of `length` bytes with the given signature and OEM table ID, its
// body counting up so that every line of a dump differs.
std::vector<std::uint8_t> table_of(const char *signature, const std::string &table_id, std::size_t length) {
  // The length must be at least 36, since the header fields below are written without a check. The
  // table ID may have up to 8 characters, the width of its field at byte 16.
  std::vector<std::uint8_t> t(length);
  // Only the low byte is kept: index 36 gives 252, and index 37 gives 259, stored as 3.
  for (std::size_t i = 36; i < length; ++i) t[i] = static_cast<std::uint8_t>(i * 7);
  std::copy_n(signature, 4, t.begin());
  // Lowest byte first: 70001 (0x11171) is stored as 71 11 01 00.
  for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  t[8] = 2;
  std::copy_n("QEL", 3, t.begin() + 10);
  std::copy(table_id.begin(), table_id.end(), t.begin() + 16);
  // The checksum comes last because it covers all the bytes set above.
  acpica::fix_checksum(t);
  return t;
}

std::vector<std::uint8_t> bytes_of(const std::string &text) { return {text.begin(), text.end()}; }

// acpidump's own text for the tables, through its -f option.
std::string acpidump_of(const Folder &dir, const std::vector<std::vector<std::uint8_t>> &tables) {
  // The single quotes let the paths hold blanks, though not a single quote. The program's path is
  // a string literal that the compiler joins to them.
  std::string command = "'" KORA_ACPIDUMP "'";
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // The tables are passed in the order of the vector, and the tests count on finding them in
    // that order in the dump.
    command += " -f '" + dir.write("in" + std::to_string(i) + ".aml", tables[i]).string() + "'";
  }
  command += " > '" + (dir.root() / "dump.txt").string() + "'";
  // An ASSERT would return without a value, which a function returning a string cannot do, so a
  // failure is recorded and the function goes on.
  EXPECT_EQ(run(command), 0) << command;
  return read(dir.root() / "dump.txt");
}

TEST(Acpidump, ReadsEveryTableAsAcpixtractExtractsIt) {
  Folder dir;
  // One line short of 16, an exact number of lines, and more than 64 KiB,
  // whose offsets take five digits.
  const std::vector<std::vector<std::uint8_t>> tables = {
      acpica::template_table(), table_of("SSDT", "SIXTEEN", 36 + 16 * 20), table_of("DSDT", "BIG", 70001),
      table_of("APIC", "MADT", 44)};
  const std::string text = acpidump_of(dir, tables);
  ASSERT_TRUE(looks_like_acpidump(text));
  const std::vector<DumpedTable> read_back = read_acpidump(text);
  // The loop below indexes read_back by the tables' positions, so the counts have to agree first.
  ASSERT_EQ(read_back.size(), tables.size());
  // acpixtract -a writes each table as SIGN[N].dat.
  ASSERT_EQ(run("cd '" + dir.root().string() + "' && '" KORA_ACPIXTRACT "' -a dump.txt > /dev/null"), 0);
  // The names stand in the order of tables above: the SSDTs are numbered from 1, while a signature
  // without a number occurs once.
  const char *extracted[] = {"ssdt1.dat", "ssdt2.dat", "dsdt.dat", "apic.dat"};
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // The bytes are compared with what went into the dump, and then with what acpixtract got out
    // of the same text.
    EXPECT_EQ(read_back[i].bytes, tables[i]) << i;
    EXPECT_EQ(read_back[i].bytes, bytes_of(read(dir.root() / extracted[i]))) << extracted[i];
  }
  EXPECT_EQ(read_back[0].signature, "SSDT");
  EXPECT_EQ(read_back[0].line, 1u);
  EXPECT_EQ(read_back[2].signature, "DSDT");
}

TEST(Acpidump, AcceptsTheFormsOfOtherSystems) {
  // Windows line ends, lower-case hex, an address without leading zeros,
  // blanks behind the heading and several blank lines.
  const std::string text =
      "\r\n\r\nSSDT @ 0xbffdf000  \r\n    0000: 53 53 44 54 2a 00 00 00 02 ab 51 45 4c 00 00 00  SSDT*.....QEL...\r\n"
      "    0010: 4b 4f 52 41 00 00 00 00 02 00 00 00 4d 53 46 54  KORA........MSFT\r\n"
      "    0020: 00 00 00 04 a0 0b 0c 0d 0e 0f                    ..........\r\n\r\n\r\n";
  const std::vector<DumpedTable> tables = read_acpidump(text);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].address, 0xBFFDF000u);
  // Two full lines and one of ten bytes make 16 + 16 + 10 = 42, which is also the 0x2A in the
  // Length. The ASSERT protects the read of index 41.
  ASSERT_EQ(tables[0].bytes.size(), 42u);
  EXPECT_EQ(tables[0].bytes[4], 0x2A);
  // The last byte is the last hex pair, so the printable column behind it was not read as bytes.
  EXPECT_EQ(tables[0].bytes[41], 0x0F);
}

// Each rule of the form, broken alone.
TEST(Acpidump, EachBrokenRuleNamesItsLine) {
  const std::string head = "SSDT @ 0x0000000000000000\n";
  const std::string full = "    0000: 53 53 44 54 24 00 00 00 02 00 51 45 4C 00 00 00  SSDT$.....QEL...\n";
  struct Case {
    const char *what;
    std::string text;
    // Lines count from 1. A heading without bytes is reported at the line where bytes were due,
    // even past the end: head + full + head has three lines and gives 4.
    std::size_t line;
    const char *problem;
  } cases[] = {
      {"bytes before any heading", full, 1, "expected a table heading"},
      {"a heading without bytes", head + "\n" + head + full, 2, "the table SSDT of line 1 has no bytes"},
      {"a heading at the end", head + full + head, 4, "the table SSDT of line 3 has no bytes"},
      {"offsets that do not start at 0", head + "    0010: 00\n", 2, "at offset 0x10, expected 0x0"},
      {"a line left out", head + full + "    0020: 00\n", 3, "at offset 0x20, expected 0x10"},
      {"a short line before the last", head + "    0000: 00 01\n    0002: 02\n", 3, "only a table's last line is short"},
      {"seventeen bytes", head + "    0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n", 2,
       "up to 16 bytes"},
      {"a byte of one digit", head + "    0000: 00 1 02\n", 2, "up to 16 bytes"},
      {"a byte that is no hex", head + "    0000: 00 0G\n", 2, "up to 16 bytes"},
      {"no bytes after the offset", head + "    0000:\n", 2, "up to 16 bytes"},
      {"no colon", head + "    0000 00 01\n", 2, "expected a line of bytes"},
      {"a line of prose", head + full + "Dumping tables\n", 3, "expected a line of bytes"},
      {"bytes after a blank line", head + full + "\n    0010: 00\n", 4, "after the blank line"},
      {"no heading at all", "\n\n", 1, "no table heading"},
  };
  for (const Case &c : cases) {
    try {
      read_acpidump(c.text);
      // This is reached only when read_acpidump() did not throw.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const AcpidumpError &e) {
      EXPECT_EQ(e.line(), c.line) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(Acpidump, TextIsToldFromTableBytes) {
  // Blank lines in front are skipped, but the first line with text must be a heading, which is why
  // the same heading behind a line of prose is refused below.
  EXPECT_TRUE(looks_like_acpidump("\n  \nSSDT @ 0x0\n"));
  // The size is given because a table holds zero bytes, which would end a C string early.
  EXPECT_FALSE(looks_like_acpidump(std::string(reinterpret_cast<const char *>(acpica::template_table().data()),
                                               acpica::template_table().size())));
  EXPECT_FALSE(looks_like_acpidump("Dumping tables\nSSDT @ 0x0\n"));
  EXPECT_FALSE(looks_like_acpidump(""));
}

class TableInputs : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so no test sees the files of another.
  Folder dir;
  // "QEL KORA" and "KORA" both hold KORA, so kora and template_kora each fit when no choice is
  // given, and together they are ambiguous. other is an SSDT that does not fit, and dsdt is no
  // SSDT at all.
  const std::vector<std::uint8_t> kora = table_of("SSDT", "QEL KORA", 100);
  const std::vector<std::uint8_t> other = table_of("SSDT", "CPUSSDT", 60);
  const std::vector<std::uint8_t> dsdt = table_of("DSDT", "BOARD", 50);
  const std::vector<std::uint8_t> template_kora = table_of("SSDT", "KORA", 80);
};

TEST_F(TableInputs, OfADumpTheSsdtHoldingKoraIsTakenOrTheOneNamed) {
  const std::string dump = (dir.root() / "dump.txt").string();
  // The order decides the numbers: other is SSDT1 and kora is SSDT2, while the DSDT in front is
  // not counted among them.
  const std::string text = acpidump_of(dir, {dsdt, other, kora});
  // Without a choice, kora is the only SSDT here whose table ID holds KORA.
  const TableInput taken = read_table_input(dump);
  EXPECT_EQ(taken.bytes, kora);
  EXPECT_EQ(taken.form, "acpidump");
  EXPECT_EQ(taken.tables, 3u);
  // The line depends on how long the tables in front are, so it is taken from a second reading of
  // the text.
  EXPECT_EQ(taken.source(),
            dump + ": SSDT2 \"QEL KORA\", line " + std::to_string(read_acpidump(text)[2].line) + " (3 tables)");

  EXPECT_EQ(read_table_input(dump, {"SSDT1", ""}).bytes, other);
  EXPECT_EQ(read_table_input(dump, {"DSDT", ""}).bytes, dsdt);
  EXPECT_EQ(read_table_input(dump, {"", "CPUSSDT"}).bytes, other);
  // "SSDT" without a number fits two tables, and the table ID then leaves one.
  EXPECT_EQ(read_table_input(dump, {"SSDT", "QEL KORA"}).bytes, kora);
}

TEST_F(TableInputs, NoneOrSeveralThatFitAreBadInputListingTheTables) {
  const std::string dump = (dir.root() / "dump.txt").string();
  // The text returned is not needed; the call is there for the dump.txt it writes.
  acpidump_of(dir, {kora, dsdt, template_kora});
  struct Case {
    // An empty signature or table ID sets no condition. A given table ID must be equal, trailing
    // blank included: "KORA " does not find the table "KORA".
    TableChoice choice;
    const char *message;
    const char *listed;
  } cases[] = {
      {{}, "holds more than one SSDT whose OEM table ID holds \"KORA\"", "SSDT2 \"KORA\", line "},
      {{"SSDT", ""}, "holds more than one SSDT", "SSDT1 \"QEL KORA\", line 1"},
      {{"SSDT3", ""}, "holds no SSDT3", "DSDT \"BOARD\", line "},
      {{"", "KORA "}, "holds no table with the OEM table ID \"KORA \"", "SSDT1 \"QEL KORA\""},
  };
  for (const Case &c : cases) {
    try {
      read_table_input(dump, c.choice);
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const Raised &e) {
      EXPECT_EQ(e.error().exit_status(), 2);
      const std::string text = e.error().text();
      // The match starts at 0 and ends with a line end, so the message has to be the whole first
      // line.
      EXPECT_EQ(text.rfind("kora: " + dump + " (acpidump text) " + c.message + "\n", 0), 0u) << text;
      // The line end and two blanks show that each table is listed on an indented line of its own.
      EXPECT_NE(text.find(std::string("\n  ") + c.listed), std::string::npos) << text;
      EXPECT_NE(text.find("Name one with --signature"), std::string::npos) << text;
    }
  }
}

TEST_F(TableInputs, AFolderOfTablesIsReadLikeSysFirmwareAcpiTables) {
  dir.write("tables/DSDT", dsdt);
  dir.write("tables/SSDT1", other);
  // A table in a subfolder counts as well, and it is the one picked here.
  dir.write("tables/dynamic/SSDT2", kora);
  // The empty subfolder does not disturb the reading of its parent, but given as the input itself
  // it is an error, as the last check shows.
  fs::create_directories(dir.root() / "tables" / "data");
  const std::string folder = (dir.root() / "tables").string();
  const TableInput taken = read_table_input(folder);
  EXPECT_EQ(taken.bytes, kora);
  EXPECT_EQ(taken.form, "folder");
  // A folder's table is named by its path within the folder and its full path, where a dump gives
  // a number and a line.
  EXPECT_EQ(taken.picked, "dynamic/SSDT2 \"QEL KORA\", " + folder + "/dynamic/SSDT2");
  EXPECT_EQ(read_table_input(folder, {"SSDT1", ""}).bytes, other);
  EXPECT_THROW(read_table_input((dir.root() / "tables" / "data").string()), InputError);
}

TEST_F(TableInputs, ATableFileIsTakenAsItIsUnlessAnotherIsAskedFor) {
  const std::string file = dir.write("dsdt.aml", dsdt).string();
  // No choice is given, so the DSDT is taken although it is no SSDT holding KORA; that search is
  // for inputs with several tables.
  const TableInput taken = read_table_input(file);
  EXPECT_EQ(taken.bytes, dsdt);
  EXPECT_EQ(taken.form, "table");
  EXPECT_EQ(taken.source(), file);
  // A choice is allowed for a single file as long as the table fits it.
  EXPECT_EQ(read_table_input(file, {"DSDT", "BOARD"}).bytes, dsdt);
  try {
    read_table_input(file, {"SSDT", ""});
    ADD_FAILURE() << "an SSDT asked of a DSDT file";
  } catch (const std::invalid_argument &e) {
    EXPECT_EQ(std::string(e.what()), file + " is one table, DSDT \"BOARD\", not the SSDT asked for");
  }
  // Bytes that are no table at all are still the decoder's to judge.
  EXPECT_EQ(read_table_input(dir.write("short.aml", "SSD").string()).bytes, bytes_of("SSD"));
}

TEST(TableChoiceOptions, AreCheckedAtTheirLimits) {
  // These are four characters with at most three digits behind them. FAC1 shows that a digit may
  // be one of the four.
  for (const char *good : {"SSDT", "SSDT2", "SSDT999", "_SB_", "FAC1"}) {
    EXPECT_NO_THROW(check_table_choice({good, ""})) << good;
  }
  // Each breaks one limit: three characters only, a number of four digits, lower case, a letter in
  // place of the number, and a blank inside.
  for (const char *bad : {"SSD", "SSDT1000", "ssdt", "SSDTX", "SS T"}) {
    EXPECT_THROW(check_table_choice({bad, ""}), std::invalid_argument) << bad;
  }
  // Eight characters fill the table ID's field, and the ninth is refused.
  EXPECT_NO_THROW(check_table_choice({"", "12345678"}));
  EXPECT_THROW(check_table_choice({"", "123456789"}), std::invalid_argument);
}

TEST(Input, IsReadWholeUpToItsLimitAndNoFurther) {
  Folder dir;
  const std::string at_limit = dir.write("limit.bin", std::string(100, 'x')).string();
  const std::string past = dir.write("past.bin", std::string(101, 'x')).string();
  // The limit itself is allowed: 100 bytes pass and 101 do not.
  EXPECT_EQ(read_input(at_limit, {100, "a test input"}).size(), 100u);
  try {
    read_input(past, {100, "a test input"});
    ADD_FAILURE() << "101 bytes read with a limit of 100";
  } catch (const InputError &e) {
    EXPECT_EQ(e.name(), past);
    EXPECT_EQ(e.why(), "is larger than 100 bytes, the most a test input may have");
  }
  try {
    // The same 101-byte file passes under a larger limit, so it was the limit and not the file
    // that caused the refusal.
    read_input(past, {1u << 20, "x"});
  } catch (const InputError &) {
    ADD_FAILURE() << "a small file under a MiB limit refused";
  }
  try {
    // One byte past 1 << 20 = 1048576 is enough. For this limit the message adds the size in MiB,
    // which it does not for 100 bytes.
    read_input(dir.write("mib.bin", std::string((1u << 20) + 1, 'x')).string(), {1u << 20, "a test input"});
    ADD_FAILURE() << "past a MiB";
  } catch (const InputError &e) {
    EXPECT_EQ(e.why(), "is larger than 1048576 bytes (1 MiB), the most a test input may have");
  }
  EXPECT_THROW(read_input((dir.root() / "missing").string(), {100, "x"}), InputError);
  // A directory is refused like a missing file, though read_table_input() does accept one.
  EXPECT_THROW(read_input(dir.root().string(), {100, "x"}), InputError);
  EXPECT_EQ(input_name("-"), "<standard input>");
  EXPECT_EQ(input_name("a.aml"), "a.aml");
}

TEST(Input, StandardInputIsReadOnce) {
  // One "-" is allowed, and neither a file name nor an empty value counts as standard input.
  EXPECT_NO_THROW(check_standard_input_once({{"--table", "-"}, {"--scenario", "calls.txt"}, {"--platform", ""}}));
  try {
    // The two that clash are first and third, so the check has to look beyond neighbours, and the
    // message leaves out the option between them.
    check_standard_input_once({{"--table", "-"}, {"--scenario", "calls.txt"}, {"--platform", "-"}});
    ADD_FAILURE() << "two options on standard input";
  } catch (const std::invalid_argument &e) {
    EXPECT_EQ(std::string(e.what()),
              "--table - and --platform - both read standard input, which can be read once: give one of them a file");
  }
}

}  // namespace
}  // namespace kora::cli
