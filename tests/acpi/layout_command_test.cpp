// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora table: the template it writes and the header and objects it reports.
#include <gtest/gtest.h>

#include <string>

#include "acpica/harness.h"
#include "acpica/process.h"

namespace kora::acpica {
namespace {

TEST(LayoutCommand, WritesTheTemplateAndReportsItsHeaderAndObjects) {
  process::TempDir dir("kora-test");
  const auto file = dir.path() / "template.aml";
  process::Options command;
  command.argv = {KORA_COMMAND, "table", "--out", file.string()};
  const auto result = process::run(command);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(read_file(file), template_table());
  for (const char *line : {"  Signature         \"SSDT\"", "  OEM ID            \"QEL\"",
                           "  OEM Table ID      \"KORA\"", "  Creator ID        \"MSFT\"",
                           "  Creator Revision  0x04000000", "(the table sums to 0)",
                           "  AGRB              name at 0x002E, value 0xFFFFFFFF at 0x0033",
                           "  ADAT              name at 0x0042, port data at 0x004C to 0x056B",
                           "  KORA  Method, 2 arguments", "      AWR1.ABRF  _UID 0x8F, record at ADAT+0x14C"}) {
    EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
  }
}

}  // namespace
}  // namespace kora::acpica
