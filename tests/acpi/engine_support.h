// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Helpers shared by the entry method and policy engine tests.
#pragma once

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "acpica/harness.h"

namespace kora::acpica::testing {

// Absolute path of an object of port device `port` (0 to 15).
inline std::string port_path(unsigned port, const std::string &name) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string(port < 8 ? "\\_SB_.AWR0.ABR" : "\\_SB_.AWR1.ABR") + digits[port & 0xF] + "." + name;
}

// The methods a call ran below the evaluated one, as acpiexec's evaluation
// log (option -eo) names them, e.g. "_SB.AWR0.ABR3.A061".
inline std::vector<std::string> nested_calls(const CallResult &result) {
  static const std::regex nested(R"(^\s*Nested method call\s*:\s*(\S+)\s*$)");
  std::vector<std::string> calls;
  std::istringstream lines(result.output);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, nested)) {
      calls.push_back(match[1]);
    }
  }
  return calls;
}

// The nested calls whose last name segment is `method`.
inline std::vector<std::string> nested_calls_of(const CallResult &result, const std::string &method) {
  std::vector<std::string> calls;
  for (const std::string &call : nested_calls(result)) {
    if (call.size() >= method.size() && call.compare(call.size() - method.size(), method.size(), method) == 0 &&
        (call.size() == method.size() || call[call.size() - method.size() - 1] == '.')) {
      calls.push_back(call);
    }
  }
  return calls;
}

// The nested-call name of a port method, as nested_calls() reports it.
inline std::string logged_port_method(unsigned port, const std::string &method) {
  return port_path(port, method).substr(1).replace(0, 4, "_SB");
}

// A 256-byte result buffer whose first bytes are `head`, the rest zero.
inline Bytes result_buffer(const Bytes &head) {
  Bytes bytes(256, 0);
  for (std::size_t i = 0; i < head.size(); ++i) {
    bytes[i] = head[i];
  }
  return bytes;
}

}  // namespace kora::acpica::testing
