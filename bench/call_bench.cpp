// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora call's run of a scenario that toggles a root port's Link Disable,
// with reads of the device below the port and engine applies between the
// toggles, on the table the default board's boot installs and that board's
// hardware: the whole run (fixture, acpiexec, the link model between the
// calls) at 30, 300 and 3,000 calls. The time per call must not grow with
// the length of the scenario; the run ends with each length's time per
// call against the shortest one's, both measured in this process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/kora/call/call_run.h"
#include "tools/kora/call/hardware.h"
#include "tools/kora/description/description.h"
#include "tools/kora/formats/table_decode.h"
#include "tools/kora/model/outcome.h"
#include "tools/kora/sim_run/boot.h"

namespace {

struct Board {
  std::vector<std::uint8_t> table;
  kora::cli::TableInfo info;
  kora::cli::PlatformDescription description;
};

const Board &board() {
  static const Board b = [] {
    Board made;
    made.description = kora::cli::default_description();
    const auto tables = kora::model::table_bytes(kora::cli::run_boot(made.description, {}));
    if (tables.empty()) throw std::runtime_error("the default board's boot installed no table");
    made.table = tables.front();
    made.info = kora::cli::decode_table(made.table);
    return made;
  }();
  return b;
}

// Ten calls: GPP0's link down, the drive below read twice, the link back,
// the drive read, an engine request and apply, the power source, a port's
// current speed, DC power, the drive read again.
std::vector<kora::acpica::Call> mixed(std::size_t count) {
  static const char *const pattern[] = {
      "KORA(6, buffer:00,00,09,00,00)", "AWR0.ABR0.A062(0, 0)", "AWR0.ABR0.A062(0, 4)",
      "KORA(6, buffer:00,00,09,00,01)", "AWR0.ABR0.A062(0, 0)", "A018(buffer:00,00,00,01,00,00,00,00,00,00)",
      "AD00",                           "A035(0)",              "KORA(1, buffer:00,00,01)",
      "AWR0.ABR0.A062(0, 0)"};
  std::vector<kora::acpica::Call> calls;
  for (std::size_t i = 0; i < count; ++i) calls.push_back(kora::cli::parse_call(pattern[i % std::size(pattern)]));
  return calls;
}

void BM_MixedCalls(benchmark::State &state) {
  const Board &b = board();
  const std::vector<kora::acpica::Call> calls = mixed(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const kora::cli::CallRun run = kora::cli::run_calls(b.table, b.info, b.description, calls);
    if (run.calls.size() != calls.size() || run.stopped) {
      state.SkipWithError("the scenario did not run whole");
      return;
    }
    benchmark::DoNotOptimize(run.calls.back().result.status);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MixedCalls)->Arg(30)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedCalls)->Arg(300)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedCalls)->Arg(3000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Keeps the time per call of each length and prints it against the
// shortest's at the end.
class PerCallReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        const std::string name = run.benchmark_name();
        const std::size_t slash = name.find('/');
        const double calls = std::stod(name.substr(slash + 1));
        per_call_[static_cast<std::size_t>(calls)] = run.GetAdjustedRealTime() / calls;
        whole_[static_cast<std::size_t>(calls)] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios(std::FILE *out) const {
    if (per_call_.empty()) return;
    const auto &[shortest, base] = *per_call_.begin();
    std::fprintf(out, "\nTime per call against %zu calls, measured in this run:\n", shortest);
    for (const auto &[calls, time] : per_call_) std::fprintf(out, "  %5zu calls  %6.2f x\n", calls, time / base);
    // Without the start (fixture, acpiexec's load), which every length
    // pays once: what each further call costs, against the first step's.
    if (whole_.size() < 3) return;
    std::fprintf(out, "Time per further call, against the step from %zu to %zu calls:\n", whole_.begin()->first,
                 std::next(whole_.begin())->first);
    double first = 0;
    for (auto it = std::next(whole_.begin()); it != whole_.end(); ++it) {
      const auto before = std::prev(it);
      const double step = (it->second - before->second) / static_cast<double>(it->first - before->first);
      if (first == 0) first = step;
      std::fprintf(out, "  %5zu to %5zu calls  %6.2f x\n", before->first, it->first, step / first);
    }
  }

 private:
  std::map<std::size_t, double> per_call_;
  std::map<std::size_t, double> whole_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PerCallReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(stdout);
  benchmark::Shutdown();
  return 0;
}
