// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora vm on the real firmware: for the default platform and every shipped
// example, the table OVMF published, the driver's own copy in heap buffer
// 0xD007 and the table kora boot installs are the same bytes, and the
// messages, port writes and close-table message agree (kora vm --compare);
// the comparison notices an MSR the two machines answer differently; the
// platform without PCIe services installs the 36-byte header on OVMF as on
// the simulation; and Linux loads the default platform's table cleanly.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kora/run_command.h"
#include "tests/kora/running_command.h"

namespace kora::cli::command_test {
namespace {

using nlohmann::json;

struct VmRun {
  Outcome run;
  json report;
};

VmRun vm(const Scratch &dir, std::vector<std::string> args) {
  args.insert(args.begin(), "vm");
  args.insert(args.end(), {"--json", (dir / "report.json").string()});
  VmRun r;
  r.run = kora(args, dir.path());
  const std::string text = read_text(dir / "report.json");
  if (!text.empty()) r.report = json::parse(text);
  return r;
}

struct Platform {
  const char *name;
  bool good;  // kora boot calls its boot a good one
};

void PrintTo(const Platform &p, std::ostream *out) { *out << p.name; }

// Every field the two JSON reports both observed, by JSON pointer: the
// same value in both. A field a report lists in "not_observed" is left out,
// and so are the fields only one kind of run has (the options of its
// command line, the VM's own run).
void agree(const json &a, const json &b, const std::string &at, const json &a_unseen, const json &b_unseen,
           std::vector<std::string> &out) {
  if (a_unseen.contains(at) || b_unseen.contains(at)) return;
  if (a.type() != b.type()) {
    out.push_back(at + ": " + a.dump() + " and " + b.dump());
  } else if (a.is_object()) {
    for (const auto &[key, value] : a.items()) {
      if (b.contains(key)) {
        agree(value, b[key], at + "/" + key, a_unseen, b_unseen, out);
      } else if (at != "/options" && !a_unseen.contains(at + "/" + key) && !b_unseen.contains(at + "/" + key)) {
        out.push_back(at + "/" + key + ": only in kora boot's report");
      }
    }
    for (const auto &[key, value] : b.items()) {
      if (!a.contains(key) && at != "/options" && !a_unseen.contains(at + "/" + key) &&
          !b_unseen.contains(at + "/" + key)) {
        out.push_back(at + "/" + key + ": only in kora vm's report");
      }
    }
  } else if (a.is_array()) {
    if (a.size() != b.size()) {
      out.push_back(at + ": " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + " elements");
      return;
    }
    for (std::size_t i = 0; i < a.size(); ++i) agree(a[i], b[i], at + "/" + std::to_string(i), a_unseen, b_unseen, out);
  } else if (a != b) {
    out.push_back(at + ": " + a.dump() + " and " + b.dump());
  }
}

std::vector<std::string> disagreements(json boot, json vm) {
  const json boot_unseen = boot["not_observed"], vm_unseen = vm["not_observed"];
  for (const char *own : {"run", "not_observed", "vm", "differences", "not_compared"}) {
    boot.erase(own);
    vm.erase(own);
  }
  std::vector<std::string> out;
  agree(boot, vm, "", boot_unseen, vm_unseen, out);
  return out;
}

// The readable report keeps to 100 columns.
void expect_within_100_columns(const std::string &text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
}

class Compare : public ::testing::TestWithParam<Platform> {};

TEST_P(Compare, OvmfAndTheSimulationBootTheDescriptionAlike) {
  Scratch dir;
  std::vector<std::string> args = {"--compare", "--out", (dir / "out").string()};
  const std::string name = GetParam().name;
  if (name != "default") args.insert(args.end(), {"--platform", source("examples/" + name + ".json").string()});
  const VmRun r = vm(dir, args);
  // A boot that is not a good one fails --compare too, though both
  // machines agree on it.
  EXPECT_EQ(r.run.status, GetParam().good ? 0 : 1) << r.run.out << r.run.err;
  EXPECT_EQ(r.report["good"], GetParam().good);
  // A bad boot the machines agree on is called what it is.
  if (!GetParam().good) {
    EXPECT_CONTAINS(r.run.err, "kora vm: not a good boot:\n");
  }
  EXPECT_CONTAINS(r.run.out, "\nComparison with kora boot on the same description\n  no difference");
  expect_within_100_columns(r.run.out);
  ASSERT_TRUE(r.report.contains("differences")) << r.run.err;
  EXPECT_EQ(r.report["differences"], json::array());
  // What a later kora call needs, and the logs of the run.
  for (const char *file : {"platform.json", "debugcon.log", "serial.log"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / file)) << file;
  }

  // The two JSON reports agree on every field both runs observed.
  std::vector<std::string> boot_args = {"boot", "--json", "-"};
  if (name != "default") boot_args.insert(boot_args.end(), {"--platform", source("examples/" + name + ".json").string()});
  const Outcome boot = kora(boot_args, dir.path());
  ASSERT_EQ(boot.status, GetParam().good ? 0 : 1) << boot.err;
  const json boot_report = json::parse(boot.out);
  EXPECT_EQ(disagreements(boot_report, r.report), std::vector<std::string>{});
  // What the VM cannot see is null in its report, listed with why.
  EXPECT_TRUE(r.report["protocols"].is_null());
  EXPECT_TRUE(r.report["not_observed"].contains("/protocols"));
  EXPECT_FALSE(boot_report["not_observed"].contains("/protocols"));

  // A field that differs is found: the comparison of the reports can fail.
  json changed = r.report;
  changed["platform"]["name"] = "another";
  EXPECT_EQ(disagreements(boot_report, changed),
            std::vector<std::string>{"/platform/name: \"" + name + "\" and \"another\""});
}

INSTANTIATE_TEST_SUITE_P(Platforms, Compare,
                         ::testing::Values(Platform{"default", true}, Platform{"config-base-disabled", false},
                                           Platform{"no-pcie-services", false}, Platform{"s3-ready-to-boot", true},
                                           Platform{"stop-holds", false}, Platform{"two-drivers", false},
                                           Platform{"late-acpi-table", true}),
                         [](const auto &info) {
                           std::string name = info.param.name;
                           for (char &c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

TEST(SmmBuild, TheCloseTableMessageGoesThroughTheReplacedSmmCommunication) {
  // OVMF's SMM build has an SMM communication protocol of its own; the
  // application puts its recorder in its place, and the close at
  // ready-to-boot is the same message as on the simulation.
  Scratch dir;
  const VmRun r = vm(dir, {"--smm", "--compare", "--platform", source("examples/s3-ready-to-boot.json").string()});
  EXPECT_EQ(r.run.status, 0) << r.run.out << r.run.err;
  EXPECT_CONTAINS(r.run.out, "OVMF's SMM communication protocol withdrawn before the driver");
  ASSERT_EQ(r.report["s3"]["close_table_messages"].size(), 1u) << r.run.out;
  EXPECT_EQ(r.report["differences"], json::array());
}

TEST(CompareItself, AnMsrTheMachinesAnswerDifferentlyIsADifference) {
  // The configuration base with its enable bit clear on the VM only: the
  // driver there stops with a code the simulation never posts.
  Scratch dir;
  const VmRun r = vm(dir, {"--compare", "--vm-msr", "0xC0010058=0xE0000020"});
  EXPECT_EQ(r.run.status, 1) << r.run.out << r.run.err;
  EXPECT_CONTAINS(r.run.err, "kora vm: the machines differ or the run failed:");
  EXPECT_CONTAINS(r.run.out, "port write");
  ASSERT_TRUE(r.report.contains("differences"));
  EXPECT_FALSE(r.report["differences"].empty());
}

// --quiet: the verdict alone, with the comparison's in one line; the exit
// status and the reasons on standard error as without it.
TEST(Quiet, TheVerdictAloneWithTheComparisonsLine) {
  Scratch dir;
  const Outcome same = kora({"vm", "--compare", "--quiet"}, dir.path());
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out,
            "Verdict\n  good boot: the table was installed with its port data, and no fatal error occurred\n"
            "Comparison with kora boot: no difference\n");
  const Outcome differ = kora({"vm", "--compare", "-q", "--vm-msr", "0xC0010058=0xE0000020"}, dir.path());
  EXPECT_EQ(differ.status, 1);
  EXPECT_CONTAINS(differ.out, "\nComparison with kora boot: failed: ");
  EXPECT_LACKS(differ.out, "Debug messages");
  EXPECT_CONTAINS(differ.err, "kora vm: the machines differ or the run failed:");
}

TEST(HeaderOnly, WithoutPcieServicesOvmfGetsTheThirtySixByteHeader) {
  Scratch dir;
  const VmRun r = vm(dir, {"--platform", source("examples/no-pcie-services.json").string()});
  // Not a good boot, on either machine: the table carries no port data.
  EXPECT_EQ(r.run.status, 1) << r.run.out << r.run.err;
  ASSERT_EQ(r.report["tables"].size(), 1u) << r.run.out;
  EXPECT_EQ(r.report["tables"][0]["size"], 36);
  EXPECT_EQ(r.report["tables"][0]["header_only"], true);
  EXPECT_CONTAINS(r.run.err, "the installed table is only its 36-byte header");
}

TEST(TimeOut, AVmStoppedAtItsTimeIsAFailedRunNotAResult) {
  Scratch dir;
  const VmRun r = vm(dir, {"--timeout", "1"});
  EXPECT_EQ(r.run.status, 1) << r.run.out << r.run.err;
  EXPECT_CONTAINS(r.run.err, "the VM did not power off within 1 s");
  EXPECT_CONTAINS(r.run.out, "(timed out: QEMU was stopped)");
  EXPECT_EQ(r.report["good"], false);
  // And --compare fails it too: no comparison makes a cut run a good one.
  Scratch again;
  const VmRun compared = vm(again, {"--timeout", "1", "--compare"});
  EXPECT_EQ(compared.run.status, 1) << compared.run.out << compared.run.err;
  EXPECT_CONTAINS(compared.run.err, "the VM did not power off within 1 s");
}

// Ctrl-C at the terminal (SIGINT to kora's process group) while OVMF
// boots: QEMU, in a group of its own, is stopped by kora and reaped before
// kora ends; the temporary folder goes, nothing is written to --out.
TEST(Interrupted, CtrlCWhileOvmfBootsStopsQemu) {
  Scratch dir;
  std::filesystem::create_directory(dir / "tmp");
  const std::string tmp = (dir / "tmp").string();
  Running kora({"vm", "--verbose", "--out", "out", "--json", "report.json"}, dir.path(), {"TMPDIR=" + tmp});
  ASSERT_TRUE(kora.wait_for("kora vm: QEMU command line: ")) << kora.finish().err;
  ASSERT_TRUE(kora.wait_for("] OVMF is starting")) << kora.finish().err;
  ASSERT_FALSE(processes_with(tmp).empty());  // QEMU runs, its files in TMPDIR
  kora.signal(SIGINT, true);
  const Outcome run = kora.finish();
  EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
  EXPECT_CONTAINS(run.err, "kora vm: interrupted by SIGINT while QEMU ran (");
  EXPECT_CONTAINS(run.err, "); QEMU was stopped\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(processes_with(tmp), std::vector<pid_t>{});
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  EXPECT_EQ(json::parse(read_text(dir / "report.json"))["interrupted"], true);
}

// SIGKILL leaves kora no say: the kernel ends QEMU through its
// parent-death signal. QEMU's -S (after --) holds its processor, so the
// VM is known to be running when kora is killed.
TEST(Killed, QemuDoesNotOutliveKora) {
  Scratch dir;
  std::filesystem::create_directory(dir / "tmp");
  const std::string tmp = (dir / "tmp").string();
  Running kora({"vm", "--", "-S"}, dir.path(), {"TMPDIR=" + tmp});
  ASSERT_TRUE(kora.wait_for("] OVMF is starting")) << kora.finish().err;
  const std::vector<pid_t> qemu = processes_with(tmp);
  ASSERT_EQ(qemu.size(), 1u);
  kora.signal(SIGKILL);
  EXPECT_EQ(kora.finish().status, 128 + SIGKILL);
  EXPECT_TRUE(ends_within(qemu.front(), std::chrono::seconds(60)));
}

TEST(Linux, LoadsTheDefaultPlatformsTableCleanly) {
  Scratch dir;
  const VmRun r = vm(dir, {"--linux"});
  EXPECT_EQ(r.run.status, 0) << r.run.out << r.run.err;
  ASSERT_TRUE(r.report.contains("linux")) << r.run.err;
  expect_within_100_columns(r.run.out);
  const json &linux_report = r.report["linux"];
  EXPECT_EQ(linux_report["errors"], json::array());
  EXPECT_EQ(linux_report["problems"], json::array());
  EXPECT_NE(linux_report["kora_table"], nullptr);
  std::vector<std::string> uids;
  for (const json &d : linux_report["devices"]) {
    const std::string path = d["path"];
    if (contains(path, ".ABR")) uids.push_back(d["uid"]);
  }
  std::vector<std::string> expected;
  for (unsigned uid = 0x80; uid <= 0x8F; ++uid) expected.push_back(std::to_string(uid));
  EXPECT_EQ(uids, expected);
}

TEST(LinuxCalls, TheTablesHardwareIndependentCallsGiveTheSameResultsOnLinuxAndOnAcpiexec) {
  // One boot for the whole call set, after one call that reads the device
  // below a root port: acpiexec reads the description's hardware, Linux
  // QEMU's, so that call must differ and fail the run, naming it.
  Scratch dir;
  const std::string set = source("tests/vm/linux_calls.txt").string();
  const VmRun r = vm(dir, {"--linux", "AWR0.ABR0.A062(0, 0)", "--scenario", set});
  EXPECT_EQ(r.run.status, 1) << r.run.out << r.run.err;
  ASSERT_TRUE(r.report.contains("linux") && r.report["linux"].contains("calls")) << r.run.out << r.run.err;
  const json &report = r.report["linux"]["calls"];
  const json &calls = report["calls"];
  ASSERT_GT(calls.size(), 80u) << r.run.out;
  EXPECT_EQ(calls[0]["call"], "\\_SB_.AWR0.ABR0.A062(0x0, 0x0)");
  EXPECT_EQ(calls[0]["verdict"], "different");
  EXPECT_CONTAINS(r.run.err, "call 1, \\_SB_.AWR0.ABR0.A062(0x0, 0x0): Linux and acpiexec differ: Integer 0x0 on "
                             "Linux, 0xA808144D on acpiexec");
  EXPECT_EQ(report["different"], 1);
  EXPECT_EQ(report["not_compared"], 0);

  // Every call of the set is equal, but those the known differences explain:
  // the methods that end without Return, and the 64-bit value the table
  // stored (QEMU's DSDT has revision 1).
  EXPECT_EQ(report["dsdt_revision"], 1);
  std::vector<std::string> explained;
  for (std::size_t i = 1; i < calls.size(); ++i) {
    const json &c = calls[i];
    EXPECT_TRUE(c["verdict"] == "equal" || c["verdict"] == "explained") << c.dump(2);
    EXPECT_NE(c["linux"], nullptr) << c.dump(2);
    EXPECT_NE(c["acpiexec"], nullptr) << c.dump(2);
    if (c["verdict"] == "explained") {
      explained.push_back(c["call"].get<std::string>() + " " + c["explanation"]["id"].get<std::string>());
    }
  }
  EXPECT_EQ(explained, (std::vector<std::string>{
                           "\\_SB_.A024(0x0) implicit-return", "\\_SB_.A023(0x1) implicit-return",
                           "\\_SB_.A023(0x3) implicit-return", "\\_SB_.AWR0.ABR0.A042(0x2) implicit-return",
                           "\\_SB_.AWR0.ABR0.A042(0x123456789) implicit-return",
                           "\\_SB_.AWR0.ABR0.AB10 integer-width", "\\_SB_.AWR0.ABR0.A044 implicit-return",
                           "\\_SB_.AWR0.ABR0.A047(0x2) implicit-return", "\\_SB_.A091(0x0) implicit-return"}));
  EXPECT_CONTAINS(r.run.out, "\\_SB_.A023(0x3)\n  Linux:    Integer 0x0\n  acpiexec: no object returned\n  explained "
                             "(implicit-return): Integer on Linux, no object on acpiexec\n    the method ends without "
                             "Return");

  // Whole results from the guest: a buffer past 256 bytes, a package, an
  // integer past 32 bits; and the low 32 bits of one the table stored.
  const auto result_after = [&](const std::string &call, const std::string &before) -> json {
    for (std::size_t i = 1; i < calls.size(); ++i) {
      if (calls[i]["call"] == call && (before.empty() || calls[i - 1]["call"] == before)) return calls[i];
    }
    ADD_FAILURE() << "no call " << call;
    return json{{"linux", {{"result", nullptr}}}, {"acpiexec", {{"result", nullptr}}}};
  };
  const json adat = result_after("\\_SB_.ADAT", "");
  EXPECT_EQ(adat["linux"]["result"]["length"], 1312);
  EXPECT_EQ(adat["linux"]["result"], adat["acpiexec"]["result"]);
  EXPECT_EQ(adat["linux"]["result"]["bytes"].get<std::string>().substr(0, 2), "02") << "PsppPolicy 2";
  const json saved = result_after("\\_SB_.AWR1.ABRF.AESP", "")["linux"]["result"];
  EXPECT_EQ(saved["type"], "Package");
  EXPECT_EQ(saved["elements"].size(), 8u);
  EXPECT_EQ(result_after("\\_OSI(\"Windows 2009\")", "")["linux"]["result"],
            (json{{"type", "Integer"}, {"value", "0xFFFFFFFFFFFFFFFF"}}));
  const json stored = result_after("\\_SB_.AWR0.ABR0.AB10", "\\_SB_.AWR0.ABR0.A042(0x123456789)");
  EXPECT_EQ(stored["linux"]["result"], (json{{"type", "Integer"}, {"value", "0x0000000023456789"}}));
  EXPECT_EQ(stored["acpiexec"]["result"], (json{{"type", "Integer"}, {"value", "0x0000000123456789"}}));
}

}  // namespace
}  // namespace kora::cli::command_test
