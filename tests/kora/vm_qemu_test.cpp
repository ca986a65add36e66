// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora vm around QEMU's process, with a stand-in QEMU (a shell script) that
// gets as far into the boot as the test says and then hangs, so that a
// signal reaches kora at a known point of the run (the real QEMU's cases
// are in tests/vm): the run stops QEMU and
// what QEMU started, says what it was doing, prints no report, writes no
// --out, writes an interrupted record to --json, removes its temporary
// folder and ends by its signal (exit status 128 + N); a SIGKILLed kora
// leaves no QEMU behind. Also
// the options that shape QEMU's command line (OVMF's files, --verbose,
// arguments after --) and the checks of the kernel before a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kora/run_command.h"
#include "tests/kora/running_command.h"

namespace kora::cli::command_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The headers that make a file a PE32+ image: x86-64, an EFI application.
std::string pe_headers(unsigned magic = 0x20B, unsigned machine = 0x8664, unsigned subsystem = 10) {
  std::string bytes(0x200, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3C] = 0x40;
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  bytes[0x44] = static_cast<char>(machine & 0xFF);
  bytes[0x45] = static_cast<char>(machine >> 8);
  bytes[0x58] = static_cast<char>(magic & 0xFF);
  bytes[0x59] = static_cast<char>(magic >> 8);
  bytes[0x58 + 68] = static_cast<char>(subsystem);
  return bytes;
}

// A QEMU that writes its arguments to args.txt (one a line), what its
// variable store holds to vars-seen.txt and the ESP's initramfs to
// initrd-seen.cpio, then $FAKE_DEBUG and $FAKE_SERIAL to its consoles and then
// hangs; its process ID goes to qemu.pid, that of a helper it starts (with
// FAKE_HELPER) to helper.pid, before the consoles, so that both are there
// once kora reports the consoles' progress. FAKE_IGNORE_TERM makes it (and
// the helper) deaf to SIGTERM; FAKE_EXIT makes it end with that status.
constexpr const char *kHangingQemu = R"(#!/bin/sh
printf '%s\n' "$@" > args.txt
while [ $# -gt 0 ]; do
  case "$1" in
    -debugcon) debug=${2#file:} ;;
    -serial) serial=${2#file:} ;;
    -drive) case "$2" in
      *unit=1,file=*) cat "${2##*file=}" > vars-seen.txt ;;
      *fat:rw:*) cp "${2##*fat:rw:}/EFI/KORA/INITRD.CPIO" initrd-seen.cpio 2>/dev/null ;;
    esac ;;
  esac
  shift
done
[ -n "$FAKE_IGNORE_TERM" ] && trap '' TERM
echo $$ > qemu.pid
if [ -n "$FAKE_HELPER" ]; then sleep 1000000 & echo $! > helper.pid; fi
printf '%b' "$FAKE_DEBUG" > "$debug"
printf '%b' "$FAKE_SERIAL" > "$serial"
[ -n "$FAKE_SIGNAL_KORA" ] && kill -"$FAKE_SIGNAL_KORA" $PPID
[ -n "$FAKE_EXIT" ] && exit "$FAKE_EXIT"
if [ -n "$FAKE_HELPER" ]; then wait; else exec sleep 1000000; fi
)";

// A folder with the stand-in QEMU on bin/, the files kora vm needs (image,
// map, application, OVMF's two files) and an empty TMPDIR of its own.
class FakeVm {
 public:
  FakeVm() {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "tmp");
    const fs::path qemu = dir.write("bin/qemu-system-x86_64", kHangingQemu);
    ::chmod(qemu.c_str(), 0755);
    dir.write("KoraDxe.efi", pe_headers());
    dir.write("KoraDxe.prims", "");
    dir.write("App.efi", "");
    dir.write("CODE.fd", "code");
    dir.write("VARS.fd", "vars");
  }

  // kora vm with the stand-ins, then `args`.
  std::vector<std::string> args(const std::vector<std::string> &more) const {
    std::vector<std::string> all = {"vm", "--driver", "KoraDxe.efi", "--app", "App.efi", "--ovmf-code", "CODE.fd",
                                    "--ovmf-vars", "VARS.fd"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  std::unique_ptr<Running> start(const std::vector<std::string> &more, std::vector<std::string> environment = {}) const {
    environment.push_back("TMPDIR=" + (dir / "tmp").string());
    return std::make_unique<Running>(args(more), dir.path(), environment, (dir / "bin").string());
  }

  pid_t pid_in(const std::string &file) const { return static_cast<pid_t>(std::stol(read_text(dir / file))); }
  bool tmp_is_empty() const { return fs::is_empty(dir / "tmp"); }

  Scratch dir;
};

struct Interruption {
  const char *name;
  int signal;
  bool to_group;  // as a Ctrl-C at the terminal sends it
  const char *debug, *serial;
  const char *stage;  // the progress line that is awaited, and what kora then says it was doing
  std::vector<std::string> environment;
};

void PrintTo(const Interruption &c, std::ostream *out) { *out << c.name; }

const Interruption kInterruptions[] = {
    {"sigint_to_the_group_as_ovmf_starts", SIGINT, true, "", "", "OVMF is starting", {"FAKE_HELPER=1"}},
    {"sigterm_as_the_application_runs", SIGTERM, false, "KORAVM BEGN 00\\nKORAVM STEP 00\\nKORAVM STEP 01\\n", "",
     "the test application ran 2 actions", {}},
    {"sigterm_to_the_group_with_qemu_deaf_to_it", SIGTERM, true, "KORAVM BEGN 00\\n", "",
     "the test application started", {"FAKE_HELPER=1", "FAKE_IGNORE_TERM=1"}},
    {"sigint_as_linux_reports", SIGINT, false, "KORAVM BEGN 00\\nKORAVM END_ 00\\n", "KORA-LINUX begin\\n",
     "Linux is reporting", {}},
};

class VmInterrupted : public ::testing::TestWithParam<Interruption> {};

TEST_P(VmInterrupted, StopsQemuAndLeavesNothingHalfDone) {
  const Interruption &c = GetParam();
  FakeVm vm;
  std::vector<std::string> environment = c.environment;
  environment.push_back(std::string("FAKE_DEBUG=") + c.debug);
  environment.push_back(std::string("FAKE_SERIAL=") + c.serial);
  auto kora = vm.start({"--out", "made/out", "--json", "report.json"}, environment);
  ASSERT_TRUE(kora->wait_for(std::string("] ") + c.stage)) << kora->finish().err;
  const pid_t qemu = vm.pid_in("qemu.pid");
  kora->signal(c.signal, c.to_group);
  const Outcome run = kora->finish();

  EXPECT_EQ(run.status, 128 + c.signal) << run.err;
  EXPECT_CONTAINS(run.err, std::string("kora vm: interrupted by ") + (c.signal == SIGINT ? "SIGINT" : "SIGTERM") +
                               " while QEMU ran (");
  EXPECT_CONTAINS(run.err, std::string("; last seen: ") + c.stage + "); QEMU was stopped\n");
  EXPECT_EQ(run.out, "");
  // QEMU was reaped before kora ended; what it started went with its group.
  EXPECT_FALSE(still_runs(qemu));
  if (fs::exists(vm.dir / "helper.pid")) {
    EXPECT_TRUE(ends_within(vm.pid_in("helper.pid"), std::chrono::seconds(60)));
  }
  EXPECT_TRUE(vm.tmp_is_empty());
  EXPECT_FALSE(fs::exists(vm.dir / "made"));
  const json report = json::parse(read_text(vm.dir / "report.json"));
  EXPECT_EQ(report, (json{{"interrupted", true},
                          {"signal", c.signal},
                          {"while", report.value("while", "")}}));
  EXPECT_CONTAINS(report.value("while", ""), c.stage);
}

INSTANTIATE_TEST_SUITE_P(Cases, VmInterrupted, ::testing::ValuesIn(kInterruptions),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VmInterrupted, LeavesAnExistingOutFolderAsItWasAndReplacesAnEarlierReport) {
  FakeVm vm;
  fs::create_directory(vm.dir / "kept");
  vm.dir.write("kept/kora.aml", "an earlier run's table");
  vm.dir.write("report.json", R"({"good": true})");
  auto kora = vm.start({"--out", "kept", "--json", "report.json"});
  ASSERT_TRUE(kora->wait_for("] OVMF is starting")) << kora->finish().err;
  kora->signal(SIGTERM);
  const Outcome run = kora->finish();
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  EXPECT_EQ(read_text(vm.dir / "kept" / "kora.aml"), "an earlier run's table");
  EXPECT_EQ(std::distance(fs::directory_iterator(vm.dir / "kept"), fs::directory_iterator()), 1);
  const json report = json::parse(read_text(vm.dir / "report.json"));
  EXPECT_EQ(report["interrupted"], true);
  EXPECT_FALSE(report.contains("good"));
}

TEST(VmInterrupted, JsonOnStandardOutputIsTheInterruptedRecordAlone) {
  FakeVm vm;
  auto kora = vm.start({"--json", "-"});
  ASSERT_TRUE(kora->wait_for("] OVMF is starting")) << kora->finish().err;
  kora->signal(SIGINT, true);
  const Outcome run = kora->finish();
  EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["interrupted"], true);
  EXPECT_EQ(report["signal"], SIGINT);
}

TEST(VmInterrupted, BeforeQemuStartsQemuNeverStarts) {
  // The description comes through a FIFO, so the signal arrives while kora
  // is known to be reading it, before the VM is set up.
  FakeVm vm;
  ASSERT_EQ(::mkfifo((vm.dir / "board.fifo").c_str(), 0600), 0);
  auto kora = vm.start({"--platform", "board.fifo", "--out", "made", "--json", "report.json"});
  // Opened for reading and writing, the FIFO never blocks the test.
  std::fstream fifo(vm.dir / "board.fifo");
  const fs::path fd_folder = "/proc/" + std::to_string(kora->pid()) + "/fd";
  for (bool open = false; !open;) {
    std::error_code error;
    ASSERT_TRUE(fs::exists("/proc/" + std::to_string(kora->pid()) + "/stat")) << kora->finish().err;
    for (const auto &entry : fs::directory_iterator(fd_folder, error)) {
      std::error_code ignored;
      open |= fs::read_symlink(entry.path(), ignored) == vm.dir / "board.fifo";
    }
  }
  kora->signal(SIGTERM);
  fifo << read_text(source("platforms/default.json"));
  fifo.close();
  const Outcome run = kora->finish();
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  EXPECT_CONTAINS(run.err, "kora vm: interrupted by SIGTERM while preparing the run\n");
  EXPECT_FALSE(fs::exists(vm.dir / "qemu.pid"));
  EXPECT_TRUE(vm.tmp_is_empty());
  EXPECT_FALSE(fs::exists(vm.dir / "made"));
  EXPECT_EQ(json::parse(read_text(vm.dir / "report.json"))["while"], "preparing the run");
}

// After QEMU: the signal is raised at a named point of the run
// (KORA_TEST_SIGNAL), with a QEMU that ends at once without a dump.
struct LatePoint {
  const char *name;
  const char *point;
  std::vector<std::string> args;
  const char *doing;
  bool written;  // the point lies inside the writing of the results, which then go on to the end
};

void PrintTo(const LatePoint &c, std::ostream *out) { *out << c.name; }

const LatePoint kLatePoints[] = {
    {"after_qemu", "vm:dump", {}, "reading the VM's dump", false},
    {"in_the_comparison", "vm:compare", {"--compare"}, "booting the description on the simulation (--compare)", false},
    {"as_the_results_are_written", "vm:results", {}, "writing the results; they were written", true},
};

class VmInterruptedLate : public ::testing::TestWithParam<LatePoint> {};

TEST_P(VmInterruptedLate, SaysWhereAndLeavesNoHalfWrittenResult) {
  const LatePoint &c = GetParam();
  FakeVm vm;
  std::vector<std::string> args = {"--out", "made", "--json", "report.json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Outcome run =
      vm.start(args, {"FAKE_EXIT=0", std::string("KORA_TEST_SIGNAL=") + c.point + ":INT"})->finish();
  EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
  EXPECT_CONTAINS(run.err, std::string("kora vm: interrupted by SIGINT while ") + c.doing + "\n");
  EXPECT_TRUE(vm.tmp_is_empty());
  const json report = json::parse(read_text(vm.dir / "report.json"));
  if (c.written) {
    EXPECT_CONTAINS(run.out, "\nWritten to made: ");
    EXPECT_TRUE(fs::exists(vm.dir / "made" / "debugcon.log"));
    EXPECT_EQ(report["good"], false);  // the whole report of a run without a dump
  } else {
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(vm.dir / "made"));
    EXPECT_EQ(report, (json{{"interrupted", true}, {"signal", SIGINT}, {"while", c.doing}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VmInterruptedLate, ::testing::ValuesIn(kLatePoints),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VmKilled, QemuDoesNotOutliveAKilledKora) {
  // SIGKILL gives kora no say: the kernel ends QEMU (its parent-death
  // signal). The temporary folder a killed kora leaves goes with a later
  // run, once it is a minute old.
  FakeVm vm;
  auto kora = vm.start({}, {"FAKE_DEBUG=KORAVM BEGN 00\\n"});
  ASSERT_TRUE(kora->wait_for("] the test application started")) << kora->finish().err;
  const pid_t qemu = vm.pid_in("qemu.pid");
  kora->signal(SIGKILL);
  EXPECT_EQ(kora->finish().status, 128 + SIGKILL);
  EXPECT_TRUE(ends_within(qemu, std::chrono::seconds(60)));

  std::vector<fs::path> left(fs::directory_iterator(vm.dir / "tmp"), fs::directory_iterator());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front().filename().string().rfind("kora-vm-", 0), 0u) << left.front();
  fs::last_write_time(left.front(), fs::last_write_time(left.front()) - std::chrono::minutes(2));
  EXPECT_EQ(vm.start({}, {"FAKE_EXIT=1"})->finish().status, 1);
  EXPECT_TRUE(vm.tmp_is_empty());
}

TEST(VmEnds, WhatQemuLeftInItsGroupEndsWithTheRun) {
  // QEMU ends on its own but leaves a process of its group running.
  FakeVm vm;
  auto kora = vm.start({}, {"FAKE_HELPER=1", "FAKE_EXIT=1"});
  const Outcome run = kora->finish();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_CONTAINS(run.err, "QEMU exited with status 1");
  EXPECT_TRUE(ends_within(vm.pid_in("helper.pid"), std::chrono::seconds(60)));
  EXPECT_TRUE(vm.tmp_is_empty());
}

struct TimeOut {
  const char *name;
  const char *debug;
  const char *seen;   // what the time-out says the VM showed last
  const char *after;  // the reason that follows the time-out
  bool read;          // the dump could be read
};

void PrintTo(const TimeOut &c, std::ostream *out) { *out << c.name; }

const TimeOut kTimeOuts[] = {
    {"before_the_dump", "", "last seen: OVMF is starting; nothing on the debug console",
     "  the boot ended early: the test application wrote no dump\n", true},
    {"in_a_cut_record", "KORAVM BEGN 00\\n",
     "last seen: the test application started; the last line on the debug console: \"KORAVM BEGN 00\"",
     "  the VM's dump cannot be read: ", false},
};

class VmTimeOut : public ::testing::TestWithParam<TimeOut> {};

TEST_P(VmTimeOut, IsTheFirstReasonAndSaysWhereTheVmWas) {
  // QEMU deaf to SIGTERM, with a helper: both end all the same.
  FakeVm vm;
  vm.dir.write("report.json", R"({"good": true})");  // an earlier run's
  auto kora = vm.start({"--timeout", "1", "--json", "report.json"},
                       {std::string("FAKE_DEBUG=") + GetParam().debug, "FAKE_HELPER=1", "FAKE_IGNORE_TERM=1"});
  const Outcome run = kora->finish();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_CONTAINS(run.err, std::string("kora vm: not a good boot:\n  the VM did not power off within 1 s (") +
                               GetParam().seen + "); QEMU was stopped\n" + GetParam().after);
  // Only what the run saw: no guess at why the dump is missing.
  EXPECT_LACKS(run.err, "did not start or");
  EXPECT_LACKS(run.err, "died or timed out");
  EXPECT_FALSE(still_runs(vm.pid_in("qemu.pid")));
  EXPECT_TRUE(ends_within(vm.pid_in("helper.pid"), std::chrono::seconds(60)));
  EXPECT_TRUE(vm.tmp_is_empty());
  // The report is this run's, whether or not its dump could be read.
  const json report = json::parse(read_text(vm.dir / "report.json"));
  EXPECT_EQ(report["good"], false);
  EXPECT_EQ(report["vm"]["timed_out"], true);
  EXPECT_EQ(report["vm"]["last_console"], "the debug console");
  ASSERT_FALSE(report["problems"].empty());
  EXPECT_CONTAINS(report["problems"][0].get<std::string>(), "the VM did not power off within 1 s");
  if (GetParam().read) {
    EXPECT_EQ(report["steps"], json::array());
  } else {
    // Nothing of the boot was observed, and each part says why.
    EXPECT_CONTAINS(report["problems"].back().get<std::string>(), "the VM's dump cannot be read: ");
    for (const char *part : {"steps", "messages", "port_writes", "tables", "heap_buffers", "linux"}) {
      EXPECT_EQ(report[part], nullptr) << part;
      ASSERT_TRUE(report["not_observed"].contains(std::string("/") + part)) << part;
      EXPECT_CONTAINS(report["not_observed"][std::string("/") + part].get<std::string>(),
                      "the VM's dump cannot be read: ");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VmTimeOut, ::testing::ValuesIn(kTimeOuts),
                         [](const auto &info) { return std::string(info.param.name); });

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(VmQemuCommand, VerboseShowsTheCommandLineAndArgumentsAfterDashDashComeLast) {
  FakeVm vm;
  auto kora = vm.start({"--verbose", "--", "-d", "int,cpu_reset", "-name", "a b"}, {"FAKE_EXIT=1"});
  const Outcome run = kora->finish();
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> args = lines_of(read_text(vm.dir / "args.txt"));
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
            (std::vector<std::string>{"-d", "int,cpu_reset", "-name", "a b"}));
  // The line is the command QEMU got, quoted for a shell.
  std::string words = (vm.dir / "bin" / "qemu-system-x86_64").string();
  for (const std::string &arg : args) words += " " + (arg == "a b" ? "'a b'" : arg);
  EXPECT_CONTAINS(run.err, "\nkora vm: QEMU command line: " + words + "\n");
}

TEST(VmQemuCommand, WithoutVerboseTheCommandLineIsNotShown) {
  FakeVm vm;
  const Outcome run = vm.start({}, {"FAKE_EXIT=1"})->finish();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_LACKS(run.err, "QEMU command line");
}

struct OvmfSource {
  const char *name;
  std::vector<std::string> options;
  std::vector<std::string> environment;
  const char *code, *vars;  // the files QEMU got
};

void PrintTo(const OvmfSource &c, std::ostream *out) { *out << c.name; }

const OvmfSource kOvmfSources[] = {
    {"options", {"--ovmf-code", "CODE.fd", "--ovmf-vars", "VARS.fd"}, {}, "CODE.fd", "vars"},
    {"variables", {}, {"OVMF_CODE=CODE.fd", "OVMF_VARS=VARS.fd"}, "CODE.fd", "vars"},
    {"options_before_variables", {"--ovmf-code", "CODE.fd", "--ovmf-vars", "VARS.fd"},
     {"OVMF_CODE=OTHER.fd", "OVMF_VARS=OTHER.fd"}, "CODE.fd", "vars"},
    {"one_of_each", {"--ovmf-vars", "OTHER.fd"}, {"OVMF_CODE=CODE.fd"}, "CODE.fd", "other"},
};

class VmOvmfFiles : public ::testing::TestWithParam<OvmfSource> {};

TEST_P(VmOvmfFiles, ComeFromTheOptionsOrTheVariables) {
  FakeVm vm;
  vm.dir.write("OTHER.fd", "other");
  std::vector<std::string> args = {"vm", "--driver", "KoraDxe.efi", "--app", "App.efi"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  std::vector<std::string> environment = GetParam().environment;
  environment.insert(environment.end(), {"FAKE_EXIT=1", "TMPDIR=" + (vm.dir / "tmp").string()});
  const Outcome run = Running(args, vm.dir.path(), environment, (vm.dir / "bin").string()).finish();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_CONTAINS(read_text(vm.dir / "args.txt"),
                  std::string("\nif=pflash,format=raw,unit=0,readonly=on,file=") + GetParam().code + "\n");
  // QEMU writes to a copy of the variable store, never to the file named.
  EXPECT_EQ(read_text(vm.dir / "vars-seen.txt"), GetParam().vars);
  EXPECT_LACKS(read_text(vm.dir / "args.txt"), "unit=1,file=VARS.fd");
}

INSTANTIATE_TEST_SUITE_P(Cases, VmOvmfFiles, ::testing::ValuesIn(kOvmfSources),
                         [](const auto &info) { return std::string(info.param.name); });

struct Refusal {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  std::string kernel;  // written to kernel.efi
  const char *message;
  bool padded = true;  // the kernel followed by 0x200 zero bytes, as a whole image has more
};

void PrintTo(const Refusal &c, std::ostream *out) { *out << c.name; }

const Refusal kRefusals[] = {
    {"kernel_without_linux", {"--kernel", "kernel.efi"}, {}, "", "kora: --kernel names the kernel of a --linux run: add "
                                                                 "--linux, or leave --kernel out\n"},
    {"kernel_missing", {"--linux", "--kernel", "none.efi"}, {}, "", "kora: the kernel none.efi is missing: give an "
                                                                    "existing file to --kernel\n"},
    {"kernel_elf", {"--linux", "--kernel", "kernel.efi"}, {}, "\x7F" "ELF",
     "kora: the kernel kernel.efi is no EFI-stub image (it has no MZ header): "},
    {"kernel_pe32", {"--linux", "--kernel", "kernel.efi"}, {}, pe_headers(0x10B),
     "is no EFI-stub image (it is a PE image but not PE32+)"},
    {"kernel_arm64", {"--linux", "--kernel", "kernel.efi"}, {}, pe_headers(0x20B, 0xAA64),
     "is no EFI-stub image (it is a PE image for machine 0xAA64, not x86-64 (0x8664))"},
    {"kernel_efi_driver", {"--linux", "--kernel", "kernel.efi"}, {}, pe_headers(0x20B, 0x8664, 11),
     "is no EFI-stub image (its PE subsystem is 11, not an EFI application (10))"},
    // Files that end inside the headers: what they lack is not read as zeros.
    {"kernel_cut_in_the_magic", {"--linux", "--kernel", "kernel.efi"}, {}, pe_headers().substr(0, 0x59),
     "is no EFI-stub image (its MZ header leads to no PE header)", false},
    {"kernel_cut_before_its_subsystem", {"--linux", "--kernel", "kernel.efi"}, {}, pe_headers().substr(0, 0x5A),
     "is no EFI-stub image (its PE optional header ends before its Subsystem)", false},
    {"word_for_qemu", {"disk.img"}, {}, "", "kora: unexpected argument \"disk.img\": kora vm takes words only as "
                                            "calls with --linux; arguments for QEMU go after --, starting with an "
                                            "option"},
    {"calls_without_linux", {"--then", "KORA(2, buffer:00)"}, {}, "",
     "kora: the calls run on Linux's interpreter: add --linux"},
    {"call_not_a_method", {"--linux", "--kernel", "kernel.efi", "KORA(2, buffer:00)", "--then", "ADAT(1)"}, {},
     pe_headers(),
     "kora: \\_SB_.ADAT is a Buffer, not a method: it takes no arguments, and the call gives 1 argument"},
    {"ovmf_code_missing", {"--ovmf-code", "none.fd"}, {}, "",
     "kora: OVMF's firmware image none.fd is missing: give an existing file to --ovmf-code\n"},
    {"ovmf_vars_variable_missing", {}, {"OVMF_VARS=none.fd"}, "",
     "kora: OVMF's variable store none.fd is missing: the variable OVMF_VARS names it; give an existing file\n"},
};

class VmRefusesBeforeQemu : public ::testing::TestWithParam<Refusal> {};

TEST_P(VmRefusesBeforeQemu, WithExitStatusTwoAndTheReason) {
  FakeVm vm;
  vm.dir.write("kernel.efi", GetParam().kernel + std::string(GetParam().padded ? 0x200 : 0, '\0'));
  vm.dir.write("initramfs.cpio", "");
  std::vector<std::string> args = {"vm", "--driver", "KoraDxe.efi", "--app", "App.efi"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  // A QEMU that starts after all ends at once.
  std::vector<std::string> environment = {"KORA_INITRAMFS=initramfs.cpio", "OVMF_CODE=CODE.fd", "OVMF_VARS=VARS.fd",
                                          "FAKE_EXIT=1"};
  environment.insert(environment.end(), GetParam().environment.begin(), GetParam().environment.end());
  const Outcome run = Running(args, vm.dir.path(), environment, (vm.dir / "bin").string()).finish();
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_CONTAINS(run.err, GetParam().message);
  EXPECT_FALSE(fs::exists(vm.dir / "args.txt"));  // QEMU never started
}

INSTANTIATE_TEST_SUITE_P(Cases, VmRefusesBeforeQemu, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VmLinux, AnEfiStubKernelGoesToTheEsp) {
  // The same checks pass a kernel with the EFI stub's headers: QEMU starts.
  FakeVm vm;
  vm.dir.write("kernel.efi", pe_headers());
  vm.dir.write("initramfs.cpio", "");
  const Outcome run = vm.start({"--linux", "--kernel", "kernel.efi"}, {"KORA_INITRAMFS=initramfs.cpio", "FAKE_EXIT=1"})
                          ->finish();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(fs::exists(vm.dir / "args.txt"));
}

// A kernel that names its release in the boot protocol's header, as a
// bzImage does, behind the EFI stub's PE headers.
std::string kernel_of_release(const std::string &release) {
  std::string bytes = pe_headers() + std::string(0x200, '\0');
  bytes.replace(0x202, 4, "HdrS");
  bytes[0x20E] = 0x00;  // the version text at 0x200 + 0x100
  bytes[0x20F] = 0x01;
  bytes.replace(0x300, release.size() + 1, release + " ");
  return bytes;
}

TEST(VmLinuxCalls, TheCallsReachTheGuestBehindTheInitramfsInTheOrderGiven) {
  FakeVm vm;
  vm.dir.write("kernel.efi", kernel_of_release("6.1.0-59-amd64"));
  const std::string initramfs(512, 'I');  // cpio pads an archive to 512 bytes
  vm.dir.write("initramfs.cpio", initramfs);
  vm.dir.write("module.ko", std::string("license=Dual BSD/GPL\0vermagic=6.1.0-59-amd64 SMP\0", 50));
  vm.dir.write("calls.txt", "ADAT\nKORA(2, buffer:)\n");
  const Outcome run = vm.start({"--linux", "--kernel", "kernel.efi", "--then", "AWR0.ABR0.A042(0x123456789)",
                                "--scenario", "calls.txt", "KORA(0, buffer:08,00,01,00,FF,FF,FF,FF)"},
                               {"KORA_INITRAMFS=initramfs.cpio", "KORA_CALL_MODULE=module.ko", "FAKE_EXIT=1"})
                          ->finish();
  EXPECT_EQ(run.status, 1) << run.err;
  // A QEMU that ran nothing: no side has a result, and the run says so per call.
  EXPECT_CONTAINS(run.err, "call 1, \\_SB_.AWR0.ABR0.A042(0x123456789): no result from Linux: Linux did not report");
  EXPECT_CONTAINS(run.err, "call 4, \\_SB_.KORA(0x0, buffer:08,00,01,00,FF,FF,FF,FF): no result from acpiexec: no "
                           "table to run: OVMF published none and Linux holds none");
  const std::string seen = read_text(vm.dir / "initrd-seen.cpio");
  ASSERT_GT(seen.size(), initramfs.size()) << run.err;
  EXPECT_EQ(seen.substr(0, initramfs.size()), initramfs);
  vm.dir.write("appended.cpio", seen.substr(initramfs.size()));
  fs::create_directories(vm.dir / "root");
  ASSERT_EQ(shell("cpio -id --quiet < ../appended.cpio", vm.dir / "root", "").status, 0);
  EXPECT_EQ(read_text(vm.dir / "root/kora/calls"),
            "\\_SB_.AWR0.ABR0.A042 i:123456789\n\\_SB_.ADAT\n\\_SB_.KORA i:2 b:\n"
            "\\_SB_.KORA i:0 b:08000100ffffffff\n");
  EXPECT_EQ(read_text(vm.dir / "root/kora/kora_acpi_call.ko"), read_text(vm.dir / "module.ko"));
  EXPECT_EQ(read_text(vm.dir / "root/kora/call-timeout"), "45\n");
}

TEST(VmLinuxCalls, AModuleThatCannotRunInTheGuestIsRefusedBeforeQemuStarts) {
  struct Case {
    const char *module;  // written to module.ko; null: none
    const char *message;
  };
  const Case cases[] = {
      {nullptr, "kora: the guest's call module none.ko is missing: install linux-headers-6.1.0-59-amd64 "
                "(scripts/deps.sh installs the headers of the newest kernel in /boot)"},
      {"vermagic=5.10.0-9-amd64 SMP", "kora: the guest's call module is built for Linux 5.10.0-9-amd64, but the "
                                      "kernel kernel.efi is Linux 6.1.0-59-amd64: install "
                                      "linux-headers-6.1.0-59-amd64 and build the host preset with "
                                      "-DKORA_GUEST_KERNEL=6.1.0-59-amd64"},
  };
  for (const Case &c : cases) {
    FakeVm vm;
    vm.dir.write("kernel.efi", kernel_of_release("6.1.0-59-amd64"));
    vm.dir.write("initramfs.cpio", "");
    if (c.module != nullptr) vm.dir.write("module.ko", c.module);
    const Outcome run =
        vm.start({"--linux", "--kernel", "kernel.efi", "KORA(2, buffer:00)"},
                 {"KORA_INITRAMFS=initramfs.cpio", std::string("KORA_CALL_MODULE=") + (c.module ? "module.ko" : "none.ko"),
                  "FAKE_EXIT=1"})
            ->finish();
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_CONTAINS(run.err, c.message);
    EXPECT_FALSE(fs::exists(vm.dir / "args.txt")) << "QEMU started";
  }
}

}  // namespace
}  // namespace kora::cli::command_test
