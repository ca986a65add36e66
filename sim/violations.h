// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Violations: everything the firmware did that a real platform would not
// have tolerated (a FreePool of a block it does not own, an event that
// would run inside an unloaded image, a boot service the system never
// calls, ...). The simulation records them instead of crashing; tests
// assert that there are none (sim/testing.h) or take the ones they expect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kora::sim {

// Kinds of violation, so that a test can take the ones it provokes.
namespace violation {
inline constexpr std::string_view pool = "pool";              // FreePool misuse
inline constexpr std::string_view event = "event";            // unknown/closed event, dead notification
inline constexpr std::string_view protocol = "protocol";      // protocol database misuse
inline constexpr std::string_view tpl = "tpl";                // TPL rules broken
inline constexpr std::string_view service = "service";        // a boot service the system never calls
inline constexpr std::string_view image = "image";            // image lifecycle
inline constexpr std::string_view format = "format";          // debug-print format problems
inline constexpr std::string_view parameter = "parameter";    // other bad arguments at an interface
}  // namespace violation

struct Violation {
  std::uint64_t seq = 0;  // position in the platform's order of events
  std::string kind;
  std::string message;
};

class Violations {
 public:
  void record(std::uint64_t seq, std::string_view kind, std::string message);
  const std::vector<Violation> &all() const { return list_; }
  bool empty() const { return list_.empty(); }
  // Removes and returns the violations of one kind (for tests that provoke them).
  std::vector<Violation> take(std::string_view kind);
  void clear() { list_.clear(); }
  // One line per violation, for failure messages.
  std::string describe() const;

 private:
  std::vector<Violation> list_;
};

}  // namespace kora::sim
