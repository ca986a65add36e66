// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// README's exit-status table, per subcommand: 0 for success, 1 for a boot,
// table, call or run that is not a good one (the reasons after "kora
// SUBCOMMAND:"), 2 for bad input (after "kora:"), 128 + N when signal N
// ended the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/kora/run_command.h"

namespace kora::cli::command_test {
namespace {

struct Row {
  const char *name;
  const char *script;  // run by /bin/sh in a scratch folder, with $KORA the command
  int status;
  // A line of standard error starts with this ("" for no standard error at
  // all; null: not looked at).
  const char *err;
};

// The scratch folder holds table.aml (the template), short.aml (its first
// 20 bytes), faulty.json (a description with a fault), bin/ (a QEMU that
// fails and one that waits) and the firmware files a kora vm run checks.
const Row kRows[] = {
    {"boot_good", "$KORA boot", 0, ""},
    {"boot_not_good", "$KORA boot --acpi-table absent", 1, "kora boot: not a good boot:\n  no table was installed"},
    {"boot_bad_input", "$KORA boot --platform missing.json", 2, "kora: "},
    {"decode_good", "$KORA decode table.aml", 0, ""},
    {"decode_not_good", "$KORA decode short.aml", 1, "kora decode: "},
    {"decode_bad_input", "$KORA decode missing.aml", 2, "kora: "},
    {"table_good", "$KORA table --out copy.aml", 0, ""},
    {"table_bad_input", "$KORA table --out no-such/copy.aml", 2, "kora: "},
    {"call_good", "$KORA call AD00", 0, ""},
    // The failed call's report is on standard output.
    {"call_not_good", "$KORA call 'KORA(6, buffer:00,00)'", 1, nullptr},
    {"call_bad_input", "$KORA call 'KORA('", 2, "kora: "},
    {"vm_data_good", "$KORA vm-data --out data.bin", 0, ""},
    {"vm_data_bad_input", "$KORA vm-data --platform faulty.json --out data.bin", 2, "kora: "},
    {"vm_bad_input", "$KORA vm --platform faulty.json", 2, "kora: "},
    {"vm_not_good", "PATH=\"$PWD/bin/fails:$PATH\" $KORA vm --driver KoraDxe.efi --app App.efi", 1,
     "kora vm: not a good boot:\n  QEMU exited with status 1: qemu: cannot start"},
    {"version", "$KORA version", 0, ""},
    {"help", "$KORA help vm", 0, ""},
    {"bad_option", "$KORA boot --bogus", 2, "kora: "},
    // Signal 15 while the VM runs.
    {"vm_signal", "export QEMU_PID=\"$PWD/qemu.pid\"; PATH=\"$PWD/bin/waits:$PATH\" $KORA vm --driver KoraDxe.efi "
                  "--app App.efi & pid=$!\n"
                  "while [ ! -s qemu.pid ] && kill -0 $pid 2>/dev/null; do :; done\n"
                  "kill -TERM $pid; wait $pid; status=$?; kill \"$(cat qemu.pid)\" 2>/dev/null; exit $status",
     143, "kora vm: [0 s] booting platform"},
};

void PrintTo(const Row &row, std::ostream *out) { *out << row.name; }

class ExitStatus : public ::testing::TestWithParam<Row> {};

TEST_P(ExitStatus, IsTheTablesForEachSubcommand) {
  Scratch dir;
  ASSERT_EQ(kora({"table", "--out", "table.aml"}, dir.path()).status, 0);
  dir.write("short.aml", read_text(dir / "table.aml").substr(0, 20));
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

  const Outcome run = shell("KORA='" + command_path().string() + "'\n" + GetParam().script, dir.path(), "");
  EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
  if (GetParam().err == nullptr) return;
  if (std::string(GetParam().err).empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_TRUE(run.err.rfind(GetParam().err, 0) == 0 || contains(run.err, "\n" + std::string(GetParam().err)))
        << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ExitStatus, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kora::cli::command_test
