// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixture table a run loads beside the table under test (internal):
// module-level code that writes the modelled configuration pages while the
// table loads, the methods that mark, read and write between calls, and
// wrappers for calls whose arguments no debugger command can carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "acpica/objects.h"
#include "acpica/scenario.h"

namespace kora::acpica::detail {

// The debugger reads each command into a 512-byte line buffer and cuts what
// does not fit.
inline constexpr std::size_t kMaxCommandLength = 500;

// The modelled configuration space of each 4 KiB page by its address.
using Pages = std::map<std::uint64_t, Function>;

// The debugger command that makes the call, or none when no command can
// carry its arguments (too long, or an empty buffer, which the debugger
// drops). Throws std::invalid_argument for a path that is no name path or
// names the fixture's marker.
std::optional<std::string> direct_command(const Call &call);

// Calls made instead by methods of the fixture that pass the arguments on
// as AML. A method call in AML carries as many arguments as the method
// defines, so such a call must name a method of the table and give exactly
// its arguments.
class FixtureCalls {
 public:
  explicit FixtureCalls(const Bytes &table) : table_(table) {}
  // The debugger command that makes the call through a new wrapper.
  std::string add(const Call &call);
  std::string asl() const { return asl_.str(); }
  // The wrappers' paths ("\\Z000") with the paths of the calls they make.
  const std::map<std::string, std::string> &wrapped() const { return wrapped_; }

 private:
  const Bytes &table_;
  std::optional<std::map<std::string, unsigned>> methods_;
  std::set<std::string> externals_;
  std::map<std::string, std::string> wrapped_;
  std::ostringstream asl_;
  std::size_t count_ = 0;
};

// The fixture's AML: the pages, the wrappers' ASL and the marker, read and
// write methods, compiled by iasl. Throws std::runtime_error when iasl
// fails and process::Interrupted when a signal ended it.
Bytes compile_fixture(const Pages &pages, const std::string &calls);

}  // namespace kora::acpica::detail
