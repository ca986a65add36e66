// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tests/kora/walkthrough.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kora::cli::command_test {

// Two flags drive the scan: the marker line arms it, the next line starting with ``` opens the
// block, and the fence after that ends it. Text between marker and fence is skipped, and a block
// without a closing fence runs to the end of the file.
std::string walkthrough_script(const std::filesystem::path &readme) {
  std::istringstream text(read_text(readme));
  std::string line, script;
  bool marked = false, inside = false;
  while (std::getline(text, line)) {
    if (!inside && line.find("<!-- kora walk-through -->") != std::string::npos) {
      marked = true;
    } else if (marked && !inside && line.rfind("```", 0) == 0) {
      inside = true;
    } else if (inside && line.rfind("```", 0) == 0) {
      break;
    } else if (inside) {
      // getline drops the newline; without it the commands would run together.
      script += line + "\n";
    }
  }
  return script;
}

Outcome run_walkthrough(const std::filesystem::path &readme, const std::filesystem::path &platforms,
                        const std::filesystem::path &examples, const std::filesystem::path &dir,
                        const std::filesystem::path &bin) {
  const std::string script = walkthrough_script(readme);
  // An empty script would exit with status 0, so it has to fail here. ASSERT_ macros need a void
  // function, hence ADD_FAILURE and a return.
  if (script.find("kora boot") == std::string::npos) {
    ADD_FAILURE() << "no walk-through block in " << readme;
    return {};
  }
  // Without an overwrite option, copy throws if a file is already there.
  std::filesystem::copy(platforms, dir / "platforms", std::filesystem::copy_options::recursive);
  std::filesystem::copy(examples, dir / "examples", std::filesystem::copy_options::recursive);
  // -e makes a failing command end the script with its status; -x traces the commands to standard
  // error.
  return shell("set -ex\n" + script, dir, bin.string());
}

void expect_walkthrough_worked(const Outcome &run) {
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The changed port boots as a hot-plug port with a full record, and
  // function 6 on it disables its link.
  EXPECT_NE(run.out.find("      1  \\_SB_.AWR0.ABR1  01.2  full"), std::string::npos) << run.out;
  // 0x13 is 0x10 (bit 4, Link Disable) plus 0x03 (bits 0 and 1, ASPM Control).
  EXPECT_NE(run.out.find("write 8-bit  00:01.2+0x068  Link Control = 0x13\n      (ASPM Control 3, Link Disable 1"),
            std::string::npos)
      << run.out;
}

}  // namespace kora::cli::command_test
