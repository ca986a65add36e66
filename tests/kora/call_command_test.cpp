// kora call on what kora boot installed, with the boot's hardware: the
// link disable of function 6 and the setting-list message of function 0x0C,
// read from the command's own output.
#include <gtest/gtest.h>

#include "tests/kora/run_command.h"

namespace kora::cli::command_test {
namespace {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

#define EXPECT_CONTAINS(text, part) EXPECT_TRUE(contains(text, part)) << "missing: " << (part) << "\n" << (text)
#define EXPECT_LACKS(text, part) EXPECT_FALSE(contains(text, part)) << "present: " << (part) << "\n" << (text)

class CallOnDefaultBoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new Scratch;
    const Outcome run = kora({"boot", "--out", "out"}, dir_->path());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static Outcome call(std::vector<std::string> args) {
    args.insert(args.begin(), {"call", "--boot", "out"});
    return kora(args, dir_->path());
  }
  static Scratch *dir_;
};

Scratch *CallOnDefaultBoot::dir_ = nullptr;

TEST_F(CallOnDefaultBoot, FunctionSixDisablesTheHotPlugLink) {
  // GPP0 is device 1, function 1: device/function number 0x09.
  const Outcome run = call({"\\_SB_.KORA(6, buffer:00,00,09,00,00)", "--trace"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "Table: out/kora.aml\nHardware: out/platform.json\n");
  EXPECT_CONTAINS(run.out, "\\_SB_.KORA(0x6, buffer:00,00,09,00,00)\n  result: Buffer (10 bytes) 04 00 00 00 00 00 00 00 00 00\n");
  // The downstream NVMe drive's ASPM saved and cleared, its bus mastering
  // stopped, then the root port's link disabled and its ASPM put back.
  EXPECT_CONTAINS(run.out, "write 32-bit 01:00.0+0x080  Link Control / Link Status = 0x10430000  (ASPM Control 0)\n");
  EXPECT_CONTAINS(run.out, "write 32-bit 01:00.0+0x004  Command / Status = 0x00100002  (Bus Master Enable 0)\n");
  EXPECT_CONTAINS(run.out, "write 8-bit  00:01.1+0x068  Link Control = 0x12  (ASPM Control 2, Link Disable 1, Retrain Link 0)\n");
  EXPECT_CONTAINS(run.out, "write 32-bit 01:00.0+0x080  Link Control / Link Status = 0x10430002  (ASPM Control 2)\n");
}

TEST_F(CallOnDefaultBoot, FunctionSixLeavesAPortThatIsNotHotPlugAlone) {
  // GPP1 (device 1, function 2) is allocated but not hot-plug.
  const Outcome run = call({"KORA(6, buffer:00,00,0A,00,00)", "--trace"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "  result: Buffer (10 bytes) 04 00 00 00 00 00 00 00 00 00\n  trace: no region access\n");
}

TEST_F(CallOnDefaultBoot, FunctionTwelveSendsTheSettingListAsMessages) {
  // Size 12: a type-4 entry (value 0xAA) and a type-3 entry, skipped.
  const Outcome run = call({"KORA(0xC, buffer:0C,00,04,AA,00,00,00,03,BB,00,00,00)", "--trace"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "  result: Integer 0x0\n");
  EXPECT_CONTAINS(run.out,
                  " region accesses (the byte writes of the root-complex index are shown with the register access "
                  "they select)\n");
  EXPECT_CONTAINS(run.out, "write root-complex register 0x03B10598 (mailbox argument 0) = 0x000000AA\n");
  EXPECT_CONTAINS(run.out, "write root-complex register 0x03B10528 (mailbox message) = 0x00000031\n");
  EXPECT_CONTAINS(run.out,
                  "mailbox message 0x31, arguments 0x000000AA 0x00000000 0x00000000 0x00000000 0x00000000 0x00000000");
  EXPECT_LACKS(run.out, "0x000000BB");
}

TEST_F(CallOnDefaultBoot, ScenarioCallsShareOneNamespace) {
  dir_->write("power.txt", "# switch to DC power, then read it back\nKORA(1, buffer:00,00,01)\n\\_SB_.AD00\n");
  const Outcome run = call({"--scenario", "power.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "\\_SB_.AD00\n  result: Integer 0x1\n");
}

TEST_F(CallOnDefaultBoot, MistakesAreRefused) {
  const Outcome bad = call({"KORA(6, buffer:0G)"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_CONTAINS(bad.err, "\"0G\" in buffer:0G is not a hex byte");
  const Outcome none = kora({"call", "--boot", "nowhere", "KORA(2, buffer:00)"}, dir_->path());
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "kora: nowhere: no such directory (kora boot --out DIR writes one)\n");
  const Outcome failing = call({"\\_SB_.NONE"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_CONTAINS(failing.out, "  failed: AE_NOT_FOUND");
}

TEST_F(CallOnDefaultBoot, PackageElementsLineUpUnderTheResult) {
  const Outcome run = call({"AWR0.ABR0.AESP"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "  result: Package (8 elements)\n            Integer 0x0\n            Integer 0x0\n");
}

// Bytes that are no ACPI table are refused before the interpreter sees them.
TEST_F(CallOnDefaultBoot, FileThatIsNoTableIsRefused) {
  const std::string table = read_text(dir_->path() / "out" / "kora.aml");
  dir_->write("cut.aml", table.substr(0, 1000));
  dir_->write("notes.txt", "these are notes about the board and not a table at all\n");
  for (const char *file : {"cut.aml", "notes.txt"}) {
    const Outcome run = kora({"call", "--table", file, "KORA(2, buffer:00)"}, dir_->path());
    EXPECT_EQ(run.status, 2) << file;
    EXPECT_EQ(run.out, "");
    EXPECT_CONTAINS(run.err, std::string("kora: ") + file + " is not an ACPI table: ");
  }
}

// Bytes behind the table's Length are not part of it and are not loaded.
TEST_F(CallOnDefaultBoot, BytesBehindTheLengthAreLeftOut) {
  dir_->write("longer.aml", read_text(dir_->path() / "out" / "kora.aml") + std::string(64, '\0'));
  const Outcome run = kora({"call", "--table", "longer.aml", "AWR0.ABR0.AB0C"}, dir_->path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_CONTAINS(run.out, "note: the 64 bytes behind the header's Length ");
  EXPECT_CONTAINS(run.out, "\\_SB_.AWR0.ABR0.AB0C\n  result: Integer 0x1\n");
}

TEST(CallOnBoot, DirectoryOfABootWithoutATableSaysSo) {
  Scratch dir;
  const Outcome boot = kora({"boot", "--platform", source("examples/stop-holds.json").string(), "--out", "out"}, dir.path());
  ASSERT_EQ(boot.status, 1);
  const Outcome run = kora({"call", "--boot", "out", "KORA(2, buffer:00)"}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "kora: out holds no kora.aml: the boot that wrote it installed no table\n");
}

TEST(CallOnBoot, UnpatchedConfigurationBaseIsNoted) {
  Scratch dir;
  const Outcome boot =
      kora({"boot", "--platform", source("examples/config-base-disabled.json").string(), "--out", "out"}, dir.path());
  ASSERT_EQ(boot.status, 1);
  const std::string note = "note: AGRB holds the template's 0xFFFFFFFF, so the table's configuration accesses "
                           "reach no modelled hardware; --ecam BASE sets a base\n";
  const Outcome run = kora({"call", "--boot", "out", "AWR0.ABR0.AB0C"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, note);
  const Outcome patched = kora({"call", "--boot", "out", "--ecam", "0xE0000000", "AWR0.ABR0.AB0C"}, dir.path());
  EXPECT_EQ(patched.status, 0) << patched.err;
  EXPECT_LACKS(patched.out, note);
}

TEST(CallOnHeaderOnlyTable, FindsNoMethod) {
  Scratch dir;
  const Outcome boot = kora({"boot", "--platform", source("examples/no-pcie-services.json").string(), "--out", "out"}, dir.path());
  ASSERT_EQ(boot.status, 1);
  const Outcome run = kora({"call", "--boot", "out", "KORA(2, buffer:00)"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_CONTAINS(run.out, "  failed: AE_NOT_FOUND");
}

}  // namespace
}  // namespace kora::cli::command_test
