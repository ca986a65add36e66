// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora vm --dispatched on OVMF built with the driver in its DXE firmware
// volume: every shipped platform the firmware can express boots as on the
// simulation (--compare), with the dispatcher loading the driver by its
// dependency expression right after the platform stand-in and BDS
// installing ready-to-lock and signalling ready-to-boot; the late road
// installs the table from the ACPI table protocol's notification; the
// close-table message reaches SMM at BDS's own ready-to-boot; BDS then
// starts Linux, which loads the table cleanly; the comparison notices an
// MSR the machines answer differently; a primitive map that does not
// match the image fails the run; and nothing of the firmware's build
// outlives a kora that was killed outright.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/kora/run_command.h"
#include "tests/kora/running_command.h"
#include "uefi/guids.h"

namespace kora::cli::command_test {
namespace {

using nlohmann::json;

struct DispatchedRun {
  Outcome run;
  json report;
};

DispatchedRun dispatched(const Scratch &dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"vm", "--dispatched"});
  args.insert(args.end(), {"--json", (dir / "report.json").string()});
  DispatchedRun r;
  r.run = kora(args, dir.path());
  const std::string text = read_text(dir / "report.json");
  if (!text.empty()) r.report = json::parse(text);
  return r;
}

std::vector<std::string> platform(const std::string &name) {
  if (name == "default") return {};
  return {"--platform", source("examples/" + name + ".json").string()};
}

// A GUID in registry form, as OVMF's log prints it.
std::string registry(const EFI_GUID &g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// The step of the report whose text is `what`, 1-based; 0 when none.
std::size_t step_named(const json &report, const std::string &what) {
  const json &steps = report["steps"];
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i]["what"] == what) return i + 1;
  }
  return 0;
}

struct Platform {
  const char *name;
  bool good;  // a good boot on both machines; otherwise both agree it is not
};

class Compare : public ::testing::TestWithParam<Platform> {};

TEST_P(Compare, TheDispatchedFirmwareAndTheSimulationBootTheDescriptionAlike) {
  Scratch dir;
  std::vector<std::string> args = platform(GetParam().name);
  args.push_back("--compare");
  const DispatchedRun r = dispatched(dir, args);
  EXPECT_EQ(r.run.status, GetParam().good ? 0 : 1) << r.run.out << r.run.err;
  EXPECT_EQ(r.report["good"], GetParam().good);
  EXPECT_CONTAINS(r.run.out, "\nComparison with kora boot on the same description\n  no difference");
  ASSERT_TRUE(r.report.contains("differences")) << r.run.err;
  EXPECT_EQ(r.report["differences"], json::array());
  EXPECT_EQ(r.report["run"], "dispatched");

  // The dispatcher loaded the driver by its dependency expression, right
  // after the stand-in whose BEFORE names it; BDS then took over.
  const json &dispatch = r.report["dispatch"];
  ASSERT_TRUE(dispatch.is_object()) << r.run.out;
  ASSERT_TRUE(dispatch["driver_load"].is_number());
  EXPECT_EQ(dispatch["stand_in_load"].get<int>() + 1, dispatch["driver_load"].get<int>());
  EXPECT_EQ(dispatch["stand_in_before"], true);
  EXPECT_EQ(dispatch["driver_depex"],
            json({"PUSH GUID(" + registry(gPcdProtocolGuid) + ") = TRUE", "END", "RESULT = TRUE"}));
  EXPECT_EQ(dispatch["bds_entered"], std::string(GetParam().name) != "stop-holds");
  EXPECT_CONTAINS(r.run.out, "\nDispatched firmware (OVMF built from Debian's edk2 ");
  EXPECT_CONTAINS(r.run.out, "\n  load             by the DXE dispatcher, image ");
}

// stop-holds ends in its fatal stop, before BDS; two-drivers has two
// images, which the dispatcher cannot start from one file (refused below).
INSTANTIATE_TEST_SUITE_P(Platforms, Compare,
                         ::testing::Values(Platform{"default", true}, Platform{"late-acpi-table", true},
                                           Platform{"s3-ready-to-boot", true}, Platform{"config-base-disabled", false},
                                           Platform{"no-pcie-services", false}, Platform{"stop-holds", false}),
                         [](const auto &info) {
                           std::string name = info.param.name;
                           for (char &c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

TEST(Dispatched, TheLateRoadBuildsTheTableWhenTheProtocolAppearsAfterTheEntry) {
  Scratch dir;
  const DispatchedRun r = dispatched(dir, platform("late-acpi-table"));
  ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
  const std::size_t install = step_named(r.report, "platform installs EFI_ACPI_TABLE_PROTOCOL (after image 1)");
  const std::size_t entry = step_named(r.report, "image 1 entry");
  ASSERT_NE(install, 0u) << r.run.out;
  ASSERT_NE(entry, 0u) << r.run.out;
  EXPECT_LT(entry, install);
  // The entry found no protocol and left; the build ran inside the install.
  std::vector<std::string> at_entry, at_install;
  for (const json &m : r.report["messages"]) {
    if (m["step"] == entry) at_entry.push_back(m["text"]);
    if (m["step"] == install) at_install.push_back(m["text"]);
  }
  EXPECT_EQ(at_entry, (std::vector<std::string>{"QelS3LibPrivateData allocation\n", "QelNbioKoraEntry\n",
                                                "InstallKoraAcpiTable Start\n", "QelNbioKoraExit\n"}));
  ASSERT_FALSE(at_install.empty());
  EXPECT_EQ(at_install.front(), "InstallKoraAcpiTable Start\n");
  EXPECT_EQ(at_install.back(), "InstallKoraAcpiTable End\n");
  EXPECT_EQ(r.report["tables"].size(), 1u);
}

TEST(Dispatched, TheCloseTableMessageReachesSmmAtBdsReadyToBoot) {
  Scratch dir;
  const DispatchedRun r = dispatched(dir, platform("s3-ready-to-boot"));
  ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
  const std::size_t ready_to_boot = step_named(r.report, "BDS signals ready-to-boot (before it boots)");
  ASSERT_NE(ready_to_boot, 0u) << r.run.out;
  // BDS's ready-to-lock came first and locked the boot script.
  const std::size_t ready_to_lock = step_named(r.report, "BDS installs DXE SMM ready-to-lock protocol (after the dispatch)");
  ASSERT_NE(ready_to_lock, 0u) << r.run.out;
  EXPECT_LT(ready_to_lock, ready_to_boot);
  EXPECT_EQ(r.report["dispatch"]["bds_ready_to_lock"], true);
  EXPECT_EQ(r.report["s3"]["private_data"]["boot_script_locked"], 1);
  EXPECT_EQ(r.report["s3"]["private_data"]["table_closed"], 1);
  // The library's close ran in that step and sent the one message.
  std::vector<std::string> at_ready_to_boot;
  for (const json &m : r.report["messages"]) {
    if (m["step"] == ready_to_boot) at_ready_to_boot.push_back(m["text"]);
  }
  EXPECT_EQ(at_ready_to_boot, std::vector<std::string>{"QelS3SaveCloseTableCallBack\n"});
  const json &sent = r.report["s3"]["close_table_messages"];
  ASSERT_EQ(sent.size(), 1u) << r.run.out;
  EXPECT_EQ(sent[0]["header_guid"], "5C4061F0-D051-4F43-BC23-5E5E89B3CEC0");
  EXPECT_EQ(sent[0]["private_data_matches"], true);
}

TEST(Dispatched, LinuxLoadsTheTableTheDispatchedFirmwarePublished) {
  Scratch dir;
  const DispatchedRun r = dispatched(dir, {"--linux"});
  EXPECT_EQ(r.run.status, 0) << r.run.out << r.run.err;
  const json &linux_report = r.report["linux"];
  EXPECT_EQ(linux_report["reported"], true) << r.run.out;
  EXPECT_EQ(linux_report["errors"], json::array());
  EXPECT_EQ(linux_report["problems"], json::array());
  EXPECT_EQ(linux_report["kora_table"], "SSDT");
}

TEST(Dispatched, TheComparisonNoticesAnMsrTheMachinesAnswerDifferently) {
  Scratch dir;
  const DispatchedRun r = dispatched(dir, {"--compare", "--vm-msr", "0xC0010058=0xE0000020"});
  EXPECT_EQ(r.run.status, 1) << r.run.out << r.run.err;
  ASSERT_TRUE(r.report.contains("differences"));
  EXPECT_FALSE(r.report["differences"].empty());
}

TEST(Dispatched, APrimitiveMapThatIsNotTheImagesFailsTheRun) {
  Scratch dir;
  // The image as built, with a map that claims other bytes at a primitive.
  const std::filesystem::path image = dir / "KoraDxe.efi";
  const std::filesystem::path built = std::filesystem::path(KORA_FIRMWARE_BUILD_DIR) / "firmware";
  std::filesystem::copy_file(built / "KoraDxe.efi", image);
  std::string map = read_text(built / "KoraDxe.prims");
  ASSERT_GT(map.size(), 24u + 16u);
  map[24 + 16] = static_cast<char>(map[24 + 16] ^ 0xFF);  // the first entry's first byte
  std::ofstream(dir / "KoraDxe.prims", std::ios::binary) << map;
  const DispatchedRun r = dispatched(dir, {"--driver", image.string()});
  EXPECT_EQ(r.run.status, 1) << r.run.out << r.run.err;
  EXPECT_CONTAINS(r.run.out, "primitive map mismatch");
  EXPECT_EQ(r.report["tables"].size(), 0u);
}

// The processes whose parent is `parent`, with the first word of their
// command lines.
std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent) {
  std::vector<std::pair<pid_t, std::string>> children;
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // ") STATE PPID ..."
    if (std::stol(stat.substr(close + 4)) != parent) continue;
    const std::string cmdline = read_text(entry.path() / "cmdline");
    children.emplace_back(static_cast<pid_t>(std::stol(name)), cmdline.substr(0, cmdline.find('\0')));
  }
  return children;
}

TEST(DispatchedKilled, NothingOfTheFirmwareBuildOutlivesAKilledKora) {
  // A cache of its own, with Debian's edk2 source of the shared one, whose
  // platform lock this test holds: the script waits in flock, a process
  // that would never end by itself.
  Scratch dir;
  const Outcome tree = shell(source("scripts/edk2-source.sh").string(), dir.path(), "");
  ASSERT_EQ(tree.status, 0) << tree.err;
  const std::filesystem::path edk2 = std::filesystem::path(tree.out.substr(0, tree.out.find('\n'))).parent_path().parent_path();
  const Outcome version = shell(source("scripts/edk2-source.sh").string() + " --version", dir.path(), "");
  const Outcome key = shell(source("scripts/ovmf-dispatched.sh").string() + " key", dir.path(), "");
  ASSERT_EQ(version.status, 0);
  ASSERT_EQ(key.status, 0);
  const std::filesystem::path cache = dir / "cache";
  std::filesystem::create_directories(cache / "ovmf-dispatched");
  std::filesystem::create_directories(dir / "tmp");
  std::filesystem::create_directory_symlink(edk2, cache / "edk2");
  const std::string lock = (cache / "ovmf-dispatched" / (version.out.substr(0, version.out.find('\n')) + "-" +
                                                         key.out.substr(0, key.out.find('\n')) + ".lock"))
                               .string();
  const int held = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  Running kora({"vm", "--dispatched"}, dir.path(),
               {"KORA_CACHE=" + cache.string(), "TMPDIR=" + (dir / "tmp").string()});
  ASSERT_TRUE(kora.wait_for("waiting for another run that builds or uses this platform")) << kora.finish().err;
  const auto scripts = children_of(kora.pid());
  ASSERT_EQ(scripts.size(), 1u);
  const pid_t script = scripts.front().first;
  pid_t waiting = 0;
  for (int tries = 0; waiting == 0 && tries < 200; ++tries) {
    for (const auto &[pid, command] : children_of(script)) {
      if (command == "flock") waiting = pid;
    }
    if (waiting == 0) ::usleep(50 * 1000);
  }
  ASSERT_NE(waiting, 0) << "the script does not wait in flock";

  kora.signal(SIGKILL);
  EXPECT_EQ(kora.finish().status, 128 + SIGKILL);
  EXPECT_TRUE(ends_within(script, std::chrono::seconds(60)));
  EXPECT_TRUE(ends_within(waiting, std::chrono::seconds(60)));
  ::close(held);
}

}  // namespace
}  // namespace kora::cli::command_test
