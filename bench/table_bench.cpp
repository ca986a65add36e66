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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/table_layout.h"

extern char **environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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
  table.at(9) = 0;
  std::uint8_t sum = 0;
  for (std::uint8_t byte : table) {
    sum = static_cast<std::uint8_t>(sum + byte);
  }
  table.at(9) = static_cast<std::uint8_t>(0u - sum);
  return table;
}

struct Tables {
  std::string current;
  std::string previous;
};

const Tables &tables() {
  static const Tables paths = [] {
    char dir_template[] = "/tmp/kora-table-bench-XXXXXX";
    const char *dir = mkdtemp(dir_template);
    if (dir == nullptr) {
      throw std::runtime_error("no temporary directory");
    }
    Tables t{std::string(dir) + "/current.aml", std::string(dir) + "/previous.aml"};
    write_file(t.current, patched(read_file(KORA_TABLE_AML)));
    write_file(t.previous, patched(read_file(KORA_PREVIOUS_TABLE_AML)));
    return t;
  }();
  return paths;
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
ProcessRun run_acpiexec(const std::string &table, const std::string &batch, bool trace) {
  std::vector<std::string> args = {KORA_ACPIEXEC, "-fv", "0xFF"};
  if (trace) {
    args.insert(args.end(), {"-x", "0x10"});
  }
  args.insert(args.end(), {"-b", batch, KORA_BENCH_HARDWARE_AML, table});
  std::vector<char *> argv;
  for (auto &arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) {
    throw std::runtime_error("no pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start acpiexec");
  }
  ProcessRun run;
  char buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("acpiexec failed:\n" + run.output);
  }
  return run;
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
  const std::string &table = previous ? tables().previous : tables().current;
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
