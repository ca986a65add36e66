// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora call on what kora boot installed, with the boot's hardware: the
// link disable of function 6 and the setting-list message of function 0x0C;
// what it tells about each call (the interpreter's messages for a failure,
// arguments the method does not take, tables the interpreter will not load,
// calls that reach no port or no modelled hardware, the link the hardware
// model follows, result fields, the trace filter, the JSON report) and an
// interrupted run; read from the command's own output and exit status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <numeric>
#include <sstream>
#include <string>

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
  EXPECT_CONTAINS(run.out, "write 8-bit  00:01.1+0x068  Link Control = 0x12\n      (ASPM Control 2, Link Disable 1, Retrain Link 0)\n");
  EXPECT_CONTAINS(run.out, "write 32-bit 01:00.0+0x080  Link Control / Link Status = 0x10430002  (ASPM Control 2)\n");
}

TEST_F(CallOnDefaultBoot, FunctionSixLeavesAPortThatIsNotHotPlugAlone) {
  // GPP1 (device 1, function 2) is allocated but not hot-plug.
  const Outcome run = call({"KORA(6, buffer:00,00,0A,00,00)", "--trace"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "  result: Buffer (10 bytes) 04 00 00 00 00 00 00 00 00 00\n");
  EXPECT_CONTAINS(run.out, "  trace: no region access\n");
}

TEST_F(CallOnDefaultBoot, FunctionTwelveSendsTheSettingListAsMessages) {
  // Size 12: a type-4 entry (value 0xAA) and a type-3 entry, skipped.
  const Outcome run = call({"KORA(0xC, buffer:0C,00,04,AA,00,00,00,03,BB,00,00,00)", "--trace"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "  result: Integer 0x0\n");
  EXPECT_CONTAINS(run.out,
                  " region accesses (the byte writes of the root-complex index are shown with the register\n"
                  "         access they select)\n");
  EXPECT_CONTAINS(run.out, "write root-complex register 0x03B10598 (mailbox argument 0) = 0x000000AA\n");
  EXPECT_CONTAINS(run.out, "write root-complex register 0x03B10528 (mailbox message) = 0x00000031\n");
  EXPECT_CONTAINS(run.out,
                  "mailbox message 0x31, arguments 0x000000AA 0x00000000 0x00000000 0x00000000 0x00000000\n      "
                  "0x00000000, response ");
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
                           "reach no modelled\n      hardware; --ecam BASE sets a base\n";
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

TEST_F(CallOnDefaultBoot, FailingCallShowsWhatTheInterpreterSaid) {
  const Outcome short_buffer = call({"KORA(6, buffer:00,00)"});
  EXPECT_EQ(short_buffer.status, 1);
  EXPECT_CONTAINS(short_buffer.out, "  failed: AE_AML_BUFFER_LIMIT\n");
  EXPECT_CONTAINS(short_buffer.out, "  acpiexec: Firmware Error (ACPI): AE_AML_BUFFER_LIMIT, Index (0x000000002) is "
                                    "beyond end of object\n            (length 0x2)\n");
  EXPECT_CONTAINS(short_buffer.out, "  acpiexec: stopped in \\_SB.KORA at AML offset 0x");
  EXPECT_CONTAINS(short_buffer.out, ": Index (Arg1, 0x02)\n");
  EXPECT_CONTAINS(short_buffer.out, "Aborting method \\_SB.KORA due to previous error (AE_AML_BUFFER_LIMIT)\n");

  const Outcome one_argument = call({"KORA", "1"});
  EXPECT_EQ(one_argument.status, 1);
  EXPECT_CONTAINS(one_argument.out, "  failed: AE_AML_UNINITIALIZED_ARG\n");
  EXPECT_CONTAINS(one_argument.out, "Insufficient arguments - Caller passed 1, method requires 2\n");
  // Object addresses and source positions of the interpreter stay out.
  EXPECT_LACKS(one_argument.out, "at node 0x");
  EXPECT_LACKS(one_argument.out, "(20200925/");
}

TEST_F(CallOnDefaultBoot, MoreArgumentsThanTheMethodTakesAreRefusedBeforeAnyCall) {
  dir_->write("extra.txt", "KORA(2, buffer:00)\nAWR0.ABR0.A062(0, 0, 0)  # one too many\n");
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"KORA", "2", "buffer:00", "3"}, "kora: \\_SB_.KORA takes 2 arguments and the call gives 3 arguments: "},
      {{"AD00", "--then", "AD00(1)"}, "kora: \\_SB_.AD00 is an Integer, not a method: it takes no arguments, and the "
                                      "call gives 1 argument\n"},
      {{"--scenario", "extra.txt"}, "kora: \\_SB_.AWR0.ABR0.A062 takes 2 arguments and the call gives 3 arguments"},
  };
  for (const auto &c : cases) {
    const Outcome run = call(c.args);
    EXPECT_EQ(run.status, 2) << c.error;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
  }
}

TEST_F(CallOnDefaultBoot, TableWithAWrongChecksumIsRefusedWithTheByteItNeeds) {
  std::string table = read_text(dir_->path() / "out" / "kora.aml");
  const auto good = static_cast<unsigned char>(table[9]);
  table[9] = static_cast<char>(good ^ 0x5A);
  dir_->write("flipped.aml", table);
  const Outcome run = kora({"call", "--table", "flipped.aml", "AGRB"}, dir_->path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  char expected[64];
  std::snprintf(expected, sizeof expected, "the checksum byte is 0x%02X but the table needs 0x%02X there", good ^ 0x5A,
                good);
  EXPECT_CONTAINS(run.err, std::string("kora: flipped.aml: ") + expected);

  // --ecam writes the table anew, with its own checksum.
  const Outcome patched = kora({"call", "--table", "flipped.aml", "--ecam", "0xE0000000", "AGRB"}, dir_->path());
  EXPECT_EQ(patched.status, 0) << patched.err;
  EXPECT_CONTAINS(patched.out, "was wrong (it needs ");
  EXPECT_CONTAINS(patched.out, "\\_SB_.AGRB\n  result: Integer 0xE0000000\n");
}

TEST_F(CallOnDefaultBoot, TableTheInterpreterCannotParseIsReportedBeforeTheCalls) {
  std::string table = read_text(dir_->path() / "out" / "kora.aml");
  // The first name of the table's scope, \_SB_, made unreadable; the
  // checksum kept right.
  const std::size_t at = table.find("_SB_");
  ASSERT_NE(at, std::string::npos);
  table[at] = static_cast<char>(0xA3);
  table[9] = 0;
  const unsigned sum = std::accumulate(table.begin(), table.end(), 0u,
                                       [](unsigned s, char c) { return s + static_cast<unsigned char>(c); });
  table[9] = static_cast<char>(0x100 - (sum & 0xFF));
  dir_->write("garbled.aml", table);
  const Outcome run = kora({"call", "--table", "garbled.aml", "AGRB"}, dir_->path());
  EXPECT_EQ(run.status, 1);
  const std::size_t load = run.out.find("acpiexec (table load): ");
  const std::size_t first_call = run.out.find("\\_SB_.AGRB\n");
  EXPECT_NE(load, std::string::npos) << run.out;
  EXPECT_LT(load, first_call) << run.out;
  EXPECT_CONTAINS(run.out, "Invalid character(s) in name");
}

TEST_F(CallOnDefaultBoot, VerboseShowsTheInterpretersWholeOutput) {
  const Outcome run = call({"AD00", "--verbose"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "\nacpiexec's output:\n");
  EXPECT_CONTAINS(run.out, "- execute \\_SB_.AD00\n");
  EXPECT_CONTAINS(run.out, "Executed ");  // the load and the _INI methods
  EXPECT_LACKS(call({"AD00"}).out, "acpiexec's output");
}

// The default board: GPP0 (01.1) is the hot-plug port of record 0, with an
// NVMe drive below; GPP1 (01.2) gave no record of its own; GPP2 (01.3) is
// record 2, not hot-plug, with nothing below; GPP4 (02.1) is record 16.
TEST_F(CallOnDefaultBoot, CallsThatReachNoPortOrNoHardwareSaySo) {
  const struct {
    std::vector<std::string> args;
    std::string note;  // "" for none
  } cases[] = {
      {{"KORA", "6", "buffer:00,00,09,00,00"}, ""},
      {{"KORA", "6", "buffer:00,00,11,00,00"},
       "  note: device/function number 0x11 (02.1) is that of record 16 (GPP4), which no port device reads\n"
       "        (they read records 0 to 15, up to \\_SB_.AWR1.ABRF): the call reached no port\n"},
      {{"KORA", "6", "buffer:00,00,0A,00,00"},
       "  note: device/function number 0x0A (01.2) matches no hot-plug port of the table (hot-plug ports:\n"
       "        0x09 at port 0 (GPP0)): the call reached no port\n"},
      {{"KORA", "6", "buffer:00,00,0B,00,00"},
       "  note: device/function number 0x0B (01.3) is that of port 2 (GPP2), which is not a hot-plug port\n"
       "        (LinkHotplug 0): the call reached no port\n"},
      {{"A066", "16", "0"},
       "  result: Integer 0x0\n  note: port index 16 is above 15: \\_SB_.A066 reaches no port device (the table has "
       "them for indexes\n        0 to 15), so no port method ran; Integer 0 is what the table returns for an index "
       "without a\n        port\n"},
      {{"A066", "2", "0"},
       "  note: nothing is modelled below the root port 00:01.3 (secondary bus 0x03): every configuration\n"
       "        read of the device below returns all ones\n"},
      // What the table's build says reaches the hardware, wherever it is called.
      {{"AWR0.ABR2.A062(0, 0)"},
       "  note: nothing is modelled below the root port 00:01.3 (secondary bus 0x03): every configuration\n"
       "        read of the device below returns all ones\n"},
      {{"A036(2, 1)"},
       "  note: nothing is modelled below the root port 00:01.3 (secondary bus 0x03): every configuration\n"},
      {{"AWR1.ABRF.A062(0, 0)"},
       "  note: record 15 is all zero: no port of the board is behind \\_SB_.AWR1.ABRF, whose registers lie\n"
       "        at 00:00.0 then\n"},
      {{"A035(2)"}, ""},  // the current speed: a name, no register
  };
  for (const auto &c : cases) {
    const Outcome run = call(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    if (c.note.empty()) {
      EXPECT_LACKS(run.out, "reached no port");
      EXPECT_LACKS(run.out, "returns all ones");
    } else {
      EXPECT_CONTAINS(run.out, c.note);
    }
  }
  // The template without a board: nothing answers at all.
  const Outcome bare =
      kora({"call", "--table", "out/kora.aml", "KORA", "6", "buffer:00,00,09,00,00", "--trace"}, dir_->path());
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_CONTAINS(bare.out, "  note: no hardware is modelled: every configuration read of port 0 (00:01.1) and of the "
                            "device\n        below it returns all ones");
  // Each access there says so too, the all-ones write included.
  EXPECT_CONTAINS(bare.out, "    read  8-bit  00:01.1+0x068  Link Control = 0xFF  (no modelled function)\n");
  EXPECT_CONTAINS(bare.out, "    write 8-bit  00:01.1+0x068  Link Control = 0xFF\n      (ASPM Control 3, Link Disable 1, "
                            "Retrain Link 1; no modelled function)\n");
  // On the board only the drive's function 1, which it does not have, is not modelled.
  const Outcome modelled = call({"KORA(6, buffer:00,00,09,00,00)", "--trace"});
  EXPECT_CONTAINS(modelled.out, "    read  32-bit 01:00.1+0x004  Command / Status = 0xFFFFFFFF  (no modelled function)\n");
  EXPECT_CONTAINS(modelled.out, "    read  8-bit  00:01.1+0x068  Link Control = 0x02\n");
  EXPECT_CONTAINS(modelled.out, "    read  32-bit 01:00.0+0x000  Vendor ID / Device ID = 0xA808144D\n");
}

TEST_F(CallOnDefaultBoot, DeviceBelowADisabledLinkReadsAllOnesUntilTheLinkIsBack) {
  const Outcome run = call({"KORA(6, buffer:00,00,09,00,00)", "--then", "AWR0.ABR0.A062(0, 0)", "--then",
                            "KORA 6 buffer:00,00,09,00,01", "--then", "AWR0.ABR0.A062(0, 0)"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "  note: Link Disable of the root port 00:01.1 (GPP0) is now set: from the next call on, the "
                           "device\n        below it (bus 0x01) reads all ones and takes no writes\n");
  EXPECT_CONTAINS(run.out, "  note: Link Disable of the root port 00:01.1 (GPP0) is now clear: from the next call on");
  const std::size_t down = run.out.find("\\_SB_.AWR0.ABR0.A062(0x0, 0x0)\n");
  ASSERT_NE(down, std::string::npos);
  EXPECT_EQ(run.out.substr(down, 60), "\\_SB_.AWR0.ABR0.A062(0x0, 0x0)\n  result: Integer 0xFFFFFFFF\n");
  const std::size_t up = run.out.find("\\_SB_.AWR0.ABR0.A062(0x0, 0x0)\n", down + 1);
  ASSERT_NE(up, std::string::npos);
  // The drive's vendor and device ID, from the board.
  EXPECT_EQ(run.out.substr(up, 60), "\\_SB_.AWR0.ABR0.A062(0x0, 0x0)\n  result: Integer 0xA808144D\n");
}

// A board whose link starts disabled has nothing answering below it until
// a call enables the link.
TEST_F(CallOnDefaultBoot, LinkThatStartsDisabledHidesTheDevice) {
  std::string board = read_text(dir_->path() / "out" / "platform.json");
  const std::string gpp0 = "\"secondary_bus\": 1, \"subordinate_bus\": 1, \"link_control\": \"0x0002\"";
  const std::size_t at = board.find(gpp0);
  ASSERT_NE(at, std::string::npos) << board;
  board.replace(at, gpp0.size(), "\"secondary_bus\": 1, \"subordinate_bus\": 1, \"link_control\": \"0x0012\"");
  dir_->write("down.json", board);
  const Outcome run = kora({"call", "--table", "out/kora.aml", "--platform", "down.json", "AWR0.ABR0.A062(0, 0)",
                            "--then", "KORA 6 buffer:00,00,09,00,01", "--then", "AWR0.ABR0.A062(0, 0)"},
                           dir_->path());
  EXPECT_EQ(run.status, 0) << run.err;
  const std::size_t first = run.out.find("\\_SB_.AWR0.ABR0.A062(0x0, 0x0)\n");
  const std::size_t second = run.out.find("\\_SB_.AWR0.ABR0.A062(0x0, 0x0)\n", first + 1);
  ASSERT_NE(second, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(first, 60), "\\_SB_.AWR0.ABR0.A062(0x0, 0x0)\n  result: Integer 0xFFFFFFFF\n");
  EXPECT_EQ(run.out.substr(second, 60), "\\_SB_.AWR0.ABR0.A062(0x0, 0x0)\n  result: Integer 0xA808144D\n");
}

TEST_F(CallOnDefaultBoot, ResultStructuresAreShownByField) {
  const Outcome zero = kora({"call", "KORA", "0", "buffer:08,00,01,00,FF,FF,FF,FF", "--then",
                             "KORA(0, buffer:08,00,01,00,FF,FF,FF,FF)", "--policy", "0"},
                            dir_->path());
  EXPECT_EQ(zero.status, 0) << zero.err;
  EXPECT_CONTAINS(zero.out, "  fields: bytes 0-1 0x0008 (as the caller gave them), bytes 2-3 0x0001 (as the caller gave "
                            "them),\n          capability dword 0xFFFFFFF1 (bits 31:4 as the caller gave them), policy "
                            "bits 3:0 0x1\n          (0001b: PsppPolicy is 0)\n");
  const Outcome six = call({"KORA(6, buffer:00,00,09,00,00)"});
  EXPECT_CONTAINS(six.out, "  fields: size 4 (bytes that carry the structure), status 0x00, link operation result 0x00");
  const Outcome request = kora({"call", "A018(buffer:00,00,00,01,00,00,00,00,00,00)", "--policy", "0"}, dir_->path());
  EXPECT_CONTAINS(request.out, "  fields: size 3 (bytes that carry the structure), status 0x01 (1: not applied)\n");
}

TEST_F(CallOnDefaultBoot, TraceFilterShowsOnlyTheSelectedAccesses) {
  const Outcome writes = call({"KORA(6, buffer:00,00,09,00,00)", "--trace=writes"});
  EXPECT_EQ(writes.status, 0) << writes.err;
  EXPECT_CONTAINS(writes.out, "    write 8-bit  00:01.1+0x068  Link Control = 0x12");
  EXPECT_LACKS(writes.out, "    read ");
  const Outcome root = call({"KORA(6, buffer:00,00,09,00,00)", "--trace=00:01.1"});
  EXPECT_CONTAINS(root.out, "    read  8-bit  00:01.1+0x068  Link Control");
  EXPECT_LACKS(root.out, "01:00.0+");
  EXPECT_CONTAINS(root.out, " region accesses, ");
  EXPECT_CONTAINS(root.out, " selected by the filter\n");
  const Outcome bad = call({"AD00", "--trace=sideways"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_CONTAINS(bad.err, "kora: \"sideways\" selects no accesses");
}

TEST_F(CallOnDefaultBoot, JsonHoldsEveryCallWithItsFieldsNotesAndAccesses) {
  const Outcome run = call({"KORA(6, buffer:00,00,09,00,00)", "--then", "KORA(6, buffer:00,00,11,00,00)", "--then",
                            "KORA(6, buffer:00)", "--json", "-"});
  EXPECT_EQ(run.status, 1) << run.err;
  const nlohmann::json report = nlohmann::json::parse(run.out);  // nothing but the JSON on standard output
  ASSERT_EQ(report["calls"].size(), 3u);
  const nlohmann::json &first = report["calls"][0];
  EXPECT_EQ(first["path"], "\\_SB_.KORA");
  EXPECT_EQ(first["arguments"][1], (nlohmann::json{{"type", "Buffer"}, {"length", 5}, {"bytes", "00 00 09 00 00"}}));
  EXPECT_EQ(first["status"], "AE_OK");
  EXPECT_EQ(first["result"]["bytes"], "04 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(first["fields"][0], (nlohmann::json{{"name", "size"}, {"value", 4}, {"meaning", "bytes that carry the structure"}}));
  bool link_disable = false;
  for (const nlohmann::json &access : first["accesses"]) {
    if (access["location"] == "00:01.1+0x068" && access["write"] == true && access["value"] == "0x12") {
      link_disable = true;
      EXPECT_EQ(access["width"], 8);
      EXPECT_EQ(access["register"], "Link Control");
      EXPECT_EQ(access["meaning"], "ASPM Control 2, Link Disable 1, Retrain Link 0");
    }
  }
  EXPECT_TRUE(link_disable) << first["accesses"].dump(1);
  EXPECT_CONTAINS(report["calls"][1]["notes"][0].get<std::string>(), "is that of record 16 (GPP4)");
  EXPECT_EQ(report["calls"][2]["status"], "AE_AML_BUFFER_LIMIT");
  EXPECT_TRUE(report["calls"][2]["result"].is_null());
  EXPECT_FALSE(report["calls"][2]["messages"].empty());
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["table"]["source"], "out/kora.aml");

  // To a file, beside the text; a path that cannot be written is refused
  // before any call runs.
  const Outcome file = call({"AD00", "--json", "calls.json"});
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_CONTAINS(file.out, "\\_SB_.AD00\n  result: Integer 0x0\n");
  EXPECT_EQ(nlohmann::json::parse(read_text(dir_->path() / "calls.json"))["calls"][0]["result"]["value"],
            "0x0000000000000000");
  const Outcome nowhere = call({"AD00", "--json", "missing/calls.json"});
  EXPECT_EQ(nowhere.status, 2);
  EXPECT_EQ(nowhere.out, "");
  EXPECT_CONTAINS(nowhere.err, "kora: --json missing/calls.json: cannot write the file");
}

TEST_F(CallOnDefaultBoot, CommandLineFormsWorkInEveryPlace) {
  dir_->write("forms.txt",
              "_SB_.KORA 1 buffer:00,00,01   # to DC power\n"
              "\\_SB_.AD00  # read it back\n");
  const Outcome run = call({"_SB_.KORA", "1", "buffer:00,00,00", "--then", "KORA 1 buffer:00,00,02", "--scenario",
                            "forms.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "\n\\_SB_.KORA(0x1, buffer:00,00,00)\n");
  EXPECT_CONTAINS(run.out, "\n\\_SB_.KORA(0x1, buffer:00,00,02)\n");
  EXPECT_CONTAINS(run.out, "\n\\_SB_.AD00\n  result: Integer 0x1\n");
  const Outcome trap = call({"KORA(1, buffer:00, 00,01)"});
  EXPECT_EQ(trap.status, 2);
  EXPECT_CONTAINS(trap.err, "kora: \"00\" at column 20 of \"KORA(1, buffer:00, 00,01)\" follows a buffer");
  const Outcome words = call({"KORA", "1", "buffer:00,", "00,01"});
  EXPECT_EQ(words.status, 2);
  EXPECT_CONTAINS(words.err, "kora: argument 2: byte 2 of buffer:00, is empty");
}

// A SIGTERM (or Ctrl-C) that arrives before any call ran ends the run
// before the interpreter starts: nothing ran, the temporary folders are
// gone. The scenario is a FIFO, so the signal arrives while kora is known
// to be reading it.
TEST(CallInterrupted, PrintsWhatRanAndLeavesNoTemporaryFolder) {
  Scratch dir;
  const std::string script =
      "mkdir tmp && mkfifo calls.fifo || exit 1\n"
      // Opened for reading and writing, the FIFO never blocks the script:
      // it waits for kora to open it (kora ended early: no wait), and only
      // then is kora known to be past installing its handler.
      "exec 3<> calls.fifo\n"
      "TMPDIR=\"$PWD/tmp\" \"$KORA\" call --scenario calls.fifo > out.txt 2> err.txt 3<&- & pid=$!\n"
      "while kill -0 $pid 2>/dev/null; do\n"
      "  for f in /proc/$pid/fd/*; do [ \"$(readlink $f)\" = \"$PWD/calls.fifo\" ] && break 2; done\n"
      "done\n"
      "kill -TERM $pid; printf 'AD00\\nKORA 1 buffer:00,00,01\\nAD00\\n' >&3; exec 3>&-\n"
      "wait $pid; echo \"status $?\"; ls tmp | wc -l";
  const Outcome run = shell("KORA='" + command_path().string() + "'; " + script, dir.path(), "");
  EXPECT_EQ(run.out, "status 143\n0\n") << run.err << read_text(dir / "err.txt");
  const std::string out = read_text(dir / "out.txt");
  EXPECT_LACKS(out, "result:");
  EXPECT_CONTAINS(out, "\ninterrupted: 0 of 3 calls ran\n");
}

// acpiexec's data register is plain memory: the response reads back the
// message number, so message 0 is the one never answered, and its bounded
// wait shows in the trace.
TEST(CallMailbox, UnansweredMessageShowsItsBoundedWait) {
  Scratch dir;
  std::string zeros = "00";
  for (int i = 1; i < 24; ++i) zeros += ",00";
  const Outcome run = kora({"call", "A068(0, buffer:" + zeros + ")", "--trace=writes"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "  result: Integer 0x0\n");
  EXPECT_CONTAINS(run.out, "    mailbox message 0x00, arguments 0x00000000 0x00000000 0x00000000 0x00000000 "
                           "0x00000000\n      0x00000000, no response after 4096 reads\n");
}

// A setting list longer than one debugger command takes (acpiexec cuts a
// command at 500 characters, about 30 settings) is passed all the same.
TEST(CallLongArguments, SettingListOfFortyEntriesSendsFortyMessages) {
  Scratch dir;
  std::string list = "buffer:CA,00";  // size 2 + 5 x 40 = 202
  for (unsigned i = 0; i < 40; ++i) {
    char entry[24];
    std::snprintf(entry, sizeof entry, ",04,%02X,00,00,00", i + 1);
    list += entry;
  }
  const Outcome run = kora({"call", "KORA", "0xC", list, "--json", "-"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  const nlohmann::json report = nlohmann::json::parse(run.out);
  const nlohmann::json &messages = report["calls"][0]["mailbox"];
  ASSERT_EQ(messages.size(), 40u) << run.out.substr(0, 2000);
  EXPECT_EQ(messages[0]["arguments"][0], "0x00000001");
  EXPECT_EQ(messages[39]["arguments"][0], "0x00000028");
  EXPECT_EQ(messages[39]["message"], "0x00000031");
}

// acpiexec ending in the middle of a run is one report, with how it ended
// and what it printed last, not a missing result for every call. The
// table's one method never ends (While (One) {}, until acpiexec's 30-second
// loop timeout); the test kills the acpiexec that kora started, found among
// kora's children, while it runs.
TEST(CallInterpreterDies, OneLineSaysHowAndTheCallsAfterAreNotListed) {
  Scratch dir;
  dir.write("spin.aml", spin_table());
  const std::string script =
      "\"$KORA\" call --table spin.aml '\\SPIN' --then '\\SPIN' > out.txt 2> err.txt & pid=$!\n"
      "while kill -0 $pid 2>/dev/null; do\n"
      "  for c in $(cat /proc/$pid/task/*/children 2>/dev/null); do\n"
      "    [ \"$(cat /proc/$c/comm 2>/dev/null)\" = acpiexec ] && kill -KILL $c && break 2\n"
      "  done\n"
      "done\n"
      "wait $pid; echo \"status $?\"";
  const Outcome run = shell("KORA='" + command_path().string() + "'; " + script, dir.path(), "");
  EXPECT_EQ(run.out, "status 1\n") << run.err << read_text(dir / "err.txt");
  const std::string out = read_text(dir / "out.txt");
  // What follows is its last output, or that it printed nothing when it
  // was killed before its first line.
  EXPECT_CONTAINS(out, "\nacpiexec was ended by signal 9 before call 1, \\SPIN, had a result; it");
  EXPECT_LACKS(out, "HARNESS_NO_RESULT");
  EXPECT_LACKS(out, "\n\\SPIN\n");  // no call listed
  // The verdict on standard error, with acpiexec's last lines as its reasons.
  const std::string err = read_text(dir / "err.txt");
  EXPECT_EQ(err.rfind("kora call: acpiexec was ended by signal 9 before call 1, \\SPIN, had a result; it", 0), 0u) << err;
  // The same lines as the report gives, which fits them to its width: how
  // many there are depends on how far acpiexec got before it was killed.
  const auto words = [](const std::string &text) {
    std::istringstream in(text);
    std::string all;
    for (std::string word; in >> word;) all += word + " ";
    return all;
  };
  const std::string block = out.substr(out.find("\nacpiexec was ended by signal 9") + 1);
  const std::string reasons = err.substr(err.find('\n') + 1);
  if (words(reasons).empty()) {
    EXPECT_CONTAINS(err, "; it printed nothing\n");
  }
  EXPECT_CONTAINS(words(block.substr(block.find('\n') + 1)), words(reasons));
  EXPECT_LACKS(err, "::\n");
}

}  // namespace
}  // namespace kora::cli::command_test
