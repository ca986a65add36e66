// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the kora command finds the files it loads at run time (the driver's
// host build, the table template, the firmware image, ...): beside the
// installed command, or in the build tree it was built in.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kora::cli {

// Names of the runtime files the command itself uses.
inline constexpr const char *kDriverImageFile = "modules/kora_driver.so";
inline constexpr const char *kTableTemplateFile = "kora.aml";
inline constexpr const char *kFirmwareImageFile = "KoraDxe.efi";
inline constexpr const char *kAcpiexecNopauseFile = "modules/kora_acpiexec_nopause.so";

// The prefix of the install this kora runs from (the folder above bin/), or
// none when it runs from its build tree.
const std::optional<std::filesystem::path> &install_prefix();

// Where the runtime file registered as `name` (kora_runtime_file in
// cmake/install.cmake) is: its environment variable when set and not
// empty, the installed copy when kora runs from an install, this build's
// file otherwise. The file need not exist (an optional file that was never
// built); callers say so when they open it. Throws std::logic_error for a
// name that was never registered.
std::filesystem::path runtime_file(std::string_view name);

// Where this kora's documents (README.md, docs/) and its example
// descriptions are: below the install it runs from, or in the source tree
// it was built from. KORA_HELP_PREFIX, when set, names the prefix of an
// install instead: the install sets it to write man pages that name the
// installed files.
std::filesystem::path docs_folder();
std::filesystem::path examples_folder();

// What to do about a runtime file that is missing, told by where its path
// came from: its variable ("unset it or name an existing file"), this
// install (made without the file), or this build (`build_remedy`).
std::string runtime_file_remedy(std::string_view name, const std::string &build_remedy);

// The names of the runtime files registered below `folder` ("templates/"
// gives "templates/2026-12-22.aml", ...), in the order of their names.
std::vector<std::string> runtime_files_in(std::string_view folder);

namespace detail {

struct RuntimeFileEntry {
  const char *name;
  const char *build_path;
  const char *env;  // "" when none
};

// Written by the build (runtime_files.cpp).
extern const char *const kInstallBinDir;
extern const char *const kInstallPkgLibDir;
extern const char *const kInstallDocDir;
extern const char *const kInstallPkgDataDir;
extern const char *const kSourceDir;
extern const RuntimeFileEntry kRuntimeFiles[];
extern const std::size_t kRuntimeFileCount;

// The install prefix of an executable at `exe`, for a layout whose bin and
// lib/kora folders are `bindir` and `pkglibdir` below the prefix; none when
// the executable does not sit in such an install.
std::optional<std::filesystem::path> prefix_of(const std::filesystem::path &exe, const std::filesystem::path &bindir,
                                               const std::filesystem::path &pkglibdir);

}  // namespace detail
}  // namespace kora::cli
