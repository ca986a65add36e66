// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The commands around the virtual machine, as a user runs them, in what
// needs no virtual machine: a PE32+ image handed to kora boot is pointed to
// kora vm; kora vm refuses what it cannot run before it starts QEMU (no
// QEMU, a description with faults, the host build's driver, a bad option);
// kora vm-data writes the data file; a QEMU that fails is named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kora/run_command.h"
#include "vm/vm_format.h"

namespace kora::cli::command_test {
namespace {

// The headers that make a file a PE32+ image and nothing else.
std::string pe32plus_headers(bool plus = true) {
  std::string bytes(0x200, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3C] = 0x80;  // e_lfanew
  bytes.replace(0x80, 4, std::string("PE\0\0", 4));
  bytes[0x80 + 4 + 20] = 0x0B;
  bytes[0x80 + 4 + 21] = plus ? 0x02 : 0x01;
  return bytes;
}

TEST(BootDriver, APe32PlusImageIsPointedToTheVirtualMachine) {
  Scratch dir;
  const auto image = dir.write("KoraDxe.efi", pe32plus_headers());
  const Outcome run = kora({"boot", "--driver", image.string()}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_CONTAINS(run.err, "is a PE32+ image: the simulation runs the host build of the driver");
  EXPECT_CONTAINS(run.err, "kora vm --driver " + image.string());
}

TEST(BootDriver, AFileThatIsNoPe32PlusImageIsLeftToTheLoader) {
  // A 32-bit PE image is no image of this driver either, but not the
  // shipped form: the loader's own error names it.
  Scratch dir;
  const auto image = dir.write("Other.efi", pe32plus_headers(false));
  const Outcome run = kora({"boot", "--driver", image.string()}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.find("PE32+"), std::string::npos) << run.err;
  EXPECT_CONTAINS(run.err, "cannot load image");
}

struct Refusal {
  const char *name;
  std::vector<std::string> args;
  const char *message;
};

const Refusal kRefusals[] = {
    {"faults", {"vm", "--platform", "faulty.json"}, "/faults: the VM cannot inject boot-service or protocol faults"},
    {"host_driver", {"vm", "--driver", KORA_DRIVER_MODULE}, "is no PE32+ image"},
    {"missing_driver", {"vm", "--driver", "no-such.efi"}, "kora: the driver image no-such.efi is missing"},
    {"bad_msr", {"vm", "--vm-msr", "0xC0010058"}, "kora: --vm-msr 0xC0010058: expected INDEX=VALUE"},
    {"json_folder", {"vm", "--json", "no-such/report.json"},
     "kora: --json no-such/report.json: the folder no-such does not exist"},
    {"out_file", {"vm", "--out", "faulty.json"}, "kora: --out faulty.json: cannot make the folder"},
    {"data_faults", {"vm-data", "--platform", "faulty.json", "--out", "x.bin"}, "/faults"},
    {"data_folder", {"vm-data", "--out", "no-such/x.bin"}, "kora: --out no-such/x.bin: the folder no-such does not exist"},
};

void PrintTo(const Refusal &refusal, std::ostream *out) { *out << refusal.name; }

class VmRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(VmRefuses, WithExitStatusTwoAndTheReason) {
  Scratch dir;
  dir.write("faulty.json", R"({"name": "faulty", "faults": [{"call": "AllocatePool", "nth": 1}],
                              "pcie": {"pspp_policy": 2, "instances": []}})");
  const Outcome run = kora(GetParam().args, dir.path());
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_CONTAINS(run.err, GetParam().message);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "x.bin"));
}

INSTANTIATE_TEST_SUITE_P(Cases, VmRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Vm, WithoutQemuNamesThePackageToInstall) {
  Scratch dir;
  const Outcome run = shell("PATH=/nonexistent exec '" + command_path().string() + "' vm", dir.path(), "");
  EXPECT_EQ(run.status, 2);
  EXPECT_CONTAINS(run.err, "kora: qemu-system-x86_64 is not installed: install the Debian package qemu-system-x86");
}

// The files kora vm needs in `dir`: the stand-in QEMU script `qemu` on
// bin/, and the image, its primitive map and the application beside it.
void stand_in_vm(const Scratch &dir, const std::string &qemu) {
  std::filesystem::create_directory(dir / "bin");
  const auto path = dir.write("bin/qemu-system-x86_64", qemu);
  ::chmod(path.c_str(), 0755);
  dir.write("KoraDxe.efi", pe32plus_headers());
  dir.write("KoraDxe.prims", "");
  dir.write("App.efi", "");
}

TEST(Vm, AQemuThatFailsIsNamedWithWhatItSaid) {
  // A QEMU that refuses to start the machine: the run fails with QEMU's
  // exit status and its last line, not only with the missing dump. --json -
  // puts the JSON report alone on standard output.
  Scratch dir;
  stand_in_vm(dir, "#!/bin/sh\necho 'qemu-system-x86_64: -drive fat:rw:esp: Could not open' >&2\nexit 1\n");
  const Outcome run = shell("exec '" + command_path().string() + "' vm --driver KoraDxe.efi --app App.efi --json -",
                            dir.path(), (dir / "bin").string());
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string why = "QEMU exited with status 1: qemu-system-x86_64: -drive fat:rw:esp: Could not open";
  EXPECT_CONTAINS(run.err, why);
  const nlohmann::json report = nlohmann::json::parse(run.out);  // nothing but the JSON
  EXPECT_EQ(report["good"], false);
  EXPECT_CONTAINS(report["problems"].dump(), why);
  EXPECT_FALSE(std::filesystem::exists(dir / "-"));
}

TEST(Vm, ADumpThatCannotBeReadIsAFailedRunWithItsLogsKept) {
  // A QEMU that leaves a damaged record on the debug console: exit status
  // 1 with the record's line, and --out keeps the log to look at.
  Scratch dir;
  stand_in_vm(dir, "#!/bin/sh\n"
                   "while [ $# -gt 0 ]; do\n"
                   "  if [ \"$1\" = -debugcon ]; then echo 'KORAVM PORT zz' > \"${2#file:}\"; fi\n"
                   "  shift\n"
                   "done\n");
  const Outcome run = shell("exec '" + command_path().string() + "' vm --driver KoraDxe.efi --app App.efi --out out",
                            dir.path(), (dir / "bin").string());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_CONTAINS(run.err, "kora vm: the VM's dump cannot be read: debug console log line 1 (PORT): a character that "
                           "is no hex digit");
  EXPECT_EQ(read_text(dir / "out" / "debugcon.log"), "KORAVM PORT zz\n");
}

TEST(Vm, ADumpOfAnotherPlanIsAFailedRunNotBadInput) {
  // Well-formed records that are no record of this description's plan (a
  // step it does not have): exit status 1, as for any dump kora cannot read.
  Scratch dir;
  std::string step = "KORAVM STEP ";
  for (int i = 0; i < 56; ++i) step += i == 16 ? "63" : "00";  // Index 99
  stand_in_vm(dir, "#!/bin/sh\n"
                   "while [ $# -gt 0 ]; do\n"
                   "  if [ \"$1\" = -debugcon ]; then echo '" + step + "' > \"${2#file:}\"; fi\n"
                   "  shift\n"
                   "done\n");
  const Outcome run = shell("exec '" + command_path().string() + "' vm --driver KoraDxe.efi --app App.efi",
                            dir.path(), (dir / "bin").string());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_CONTAINS(run.err, "kora vm: the VM's dump cannot be read: the dump has a step beyond the data file's actions");
}

// A record of the dump as the test application writes it.
template <class T>
std::string dump_line(const char *tag, const T &fixed, const std::string &tail = "") {
  static const char *digits = "0123456789abcdef";
  std::string line = std::string("KORAVM ") + tag + " ";
  const std::string bytes = std::string(reinterpret_cast<const char *>(&fixed), sizeof fixed) + tail;
  for (unsigned char c : bytes) line += std::string{digits[c >> 4], digits[c & 15]};
  return line + "\n";
}

TEST(VmLinux, ATableLinuxHoldsThatDiffersFromTheOnePublishedIsAProblem) {
  // A QEMU that leaves a dump with one published table and a Linux report
  // whose KORA table has other bytes.
  Scratch dir;
  std::string table(36, '\0');
  table.replace(0, 4, "SSDT");
  table[4] = 36;
  table.replace(16, 8, "QEL KORA");
  std::string dump = dump_line("BEGN", KORA_VM_DUMP_BEGIN{KORA_VM_DUMP_VERSION, 1, 7, 0});
  dump += dump_line("TABL", KORA_VM_DUMP_TABLE{0, 36, 0x7E000000}, table);
  dump += dump_line("END_", KORA_VM_DUMP_END{0, 0, 1}) + dump_line("LNUX", KORA_VM_DUMP_LINUX{0, 0, 0});
  std::string serial = "KORA-LINUX begin\nKORA-LINUX table SSDT1\nKORA-LINUX bytes ";
  for (std::size_t i = 0; i < table.size(); ++i) {
    static const char *digits = "0123456789abcdef";
    const auto c = static_cast<unsigned char>(i == 35 ? table[i] ^ 1 : table[i]);
    serial += std::string(" ") + digits[c >> 4] + digits[c & 15];
  }
  serial += "\nKORA-LINUX end\n";
  dir.write("debug.txt", dump);
  dir.write("serial.txt", serial);
  stand_in_vm(dir, "#!/bin/sh\n"
                   "while [ $# -gt 0 ]; do\n"
                   "  case \"$1\" in\n"
                   "    -debugcon) cp debug.txt \"${2#file:}\" ;;\n"
                   "    -serial) cp serial.txt \"${2#file:}\" ;;\n"
                   "  esac\n"
                   "  shift\n"
                   "done\n");
  std::string kernel = pe32plus_headers();
  kernel[0x84] = static_cast<char>(0x64);  // x86-64
  kernel[0x85] = static_cast<char>(0x86);
  kernel[0x80 + 4 + 20 + 68] = 10;  // an EFI application: the stub
  dir.write("kernel.efi", kernel);
  dir.write("initramfs.cpio", "");
  const Outcome run = shell("KORA_INITRAMFS=initramfs.cpio exec '" + command_path().string() +
                                "' vm --driver KoraDxe.efi --app App.efi --linux --kernel kernel.efi",
                            dir.path(), (dir / "bin").string());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_CONTAINS(run.err, "\n  the KORA table Linux holds differs from the one OVMF published\n");
}

TEST(VmData, WritesTheDataFileOfTheDescription) {
  Scratch dir;
  const Outcome run = kora({"vm-data", "--out", "PLATFORM.BIN"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string data = read_text(dir / "PLATFORM.BIN");
  ASSERT_GE(data.size(), 32u);
  EXPECT_EQ(data.substr(0, 8), "KORAVMD1");
  // TotalSize is the file's size.
  const auto total = static_cast<unsigned char>(data[16]) | static_cast<unsigned char>(data[17]) << 8;
  EXPECT_EQ(total, data.size());
}

TEST(VmData, StandardOutputCarriesTheDataFileAlone) {
  Scratch dir;
  const Outcome to_file = kora({"vm-data", "--out", "PLATFORM.BIN"}, dir.path());
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  const Outcome to_stdout = kora({"vm-data", "--out", "-"}, dir.path());
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, read_text(dir / "PLATFORM.BIN"));
  EXPECT_FALSE(std::filesystem::exists(dir / "-"));
}

}  // namespace
}  // namespace kora::cli::command_test
