// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The violation record of a platform.
#include "sim/violations.h"

namespace kora::sim {

void Violations::record(std::uint64_t seq, std::string_view kind, std::string message) {
  list_.push_back(Violation{seq, std::string(kind), std::move(message)});
}

// Both lists keep the order of recording. Elements are moved out of list_ during the loop, so it
// is replaced by the kept ones before returning.
std::vector<Violation> Violations::take(std::string_view kind) {
  std::vector<Violation> taken, kept;
  for (auto &v : list_) {
    (v.kind == kind ? taken : kept).push_back(std::move(v));
  }
  list_ = std::move(kept);
  return taken;
}

std::string Violations::describe() const {
  std::string out;
  for (const auto &v : list_) {
    // A pool violation with seq 7 reads "  [pool] #7 " followed by its message.
    out += "  [" + v.kind + "] #" + std::to_string(v.seq) + " " + v.message + "\n";
  }
  return out;
}

}  // namespace kora::sim
