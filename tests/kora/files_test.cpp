// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where kora finds its runtime files: the install it runs from is told by
// the executable's folder and a lib/kora folder where the layout puts it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/kora/files/files.h"

namespace kora::cli {
namespace {

namespace fs = std::filesystem;

class Tree {
 public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "kora-files-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path dir(const std::string &relative) const {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }
  const fs::path &root() const { return root_; }

 private:
  fs::path root_;
};

TEST(InstallPrefix, IsTheFolderAboveBinWhenLibKoraLiesBesideIt) {
  Tree tree;
  tree.dir("usr/bin");
  tree.dir("usr/lib/kora");
  tree.dir("build/host/tools/kora");
  tree.dir("half/bin");
  tree.dir("deep/local/bin");
  tree.dir("deep/lib64/kora");
  struct Case {
    std::string exe, bindir, pkglibdir;
    std::optional<std::string> prefix;
  } cases[] = {
      {"usr/bin/kora", "bin", "lib/kora", "usr"},
      {"deep/local/bin/kora", "local/bin", "lib64/kora", "deep"},
      {"deep/local/bin/kora", "./local//bin/", "lib64/kora", "deep"},
      // The build tree: the executable's folder is no bin folder.
      {"build/host/tools/kora/kora", "bin", "lib/kora", std::nullopt},
      // A copy of the command alone, with no lib/kora beside it.
      {"half/bin/kora", "bin", "lib/kora", std::nullopt},
      {"usr/bin/kora", "sbin", "lib/kora", std::nullopt},
  };
  for (const Case &c : cases) {
    const auto prefix = detail::prefix_of(tree.root() / c.exe, c.bindir, c.pkglibdir);
    ASSERT_EQ(prefix.has_value(), c.prefix.has_value()) << c.exe << " with " << c.bindir;
    if (c.prefix) {
      EXPECT_EQ(*prefix, tree.root() / *c.prefix) << c.exe;
    }
  }
}

TEST(RuntimeFile, TheEnvironmentWinsAndUnknownNamesAreRefused) {
  // These tests run from the build tree: the build's own files.
  ASSERT_FALSE(install_prefix().has_value());
  const fs::path built = runtime_file(kTableTemplateFile);
  EXPECT_EQ(built.filename(), "kora.aml");
  EXPECT_TRUE(fs::exists(built)) << built;

  ::setenv("KORA_TABLE_TEMPLATE", "/elsewhere/table.aml", 1);
  EXPECT_EQ(runtime_file(kTableTemplateFile), "/elsewhere/table.aml");
  ::setenv("KORA_TABLE_TEMPLATE", "", 1);
  EXPECT_EQ(runtime_file(kTableTemplateFile), built);
  ::unsetenv("KORA_TABLE_TEMPLATE");

  EXPECT_THROW(runtime_file("no-such-file.bin"), std::logic_error);
}

}  // namespace
}  // namespace kora::cli
