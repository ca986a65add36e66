// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/files/files.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace kora::cli {
namespace detail {

// Decides from the running executable's own location whether kora runs from an install, and turns
// registered file names into paths on that basis. install_prefix finds the executable and
// prefix_of accepts it only when the folders around it match the layout; the other functions then
// choose between an environment variable, that prefix and the paths the build recorded.
// runtime_file and runtime_file_remedy test these sources in the same order, so that the remedy
// speaks of the source the path came from: change one order and the other must follow.
std::optional<std::filesystem::path> prefix_of(const std::filesystem::path &exe, const std::filesystem::path &bindir,
                                               const std::filesystem::path &pkglibdir) {
  // Strip bin/ (or whatever the layout names it) off the executable's folder.
  std::filesystem::path prefix = exe.parent_path();
  std::vector<std::filesystem::path> parts;
  for (const auto &part : bindir.lexically_normal()) {
    // A trailing slash leaves an empty last part, which would match no folder name: "bin/" has to
    // count as "bin".
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  // Matched from the innermost folder outwards: with a bindir of usr/bin, /opt/usr/bin/kora loses
  // "bin", then "usr", and leaves /opt.
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (prefix.filename() != *part) return std::nullopt;
    prefix = prefix.parent_path();
  }
  std::error_code error;
  if (!std::filesystem::is_directory(prefix / pkglibdir, error)) return std::nullopt;
  return prefix;
}

}  // namespace detail

const std::optional<std::filesystem::path> &install_prefix() {
  // Worked out at the first call and kept for the life of the process, so the returned reference
  // stays valid.
  static const std::optional<std::filesystem::path> prefix = []() -> std::optional<std::filesystem::path> {
    std::error_code error;
    // Linux's link to the running executable, so the answer does not depend on argv[0] or the
    // working folder. When it cannot be read, kora counts as running from its build tree.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return detail::prefix_of(exe, detail::kInstallBinDir, detail::kInstallPkgLibDir);
  }();
  return prefix;
}

std::filesystem::path runtime_file(std::string_view name) {
  for (std::size_t i = 0; i < detail::kRuntimeFileCount; ++i) {
    const detail::RuntimeFileEntry &entry = detail::kRuntimeFiles[i];
    if (name != entry.name) continue;
    if (*entry.env != '\0') {
      if (const char *path = std::getenv(entry.env); path != nullptr && *path != '\0') return path;
    }
    if (install_prefix()) return *install_prefix() / detail::kInstallPkgLibDir / entry.name;
    return entry.build_path;
  }
  throw std::logic_error("no runtime file is registered as " + std::string(name));
}

namespace {

// The prefix whose files the help names: KORA_HELP_PREFIX's, or the
// install's; none in the build tree.
std::optional<std::filesystem::path> documented_prefix() {
  // Only the two documentation folders heed this variable; runtime_file keeps to install_prefix,
  // so setting it does not change which files are loaded.
  if (const char *prefix = std::getenv("KORA_HELP_PREFIX"); prefix != nullptr && *prefix != '\0') return prefix;
  return install_prefix();
}

}  // namespace

std::filesystem::path docs_folder() {
  const auto prefix = documented_prefix();
  return prefix ? *prefix / detail::kInstallDocDir : std::filesystem::path(detail::kSourceDir);
}

std::filesystem::path examples_folder() {
  const auto prefix = documented_prefix();
  return (prefix ? *prefix / detail::kInstallPkgDataDir : std::filesystem::path(detail::kSourceDir)) / "examples";
}

std::string runtime_file_remedy(std::string_view name, const std::string &build_remedy) {
  for (std::size_t i = 0; i < detail::kRuntimeFileCount; ++i) {
    const detail::RuntimeFileEntry &entry = detail::kRuntimeFiles[i];
    if (name != entry.name) continue;
    const std::string env = entry.env;
    if (!env.empty()) {
      if (const char *path = std::getenv(entry.env); path != nullptr && *path != '\0') {
        return "the variable " + env + " names it: name an existing file, or unset " + env;
      }
    }
    if (install_prefix()) {
      return "this install of kora holds none (it was made from a build without it): install kora from a build "
             "that has it" + (env.empty() ? std::string() : ", or name one with the variable " + env);
    }
    return build_remedy;
  }
  throw std::logic_error("no runtime file is registered as " + std::string(name));
}

std::vector<std::string> runtime_files_in(std::string_view folder) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < detail::kRuntimeFileCount; ++i) {
    const std::string_view name = detail::kRuntimeFiles[i].name;
    // A plain text comparison, so `folder` needs its closing slash: "templates" would also match
    // "templates-old/x". A name equal to `folder` is left out.
    if (name.size() > folder.size() && name.substr(0, folder.size()) == folder) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kora::cli
