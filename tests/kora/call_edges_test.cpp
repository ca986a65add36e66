// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora call at the edges of what it takes and gives: options at their
// limits and one past them, inputs from standard input, calls in the order
// written, strings whose bytes are no UTF-8, the JSON's widths and the
// table's own checksum byte, the fixture's names kept out of sight, and a
// table with a wrong checksum that --policy rewrites.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/kora/run_command.h"

namespace kora::cli::command_test {
namespace {

class CallEdges : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new Scratch;
    ASSERT_EQ(kora({"boot", "--out", "out"}, dir_->path()).status, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static Outcome call(std::vector<std::string> args) {
    args.insert(args.begin(), "call");
    return kora(args, dir_->path());
  }
  static std::string command() { return "'" + command_path().string() + "'"; }
  static Scratch *dir_;
};

Scratch *CallEdges::dir_ = nullptr;

// Each option alone, at its limit (accepted) and one past it (refused
// before anything runs, exit status 2).
TEST_F(CallEdges, OptionsAtTheirLimitsAndOnePast) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--timeout", "1", "AD00"}, 0},           {{"--timeout", "3600", "AD00"}, 0},
      {{"--timeout", "0", "AD00"}, 2},           {{"--timeout", "3601", "AD00"}, 2},
      {{"--policy", "255", "AD00"}, 0},          {{"--policy", "256", "AD00"}, 2},
      {{"--ecam", "0xFFFFFFFF", "AD00"}, 0},     {{"--ecam", "0x100000000", "AD00"}, 2},
      {{"--trace=00:1F", "AD00"}, 0},            {{"--trace=00:20", "AD00"}, 2},
      {{"--trace=00:01.7", "AD00"}, 0},          {{"--trace=00:01.8", "AD00"}, 2},
      {{"--trace=FF", "AD00"}, 0},               {{"--trace=100", "AD00"}, 2},
      {{"A004(1, 2)"}, 0},                       {{"A004(1, 2, 3)"}, 2},
      {{"AD00(1,2,3,4,5,6,7)"}, 2},              {{"AD00(1,2,3,4,5,6,7,8)"}, 2},
      {{"A004", "0xFFFFFFFFFFFFFFFF", "0"}, 0},  {{"A004", "0x10000000000000000", "0"}, 2},
      {{"A004", "18446744073709551615", "0"}, 0}, {{"A004", "18446744073709551616", "0"}, 2},
  };
  for (const auto &c : cases) {
    const Outcome run = call(c.args);
    std::string shown;
    for (const std::string &arg : c.args) shown += arg + " ";
    EXPECT_EQ(run.status, c.status) << shown << "\n" << run.out << run.err;
    if (c.status == 2) {
      EXPECT_EQ(run.out, "") << shown;
    }
  }
  // Seven arguments are what a method can have: the eighth is refused by
  // the syntax, the seventh by the method, which takes none.
  EXPECT_CONTAINS(call({"AD00(1,2,3,4,5,6,7,8)"}).err, "an ACPI method takes at most 7 arguments");
  EXPECT_CONTAINS(call({"AD00(1,2,3,4,5,6,7)"}).err, "\\_SB_.AD00 is an Integer, not a method");
}

// The last port index reaches its port; one more reaches none.
TEST_F(CallEdges, FanOutAtTheLastPortAndOnePast) {
  const Outcome last = call({"--boot", "out", "A035(15)", "--then", "A035(16)"});
  EXPECT_EQ(last.status, 0) << last.err;
  const std::size_t second = last.out.find("\\_SB_.A035(0x10)");
  ASSERT_NE(second, std::string::npos) << last.out;
  EXPECT_LACKS(last.out.substr(0, second), "is above 15");
  EXPECT_CONTAINS(last.out.substr(second), "note: port index 16 is above 15");
}

TEST_F(CallEdges, CallsRunInTheOrderTheCommandLineGivesThem) {
  dir_->write("dc.txt", "KORA(1, buffer:00,00,01)\n");
  // AD00 reads the power source: 0 (AC) until the scenario switches to DC.
  const Outcome run = call({"--then", "AD00", "--scenario", "dc.txt", "AD00", "--then", "KORA(1, buffer:00,00,00)",
                            "--then", "AD00"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> order;
  for (std::size_t at = run.out.find("\n\\"); at != std::string::npos; at = run.out.find("\n\\", at + 1)) {
    const std::size_t end = run.out.find('\n', at + 1);
    const std::string head = run.out.substr(at + 1, end - at - 1);
    const std::size_t result = run.out.find("  result: ", end);
    order.push_back(head + " " + run.out.substr(result + 10, run.out.find('\n', result) - result - 10));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"\\_SB_.AD00 Integer 0x0", "\\_SB_.KORA(0x1, buffer:00,00,01) Integer 0x0",
                                             "\\_SB_.AD00 Integer 0x1",
                                             "\\_SB_.KORA(0x1, buffer:00,00,00) Integer 0x0",
                                             "\\_SB_.AD00 Integer 0x0"}))
      << run.out;
}

TEST_F(CallEdges, ScenarioAndTableFromStandardInput) {
  const Outcome scenario =
      shell("printf 'KORA 1 buffer:00,00,01\\nAD00\\n' | " + command() + " call --scenario -", dir_->path(), "");
  EXPECT_EQ(scenario.status, 0) << scenario.err;
  EXPECT_CONTAINS(scenario.out, "\n\\_SB_.AD00\n  result: Integer 0x1\n");
  const Outcome table = shell(command() + " call --table - AWR0.ABR0.AB0C < out/kora.aml", dir_->path(), "");
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_CONTAINS(table.out, "\\_SB_.AWR0.ABR0.AB0C\n  result: Integer 0x1\n");
  const Outcome twice = shell(command() + " call --table - --scenario - < out/kora.aml", dir_->path(), "");
  EXPECT_EQ(twice.status, 2);
}

// A string's bytes from 0x80 on, which acpiexec prints sign-extended, come
// back as they are; text that is no UTF-8 keeps the JSON valid.
TEST_F(CallEdges, StringBytesAndTextThatIsNoUtf8) {
  dir_->write("strings.txt", "\\PECH(\"A\xE9\x80" "B\")\n\\PSTR\n");
  const Outcome run = call({"--table", KORA_PROBE_AML, "--scenario", "strings.txt", "--json", "strings.json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "  result: String \"A\\xE9\\x80B\"\n");
  EXPECT_CONTAINS(run.out, "  result: String \"a\\\\b\\\"c\\x09d\\x01\"\n");
  const nlohmann::json report = nlohmann::json::parse(read_text(dir_->path() / "strings.json"));
  const nlohmann::json &echoed = report["calls"][0]["result"];
  EXPECT_EQ(echoed["type"], "String");
  EXPECT_EQ(echoed["length"], 4);
  EXPECT_EQ(echoed["bytes"], "41 E9 80 42");
  // The bytes that are no UTF-8 (E9 80, a sequence cut short) replaced.
  EXPECT_EQ(echoed["value"].get<std::string>(), "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(report["calls"][0]["arguments"][0]["bytes"], "41 E9 80 42");
  EXPECT_EQ(report["calls"][1]["result"]["bytes"], "61 5C 62 22 63 09 64 01");
}

// Hex values as wide as what they hold: a 64-bit Integer, an access's
// value by its width, an address in 32 bits; the table's own checksum byte.
TEST_F(CallEdges, JsonValuesHaveTheirWidthsAndTheTableItsChecksum) {
  const std::string table = read_text(dir_->path() / "out" / "kora.aml");
  const Outcome run = call({"--boot", "out", "KORA(6, buffer:00,00,09,00,00)", "--then", "AD00", "--json", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  const nlohmann::json report = nlohmann::json::parse(run.out);
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "0x%02X", static_cast<unsigned char>(table[9]));
  EXPECT_EQ(report["table"]["checksum"], checksum);
  EXPECT_TRUE(report["table"]["checksum_should_be"].is_null());
  EXPECT_EQ(report["calls"][1]["result"]["value"], "0x0000000000000000");
  EXPECT_EQ(report["calls"][0]["arguments"][0]["value"], "0x0000000000000006");
  bool seen = false;
  for (const nlohmann::json &access : report["calls"][0]["accesses"]) {
    const std::string value = access["value"];
    EXPECT_EQ(value.size(), 2 + access["width"].get<std::size_t>() / 4) << access.dump();
    EXPECT_EQ(access["address"].get<std::string>().size(), 10u) << access.dump();
    seen = true;
  }
  EXPECT_TRUE(seen);
}

// A wrong checksum is refused unless --policy (or --ecam) writes the table
// anew; then the report says what the byte was and what it needed.
TEST_F(CallEdges, PolicyRewritesATableWithAWrongChecksum) {
  std::string table = read_text(dir_->path() / "out" / "kora.aml");
  const auto good = static_cast<unsigned char>(table[9]);
  table[9] = static_cast<char>(good ^ 0x33);
  dir_->write("bad-sum.aml", table);
  const Outcome refused = call({"--table", "bad-sum.aml", "KORA", "0", "buffer:08,00,01,00,FF,FF,FF,FF"});
  EXPECT_EQ(refused.status, 2);
  const Outcome run = call({"--table", "bad-sum.aml", "--policy", "2", "KORA", "0", "buffer:08,00,01,00,FF,FF,FF,FF",
                            "--json", "bad-sum.json"});
  EXPECT_EQ(run.status, 0) << run.err;
  char note[96];
  std::snprintf(note, sizeof note, "note: the table's checksum byte 0x%02X was wrong (it needs 0x%02X)", good ^ 0x33,
                good);
  EXPECT_CONTAINS(run.out, note);
  EXPECT_CONTAINS(run.out, "Table: bad-sum.aml, PsppPolicy set to 2\n");
  EXPECT_CONTAINS(run.out, "(1111b: PsppPolicy is above 0)");
  const nlohmann::json report = nlohmann::json::parse(read_text(dir_->path() / "bad-sum.json"));
  char given[8], needed[8];
  std::snprintf(given, sizeof given, "0x%02X", good ^ 0x33);
  std::snprintf(needed, sizeof needed, "0x%02X", good);
  EXPECT_EQ(report["table"]["checksum"], given);
  EXPECT_EQ(report["table"]["checksum_should_be"], needed);
}

// A call made through a fixture wrapper (an empty buffer, which no
// debugger command carries) reads as the call itself, in every output.
TEST_F(CallEdges, TheFixturesNamesStayOutOfSight) {
  const Outcome run = call({"KORA(0xC, buffer:)", "--verbose", "--json", "wrapped.json"});
  EXPECT_EQ(run.status, 1) << run.err;  // A017 reads the list's size from the buffer
  EXPECT_CONTAINS(run.out, "\\_SB_.KORA(0xC, buffer:)\n  failed: AE_AML_BUFFER_LIMIT\n");
  EXPECT_CONTAINS(run.out, "  acpiexec: stopped in \\_SB.A017 at AML offset");
  const std::string json = read_text(dir_->path() / "wrapped.json");
  for (const std::string &text : {run.out, run.err, json}) {
    EXPECT_LACKS(text, "\\Z0");
    EXPECT_LACKS(text, "FXMK");
    EXPECT_LACKS(text, "FXWR");
  }
}

// The readable report keeps to 100 columns, whatever it holds: a setting
// list of forty entries, a trace with its meanings, long notes, a failed
// call's messages.
TEST_F(CallEdges, TheReportKeepsTo100Columns) {
  std::string list = "buffer:CA,00";
  for (unsigned i = 0; i < 40; ++i) {
    char entry[24];
    std::snprintf(entry, sizeof entry, ",04,%02X,00,00,00", i + 1);
    list += entry;
  }
  const std::vector<std::vector<std::string>> runs{
      {"KORA", "0xC", list, "--trace"},
      {"--boot", "out", "KORA(6, buffer:00,00,09,00,00)", "--then", "KORA(6, buffer:00,00,11,00,00)", "--then",
       "A066(16, 0)", "--trace"},
      {"--table", "out/kora.aml", "KORA(6, buffer:00,00,09,00,00)", "--then", "KORA(6, buffer:00)", "--trace"},
  };
  for (const auto &args : runs) {
    const Outcome run = call(args);
    std::size_t longest = 0;
    std::string line;
    for (std::size_t at = 0, end; at < run.out.size(); at = end + 1) {
      end = run.out.find('\n', at);
      if (end == std::string::npos) end = run.out.size();
      if (end - at > longest) {
        longest = end - at;
        line = run.out.substr(at, end - at);
      }
    }
    EXPECT_LE(longest, 100u) << line;
    EXPECT_GT(run.out.size(), 500u);
  }
}

}  // namespace
}  // namespace kora::cli::command_test
