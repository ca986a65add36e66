// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The table build: build_template.py run on the table's ASL as the build runs
// it, on the sources as they are and on copies that break one fact the
// driver's patching or the header relies on, or that draw a diagnostic from
// iasl. A broken copy must fail the build with a message naming the fact.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "acpica/harness.h"
#include "acpica/process.h"

namespace kora::acpica {
namespace {

namespace fs = std::filesystem;

// Runs the table's build tool on private copies of the ASL sources and checks its exit status, its
// messages and the files it leaves. An Edit turns the text of one source file into a changed text;
// build_with copies the sources, applies the edit, starts the tool in the same directory and
// returns the process result with the two output paths. The unedited build has to give the
// template's bytes, while each entry in the list of broken copies pairs an edit with the message
// it must cause.
std::string read_text(const fs::path &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is closed on return, so the text is on disk before the build tool starts to read it.
void write_text(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// The options come as one string and are split at white space, so an option that itself contains a
// space can't be given this way.
std::vector<std::string> iasl_options() {
  std::vector<std::string> options;
  std::istringstream words(KORA_TEMPLATE_IASL_OPTIONS);
  for (std::string word; words >> word;) options.push_back(word);
  return options;
}

using Edit = std::function<std::string(const std::string &)>;

// Changes the first occurrence only. If the ASL has moved on and the old text is gone, the test is
// marked as failed here, because the unchanged source would build and the later checks would blame
// the tool. Both strings are captured by value, as the Edit outlives this call.
Edit replace(std::string old_text, std::string new_text) {
  return [old_text, new_text](const std::string &source) {
    const std::size_t at = source.find(old_text);
    if (at == std::string::npos) {
      ADD_FAILURE() << "the source holds no \"" << old_text << "\"";
      return source;
    }
    return source.substr(0, at) + new_text + source.substr(at + old_text.size());
  };
}

struct Build {
  process::Result process;
  fs::path aml;
  fs::path cpp;
};

// Copies the ASL sources into a fresh directory, applies the edit to one of
// them and runs the build tool there.
Build build_with(process::TempDir &dir, const std::string &file, const Edit &edit) {
  for (const auto &entry : fs::directory_iterator(KORA_ACPI_SOURCE)) {
    if (entry.path().extension() == ".asl") {
      fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    }
  }
  if (!file.empty()) {
    write_text(dir.path() / file, edit(read_text(dir.path() / file)));
  }
  Build build{{}, dir.path() / "kora.aml", dir.path() / "kora_template.cpp"};
  std::vector<std::string> argv{KORA_PYTHON, KORA_BUILD_TEMPLATE, "--iasl", KORA_TEST_IASL};
  for (const std::string &option : iasl_options()) argv.push_back("--iasl-option=" + option);
  for (const std::string &arg : {std::string("--source"), (dir.path() / "kora.asl").string(), std::string("--work-dir"),
                                 (dir.path() / "iasl").string(), std::string("--out-aml"), build.aml.string(),
                                 std::string("--out-cpp"), build.cpp.string()}) {
    argv.push_back(arg);
  }
  process::Options command;
  command.argv = argv;
  command.directory = dir.path();
  build.process = process::run(command);
  return build;
}

TEST(LayoutBuild, TheSourcesBuildTheTemplateTheDriverCarries) {
  process::TempDir dir("kora-test");
  const Build build = build_with(dir, "", {});
  ASSERT_EQ(build.process.exit_status, 0) << build.process.output;
  EXPECT_EQ(read_file(build.aml), template_table());
  const std::string cpp = read_text(build.cpp);
  EXPECT_NE(cpp.find("const UINT32 gKoraTableTemplateSize = " + std::to_string(template_table().size()) + ";"),
            std::string::npos)
      << cpp.substr(0, 400);
}

TEST(LayoutBuild, ABrokenFactFailsTheBuildAndNamesIt) {
  const std::string tail = "        Method (A004, 2, NotSerialized)\n        {\n        }\n";
  struct Case {
    const char *what;
    const char *file;
    Edit edit;
    const char *message;
  };
  const std::vector<Case> cases{
      {"AGRB with a shorter constant", "kora.asl", replace("Name (AGRB, 0xFFFFFFFF)", "Name (AGRB, 0xFFFF)"),
       "AGRB's value is not encoded with DWordPrefix"},
      {"AGRB with another template value", "kora.asl", replace("Name (AGRB, 0xFFFFFFFF)", "Name (AGRB, 0x80000000)"),
       "AGRB holds 0x80000000, expected 0xFFFFFFFF"},
      {"\"AGRB\" ahead of its definition", "kora.asl",
       replace("        Name (AGRB, 0xFFFFFFFF)", "        Name (AZZZ, \"AGRB\")\n        Name (AGRB, 0xFFFFFFFF)"),
       "the first \"AGRB\" lies at 0x"},
      {"\"ADAT\" ahead of its definition", "kora.asl",
       replace("Name (ADBG, Buffer (0x0100) {})", "Name (ADBG, Buffer (0x0100) {\"ADAT\"})"),
       "the first \"ADAT\" lies at 0x"},
      {"ADAT declared one byte longer", "kora.asl", replace("Name (ADAT, Buffer (0x0520)", "Name (ADAT, Buffer (0x0521)"),
       "ADAT's size is 0x521, expected 0x520"},
      {"ADAT without its data bytes", "kora.asl",
       [](const std::string &source) {
         return std::regex_replace(source, std::regex(R"(Name \(ADAT, Buffer \(0x0520\)\s*\{[^}]*\}\))"),
                                   "Name (ADAT, Buffer (0x0520) {})");
       },
       "ADAT's PkgLength is"},
      {"an object between ADAT and KORA", "kora.asl",
       replace("        Include (\"entry.asl\")", "        Name (AZZZ, Zero)\n        Include (\"entry.asl\")"),
       "no method starts at 0x56C"},
      {"an object outside the scope", "kora.asl", replace(tail + "    }\n", tail + "    }\n    Name (AZZZ, Zero)\n"),
       "the scope does not run to the table's end"},
      {"another revision", "kora.asl", replace("\"SSDT\", 2, \"QEL\"", "\"SSDT\", 1, \"QEL\""),
       "revision is 1, expected 2"},
      {"another OEM table ID", "kora.asl", replace("\"QEL\", \"KORA\"", "\"QEL\", \"KORB\""),
       "OEM table ID is b'KORB\\x00\\x00\\x00\\x00', expected KORA"},
      {"an iasl warning", "port_device.asl", replace("Method (A047, 1, NotSerialized)\n{\n", "Method (A047, 1, NotSerialized)\n{\n    Local0 = Arg0\n"),
       "iasl reported errors, warnings or remarks"},
      {"an iasl remark", "kora.asl", replace(tail, tail + "        Name (AZZZ, Package (0x02) { One })\n"),
       "iasl reported errors, warnings or remarks"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    process::TempDir dir("kora-test");
    const Build build = build_with(dir, c.file, c.edit);
    EXPECT_EQ(build.process.exit_status, 1) << build.process.output;
    EXPECT_NE(build.process.output.find("KORA table build failed: "), std::string::npos) << build.process.output;
    EXPECT_NE(build.process.output.find(c.message), std::string::npos) << build.process.output;
    EXPECT_FALSE(fs::exists(build.aml));
    EXPECT_FALSE(fs::exists(build.cpp));
  }
}

}  // namespace
}  // namespace kora::acpica
