// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The KORA table on ACPICA's acpiexec, the interpreter core an operating
// system runs: this build's table against the previous one (the 31,680-byte
// table the build made before its method bodies were shortened, kept as
// acpi/templates/2026-12-22.aml), both patched with the same AGRB and port data
// and loaded with the same modelled hardware (table_bench_hardware.asl).
//
// For each workload the benchmark reports the AML opcodes the workload
// executes (counted from acpiexec's opcode trace) and the processor time of
// the acpiexec process (user + system, from the process's resource usage;
// wall time would mostly be acpiexec's own waiting), and the end of the run
// prints current / previous for both. Workloads:
//   load   the process that loads both tables, runs the sixteen _INI and
//          quits (its opcodes are those of the sixteen _INI, run again)
//   ini    the sixteen port _INI
//   fn6    KORA function 6 on the hot-plug port 0 (the disable request)
//   fn0c   KORA function 0x0C with one type-4 entry
//   apply  the engine's A025 (1): mode 1 and one apply over all ports
// Figures only; nothing here is a test.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "acpica/process.h"
#include "acpica/table.h"
#include "driver/table_layout.h"

namespace {

using kora::acpica::Bytes;

// AGRB's value and ADAT's data lie at these offsets in both tables (the
// build checks them); the port records are those of a board with a
// hot-plug port 0 at device 1, function 1 and fifteen allocated ports.
Bytes patched(Bytes table) {
  constexpr std::size_t kAgrbValue = KORA_TEMPLATE_AGRB_NAME_OFFSET + KORA_AGRB_VALUE_OFFSET;
  constexpr std::size_t kAdatData = KORA_TEMPLATE_ADAT_NAME_OFFSET + KORA_ADAT_DATA_OFFSET;
  const std::uint32_t ecam = 0xE0000000;
  for (int i = 0; i < 4; i++) {
    table.at(kAgrbValue + i) = static_cast<std::uint8_t>(ecam >> (8 * i));
  }
  table.at(kAdatData) = 2;  // PsppPolicy: the engine works
  for (unsigned port = 0; port < 16; port++) {
    std::uint8_t *r = &table.at(kAdatData + 0x20 + 20 * port);
    r[0] = port == 0 ? 3 : 2;  // maximum speed
    r[1] = r[0];               // AC speed
    r[2] = 1;                  // DC speed
    r[3] = 1;                  // current speed
    r[12] = port == 0 ? 1 : 0;                          // hot-plug
    r[13] = static_cast<std::uint8_t>(1 + port / 8);   // device
    r[14] = static_cast<std::uint8_t>(1 + port % 7);   // function
  }
  kora::acpica::fix_checksum(table);
  return table;
}

// The two tables, patched, as files in memory that each acpiexec reads
// by descriptor: nothing of the benchmark is left on disk.
struct Tables {
  std::unique_ptr<kora::process::MemoryFile> current;
  std::unique_ptr<kora::process::MemoryFile> previous;
};

std::unique_ptr<kora::process::MemoryFile> memory_table(const char *name, const Bytes &table) {
  const Bytes bytes = patched(table);
  return std::make_unique<kora::process::MemoryFile>(name, std::string(bytes.begin(), bytes.end()));
}

const Tables &tables() {
  static const Tables files{memory_table("current.aml", kora::acpica::template_table()),
                            memory_table("previous.aml", kora::acpica::read_file(KORA_PREVIOUS_TABLE_AML))};
  return files;
}

std::string ini_commands() {
  std::string commands;
  for (unsigned port = 0; port < 16; port++) {
    char path[40];
    std::snprintf(path, sizeof path, "execute \\_SB_.AWR%u.ABR%X._INI; ", port / 8, port);
    commands += path;
  }
  return commands;
}

const std::map<std::string, std::string> &workloads() {
  static const std::map<std::string, std::string> commands = {
      {"load", ""},
      {"ini", ini_commands()},
      {"fn6", "execute \\_SB_.KORA 6 (00 00 09 00 00); "},
      {"fn0c", "execute \\_SB_.KORA 0xC (07 00 04 01 00 00 00); "},
      {"apply", "execute \\_SB_.A025 1; "},
  };
  return commands;
}

struct ProcessRun {
  std::string output;
  double cpu_seconds = 0;
};

// Runs acpiexec on the hardware and the table with one batch command line
// and hands back its output and its processor time.
ProcessRun run_acpiexec(const kora::process::MemoryFile &table, const std::string &batch, bool trace) {
  kora::process::Options o;
  o.argv = {KORA_ACPIEXEC, "-fv", "0xFF"};
  if (trace) {
    o.argv.insert(o.argv.end(), {"-x", "0x10"});
  }
  o.argv.insert(o.argv.end(), {"-b", batch, KORA_BENCH_HARDWARE_AML, kora::process::child_file_path(0)});
  o.files = {&table};
  const kora::process::Result result = kora::process::run(o);
  if (result.exit_status != 0) {
    throw std::runtime_error("acpiexec failed:\n" + result.output);
  }
  return {result.output, std::chrono::duration<double>(result.cpu).count()};
}

std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    n++;
  }
  return n;
}

std::map<std::string, double> gSeconds;
std::map<std::string, double> gOpcodes;

void BM_Table(benchmark::State &state, const std::string &workload, bool previous) {
  const kora::process::MemoryFile &table = previous ? *tables().previous : *tables().current;
  const std::string &commands = workloads().at(workload);
  const std::string traced = commands.empty() ? ini_commands() : commands;
  const ProcessRun trace = run_acpiexec(table, "trace opcode; " + traced + "quit", true);
  const auto opcodes = static_cast<double>(count(trace.output, "Opcode Begin"));
  double total = 0;
  for (auto _ : state) {
    const ProcessRun run = run_acpiexec(table, commands + "quit", false);
    state.SetIterationTime(run.cpu_seconds);
    total += run.cpu_seconds;
  }
  state.counters["opcodes"] = opcodes;
  const std::string key = workload + (previous ? "/previous" : "/current");
  gSeconds[key] = total / static_cast<double>(state.iterations());
  gOpcodes[key] = opcodes;
}

void print_ratios() {
  std::printf("\nCurrent table / previous table, measured in this run:\n");
  std::printf("  %-8s %10s %10s\n", "workload", "opcodes", "cpu time");
  for (const auto &[workload, commands] : workloads()) {
    const std::string current = workload + "/current";
    const std::string previous = workload + "/previous";
    if (gSeconds.count(current) == 0 || gSeconds.count(previous) == 0) {
      continue;
    }
    std::printf("  %-8s %9.3f x %9.3f x\n", workload.c_str(),
                gOpcodes[previous] > 0 ? gOpcodes[current] / gOpcodes[previous] : 0.0,
                gSeconds[current] / gSeconds[previous]);
  }
}

}  // namespace

int main(int argc, char **argv) {
  for (const auto &[workload, commands] : workloads()) {
    for (bool previous : {false, true}) {
      const std::string name = "table/" + workload + (previous ? "/previous" : "/current");
      benchmark::RegisterBenchmark(name.c_str(), BM_Table, workload, previous)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(20);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  print_ratios();
  benchmark::Shutdown();
  return 0;
}
