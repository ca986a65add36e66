// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The verdict of an outcome: for every rule a case just inside it (still a
// good boot) and one just outside (not a good boot, with the reason), on a
// fixture of a good boot of the simulation and of a virtual machine.
#include <gtest/gtest.h>

#include <functional>

#include "tools/kora/model/judge.h"

namespace kora::model {
namespace {

template <class T>
Part<T> seen(T value) {
  return Part<T>::observed(kVmRun, std::move(value));
}

const std::vector<std::uint8_t> kTable = {'S', 'S', 'D', 'T', 40, 0, 0, 0, 2, 0xAA, 1, 2, 3, 4};

// A good boot on a virtual machine: one image that started, one table with
// its port data whose bytes the driver's heap buffer 0xD007 holds.
Outcome good_vm_boot() {
  Outcome o(kVmRun);
  Step image;
  image.kind = StepKind::StartImage;
  image.what = "image 1 entry";
  image.result = seen(std::optional<std::uint64_t>(0));
  image.load_status = seen(std::uint64_t{0});
  Step install;
  install.kind = StepKind::Install;
  install.what = "platform installs EFI_ACPI_TABLE_PROTOCOL (after the driver)";
  install.result = seen(std::optional<std::uint64_t>(0));
  install.load_status = Part<std::uint64_t>::not_observed(kVmRun, "only an image is loaded");
  o.steps = seen(std::vector<Step>{image, install});
  o.ended_early = seen(std::optional<std::string>());
  o.fatal_stops = seen(std::vector<FatalStop>());
  Table table;
  table.bytes = kTable;
  table.info.checksum_ok = true;
  table.info.block_offset = 0x4C;
  o.tables = seen(std::vector<Table>{table});
  HeapBuffer kept;
  kept.handle = 0xD007;
  kept.contents = kTable;
  HeapList heap;
  heap.buffers = {kept};
  o.heap = seen(heap);
  o.violations = Part<std::vector<std::string>>::not_observed(kVmRun, "OVMF keeps no record");
  MachineRun machine;
  machine.time_limit_seconds = 180;
  o.machine = machine;
  return o;
}

Outcome good_simulated_boot() {
  Outcome o = good_vm_boot();
  o.run = kSimulationRun;
  o.machine.reset();
  o.steps.value()[0].load_status = Part<std::uint64_t>::not_observed(kSimulationRun, "the image is linked");
  o.steps.value()[1].result = Part<std::optional<std::uint64_t>>::not_observed(kSimulationRun, "no result");
  o.violations = Part<std::vector<std::string>>::observed(kSimulationRun, {});
  o.heap.value().buffers.clear();
  return o;
}

struct Rule {
  const char *name;
  bool vm;  // the fixture: a boot on a virtual machine, else the simulation's
  std::function<void(Outcome &)> change;
  // The one problem the change makes, or "" for a change that keeps the boot good.
  const char *problem;
};

constexpr std::uint64_t kError = 0x8000000000000000ull;

const Rule kRules[] = {
    {"good_vm", true, [](Outcome &) {}, ""},
    {"good_simulation", false, [](Outcome &) {}, ""},
    // An image's entry: a warning is no error, the smallest error is.
    {"entry_warning", false, [](Outcome &o) { o.steps.value()[0].result = seen(std::optional<std::uint64_t>(kError - 1)); }, ""},
    {"entry_error", false, [](Outcome &o) { o.steps.value()[0].result = seen(std::optional<std::uint64_t>(kError | 1)); },
     "image 1 entry returned EFI_LOAD_ERROR"},
    {"entry_never_returned", true, [](Outcome &o) { o.steps.value()[0].result = seen(std::optional<std::uint64_t>()); }, ""},
    // An image OVMF could not load shows its load error, not its entry status.
    {"load_warning", true, [](Outcome &o) { o.steps.value()[0].load_status = seen(kError - 1); }, ""},
    {"load_error", true,
     [](Outcome &o) {
       o.steps.value()[0].load_status = seen(kError | 1);
       o.steps.value()[0].result = seen(std::optional<std::uint64_t>(kError | 14));
     },
     "image 1 entry: OVMF could not load the image (EFI_LOAD_ERROR)"},
    {"install_warning", true, [](Outcome &o) { o.steps.value()[1].result = seen(std::optional<std::uint64_t>(kError - 1)); }, ""},
    {"install_error", true, [](Outcome &o) { o.steps.value()[1].result = seen(std::optional<std::uint64_t>(kError | 14)); },
     "platform installs EFI_ACPI_TABLE_PROTOCOL (after the driver): the test application could not install it "
     "(EFI_NOT_FOUND)"},
    {"one_fatal_stop", true, [](Outcome &o) { o.fatal_stops.value().push_back({1, 0xA2E10259, std::nullopt, false, {}, 0}); },
     "fatal error 0xA2E10259 (table build: no heap buffer for the table (handle 0xD007))"},
    {"ended_early", true, [](Outcome &o) { o.ended_early = seen(std::optional<std::string>("the dump was cut")); },
     "the boot ended early: the dump was cut"},
    {"no_table", false,
     [](Outcome &o) {
       o.tables.value().clear();
       o.images = seen(std::vector<Image>());
     },
     "no table was installed"},
    {"tables_not_observed", false, [](Outcome &o) { o.tables = Part<std::vector<Table>>::not_observed(kSimulationRun, "why"); },
     "the installed tables were not observed: why"},
    {"header_only", true, [](Outcome &o) { o.tables.value()[0].info.header_only = true; },
     "the installed table is only its 36-byte header: it carries no port data"},
    {"no_block", true, [](Outcome &o) { o.tables.value()[0].info.block_offset.reset(); },
     "the installed table has no port data block"},
    {"checksum", true, [](Outcome &o) { o.tables.value()[0].info.checksum_ok = false; },
     "the installed table's checksum does not add up to 0"},
    {"one_violation", false, [](Outcome &o) { o.violations.value().push_back("FreePool: twice"); },
     "the platform recorded 1 violation"},
    {"violations_not_observed", true, [](Outcome &) {}, ""},
    {"timed_out", true, [](Outcome &o) { o.machine->timed_out = true; },
     "the VM did not power off within 180 s; QEMU was stopped"},
    {"qemu_failed", true,
     [](Outcome &o) {
       o.machine->exit_status = 1;
       o.machine->failure = "QEMU exited with status 1";
     },
     "QEMU exited with status 1"},
    {"application_failed", true, [](Outcome &o) { o.machine->failures.push_back("primitive map mismatch"); },
     "the test application failed: primitive map mismatch"},
    // The driver's buffer may hold more than the table; not less, nor other bytes.
    {"kept_longer", true, [](Outcome &o) { o.heap.value().buffers[0].contents.push_back(0); }, ""},
    {"kept_last_byte", true, [](Outcome &o) { o.heap.value().buffers[0].contents.back() ^= 1; },
     "the table OVMF published differs from the driver's copy in heap buffer 0xD007 (14 and 14 bytes, first "
     "difference at offset 0xD)"},
    {"kept_shorter", true, [](Outcome &o) { o.heap.value().buffers[0].contents.pop_back(); },
     "the table OVMF published differs from the driver's copy in heap buffer 0xD007 (14 and 13 bytes, first "
     "difference at offset 0xD)"},
    {"kept_missing", true, [](Outcome &o) { o.heap.value().buffers[0].handle = 0xD006; },
     "the table OVMF published has no copy in heap buffer 0xD007"},
};

void PrintTo(const Rule &rule, std::ostream *out) { *out << rule.name; }

class Verdict : public ::testing::TestWithParam<Rule> {};

TEST_P(Verdict, EachRuleJustInsideAndJustOutside) {
  Outcome o = GetParam().vm ? good_vm_boot() : good_simulated_boot();
  GetParam().change(o);
  judge(o, cli::default_description());
  if (std::string(GetParam().problem).empty()) {
    EXPECT_TRUE(o.good()) << testing::PrintToString(o.problems);
  } else {
    EXPECT_EQ(o.problems, std::vector<std::string>{GetParam().problem});
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, Verdict, ::testing::ValuesIn(kRules),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Verdict, TheMachinesTimeOutComesFirst) {
  Outcome o = good_vm_boot();
  o.machine->timed_out = true;
  o.machine->last_seen = "OVMF is starting";
  o.ended_early = seen(std::optional<std::string>("the VM's dump was cut before its end"));
  o.tables.value().clear();
  judge(o, cli::default_description());
  ASSERT_GE(o.problems.size(), 3u);
  EXPECT_EQ(o.problems[0], "the VM did not power off within 180 s (last seen: OVMF is starting); QEMU was stopped");
}

TEST(Verdict, NoTableOnAPlatformWithoutTheProtocolSaysWhy) {
  Outcome o = good_simulated_boot();
  o.tables.value().clear();
  cli::PlatformDescription d = cli::default_description();
  d.protocols.acpi_table = cli::Timing::absent();
  judge(o, d);
  EXPECT_EQ(o.problems, std::vector<std::string>{"no table was installed (the platform has no ACPI table protocol)"});
}

}  // namespace
}  // namespace kora::model
