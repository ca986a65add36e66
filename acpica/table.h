// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bytes of a table as the harness handles them: the built template, its
// header sum, the names the driver patches, and ACPI name paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/table_layout.h"

namespace kora::acpica {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeaderSize = 36;
// Where the patched values lie, from the first byte of their name.
inline constexpr std::size_t kAgrbValueOffset = KORA_AGRB_VALUE_OFFSET;
inline constexpr std::size_t kAdatDataOffset = KORA_ADAT_DATA_OFFSET;

// The template table as the build wrote it (kora.aml).
const std::filesystem::path &template_table_path();
const Bytes &template_table();

Bytes read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const Bytes &bytes);

// Position of the first occurrence of a four-character name, or npos.
std::size_t find_name(const Bytes &table, const char (&name)[5]);
// Sets byte 9 so that the first Length bytes of the table sum to 0.
void fix_checksum(Bytes &table);
// Sum of the first Length bytes of the table, modulo 256.
std::uint8_t table_sum(const Bytes &table);
std::uint32_t read_u32(const Bytes &bytes, std::size_t offset);

// A name path as the namespace spells it: absolute, every segment four
// characters ("\\_SB.KORA" and "_SB_.KORA" are "\\_SB_.KORA"). A path without
// a leading backslash is taken from the root, as the debugger does.
std::string canonical_path(const std::string &path);
// Throws std::invalid_argument unless `path` is made of name characters,
// dots and the prefixes \ and ^.
void check_path(const std::string &path);

// "0x1F": the form the harness writes numbers in for acpiexec and iasl.
std::string hex(std::uint64_t value);

}  // namespace kora::acpica
