// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The readable and the machine-readable forms of a decoded table (kora
// decode, and each table of a boot report).
#pragma once

#include <ostream>
#include <string>

#include "tools/kora/description/json_reader.h"
#include "tools/kora/formats/table_decode.h"

namespace kora::cli {

// Header, checksum, AGRB and port records; `indent` prefixes every line.
void print_table(std::ostream &out, const TableInfo &table, const std::string &indent = "");
// The same, unfitted, for a report that fits its lines as a whole.
void write_table(std::ostream &out, const TableInfo &table, const std::string &indent);
Json table_json(const TableInfo &table);
// A report as JSON text, indented; bytes that are no UTF-8 become U+FFFD.
std::string json_text(const Json &json);

}  // namespace kora::cli
