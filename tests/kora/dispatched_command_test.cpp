// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora vm --dispatched refuses, before it builds or boots anything, what
// the dispatched firmware cannot run: a description it cannot express
// (named by its field) and options of the other firmware.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kora/run_command.h"

namespace kora::cli::command_test {
namespace {

TEST(DispatchedCommand, ADescriptionTheFirmwareCannotExpressIsBadInputNamingItsField) {
  struct Case {
    const char *platform;
    const char *field;
  };
  const Case cases[] = {{"two-drivers", "/images: the DXE dispatcher starts the driver's file once"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.platform);
    Scratch dir;
    const Outcome run =
        kora({"vm", "--dispatched", "--platform", source("examples/" + std::string(c.platform) + ".json").string()},
             dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_CONTAINS(run.err, c.field);
    EXPECT_FALSE(contains(run.err, "ovmf-dispatched")) << run.err;  // refused before any build
  }
}

TEST(DispatchedCommand, OptionsOfTheOtherFirmwareAreRefused) {
  for (const std::vector<std::string> &extra : std::vector<std::vector<std::string>>{
           {"--smm"}, {"--app", "KoraVmTest.efi"}, {"--ovmf-code", "OVMF_CODE.fd"}, {"--ovmf-vars", "OVMF_VARS.fd"}}) {
    SCOPED_TRACE(extra.front());
    Scratch dir;
    std::vector<std::string> args = {"vm", "--dispatched"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome run = kora(args, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_CONTAINS(run.err, extra.front() + " excludes --dispatched");
  }
}

}  // namespace
}  // namespace kora::cli::command_test
