// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The installed kora, as a user gets it: `cmake --install` into a prefix and
// the Debian package CPack makes. The build happens in a tree of this test's
// own, which is renamed before anything runs, and the install is moved, so
// that nothing but the installed copy can be reached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kora/run_command.h"
#include "tests/kora/walkthrough.h"

namespace kora::cli::command_test {
namespace {

namespace fs = std::filesystem;

// Wraps a path in single quotes, inside which a POSIX shell expands nothing, so spaces and dollar
// signs reach the command as they are.
std::string quoted(const fs::path &path) {
  std::string text = "'";
  // A single quote cannot stand inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: a'b comes out as 'a'\''b'.
  for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// The relative names of the files (not folders) below `root`.
std::set<std::string> files_below(const fs::path &root) {
  // A set of names alone, so two trees compare equal whatever order the file system lists them in;
  // contents and empty folders do not count.
  std::set<std::string> names;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) names.insert(fs::relative(entry.path(), root).string());
  }
  return names;
}

const std::string kFirmwareImage = "MZ stands in for the firmware preset's image";

// The install every case looks at, made once for the whole program.
class Install : public ::testing::Environment {
 public:
  // Runs once, before the first case. A failed step is kept as text in failure_ instead of being
  // asserted here, so that each Installed case reports it.
  void SetUp() override {
    // Variables that would point kora elsewhere than its install.
    for (const char *name : {"KORA_DRIVER_PATH", "KORA_TABLE_TEMPLATE", "KORA_FIRMWARE_IMAGE"}) ::unsetenv(name);
    root_ = std::make_unique<Scratch>();
    const fs::path &root = root_->path();
    fs::create_directories(root / "firmware" / "firmware");
    // The script passes the outer firmware folder as KORA_FIRMWARE_BUILD_DIR; the inner one is
    // part of the path below it.
    root_->write("firmware/firmware/KoraDxe.efi", kFirmwareImage);
    // With set -e the first failing step ends the script and its status reaches made.status. The
    // renames come last because building, installing and packaging all still need the build folder
    // under its first name.
    const std::string script =
        "set -e\n"
        "'" KORA_TEST_CMAKE "' -S " + quoted(KORA_SOURCE_DIR) + " -B build -G '" KORA_TEST_GENERATOR "'"
        // What is checked is the install, not the code: built unoptimised
        // and without debug information, which takes three quarters of the
        // time the host preset's build would.
        " -DCMAKE_BUILD_TYPE=RelWithDebInfo '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -DNDEBUG'"
        " -DCMAKE_CXX_COMPILER='" KORA_TEST_CXX "'"
        " -DKORA_FIRMWARE_BUILD_DIR=" + quoted(root / "firmware") + "\n"
        "'" KORA_TEST_CMAKE "' --build build --target kora -j 2\n"
        "'" KORA_TEST_CMAKE "' --install build --prefix " + quoted(root / "staged") + "\n"
        "'" KORA_TEST_CPACK "' -G DEB --config build/CPackConfig.cmake -B package\n"
        "mv build build-renamed\n"
        "mv staged moved\n";
    const Outcome made = shell(script, root, "");
    if (made.status != 0) {
      failure_ = "building, installing or packaging failed:\n" + made.out + made.err;
      return;
    }
    // Reached only when the whole script succeeded. The package is found by its extension, so its
    // file name may change freely; were there several, the last one listed would be kept.
    for (const auto &entry : fs::directory_iterator(root / "package")) {
      if (entry.path().extension() == ".deb") package_ = entry.path();
    }
    if (package_.empty()) failure_ = "cpack made no .deb:\n" + made.out;
  }
  void TearDown() override { root_.reset(); }

  // Valid only between SetUp and TearDown, as it dereferences root_.
  static const fs::path &root() { return root_->path(); }
  static fs::path moved() { return root() / "moved"; }
  static const fs::path &package() { return package_; }
  static const std::string &failure() { return failure_; }

 private:
  // Static because the cases reach this state through the class, without the instance that was
  // registered.
  static inline std::unique_ptr<Scratch> root_;
  static inline fs::path package_;
  static inline std::string failure_;
};

// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the object, which must not be deleted here.
const auto *const install = ::testing::AddGlobalTestEnvironment(new Install);

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no case goes on to use a
    // missing install or an empty package path.
    ASSERT_EQ(Install::failure(), "") << "no install to look at";
  }
  static fs::path root() { return Install::root(); }
  static fs::path moved() { return Install::moved(); }
};

TEST_F(Installed, ComesFromABuildTreeThatIsGone) {
  EXPECT_FALSE(fs::exists(root() / "build"));
  // Shows that the tree was built and then renamed; the absence of build alone would also hold if
  // nothing had been built.
  EXPECT_TRUE(fs::exists(root() / "build-renamed" / "CMakeCache.txt"));
  EXPECT_FALSE(fs::exists(root() / "staged"));
}

TEST_F(Installed, HoldsTheCommandItsRuntimeFilesPlatformsAndDocs) {
  const std::set<std::string> files = files_below(moved());
  std::set<std::string> expected = {
      "bin/kora",
      "lib/kora/modules/kora_driver.so",
      "lib/kora/modules/kora_acpiexec_nopause.so",
      "lib/kora/kora.aml",
      "lib/kora/KoraDxe.efi",
      "lib/kora/vm-boot.sh",
      "share/kora/platforms/default.json",
      "share/doc/kora/README.md",
      "share/doc/kora/copyright",
      "share/doc/kora/changelog.gz",
      "share/bash-completion/completions/kora",
      "share/lintian/overrides/kora",
      "share/man/man1/kora.1.gz",
  };
  for (const auto &entry : fs::directory_iterator(source("examples"))) {
    if (entry.path().extension() == ".json") expected.insert("share/kora/examples/" + entry.path().filename().string());
  }
  for (const auto &entry : fs::directory_iterator(source("docs"))) {
    if (entry.path().extension() == ".md") expected.insert("share/doc/kora/docs/" + entry.path().filename().string());
  }
  for (const std::string &name : expected) EXPECT_EQ(files.count(name), 1u) << "not installed: " << name;
  // The firmware image is the firmware build's file, unchanged.
  EXPECT_EQ(read_text(moved() / "lib/kora/KoraDxe.efi"), kFirmwareImage);
  EXPECT_EQ(read_text(moved() / "share/kora/platforms/default.json"), read_text(source("platforms/default.json")));
}

TEST_F(Installed, RunsTheReadmeWalkthroughFromTheMovedInstall) {
  Scratch dir;
  // Makes sure the name kora resolves to the moved copy before the walkthrough runs, so that a
  // kora from elsewhere on the machine cannot stand in for it.
  const Outcome which = shell("command -v kora", dir.path(), (moved() / "bin").string());
  EXPECT_EQ(which.out, (moved() / "bin/kora").string() + "\n");
  // The installed README, platforms and examples, not the repository's.
  const Outcome run = run_walkthrough(moved() / "share/doc/kora/README.md", moved() / "share/kora/platforms",
                                      moved() / "share/kora/examples", dir.path(), moved() / "bin");
  expect_walkthrough_worked(run);
}

TEST_F(Installed, FindsItsFilesBesideItselfAndTheVariablesStillWin) {
  Scratch dir;
  const std::string kora = quoted(moved() / "bin/kora");
  const Outcome table = shell(kora + " table", dir.path(), "");
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_CONTAINS(table.out, "bytes, " + (moved() / "lib/kora/kora.aml").string() + ")");

  const fs::path missing = dir / "nowhere" / "kora_driver.so";
  const Outcome boot = shell("KORA_DRIVER_PATH=" + quoted(missing) + " " + kora + " boot", dir.path(), "");
  EXPECT_EQ(boot.status, 2);
  EXPECT_CONTAINS(boot.err, missing.string());

  // kora version --json names the install it runs from.
  const Outcome version = shell(kora + " version --json", dir.path(), "");
  EXPECT_CONTAINS(version.out, "\"install_prefix\": \"" + moved().string() + "\"");

  fs::copy_file(moved() / "lib/kora/kora.aml", dir / "other.aml");
  const Outcome other = shell("KORA_TABLE_TEMPLATE=other.aml " + kora + " table", dir.path(), "");
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_CONTAINS(other.out, "bytes, other.aml)");
}

TEST_F(Installed, TheVmScriptBootsTheInstalledImage) {
  // The stand-in firmware build made no test application: the script names
  // the one it looked for, in the install, not in a build tree.
  Scratch dir;
  dir.write("PLATFORM.BIN", "");
  const Outcome run = shell(quoted(moved() / "lib/kora/vm-boot.sh") + " PLATFORM.BIN out", dir.path(), "");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vm-boot: missing " + (moved() / "lib/kora/vm/KoraVmTest.efi").string() + "\n");
}

// The subcommands an installed kora lists in its overview.
std::vector<std::string> subcommands_of(const std::string &overview) {
  std::vector<std::string> names;
  std::istringstream lines(overview.substr(overview.find("Subcommands:")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
    if (line.size() > 2 && line[2] != ' ') names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return names;
}

std::string gunzip(const fs::path &file) {
  Scratch dir;
  return shell("gzip -dc " + quoted(file), dir.path(), "").out;
}

// The help of an installed kora names its installed documents and examples,
// and so do the man pages the install wrote from the same help; the bash
// completion is the one kora writes from its option tables.
TEST_F(Installed, HelpManPagesAndCompletionNameTheInstalledFiles) {
  Scratch dir;
  const std::string kora = quoted(moved() / "bin/kora");
  const Outcome boot = shell(kora + " help boot", dir.path(), "");
  const fs::path example = moved() / "share/kora/examples/two-drivers.json";
  const fs::path format = moved() / "share/doc/kora/docs/platform-format.md";
  EXPECT_CONTAINS(boot.out, example.string());
  EXPECT_CONTAINS(boot.out, format.string());
  EXPECT_TRUE(fs::exists(example) && fs::exists(format));
  EXPECT_LACKS(boot.out, KORA_SOURCE_DIR);
  EXPECT_CONTAINS(shell(kora + " help call", dir.path(), "").out, (moved() / "share/doc/kora/docs/kora-table.md").string());

  const std::vector<std::string> subs = subcommands_of(shell(kora + " help", dir.path(), "").out);
  ASSERT_GE(subs.size(), 5u);
  const std::string staged = (root() / "staged").string();
  for (const std::string &sub : subs) {
    if (sub == "help") continue;
    const fs::path page = moved() / "share/man/man1" / ("kora-" + sub + ".1.gz");
    ASSERT_TRUE(fs::exists(page)) << page;
    const std::string roff = gunzip(page);
    EXPECT_CONTAINS(roff, ".SH NAME\nkora-" + sub + " \\- ");
    EXPECT_LACKS(roff, KORA_SOURCE_DIR);
    // Every option of the subcommand's help, as roff writes its dashes.
    std::istringstream help(shell(kora + " " + sub + " --help", dir.path(), "").out);
    for (std::string line; std::getline(help, line);) {
      const std::size_t at = line.find("--");
      if (line.rfind("  -", 0) != 0 || at == std::string::npos) continue;
      std::string name = line.substr(at + 2, line.find_first_of(" [=", at + 2) - at - 2);
      EXPECT_CONTAINS(roff, "\\-\\-" + [&] {
        std::string escaped;
        for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        return escaped;
      }()) << sub;
    }
  }
  std::string example_in_roff;
  for (char c : staged + "/share/kora/examples/two-drivers.json") {
    example_in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
  }
  EXPECT_CONTAINS(gunzip(moved() / "share/man/man1/kora-boot.1.gz"), example_in_roff);
  EXPECT_CONTAINS(gunzip(moved() / "share/man/man1/kora.1.gz"), ".SH \"SEE ALSO\"");

  EXPECT_EQ(read_text(moved() / "share/bash-completion/completions/kora"),
            shell(kora + " completion", dir.path(), "").out);
}

// The package as Debian checks one: lintian finds no error and no
// warning but those the package overrides, and the README says why for
// each; the metadata are the project's, the shared objects stripped, no
// maintainer script runs ldconfig for objects no one links against.
TEST_F(Installed, ThePackagePassesLintianAndItsOverridesAreExplained) {
  Scratch dir;
  const Outcome verdict = shell("lintian --fail-on error,warning " + quoted(Install::package()), dir.path(), "");
  EXPECT_EQ(verdict.status, 0) << verdict.out << verdict.err;
  const Outcome lintian = shell("lintian --show-overrides " + quoted(Install::package()), dir.path(), "");
  const std::string readme = read_text(source("README.md"));
  std::istringstream lines(lintian.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
    if (line.rfind("O: kora: ", 0) == 0) {
      const std::string tag = line.substr(9, line.find(' ', 9) - 9);
      EXPECT_CONTAINS(readme, "`" + tag + "`");
    }
  }

  const Outcome maintainer = shell("dpkg-deb -f " + quoted(Install::package()) + " Maintainer", dir.path(), "");
  EXPECT_LACKS(maintainer.out, "localhost");
  EXPECT_CONTAINS(maintainer.out, "kora developers <");
  // A synopsis of less than 80 columns, then the description wrapped.
  const Outcome description = shell("dpkg-deb -f " + quoted(Install::package()) + " Description", dir.path(), "");
  std::istringstream lines_of_description(description.out);
  std::string synopsis;
  std::getline(lines_of_description, synopsis);
  EXPECT_LT(synopsis.size(), 80u) << synopsis;
  unsigned extended = 0;
  for (std::string line; std::getline(lines_of_description, line); ++extended) {
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(line.rfind(" ", 0), 0u) << line;
  }
  EXPECT_GE(extended, 3u);
  const Outcome control = shell("dpkg-deb --ctrl-tarfile " + quoted(Install::package()) + " | tar -t", dir.path(), "");
  EXPECT_LACKS(control.out, "postinst");
  EXPECT_LACKS(control.out, "postrm");

  ASSERT_EQ(shell("dpkg-deb -x " + quoted(Install::package()) + " unpacked", dir.path(), "").status, 0);
  for (const char *object : {"usr/lib/kora/modules/kora_driver.so", "usr/lib/kora/modules/kora_acpiexec_nopause.so",
                             "usr/bin/kora"}) {
    const Outcome file = shell("file -b " + quoted(dir / "unpacked" / object), dir.path(), "");
    EXPECT_CONTAINS(file.out, ", stripped");
  }
  const std::string copyright = read_text(dir / "unpacked/usr/share/doc/kora/copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
  EXPECT_CONTAINS(copyright, "\nLicense: BSD-2-Clause-Patent\n Redistribution and use in source and binary forms");
  EXPECT_CONTAINS(copyright, "\n .\n DISCLAIMER\n");
  EXPECT_CONTAINS(gunzip(dir / "unpacked/usr/share/doc/kora/changelog.gz"), "kora (");
}

TEST_F(Installed, ThePackageHoldsTheSameTreeAndNamesItsDependencies) {
  Scratch dir;
  // Asked for more than one field, dpkg-deb prints each with its name, which is why the checks
  // below can look for "Package: kora".
  const Outcome fields = shell("dpkg-deb -f " + quoted(Install::package()) + " Package Depends Recommends", dir.path(), "");
  ASSERT_EQ(fields.status, 0) << fields.err;
  EXPECT_CONTAINS(fields.out, "Package: kora\n");
  EXPECT_CONTAINS(fields.out, "acpica-tools");
  EXPECT_CONTAINS(fields.out, "libstdc++6");
  EXPECT_CONTAINS(fields.out, "Recommends: qemu-system-x86, ovmf");

  // Only unpacks the files: nothing is installed on the machine and the dependencies need not be
  // met.
  const Outcome unpack = shell("dpkg-deb -x " + quoted(Install::package()) + " unpacked", dir.path(), "");
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  // Equality works both ways, so a file missing from either tree or extra in either one fails.
  // Paths are taken below usr, the counterpart of the moved prefix.
  EXPECT_EQ(files_below(dir / "unpacked" / "usr"), files_below(moved()));

  Scratch walk;
  const fs::path usr = dir / "unpacked" / "usr";
  const Outcome run = run_walkthrough(usr / "share/doc/kora/README.md", usr / "share/kora/platforms",
                                      usr / "share/kora/examples", walk.path(), usr / "bin");
  expect_walkthrough_worked(run);
}

}  // namespace
}  // namespace kora::cli::command_test
