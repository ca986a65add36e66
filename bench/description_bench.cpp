// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kora command's reader of platform descriptions on large documents:
// an array of N empty objects and an object of N members. The time per
// element stays flat as N grows (O(N) for the array; O(N log N) for the
// members, whose names are checked for repeats in an ordered set); a reader
// that rescans a container for every element would show O(N^2).
#include <benchmark/benchmark.h>

#include <string>

#include "tools/kora/description/json_reader.h"

namespace {

std::string many_objects(std::int64_t count) {
  std::string text = "{\"x\": [";
  for (std::int64_t i = 0; i < count; i++) text += i == 0 ? "{}" : ",{}";
  return text + "]}";
}

std::string many_members(std::int64_t count) {
  std::string text = "{";
  for (std::int64_t i = 0; i < count; i++) {
    text += (i == 0 ? "\"" : ",\"") + std::to_string(0x10000 + i) + "\": 1";
  }
  return text + "}";
}

void read(benchmark::State &state, const std::string &text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(kora::cli::parse_json(text, "bench.json"));
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ArrayOfObjects(benchmark::State &state) { read(state, many_objects(state.range(0))); }
void BM_ObjectMembers(benchmark::State &state) { read(state, many_members(state.range(0))); }

BENCHMARK(BM_ArrayOfObjects)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_ObjectMembers)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();

}  // namespace

BENCHMARK_MAIN();
