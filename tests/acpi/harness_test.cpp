// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ACPICA harness itself: what it passes to acpiexec, what it reads back,
// and the hardware model it sets up, checked on a small probe table and on
// the built template.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "acpica/harness.h"
#include "acpica/transcript.h"

namespace kora::acpica {
namespace {

// Checks the harness by giving it calls whose outcome is known and comparing what comes back:
// values, statuses, region accesses, messages and the reason a run stopped. Most tests build a
// fresh Scenario on the probe table, queue calls and read the RunResult by call position. Others
// look at the bytes of the patched table, or take the output of a real run, damage it in one place
// and parse it again, so that the parser is tested on text acpiexec did print.
Scenario probe() { return Scenario(read_file(KORA_PROBE_AML)); }

// PECH hands its argument back, so a difference between what goes in and what comes out is the
// harness's doing. The other methods cover a call with no result, one that fails, a package and a
// name that does not exist.
TEST(HarnessCalls, ArgumentsAndResultsCrossTheInterpreterUnchanged) {
  const RunResult run = probe().run({
      {"\\PECH", {0xFEDCBA9876543210ull}},
      {"\\PECH", {Bytes{0x01, 0x00, 0xFF}}},
      {"\\PECH", {Argument::string("abc")}},
      {"\\PNON", {7}},
      {"\\PIDX", {Bytes{0x10, 0x20}, 1}},
      {"\\PIDX", {Bytes{0x10, 0x20}, 2}},
      {"\\PPKG"},
      {"\\NONE"},
  });
  ASSERT_EQ(run.size(), 8u);
  EXPECT_EQ(run[0].integer(), 0xFEDCBA9876543210ull);
  EXPECT_EQ(run[1].buffer(), (Bytes{0x01, 0x00, 0xFF}));
  ASSERT_EQ(run[2].value.type, Object::Type::String);
  EXPECT_EQ(run[2].value.string, "abc");
  // A method may succeed and return nothing: ok() holds while returned() does not. Asking such a
  // result for its integer is a logic_error, as the last check shows, and not a silent 0.
  EXPECT_TRUE(run[3].ok());
  EXPECT_FALSE(run[3].returned());
  EXPECT_EQ(run[4].integer(), 0x20u);
  // Index 2 is one past the end of a two-byte buffer, so the interpreter's status takes the place
  // of a value.
  EXPECT_EQ(run[5].status, "AE_AML_BUFFER_LIMIT");
  EXPECT_FALSE(run[5].returned());
  ASSERT_EQ(run[6].value.type, Object::Type::Package);
  ASSERT_EQ(run[6].value.elements.size(), 3u);
  EXPECT_EQ(run[6].value.elements[0].integer, 1u);
  EXPECT_EQ(run[6].value.elements[1].string, "ab");
  EXPECT_EQ(run[6].value.elements[2].buffer, (Bytes{0x05, 0x06}));
  EXPECT_EQ(run[7].status, "AE_NOT_FOUND");
  EXPECT_THROW((void)run[3].integer(), std::logic_error);
}

// acpiexec prints a string with escapes, and a byte from 0x80 on as its
// sign-extended value (\xFFFFFFE9); the result holds the bytes themselves.
TEST(HarnessCalls, StringsComeBackByteForByte) {
  // The literal is split before the B because B is a hex digit and would otherwise be taken into
  // the \x80 escape.
  const RunResult run = probe().run({
      {"\\PECH", {Argument::string("A\xE9\x80" "B")}},
      {"\\PSTR"},
      {"\\PECH", {Argument::string(std::string(300, 'x'))}},
  });
  ASSERT_EQ(run[0].value.type, Object::Type::String) << run[0].output;
  EXPECT_EQ(run[0].value.string, "A\xE9\x80" "B");
  ASSERT_EQ(run[1].value.type, Object::Type::String) << run[1].output;
  EXPECT_EQ(run[1].value.string, "a\\b\"c\td\x01");
  // acpiexec prints 255 characters of a longer one: no String of them.
  EXPECT_EQ(run[2].value.type, Object::Type::Other);
}

// A debugger command holds at most 500 characters: a call that fits is one
// command, one byte more goes through a fixture wrapper; either way the
// method gets the same bytes.
TEST(HarnessCalls, ArgumentsAtTheCommandLimitAndOnePast) {
  // "execute \\PECH (" + n bytes as "XX " + ")": 15 + 3n characters.
  const Bytes fits(161, 0x5A);   // 498
  const Bytes over(162, 0xA5);   // 501
  const RunResult run = probe().run({{"\\PECH", {fits}}, {"\\PECH", {over}}});
  EXPECT_EQ(run[0].buffer(), fits);
  EXPECT_EQ(run[1].buffer(), over);
  // Wrappers are numbered from Z000. One of them was run and no second, so the 498-character call
  // went out as a plain command.
  EXPECT_EQ(run.output.find("- execute \\Z001"), std::string::npos);
  EXPECT_NE(run.output.find("- execute \\Z000"), std::string::npos) << run.output;
}

// A run has room for 4096 wrapped calls; the next is refused before
// anything runs.
TEST(HarnessCalls, WrappedCallsAtTheirLimitAndOnePast) {
  // An empty buffer cannot be written in a debugger command, so each of these calls needs a
  // wrapper however short it is.
  std::vector<Call> calls(4096, Call{"\\PECH", {Bytes{}}});
  const RunResult run = probe().run(calls);
  ASSERT_EQ(run.size(), 4096u);
  EXPECT_EQ(run.finished(), 4096u) << run.stopped.value_or("");
  EXPECT_EQ(run[4095].buffer(), Bytes{});
  // Call 4097, the first for which no wrapper is left.
  calls.emplace_back("\\PECH", std::vector<Argument>{Bytes{}});
  EXPECT_THROW(probe().run(calls), std::length_error);
}

TEST(HarnessCalls, LongBuffersAreReadWhole) {
  Bytes long_buffer(140);
  for (std::size_t i = 0; i < long_buffer.size(); ++i) {
    // The bytes fall from 0xFF to 0x74 without a repeat, so a lost, doubled or swapped piece
    // shows. At 15 + 3 * 140 = 435 characters the call is still a single command, which leaves the
    // reading of the long result as the thing under test.
    long_buffer[i] = static_cast<std::uint8_t>(0xFF - i);
  }
  EXPECT_EQ(probe().call("\\PECH", {long_buffer}).buffer(), long_buffer);
}

TEST(HarnessCalls, RequestsAcpiexecCannotCarryAreRefused) {
  // A path is checked too, not only the arguments: the semicolon would let a second command follow
  // the first.
  EXPECT_THROW(probe().call("\\PECH; execute \\PINC", {1}), std::invalid_argument);
  EXPECT_THROW(Argument::string("a\"b"), std::invalid_argument);
  // A line break would start a second debugger command.
  EXPECT_THROW(Argument::string("a\nexecute \\PINC"), std::invalid_argument);
  EXPECT_THROW(Argument::string("a\rb"), std::invalid_argument);
  // The length is given because the constructor would otherwise stop at the zero byte and see just
  // "a".
  EXPECT_THROW(Argument::string(std::string("a\0b", 3)), std::invalid_argument);
}

// PINC raises the counter PCNT and returns it. Calls of one run share an interpreter and so see 1,
// then 2; the next run loads the table afresh and begins at 1 again, even from the same Scenario.
TEST(HarnessCalls, StateLastsWithinARunAndNotBeyondIt) {
  const Scenario s = probe();
  const RunResult first = s.run({{"\\PINC"}, {"\\PINC"}, {"\\PCNT"}});
  EXPECT_EQ(first[0].integer(), 1u);
  EXPECT_EQ(first[1].integer(), 2u);
  EXPECT_EQ(first[2].integer(), 2u);
  EXPECT_EQ(s.call("\\PINC").integer(), 1u);
}

TEST(HarnessCalls, TimeStillPassesForAMethodThatSleeps) {
  // acpiexec's pauses are taken out, but what a method sleeps still counts
  // on the clock that Timer reads.
  EXPECT_GE(probe().call("\\PSLP", {250}).integer(), 250u * 10000u);
}

TEST(HarnessTrace, EachCallCarriesItsOwnRegionAccesses) {
  const RunResult run = probe().run({{"\\PWR4", {0xE0100040u, 0x12345678u}}, {"\\PECH", {1}}});
  // PWR4 writes the value and reads it back, in that order; the count is asserted first because
  // the lines below index both entries.
  ASSERT_EQ(run[0].accesses.size(), 2u);
  EXPECT_EQ(run[0].accesses[0], Access::write_of(0xE0100040u, 32, 0x12345678u));
  EXPECT_EQ(run[0].accesses[1], Access::read(0xE0100040u, 32, 0x12345678u));
  EXPECT_EQ(run[0].accesses[0].region_base, 0xE0100040u);
  EXPECT_EQ(run[0].accesses[0].region_length, 4u);
  EXPECT_EQ(run[0].writes().size(), 1u);
  EXPECT_EQ(run[0].reads().size(), 1u);
  // PECH touches no region. An entry here would mean that the trace of the call before it had
  // leaked over.
  EXPECT_TRUE(run[1].accesses.empty());
}

TEST(HarnessModel, ModelledBytesAreSeenThroughAnyRegionOverThem) {
  Scenario s = probe();
  s.ecam_base(0xC0000000);
  s.function(1, 0, 0).byte(0x19, 0x42).dword(0x40, 0xA5A5A5A5);
  const std::uint64_t page = s.config_address(1, 0, 0, 0);
  // Bus 1 lies 1 << 20 bytes above the base, so 0xC0000000 becomes 0xC0100000.
  ASSERT_EQ(page, 0xC0100000u);
  const RunResult run = s.run({
      {"\\PRD8", {page}},
      read32(page + 0x18),
      read32(page + 0x40),
      read32(page + 0x44),
      read32(s.config_address(2, 0, 0, 0)),
  });
  EXPECT_EQ(run[0].integer(), 0x42u);
  EXPECT_EQ(run[0].accesses, (std::vector<Access>{Access::read(page + 0x19, 8, 0x42)}));
  // A byte nobody modelled reads as 0xFF. Only offset 0x19 is set in this dword, and as its
  // second-lowest byte it gives 0xFFFF42FF.
  EXPECT_EQ(run[1].integer(), 0xFFFF42FFu);
  EXPECT_EQ(run[2].integer(), 0xA5A5A5A5u);
  EXPECT_EQ(run[3].integer(), 0xFFFFFFFFu);
  // Bus 2 has no function in the model and reads as all ones, as an absent PCI device does.
  EXPECT_EQ(run[4].integer(), 0xFFFFFFFFu);
}

TEST(HarnessModel, MemoryCanChangeBetweenCalls) {
  Scenario s = probe();
  s.function(1, 0, 0).byte(0x19, 0x42);
  const std::uint64_t page = s.config_address(1, 0, 0, 0);
  // The dword is stored little-endian: 0x00001700 at offset 0x18 puts 0x17 at 0x19, the byte PRD8
  // reads, in place of the modelled 0x42.
  const RunResult run = s.run({write32(page + 0x18, 0x00001700), {"\\PRD8", {page}}});
  EXPECT_TRUE(run[0].ok());
  EXPECT_EQ(run[1].integer(), 0x17u);
}

TEST(HarnessModel, IntegerObjectsCanStartAtGivenValues) {
  Scenario s = probe();
  s.set("\\PCNT", 0x41);
  // The first increment already counts from the given value, 0x41 + 1, so the value is in place
  // before the first call.
  EXPECT_EQ(s.call("\\PINC").integer(), 0x42u);
}

TEST(HarnessModel, CapabilityListsChainInTheGivenOrder) {
  Function f;
  f.capabilities({{0x40, 0x01}, {0x50, 0x05}, {0x60, 0x10}}).link(0x60, 0x00110042);
  // Byte 0x34 points to the first capability; each capability holds its ID and then the offset of
  // the next, with 0 ending the list. link() writes its dword 0x10 past the capability, lowest
  // byte first, so 0x00110042 appears at 0x70 as 42 00 11 00.
  const std::map<std::uint16_t, std::uint8_t> expected{
      {0x34, 0x40}, {0x40, 0x01}, {0x41, 0x50}, {0x50, 0x05}, {0x51, 0x60}, {0x60, 0x10},
      {0x61, 0x00}, {0x70, 0x42}, {0x71, 0x00}, {0x72, 0x11}, {0x73, 0x00}};
  EXPECT_EQ(f.bytes(), expected);
}

TEST(HarnessModel, PortsPlaceTheirSpacesFromRecordAndBusRange) {
  Scenario s;
  s.port(3).record({.pci_dev = 2, .pci_fun = 1}).bus_range(4, 5);
  s.port(3).downstream(2).ids(0x1022, 0x0001);
  // The root port is on bus 0, with device 2 shifted by 15 and function 1 by 12: 0xE0011068. The
  // downstream function takes its bus from the start of the port's range, bus 4, which gives
  // 0xE0402010.
  EXPECT_EQ(s.root_address(3, 0x68), 0xE0000000u + (2u << 15) + (1u << 12) + 0x68);
  EXPECT_EQ(s.downstream_address(3, 2, 0x10), 0xE0000000u + (4u << 20) + (2u << 12) + 0x10);
  const RunResult run = s.run({read32(s.root_address(3, 0x18)), read32(s.downstream_address(3, 2))});
  // Of the dword at 0x18 the bus range fills just the two middle bytes, 4 at 0x19 and 5 at 0x1A;
  // the outer two are not modelled and read 0xFF.
  EXPECT_EQ(run[0].integer(), 0xFF0504FFu);
  // The vendor ID is the low half of the first dword and the device ID the high half.
  EXPECT_EQ(run[1].integer(), 0x00011022u);
}

TEST(HarnessTable, TemplateScenarioPatchesAgrbAndAdatAndBalancesTheSum) {
  Scenario s;
  s.ecam_base(0xD0000000).policy(3).port(15).record({.max_speed = 7, .pci_fun = 6});
  const Bytes table = s.table();
  const std::size_t agrb = find_name(table, "AGRB");
  const std::size_t adat = find_name(table, "ADAT");
  // find_name() gives the offset of the four-letter name. The value begins five bytes on, after
  // the name and the one-byte prefix that marks a dword.
  EXPECT_EQ(read_u32(table, agrb + 5), 0xD0000000u);
  EXPECT_EQ(table[adat + 10], 3u);
  // The record of port 15 starts 0x14C bytes after the policy byte, with the maximum speed first
  // and the function number at byte 14.
  EXPECT_EQ(table[adat + 10 + 0x14C], 7u);
  EXPECT_EQ(table[adat + 10 + 0x14C + 14], 6u);
  EXPECT_EQ(table_sum(table), 0u);
  Bytes expected = template_table();
  // The offsets that may differ from the template: the four address bytes, the policy, the two
  // record fields and the checksum at 9. Copying them over and comparing whole tables proves that
  // no other byte was touched.
  for (std::size_t i : {agrb + 5, agrb + 6, agrb + 7, agrb + 8, adat + 10, adat + 10 + 0x14C,
                        adat + 10 + 0x14C + 14, std::size_t{9}}) {
    expected[i] = table[i];
  }
  EXPECT_EQ(table, expected);

  // The same values once more through the interpreter, which shows that the patched bytes are the
  // ones the loaded objects get.
  const RunResult run = s.run({{"\\_SB_.AGRB"}, {"\\_SB_.AWR1.ABRF.AB00"}});
  EXPECT_EQ(run[0].integer(), 0xD0000000u);
  EXPECT_EQ(run[1].integer(), 7u);
}

TEST(HarnessTable, AnotherTableKeepsItsOwnValuesUnlessTold) {
  Bytes installed = template_table();
  const std::size_t agrb = find_name(installed, "AGRB");
  // The bytes go in lowest first, so 00 00 00 B0 is 0xB0000000.
  installed[agrb + 5] = 0x00;
  installed[agrb + 6] = 0x00;
  installed[agrb + 7] = 0x00;
  installed[agrb + 8] = 0xB0;
  // Has to come after the four writes, since the checksum covers them.
  fix_checksum(installed);
  const Scenario s{installed};
  EXPECT_EQ(s.ecam(), 0xB0000000u);
  // With no setter called, table() gives back the installed bytes, and ecam() takes the base from
  // them instead of from a default.
  EXPECT_EQ(s.table(), installed);
  EXPECT_EQ(s.call("\\_SB_.AGRB").integer(), 0xB0000000u);
}

TEST(HarnessTable, NamespaceAndDisassemblyShowTheLoadedObjects) {
  const auto entries = namespace_of(read_file(KORA_PROBE_AML), "\\", 1);
  auto find = [&entries](const std::string &name) {
    for (const auto &e : entries) {
      if (e.name == name) return e;
    }
    // A name that is not there yields an empty entry, so the test fails on a readable comparison.
    return NamespaceEntry{};
  };
  EXPECT_EQ(find("PIDX").type, "Method");
  EXPECT_EQ(find("PIDX").args, 2u);
  EXPECT_EQ(find("PCNT").type, "Integer");
  EXPECT_EQ(find("PCNT").value, 0u);
  const std::string text = disassemble(read_file(KORA_PROBE_AML));
  EXPECT_NE(text.find("Method (\\PRD8, 1, Serialized)"), std::string::npos);
}

// Results are found by the markers between calls, never by the echo of a
// command, which the debugger's second thread can split with a newline.
class HarnessTranscript : public ::testing::Test {
 protected:
  const std::vector<Call> calls{{"\\PINC"}, {"\\PIDX", {Bytes{0x10, 0x20}, 2}}, {"\\PINC"}, {"\\PCNT"}};
  // Uses calls, so it must stay declared after it: members are initialised in that order.
  // GoogleTest builds a new fixture for each test, so each one has its own real run to damage.
  const RunResult real = probe().run(calls);

  // Runs the harness's parser on a given text as if acpiexec had printed it for these calls. The
  // command list has to match calls entry for entry; PIDX is the one call with arguments to spell
  // out.
  RunResult parse(const std::string &output, int exit_status = 0, int signal = 0) const {
    std::vector<std::string> commands;
    for (const Call &call : calls) {
      commands.push_back("execute " + call.path + (call.path == "\\PIDX" ? " (10 20) 0x2" : ""));
    }
    return detail::parse_transcript(calls, commands, output, exit_status, signal);
  }
  // Cuts out the first occurrence of the piece. If there is none, the expectation fails at once,
  // so a change in what acpiexec prints cannot turn a test into one on undamaged text.
  static std::string without(std::string text, const std::string &piece) {
    const std::size_t at = text.find(piece);
    EXPECT_NE(at, std::string::npos) << piece;
    return at == std::string::npos ? text : text.erase(at, piece.size());
  }
  void expect_the_real_results(const RunResult &run) const {
    ASSERT_EQ(run.size(), calls.size());
    EXPECT_EQ(run[0].integer(), 1u);
    EXPECT_EQ(run[1].status, "AE_AML_BUFFER_LIMIT");
    EXPECT_EQ(run[2].integer(), 2u);
    EXPECT_EQ(run[3].integer(), 2u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // The text kept for a call must match the real run as well, so damage to the surroundings
      // may not leak into it.
      EXPECT_EQ(run[i].output, real[i].output);
    }
  }
};

TEST_F(HarnessTranscript, ANewlineAfterAnyPromptChangesNothing) {
  expect_the_real_results(real);
  const std::string split = std::regex_replace(real.output, std::regex("\n- "), "\n- \n");
  // Guards against a pattern that matches nothing, with which the test would compare the real run
  // with itself.
  ASSERT_NE(split, real.output);
  const RunResult parsed = parse(split);
  expect_the_real_results(parsed);
  EXPECT_EQ(parsed.load_output, real.load_output);
}

// Another thread's newline can land inside a message, which is printed in
// pieces: after its prefix, or before its source position. The pieces are
// joined again, the prompt lines around them left where they are.
TEST_F(HarnessTranscript, AMessageSplitByAnotherThreadIsReadWhole) {
  ASSERT_FALSE(real[1].messages.empty());
  const std::string first = real[1].messages[0];
  // The prefix up to and including the colon and blank, the point at which the interpreter may be
  // interrupted.
  const std::string kind = first.substr(0, first.find(": ") + 2);
  const struct {
    const char *what;
    std::string from, to;
  } splits[] = {
      {"newline after the prefix", kind, kind + "\n"},
      {"prefix without its blank", kind, kind.substr(0, kind.size() - 1) + "\n"},
      {"prompt after the prefix", kind, kind + "\n- \n\n"},
      {"newline before the position", " (20200925/", "\n (20200925/"},
  };
  for (const auto &split : splits) {
    SCOPED_TRACE(split.what);
    // Starts at the evaluation of PIDX, so that the change falls inside that call's messages and
    // not in an earlier line with the same text.
    const std::size_t at = real.output.find(split.from, real.output.find("Evaluating \\PIDX"));
    ASSERT_NE(at, std::string::npos);
    std::string output = real.output;
    output.replace(at, split.from.size(), split.to);
    const RunResult parsed = parse(output);
    ASSERT_EQ(parsed.size(), calls.size());
    EXPECT_EQ(parsed[1].status, "AE_AML_BUFFER_LIMIT");
    EXPECT_EQ(parsed[2].integer(), 2u);
    EXPECT_EQ(parsed[1].messages, real[1].messages);
    ASSERT_TRUE(parsed[1].failure.has_value());
    EXPECT_EQ(parsed[1].failure->message, real[1].failure->message);
    EXPECT_EQ(parsed[1].failure->method, real[1].failure->method);
  }
}

TEST(HarnessLoad, AMessageSplitWhileTheTablesLoadIsReadWhole) {
  Bytes table = read_file(KORA_PROBE_AML);
  // One more than the correct checksum, which makes the interpreter print a warning while it loads
  // the table.
  table[9] = static_cast<std::uint8_t>(table[9] + 1);
  const RunResult bad = Scenario(table).run({{"\\PINC"}});
  ASSERT_FALSE(bad.table.messages.empty());
  const std::string prefix = "Firmware Warning (ACPI): ";
  const std::size_t at = bad.load_output.find(prefix);
  ASSERT_NE(at, std::string::npos) << bad.load_output;
  std::string split = bad.load_output;
  split.insert(at + prefix.size(), "\n");
  const TableLoad load = detail::table_load_of(table, read_file(KORA_PROBE_AML), split);
  EXPECT_EQ(load.messages, bad.table.messages);
  // A message whose text had the interpreter print another one holds it
  // after its prefix (a name it repaired); both are read, each whole.
  const TableLoad nested = detail::table_load_of(
      table, read_file(KORA_PROBE_AML),
      "Firmware Error (ACPI): ACPI Warning: Invalid character(s) in name (0x21F2BD42), repaired: [B**!] "
      "(20200925/utstring-229)\nCould not resolve symbol [\\B**!], AE_NOT_FOUND (20200925/psargs-395)\n");
  // The outer message comes first although the inner one was complete earlier in the text.
  EXPECT_EQ(nested.messages,
            (std::vector<std::string>{"Firmware Error (ACPI): Could not resolve symbol [\\B**!], AE_NOT_FOUND",
                                      "ACPI Warning: Invalid character(s) in name (0x21F2BD42), repaired: [B**!]"}));
  // A prefix with nothing after it is no message.
  const TableLoad cut = detail::table_load_of(table, read_file(KORA_PROBE_AML), "Firmware Error (ACPI): \n");
  EXPECT_TRUE(cut.messages.empty());
}

TEST_F(HarnessTranscript, AMissingResultIsMissingAndTheOthersStayInPlace) {
  // The markers on either side of PIDX stay, so the gap is charged to that call, and the results
  // of the two after it do not move up.
  const std::string cut = without(real.output, "Evaluation of \\PIDX failed with status AE_AML_BUFFER_LIMIT\n");
  const RunResult parsed = parse(cut);
  EXPECT_EQ(parsed[0].integer(), 1u);
  EXPECT_EQ(parsed[1].status, "HARNESS_NO_RESULT");
  EXPECT_EQ(parsed[2].integer(), 2u);
  EXPECT_EQ(parsed[3].integer(), 2u);
}

// Going on without a marker could hand one call's result to another, so the parser throws instead
// of guessing.
TEST_F(HarnessTranscript, ALostMarkerIsAnErrorNotAShift) {
  const std::size_t at = real.output.find("Evaluation of \\FXMK returned object", real.output.find("\\PIDX"));
  ASSERT_NE(at, std::string::npos);
  std::string lost = real.output;
  lost.replace(at, 13, "Evaluation of \\FXMQ");
  EXPECT_THROW(parse(lost), std::runtime_error);
}

TEST_F(HarnessTranscript, MarkersOutOfOrderAreAnError) {
  std::string swapped = real.output;
  // Markers return running numbers. Raising this one from 1 to 2 breaks the sequence while the
  // text around it still looks right.
  const std::string value = "[Integer] = 4B4F524100000001";
  const std::size_t at = swapped.find(value);
  ASSERT_NE(at, std::string::npos);
  swapped.replace(at, value.size(), "[Integer] = 4B4F524100000002");
  EXPECT_THROW(parse(swapped), std::runtime_error);
}

TEST_F(HarnessTranscript, ARunThatStopsLeavesTheRestWithoutResults) {
  // Cuts just before the second PINC is evaluated, so two calls are complete and the third was
  // sent but never answered.
  const std::size_t at = real.output.find("Evaluating \\PINC", real.output.find("\\PIDX"));
  ASSERT_NE(at, std::string::npos);
  const RunResult parsed = parse(real.output.substr(0, at));
  EXPECT_EQ(parsed[0].integer(), 1u);
  EXPECT_EQ(parsed[1].status, "AE_AML_BUFFER_LIMIT");
  EXPECT_EQ(parsed[2].status, "HARNESS_NO_RESULT");
  EXPECT_EQ(parsed[3].status, "HARNESS_NO_RESULT");
  ASSERT_TRUE(parsed.stopped.has_value());
  EXPECT_NE(parsed.stopped->find("acpiexec's output ends after 2 of 4 calls"), std::string::npos) << *parsed.stopped;
  EXPECT_FALSE(real.stopped.has_value());

  // The same cut with an exit status and a signal. The reason then names the signal, and the end
  // of the output it quotes shows the command that was being run.
  const RunResult killed = parse(real.output.substr(0, at), 128 + 11, 11);
  ASSERT_TRUE(killed.stopped.has_value());
  EXPECT_NE(killed.stopped->find("acpiexec was ended by signal 11 after 2 of 4 calls"), std::string::npos)
      << *killed.stopped;
  EXPECT_NE(killed.stopped->find("\n  - execute \\PINC"), std::string::npos) << *killed.stopped;
}

TEST(HarnessStop, AnInterpreterThatDoesNotRunSaysSoOnce) {
  Scenario s = probe();
  // The option names a file that does not exist, so acpiexec gives up before it takes a command.
  s.acpiexec_options({"-fi", "/nonexistent/values.txt"});
  const RunResult run = s.run({{"\\PINC"}, {"\\PINC"}});
  EXPECT_EQ(run.exit_status, 255);
  ASSERT_TRUE(run.stopped.has_value());
  // rfind() with position 0 looks at the start alone, so this checks that the text begins with the
  // sentence; the quoted output after it is left open.
  EXPECT_EQ(run.stopped->rfind("acpiexec ended with exit status 255 before the first call; its last output:", 0), 0u)
      << *run.stopped;
  // There is still one entry for each call, so a caller may index the results without first asking
  // whether the run came through.
  EXPECT_EQ(run[0].status, "HARNESS_NO_RESULT");
  EXPECT_EQ(run[1].status, "HARNESS_NO_RESULT");
}

// What acpiexec prints is bounded, for the load and for each call: a method
// that reads a register in an endless loop (a trace line a read) ends the
// run as a time-out does, the calls before it kept.
TEST(HarnessStop, AnInterpreterThatPrintsWithoutEndIsEnded) {
  RunOptions options;
  options.limits.output = 64 << 10;
  // An hour keeps the time limit out of the way, so that it must be the output limit that ends the
  // endless loop.
  options.limits.call = std::chrono::hours(1);
  const RunResult run = probe().run({{"\\PINC"}, {"\\PLUP", {0xE0100000u}}, {"\\PINC"}}, options);
  EXPECT_EQ(run[0].integer(), 1u);
  EXPECT_EQ(run[1].status, kNoResult);
  EXPECT_EQ(run[2].status, kNoResult);
  EXPECT_FALSE(run.timed_out.has_value());
  ASSERT_TRUE(run.too_much_output.has_value());
  // The stored index counts from 0 and the sentence below from 1, so index 1 is call 2 of 3.
  EXPECT_EQ(run.too_much_output->call, 1u);
  EXPECT_EQ(run.stopped, "acpiexec printed more than 64 KiB for call 2 of 3, \\PLUP, so kora ended it");
  // The limit, and at most what lay in the pipe when acpiexec was ended.
  EXPECT_LT(run.output.size(), (64u << 10) + (1u << 20));

  options.limits.output = 100;  // less than the load prints
  const RunResult load = probe().run({{"\\PINC"}}, options);
  EXPECT_EQ(load[0].status, kNoResult);
  ASSERT_TRUE(load.too_much_output.has_value());
  // No call had begun, so there is none to blame; that is how a caller tells trouble in loading
  // from trouble in a call.
  EXPECT_FALSE(load.too_much_output->call.has_value());
  EXPECT_EQ(load.stopped, "acpiexec printed more than 100 bytes while it loaded the tables, so kora ended it");
}

// What the interpreter says about a call, and about the table before any.
TEST(HarnessMessages, AFailingCallCarriesTheInterpretersReason) {
  const RunResult run = probe().run({
      {"\\PIDX", {Bytes{0x10, 0x20}, 2}},
      {"\\PIDX", {Bytes{0x10, 0x20}}},
      {"\\PIDX", {Bytes{0x10, 0x20}, 1, 7}},
      {"\\PINC"},
  });
  ASSERT_TRUE(run[0].failure.has_value());
  EXPECT_EQ(run[0].failure->message, "Index (0x000000002) is beyond end of object (length 0x2)");
  EXPECT_EQ(run[0].failure->method, "\\PIDX");
  EXPECT_EQ(run[0].failure->aml_offset, 2u);
  EXPECT_EQ(run[0].failure->operation, "Index (Arg0, Arg1)");

  // With an argument too few the interpreter warns and still enters the method, which then fails
  // on the argument that was not set.
  EXPECT_EQ(run[1].status, "AE_AML_UNINITIALIZED_ARG");
  ASSERT_FALSE(run[1].messages.empty());
  EXPECT_EQ(run[1].messages[0], "ACPI Warning: \\PIDX: Insufficient arguments - Caller passed 1, method requires 2");
  ASSERT_TRUE(run[1].failure.has_value());
  EXPECT_EQ(run[1].failure->method, "\\PIDX");

  // An argument too many is only remarked on: the method runs with the first two and returns byte
  // 1 of the buffer, 0x20. So messages may be present without a failure.
  EXPECT_EQ(run[2].integer(), 0x20u);
  EXPECT_FALSE(run[2].failure.has_value());
  EXPECT_EQ(run[2].messages,
            (std::vector<std::string>{"ACPI: \\PIDX: Excess arguments - Caller passed 3, method requires 2"}));

  EXPECT_TRUE(run[3].messages.empty());
  EXPECT_FALSE(run[3].failure.has_value());
}

TEST(HarnessMessages, MethodsAreListedWithTheirArgumentCounts) {
  const auto methods = method_arguments(read_file(KORA_PROBE_AML));
  EXPECT_EQ(methods.at("\\PIDX"), 2u);
  EXPECT_EQ(methods.at("\\PPKG"), 0u);
  // The listing is keyed by full names. canonical_path() pads each part to four characters with
  // underscores and adds the root, so \_SB.KORA finds \_SB_.KORA.
  EXPECT_EQ(method_arguments(template_table()).at(canonical_path("\\_SB.KORA")), 2u);
  EXPECT_EQ(methods.count("\\PCNT"), 0u);  // an Integer
  EXPECT_EQ(canonical_path("_SB.A1.B"), "\\_SB_.A1__.B___");
  // A name part has at most four characters; a longer one is refused, not cut.
  EXPECT_THROW(canonical_path("\\_SB_.ABCDE"), std::invalid_argument);
}

TEST(HarnessMessages, ATableWithAWrongChecksumIsReportedAsNotLoaded) {
  Bytes table = read_file(KORA_PROBE_AML);
  const std::uint8_t good = table[9];
  table[9] = static_cast<std::uint8_t>(good + 1);
  const RunResult bad = Scenario(table).run({{"\\PINC"}});
  EXPECT_FALSE(bad.table.loaded);
  // Holds the checksum the table ought to have, and is empty when the table's own is right, as the
  // second run shows.
  EXPECT_EQ(bad.table.checksum, good);
  ASSERT_FALSE(bad.table.messages.empty());
  EXPECT_NE(bad.table.messages[0].find("Incorrect checksum"), std::string::npos) << bad.table.messages[0];
  // The run itself goes on, but none of the table's names exist, so the call fails as an unknown
  // name would.
  EXPECT_EQ(bad[0].status, "AE_NOT_FOUND");

  const RunResult fine = probe().run({{"\\PINC"}});
  EXPECT_TRUE(fine.table.loaded);
  EXPECT_FALSE(fine.table.checksum.has_value());
  EXPECT_TRUE(fine.table.messages.empty()) << fine.load_output;
}

// Arguments too long for a debugger command go through the fixture.
TEST(HarnessCalls, AnyBufferTheMethodTakesCanBeGiven) {
  Bytes long_buffer(3000);
  for (std::size_t i = 0; i < long_buffer.size(); ++i) {
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so a piece
    // that is dropped or moved changes the buffer.
    long_buffer[i] = static_cast<std::uint8_t>(i * 7);
  }
  const RunResult run = probe().run({
      {"\\PECH", {long_buffer}},
      {"\\PINC"},
      {"\\PIDX", {long_buffer, 2999}},
      {"\\PIDX", {long_buffer, 3000}},
      {"\\PNON", {Bytes(400, 1)}},
      {"\\PCNT"},
      {"\\PIDX", {Argument::string(std::string(600, 'x') + "\\y"), 600}},
      {"\\PIDX", {Argument::string(std::string(600, 'x') + "\\y"), 601}},
      {"\\PECH", {Bytes{}}},  // the debugger would drop it
  });
  EXPECT_EQ(run[0].buffer(), long_buffer);
  // A plain call between wrapped ones keeps its place in the order and works on the same state.
  EXPECT_EQ(run[1].integer(), 1u);
  EXPECT_EQ(run[2].integer(), long_buffer[2999]);
  EXPECT_EQ(run[3].status, "AE_AML_BUFFER_LIMIT");
  ASSERT_TRUE(run[3].failure.has_value());
  // The failure names the method the caller asked for and not the wrapper that called it.
  EXPECT_EQ(run[3].failure->method, "\\PIDX");
  EXPECT_TRUE(run[4].ok());
  EXPECT_FALSE(run[4].returned());
  EXPECT_EQ(run[5].integer(), 0x0101010101010101u);  // the buffer stored in an Integer
  // The string is 600 x's, a backslash and a y. Finding them at 600 and 601 shows that the
  // backslash arrived as a single character.
  EXPECT_EQ(run[6].integer(), static_cast<std::uint64_t>('\\'));
  EXPECT_EQ(run[7].integer(), static_cast<std::uint64_t>('y'));
  EXPECT_EQ(run[8].buffer(), Bytes{});

  // A method call in AML carries exactly the method's arguments.
  EXPECT_THROW(probe().run({{"\\PIDX", {long_buffer}}}), std::invalid_argument);
  // PCNT is an Integer, not a method, so it has no argument count for a wrapper to use and the
  // call is refused as well.
  EXPECT_THROW(probe().run({{"\\PCNT", {long_buffer}}}), std::invalid_argument);
}

}  // namespace
}  // namespace kora::acpica
