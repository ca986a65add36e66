// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Console reporter that also keeps each benchmark's time per iteration and,
// at the end of the run, prints driver / floor for every pair of benchmarks
// named GROUP/driver[/ARGS] and GROUP/floor[/ARGS], so that each ratio is
// taken from two measurements of the same process.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kora::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // One line per pair whose two halves both ran.
  void print_ratios(std::FILE *out) const {
    bool first = true;
    for (const auto &[name, time] : times_) {
      const auto at = name.find("/driver");
      if (at == std::string::npos) {
        continue;
      }
      std::string floor = name;
      floor.replace(at, 7, "/floor");
      const auto it = times_.find(floor);
      if (it == times_.end() || it->second <= 0) {
        continue;
      }
      if (first) {
        std::fprintf(out, "\nRatios, driver / floor, measured in this run:\n");
        first = false;
      }
      std::fprintf(out, "  %-36s %8.2f x\n", name.c_str(), time / it->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace kora::bench
