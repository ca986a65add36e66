// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Files a boot leaves behind for later commands, and the table
// disassembly through iasl.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/kora/description/description.h"

namespace kora::cli {

// The names `kora boot --out DIR` writes and `kora call --boot DIR` reads.
inline constexpr const char *kBootTableFile = "kora.aml";
inline constexpr const char *kBootDisassemblyFile = "kora.dsl";
inline constexpr const char *kBootPlatformFile = "platform.json";

// Writes the first installed table as kora.aml (further ones as kora-2.aml,
// ...), its disassembly as kora.dsl when iasl is there, and the description
// as platform.json; returns the names written. Throws std::runtime_error
// when the directory cannot be made or a file cannot be written.
std::vector<std::string> write_boot_directory(const std::filesystem::path &dir,
                                              const PlatformDescription &description,
                                              const std::vector<std::vector<std::uint8_t>> &tables);

// Whether `name` is one that write_boot_directory writes in its folder, or
// removes there as an earlier boot's: kora.aml, kora.dsl, platform.json,
// kora-N.aml, kora-N.dsl.
bool is_boot_directory_file(const std::string &name);

// iasl's disassembly of a table, or none when iasl is not installed or
// cannot disassemble it (`why` then says which). Its header names the
// table as `name`, the file written beside it, not the temporary copy
// iasl read.
std::optional<std::string> disassemble_table(const std::vector<std::uint8_t> &table, const std::string &name,
                                             std::string *why = nullptr);

void write_text_file(const std::filesystem::path &path, const std::string &text);
void write_binary_file(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes);
std::vector<std::uint8_t> read_binary_file(const std::filesystem::path &path);

// Output named on the command line: "-" is standard output. Checked before
// the work that fills it, so that a missing or unwritable folder is an
// error before any report rather than after it; each throws
// std::runtime_error naming the option and why.
inline bool is_standard_output(const std::string &path) { return path == "-"; }
void check_output_file(const std::string &path, const std::string &option);
// Makes the folder (and its parents) now and checks that files can be
// written in it.
void prepare_output_directory(const std::string &path, const std::string &option);
// The folders that making `dir` would create, deepest first: an interrupted
// run takes them away again, when they are still empty, so that it leaves
// the file system as it found it.
std::vector<std::filesystem::path> folders_to_make(const std::filesystem::path &dir);
void remove_empty_folders(const std::vector<std::filesystem::path> &folders);
void write_output(const std::string &path, const std::string &text);

// What a command writes or reads, as the command line names it, for the
// check that no two of them are one file.
struct NamedPath {
  std::string option;  // "--json"; an input that no option names says what it is
  std::string path;    // as given; "" when the option is not given
  // For a folder: which of its file names the command writes there (or
  // removes). Empty for a file.
  std::function<bool(const std::string &)> folder_files;
};
// Throws std::invalid_argument, before any work, when two outputs are one
// file (the same path once "..", "." and symbolic links are resolved, or
// one file under two names), when an output file is one the command writes
// in an output folder, when two outputs are both standard output, or when
// an output file is one of the inputs (which it would replace).
void check_outputs_distinct(const std::vector<NamedPath> &outputs, const std::vector<NamedPath> &inputs = {});
// Why a file cannot be opened for reading: "no such file", "cannot read the
// file: Permission denied", ...
std::string why_unreadable(const std::filesystem::path &path);

}  // namespace kora::cli
