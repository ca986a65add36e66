// The README's walk-through, run exactly as written: every command of its
// fenced block marked "kora walk-through", in one shell, in a copy of the
// repository's platforms and examples, with this build's kora on PATH.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/kora/run_command.h"

namespace kora::cli::command_test {
namespace {

std::string walkthrough_script() {
  std::istringstream readme(read_text(source("README.md")));
  std::string line, script;
  bool marked = false, inside = false;
  while (std::getline(readme, line)) {
    if (!inside && line.find("<!-- kora walk-through -->") != std::string::npos) {
      marked = true;
    } else if (marked && !inside && line.rfind("```", 0) == 0) {
      inside = true;
    } else if (inside && line.rfind("```", 0) == 0) {
      break;
    } else if (inside) {
      script += line + "\n";
    }
  }
  return script;
}

TEST(Walkthrough, EveryCommandWorksAsWritten) {
  const std::string script = walkthrough_script();
  ASSERT_NE(script.find("kora boot"), std::string::npos) << "no walk-through block in README.md";
  Scratch dir;
  std::filesystem::copy(source("platforms"), dir / "platforms", std::filesystem::copy_options::recursive);
  std::filesystem::copy(source("examples"), dir / "examples", std::filesystem::copy_options::recursive);
  const Outcome run = shell("set -ex\n" + script, dir.path(), command_path().parent_path().string());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The changed port boots as a hot-plug port with a full record, and
  // function 6 on it disables its link.
  EXPECT_NE(run.out.find("        1  \\_SB_.AWR0.ABR1   01.2  full"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("write 8-bit  00:01.2+0x068  Link Control = 0x13  (ASPM Control 3, Link Disable 1"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace kora::cli::command_test
