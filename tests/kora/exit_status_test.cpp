// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// README's exit-status table, per subcommand: 0 for success, 1 for a boot,
// table, call or run that is not a good one (the verdict and its reasons on
// standard error after "kora SUBCOMMAND:"), 2 for bad input (after
// "kora:"), 128 + N when signal N ended the run (after "kora SUBCOMMAND:
// interrupted by", and then kora ends by that signal). The table and the
// footer of kora help name the same statuses, and every subcommand has its
// rows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/kora/run_command.h"

namespace kora::cli::command_test {
namespace {

struct Row {
  const char *name;
  const char *subcommand;
  const char *script;  // run by /bin/sh in a scratch folder, with $KORA the command
  int status;
  // Standard error starts with this, or holds it from the start of a line
  // ("" for no standard error at all; null: only the status's own prefix
  // is looked for).
  const char *err;
  // kora itself is the process the shell ran (exec), so a signal's row can
  // see that it ended by the signal rather than exiting with 128 + N.
  bool exec = false;
};

// The scratch folder holds table.aml (the template), short.aml (its first
// 20 bytes), badsum.aml (the template with a wrong checksum), faulty.json (a
// description with a fault), bin/ (a QEMU that fails and one that waits)
// and the firmware files a kora vm run checks. KORA_TEST_SIGNAL raises a
// signal at a named point of the run (the input's read, the simulation,
// acpiexec's start, the VM's dump, the end of any subcommand's work).
const Row kRows[] = {
    {"boot_good", "boot", "$KORA boot", 0, ""},
    {"boot_not_good", "boot", "$KORA boot --acpi-table absent", 1, "kora boot: not a good boot:\n  no table was installed"},
    {"boot_bad_input", "boot", "$KORA boot --platform missing.json", 2, "kora: "},
    {"bad_option", "boot", "$KORA boot --bogus", 2, "kora: "},
    {"boot_unwritten", "boot", "$KORA boot > /dev/full", 2, "kora: cannot write to standard output\n"},
    {"boot_signal", "boot", "KORA_TEST_SIGNAL=boot:simulation:INT exec $KORA boot", 130,
     "kora boot: interrupted by SIGINT while booting the description on the simulation\n", true},
    {"decode_good", "decode", "$KORA decode table.aml", 0, ""},
    {"decode_not_a_table", "decode", "$KORA decode short.aml", 1,
     "kora decode: short.aml is not an ACPI table: only 20 bytes: no ACPI table header (36 bytes)\n"},
    {"decode_not_sound", "decode", "$KORA decode badsum.aml", 1,
     "kora decode: badsum.aml is no sound KORA table:\n  the checksum 0xA6 is wrong: "},
    {"decode_bad_input", "decode", "$KORA decode missing.aml", 2, "kora: "},
    {"decode_unwritten", "decode", "$KORA decode table.aml > /dev/full", 2, "kora: cannot write to standard output\n"},
    {"decode_signal", "decode", "KORA_TEST_SIGNAL=input:TERM exec $KORA decode - < table.aml", 143,
     "kora decode: interrupted by SIGTERM while reading <standard input>\n", true},
    {"table_good", "table", "$KORA table --out copy.aml", 0, ""},
    {"table_not_good", "table", "KORA_TABLE_TEMPLATE=short.aml $KORA table", 1, "kora table: short.aml holds no table\n"},
    {"table_bad_input", "table", "$KORA table --out no-such/copy.aml", 2, "kora: "},
    {"table_unwritten", "table", "$KORA table --out - > /dev/full", 2, "kora: cannot write to standard output\n"},
    {"table_signal", "table", "KORA_TEST_SIGNAL=table:objects:INT exec $KORA table --out copy.aml", 130,
     "kora table: interrupted by SIGINT while loading the template on acpiexec; nothing was written\n", true},
    {"call_good", "call", "$KORA call AD00", 0, ""},
    // The failed call's report is on standard output, its verdict here.
    {"call_not_good", "call", "$KORA call 'KORA(6, buffer:00,00)'", 1,
     "kora call: 1 of 1 call failed in the interpreter:\n  call 1, \\_SB_.KORA(0x6, buffer:00,00): AE_AML_BUFFER_LIMIT\n"},
    {"call_bad_input", "call", "$KORA call 'KORA('", 2, "kora: "},
    {"call_unwritten", "call", "$KORA call AD00 > /dev/full", 2, "kora: cannot write to standard output\n"},
    {"call_signal", "call", "KORA_TEST_SIGNAL=check:INT exec $KORA call AD00", 130,
     "kora call: interrupted by SIGINT while running call 1 of 1 (0 had finished; they are printed)\n", true},
    {"vm_data_good", "vm-data", "$KORA vm-data --out data.bin", 0, ""},
    {"vm_data_bad_input", "vm-data", "$KORA vm-data --platform faulty.json --out data.bin", 2, "kora: "},
    {"vm_data_signal", "vm-data", "KORA_TEST_SIGNAL=end:TERM exec $KORA vm-data --out data.bin", 143,
     "kora vm-data: interrupted by SIGTERM once its work was done (what it wrote is whole)\n", true},
    {"vm_bad_input", "vm", "$KORA vm --platform faulty.json", 2, "kora: "},
    {"vm_not_good", "vm", "PATH=\"$PWD/bin/fails:$PATH\" $KORA vm --driver KoraDxe.efi --app App.efi", 1,
     "kora vm: not a good boot:\n  QEMU exited with status 1: qemu: cannot start"},
    // Signal 15 while the VM runs, as a shell's job gets it.
    {"vm_signal", "vm", "export QEMU_PID=\"$PWD/qemu.pid\"; PATH=\"$PWD/bin/waits:$PATH\" $KORA vm --driver KoraDxe.efi "
                        "--app App.efi & pid=$!\n"
                        "while [ ! -s qemu.pid ] && kill -0 $pid 2>/dev/null; do :; done\n"
                        "kill -TERM $pid; wait $pid; status=$?; kill \"$(cat qemu.pid)\" 2>/dev/null; exit $status",
     143, "kora vm: interrupted by SIGTERM while QEMU ran ("},
    {"vm_signal_after_qemu", "vm",
     "KORA_TEST_SIGNAL=vm:dump:INT PATH=\"$PWD/bin/fails:$PATH\" exec $KORA vm --driver KoraDxe.efi --app App.efi", 130,
     "kora vm: interrupted by SIGINT while reading the VM's dump\n", true},
    {"version", "version", "$KORA version", 0, ""},
    {"version_bad_input", "version", "$KORA version --bogus", 2, "kora: kora version has no option --bogus\n"},
    {"version_unwritten", "version", "$KORA version > /dev/full", 2, "kora: cannot write to standard output\n"},
    {"version_signal", "version", "KORA_TEST_SIGNAL=end:INT exec $KORA version", 130,
     "kora version: interrupted by SIGINT once its work was done (what it wrote is whole)\n", true},
    {"completion", "completion", "$KORA completion", 0, ""},
    {"completion_bad_input", "completion", "$KORA completion --bogus", 2, "kora: "},
    {"completion_signal", "completion", "KORA_TEST_SIGNAL=end:TERM exec $KORA completion", 143,
     "kora completion: interrupted by SIGTERM once its work was done", true},
    {"help", "help", "$KORA help vm", 0, ""},
    {"help_bad_input", "help", "$KORA help bogus", 2, "kora: help: unknown subcommand \"bogus\""},
    {"help_unwritten", "help", "$KORA help > /dev/full", 2, "kora: cannot write to standard output\n"},
    {"help_signal", "help", "KORA_TEST_SIGNAL=end:INT exec $KORA help", 130,
     "kora help: interrupted by SIGINT once its work was done", true},
};

void PrintTo(const Row &row, std::ostream *out) { *out << row.name; }

bool has_line_starting(const std::string &text, const std::string &start) {
  return text.rfind(start, 0) == 0 || contains(text, "\n" + start);
}

class ExitStatus : public ::testing::TestWithParam<Row> {};

TEST_P(ExitStatus, IsTheTablesForEachSubcommand) {
  const Row &row = GetParam();
  Scratch dir;
  ASSERT_EQ(kora({"table", "--out", "table.aml"}, dir.path()).status, 0);
  const std::string table = read_text(dir / "table.aml");
  dir.write("short.aml", table.substr(0, 20));
  std::string badsum = table;
  badsum[9] = static_cast<char>(badsum[9] ^ 1);
  dir.write("badsum.aml", badsum);
  dir.write("faulty.json", R"({"name": "faulty", "faults": [{"call": "AllocatePool", "nth": 1}],
                              "pcie": {"pspp_policy": 2, "instances": []}})");
  std::filesystem::create_directories(dir / "bin" / "fails");
  std::filesystem::create_directories(dir / "bin" / "waits");
  ::chmod(dir.write("bin/fails/qemu-system-x86_64", "#!/bin/sh\necho 'qemu: cannot start' >&2\nexit 1\n").c_str(), 0755);
  ::chmod(dir.write("bin/waits/qemu-system-x86_64", "#!/bin/sh\necho $$ > \"$QEMU_PID\"\nexec sleep 10\n").c_str(), 0755);
  std::string image(0x200, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = static_cast<char>(0x80);
  image.replace(0x80, 4, std::string("PE\0\0", 4));
  image[0x80 + 4 + 20] = 0x0B;
  image[0x80 + 4 + 21] = 0x02;
  dir.write("KoraDxe.efi", image);
  dir.write("KoraDxe.prims", "");
  dir.write("App.efi", "");

  const Outcome run = shell("KORA='" + command_path().string() + "'\n" + row.script, dir.path(), "");
  EXPECT_EQ(run.status, row.status) << run.out << run.err;
  // Each status has its own words on standard error.
  const std::string command = std::string("kora ") + row.subcommand + ": ";
  if (row.status == 0) {
    EXPECT_EQ(run.err, "");
  } else if (row.status == 1) {
    EXPECT_TRUE(has_line_starting(run.err, command)) << run.err;
  } else if (row.status == 2) {
    EXPECT_TRUE(has_line_starting(run.err, "kora: ")) << run.err;
  } else {
    EXPECT_TRUE(has_line_starting(run.err, command + "interrupted by SIG")) << run.err;
    // It ended by the signal itself, as a shell loop needs to see.
    if (row.exec) {
      EXPECT_EQ(run.signal, row.status - 128) << run.err;
    }
  }
  if (row.err != nullptr && *row.err != '\0') {
    EXPECT_TRUE(has_line_starting(run.err, row.err)) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ExitStatus, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

// The statuses a row of README's table stands for, by its first column.
std::map<std::string, std::string> readme_table() {
  std::istringstream readme(read_text(source("README.md")));
  std::map<std::string, std::string> rows;
  bool in_table = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "Exit status, for every subcommand:") in_table = true;
    if (!in_table || line.rfind("| ", 0) != 0) {
      if (in_table && !rows.empty() && line.empty()) break;
      continue;
    }
    const std::size_t bar = line.find(" | ", 2);
    const std::string status = line.substr(2, bar - 2);
    if (status != "Status") rows[status] = line.substr(bar + 3);
  }
  return rows;
}

std::string status_column(int status) { return status > 128 ? "128 + N" : std::to_string(status); }

// kora help's text. Run in a folder of its own: the runner keeps the
// output in files there, which another run in a shared folder would replace.
std::string help_text() {
  const Scratch dir;
  return kora({"help"}, dir.path()).out;
}

// The subcommands as kora help lists them.
std::set<std::string> subcommands() {
  std::istringstream help(help_text());
  std::set<std::string> names;
  bool listed = false;
  for (std::string line; std::getline(help, line);) {
    if (line == "Subcommands:") {
      listed = true;
    } else if (listed && line.rfind("  ", 0) == 0 && line[2] != ' ') {
      names.insert(line.substr(2, line.find(' ', 2) - 2));
    } else if (listed && line.empty()) {
      break;
    }
  }
  return names;
}

TEST(ExitStatusTable, ReadmeAndHelpNameTheStatusesTheRowsShow) {
  const std::map<std::string, std::string> readme = readme_table();
  std::set<std::string> shown;
  for (const Row &row : kRows) shown.insert(status_column(row.status));
  std::set<std::string> documented;
  for (const auto &[status, meaning] : readme) documented.insert(status);
  EXPECT_EQ(documented, (std::set<std::string>{"0", "1", "2", "128 + N"}));
  EXPECT_EQ(documented, shown);
  // Where each status's words go, in the table and in the footer of the help.
  EXPECT_CONTAINS(readme.at("1"), "the verdict goes to stderr after `kora SUBCOMMAND:`");
  EXPECT_CONTAINS(readme.at("2"), "The error goes to stderr after `kora:`");
  EXPECT_CONTAINS(readme.at("128 + N"), "after `kora SUBCOMMAND: interrupted by SIGINT`");
  EXPECT_CONTAINS(readme.at("128 + N"), "and then it ends by that signal");
  std::string footer = help_text();
  ASSERT_NE(footer.find("Exit status"), std::string::npos) << footer;
  footer = footer.substr(footer.find("Exit status"));
  for (char &c : footer) c = c == '\n' ? ' ' : c;
  EXPECT_CONTAINS(footer, "Exit status, for every subcommand: 0 for success; 1 when ");
  EXPECT_CONTAINS(footer, "the verdict and its reasons go to stderr, after \"kora SUBCOMMAND:\"");
  EXPECT_CONTAINS(footer, "2 for bad input, an output that cannot be written included (the error goes to stderr, after \"kora:\")");
  EXPECT_CONTAINS(footer, "128 + N when signal N");
  EXPECT_CONTAINS(footer, "after \"kora SUBCOMMAND: interrupted by\", and then ends by that signal");
}

TEST(ExitStatusTable, EverySubcommandHasARowForEachStatusTheReadmeGivesIt) {
  // Status 1 is for the subcommands the table's row names ("for `boot`
  // ..."); 0, 2 and 128 + N are for every one.
  const std::string not_good = readme_table().at("1");
  std::map<std::string, std::set<std::string>> rows;
  for (const Row &row : kRows) rows[row.subcommand].insert(status_column(row.status));
  // A good VM boot needs the firmware build and QEMU's time: the vm tests'
  // runs (tests/vm) show its status 0.
  rows["vm"].insert("0");
  const std::set<std::string> names = subcommands();
  ASSERT_FALSE(names.empty());
  for (const std::string &name : names) {
    std::set<std::string> expected{"0", "2", "128 + N"};
    if (contains(not_good, "for `" + name + "`")) expected.insert("1");
    EXPECT_EQ(rows[name], expected) << name;
  }
  for (const auto &[name, statuses] : rows) EXPECT_TRUE(names.count(name) != 0) << name << " is no subcommand";
}

// What an interrupted boot and table leave: nothing of the run's results,
// and no earlier report standing for this run's.
TEST(ExitStatusSignal, AnInterruptedBootOrTableWritesNoResult) {
  Scratch dir;
  dir.write("boot.json", R"({"good": true})");
  const Outcome boot =
      shell("KORA_TEST_SIGNAL=boot:simulation:TERM exec '" + command_path().string() +
                "' boot --out made/out --json boot.json", dir.path(), "");
  EXPECT_EQ(boot.signal, SIGTERM) << boot.err;
  EXPECT_EQ(boot.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "made"));
  EXPECT_EQ(read_text(dir / "boot.json"),
            "{\n  \"interrupted\": true,\n  \"signal\": 15,\n  \"while\": \"booting the description on the "
            "simulation\"\n}\n");

  const Outcome table =
      shell("KORA_TEST_SIGNAL=table:objects:INT exec '" + command_path().string() + "' table --out copy.aml",
            dir.path(), "");
  EXPECT_EQ(table.signal, SIGINT) << table.err;
  EXPECT_EQ(table.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "copy.aml"));
}

TEST(ExitStatusSignal, AWaitForStandardInputEndsAtTheSignal) {
  // A pipe whose writer writes nothing for 60 s: kora must not wait for it.
  // The signal comes once kora waits in poll (as /proc shows; where it
  // cannot, after a bounded while).
  Scratch dir;
  const Outcome run = shell("mkfifo in\nsleep 60 > in & writer=$!\n'" + command_path().string() +
                                "' call --scenario - < in & pid=$!\n"
                                "n=0; while ! grep -q poll /proc/$pid/wchan 2>/dev/null && [ $n -lt 100000 ]; do "
                                "n=$((n + 1)); done\n"
                                "kill -INT $pid; wait $pid; status=$?; kill $writer; exit $status",
                            dir.path(), "");
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_EQ(run.err, "kora call: interrupted by SIGINT while reading <standard input>\n");
}

}  // namespace
}  // namespace kora::cli::command_test
