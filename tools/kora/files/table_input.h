// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// A table named on the command line, in the forms engineers have it from a
// board: a table file (an .aml, a file of /sys/firmware/acpi/tables),
// acpidump's text of several tables, or a folder of table files such as
// /sys/firmware/acpi/tables itself; "-" reads a table or acpidump's text
// from standard input. Of several tables the SSDT holding KORA is taken
// (the OEM table ID holds "KORA", as the driver installs it and the template
// carries it), unless --signature or --oem-table-id names another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kora::cli {

struct TableChoice {
  // "SSDT" for any SSDT, or the name of one: "SSDT2", the second SSDT of a
  // dump (acpixtract's ssdt2.dat) or the file SSDT2 of a folder.
  std::string signature;
  // The OEM table ID, as the header holds it without its trailing NULs.
  std::string oem_table_id;
  bool given() const { return !signature.empty() || !oem_table_id.empty(); }
};

struct TableInput {
  std::vector<std::uint8_t> bytes;
  std::string name;  // of the input, as messages give it
  std::string form;  // "table", "acpidump", "folder"
  // Of several tables, the one taken: "SSDT2 \"QEL KORA\", line 1718 of
  // 3 tables"; empty for a table file.
  std::string picked;
  std::size_t tables = 1;  // in the input
  // "dump.txt: SSDT2 ..." or the name alone: what the command reports as
  // its table's source.
  std::string source() const { return picked.empty() ? name : name + ": " + picked; }
};

// Checks the options' values (a signature of four name characters with an
// optional instance number, an OEM table ID of at most 8 characters);
// throws std::invalid_argument naming the option.
void check_table_choice(const TableChoice &choice);

// Reads the input and takes its table. Throws InputError when it cannot be
// read, and std::invalid_argument when acpidump's text is malformed (naming
// the line) or when no table or more than one fits (listing the tables and
// how to name one).
TableInput read_table_input(const std::string &path, const TableChoice &choice = {});

}  // namespace kora::cli
