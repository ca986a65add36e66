// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a table defines, as the real tools see it: acpiexec's namespace dump
// and method list, and iasl's disassembly.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acpica/table.h"

namespace kora::acpica {

// iasl's disassembly (-d) of a table, as text.
std::string disassemble(const Bytes &table);

// Every method of the table as acpiexec loads it, by canonical path, with
// the number of arguments it defines.
std::map<std::string, unsigned> method_arguments(const Bytes &table);

// One line of acpiexec's namespace dump, in the namespace's own order.
struct NamespaceEntry {
  unsigned depth = 0;      // 0 for the children of the dumped scope
  std::string name;        // four characters
  std::string type;        // as acpiexec names it: Integer, Buffer, Method, Device, ...
  std::string detail;      // the rest of the line: value, "Args 2 ...", "[SystemMemory] Addr ..."
  std::optional<unsigned> args;       // methods
  std::optional<std::uint64_t> value;  // integers
};
// The namespace below `scope` (e.g. "\\_SB_") down to `depth` levels, as
// acpiexec loads the table.
std::vector<NamespaceEntry> namespace_of(const Bytes &table, const std::string &scope, unsigned depth);

namespace detail {
// The entries of a namespace dump in acpiexec's output.
std::vector<NamespaceEntry> parse_namespace(const std::string &output);
}  // namespace detail

}  // namespace kora::acpica
