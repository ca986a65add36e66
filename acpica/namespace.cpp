// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "acpica/namespace.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "acpica/acpiexec.h"
#include "acpica/process.h"
#include "acpica/transcript.h"

namespace kora::acpica {
namespace {

// Copies by iterator range, so zero bytes inside the table do not end the string.
std::string table_text(const Bytes &table) { return std::string(table.begin(), table.end()); }

// Both memory files are locals that stay alive until run_acpiexec has returned. The path argument
// refers to the table by number, so 0 has to agree with its place in the file list.
process::Result acpiexec_with(const Bytes &table, const std::string &commands, const std::string &what) {
  const process::MemoryFile file("table.aml", table_text(table));
  const process::MemoryFile input("commands", commands);
  return detail::run_acpiexec({process::child_file_path(0)}, {&file}, input, kDefaultTimeLimit, what);
}

}  // namespace

std::string disassemble(const Bytes &table) {
  process::TempDir dir;
  write_file(dir.path() / "table.aml", table);
  // The -p prefix carries no extension; iasl appends .dsl to it, which is the name opened below.
  const process::Result result =
      detail::run_iasl({"-vs", "-p", (dir.path() / "table").string(), "-d", (dir.path() / "table.aml").string()},
                       "disassembling the table");
  std::ifstream in(dir.path() / "table.dsl");
  // An exit status of 0 is not enough: a listing that cannot be opened counts as a failure too.
  if (result.exit_status != 0 || !in) {
    throw std::runtime_error("iasl -d failed:\n" + result.output);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<std::string, unsigned> method_arguments(const Bytes &table) {
  const auto result = acpiexec_with(table, "methods\nquit\n", "listing the table's methods");
  // Matches lines such as "\_SB_.A036 Method 0x55D0 001 Args 2 Len 10", capturing the path and the
  // digit 2. A single digit is enough, since AML methods take at most seven arguments.
  static const std::regex method(R"(^\s*(\\\S*) Method\s+0x[0-9A-Fa-f]+ [0-9A-Fa-f]+ Args ([0-9]) .*$)");
  std::map<std::string, unsigned> methods;
  std::smatch match;
  for (const std::string &line : detail::split_lines(result.output)) {
    if (std::regex_match(line, match, method)) {
      try {
        // canonical_path runs before the map is indexed, so a path it rejects leaves no empty
        // entry behind.
        methods[canonical_path(match[1])] = static_cast<unsigned>(std::stoul(match[2]));
      } catch (const std::invalid_argument &) {
        // not a path the harness can name
      }
    }
  }
  return methods;
}

namespace detail {

std::vector<NamespaceEntry> parse_namespace(const std::string &output) {
  // Captures depth, four-character name, type and the rest of the line, skipping the address and
  // the three-digit field after it.
  static const std::regex entry(R"(^\s*([0-9]{1,3})\s+(\S{4}) (\S+)\s+0x[0-9A-Fa-f]+ [0-9A-Fa-f]{3}(.*)$)");
  static const std::regex args(R"(Args ([0-9]))");
  static const std::regex value(R"(^\s*= ([0-9A-Fa-f]{1,16})\s*$)");
  std::vector<NamespaceEntry> entries;
  bool in_dump = false;
  for (const std::string &line : split_lines(output)) {
    // Nothing before this heading is taken as an entry, even if it has the same shape. The flag is
    // never cleared, so matching lines are collected up to the end of the output.
    if (line.rfind("ACPI Namespace", 0) == 0) {
      in_dump = true;
      continue;
    }
    std::smatch match;
    if (!in_dump || !std::regex_match(line, match, entry)) {
      continue;
    }
    NamespaceEntry e;
    e.depth = static_cast<unsigned>(std::stoul(match[1]));
    e.name = match[2];
    e.type = match[3];
    e.detail = match[4];
    // A detail of blanks only becomes empty; passing npos to substr would throw.
    const std::size_t start = e.detail.find_first_not_of(' ');
    e.detail = start == std::string::npos ? "" : e.detail.substr(start);
    std::smatch part;
    if (e.type == "Method" && std::regex_search(e.detail, part, args)) {
      e.args = static_cast<unsigned>(std::stoul(part[1]));
    }
    const std::string detail = " " + e.detail;
    // Up to 16 hex digits always fit 64 bits, so stoull cannot overflow. "= 0010" gives 16; an
    // Integer line with any other text keeps value unset.
    if (e.type == "Integer" && std::regex_match(detail, part, value)) {
      e.value = std::stoull(part[1], nullptr, 16);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace detail

std::vector<NamespaceEntry> namespace_of(const Bytes &table, const std::string &scope, unsigned depth) {
  // The scope is checked before it becomes part of a debugger command line.
  check_path(scope);
  const auto result = acpiexec_with(table, "namespace " + scope + " " + std::to_string(depth) + "\nquit\n",
                                    "loading the table for its namespace");
  std::vector<NamespaceEntry> entries = detail::parse_namespace(result.output);
  // An empty list is an error here, so callers get at least one entry; the exception carries
  // acpiexec's output to show why.
  if (entries.empty()) {
    throw std::runtime_error("acpiexec printed no namespace for " + scope + ":\n" + result.output);
  }
  return entries;
}

}  // namespace kora::acpica
