// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Calls on Linux beside acpiexec, as units: the guest's call lines as the
// init script prints them, read back into whole objects (or kept unread
// with the reason); the verdict per call, the known differences between
// the interpreters' set-ups explained and counted apart, everything else a
// failure that names the call; and the archive kora vm appends to the
// initramfs, as the real cpio reads it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/kora/call/hardware.h"
#include "tools/kora/formats/linux_report.h"
#include "tools/kora/vm_run/linux_calls.h"

namespace kora::cli {
namespace {

using acpica::Object;
using Verdict = CallComparison::Verdict;

Object integer(std::uint64_t value) {
  Object o;
  o.type = Object::Type::Integer;
  o.integer = value;
  return o;
}

Object buffer(acpica::Bytes bytes) {
  Object o;
  o.type = Object::Type::Buffer;
  o.buffer = std::move(bytes);
  return o;
}

Object package(std::vector<Object> elements) {
  Object o;
  o.type = Object::Type::Package;
  o.elements = std::move(elements);
  return o;
}

Object none() { return Object{}; }

// A call's lines as the init script prints what the module wrote.
std::string call_lines(unsigned number, const std::vector<std::string> &lines, bool end = true) {
  std::string log = "KORA-LINUX call " + std::to_string(number) + " begin\n";
  for (const std::string &line : lines) log += "KORA-LINUX call " + std::to_string(number) + " " + line + "\n";
  if (end) log += "KORA-LINUX call " + std::to_string(number) + " end\n";
  return log;
}

std::string guest_log(const std::string &calls) {
  return "KORA-LINUX begin\nKORA-LINUX dsdt-revision 1\nKORA-LINUX module loaded\n" + calls + "KORA-LINUX end\n";
}

void data_lines(const acpica::Bytes &bytes, std::vector<std::string> &lines) {
  static const char digits[] = "0123456789abcdef";
  for (std::size_t at = 0; at < bytes.size(); at += 64) {
    std::string line = "data ";
    for (std::size_t i = at; i < std::min(bytes.size(), at + 64); ++i) {
      line += digits[bytes[i] >> 4];
      line += digits[bytes[i] & 0xF];
    }
    lines.push_back(line);
  }
}

TEST(LinuxCalls, ResultsComeBackWhole) {
  acpica::Bytes long_buffer(300);
  for (std::size_t i = 0; i < long_buffer.size(); ++i) long_buffer[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::string> buffer_result = {"status AE_OK 0x0000", "buffer 300"};
  data_lines(long_buffer, buffer_result);
  ASSERT_EQ(buffer_result.size(), 7u);  // four whole data lines and one of 44 bytes

  const std::string log = guest_log(
      call_lines(1, {"status AE_OK 0x0000", "integer 0xfedcba9876543210"}) + call_lines(2, buffer_result) +
      call_lines(3, {"status AE_OK 0x0000", "package 3", "integer 0x0000000000000001", "package 1", "buffer 0",
                     "string 5", "data 4b4f524121"}) +
      call_lines(4, {"status AE_OK 0x0000", "none"}) +
      call_lines(5, {"status AE_AML_BUFFER_LIMIT 0x300a",
                     "message [    3.83] ACPI Error: Aborting method \\_SB.KORA due to previous error"}));
  const LinuxReport report = parse_linux_report(log);
  ASSERT_TRUE(report.calls.has_value());
  const LinuxCalls &calls = *report.calls;
  EXPECT_EQ(calls.dsdt_revision, 1u);
  EXPECT_TRUE(calls.module_loaded);
  EXPECT_TRUE(report.garbled.empty()) << testing::PrintToString(report.garbled);
  ASSERT_EQ(calls.calls.size(), 5u);
  for (const LinuxCall &c : calls.calls) {
    EXPECT_TRUE(c.ended) << c.number;
    EXPECT_FALSE(c.unreadable) << c.number << ": " << c.unreadable.value_or("");
  }

  EXPECT_EQ(calls.calls[0].value->type, Object::Type::Integer);
  EXPECT_EQ(calls.calls[0].value->integer, 0xFEDCBA9876543210u);
  EXPECT_EQ(calls.calls[1].value->buffer, long_buffer);

  const Object &p = *calls.calls[2].value;
  ASSERT_EQ(p.type, Object::Type::Package);
  ASSERT_EQ(p.elements.size(), 3u);
  EXPECT_EQ(p.elements[0].integer, 1u);
  ASSERT_EQ(p.elements[1].type, Object::Type::Package);
  ASSERT_EQ(p.elements[1].elements.size(), 1u);
  EXPECT_EQ(p.elements[1].elements[0].type, Object::Type::Buffer);
  EXPECT_TRUE(p.elements[1].elements[0].buffer.empty());
  EXPECT_EQ(p.elements[2].type, Object::Type::String);
  EXPECT_EQ(p.elements[2].string, "KORA!");

  EXPECT_EQ(calls.calls[3].status, "AE_OK");
  EXPECT_EQ(calls.calls[3].value->type, Object::Type::None);

  const LinuxCall &failed = calls.calls[4];
  EXPECT_EQ(failed.status, "AE_AML_BUFFER_LIMIT");
  EXPECT_EQ(failed.status_code, 0x300Au);
  EXPECT_FALSE(failed.value);
  ASSERT_EQ(failed.messages.size(), 1u);
  EXPECT_NE(failed.messages[0].find("Aborting method"), std::string::npos);
}

TEST(LinuxCalls, LinesThatFormNoWholeObjectAreKeptUnread) {
  struct Case {
    std::vector<std::string> lines;
    std::string why;
  };
  const std::vector<Case> cases = {
      {{"status AE_OK 0x0000", "buffer 3", "data 0102"}, "holds 4 hex digits where 6 were expected"},
      {{"status AE_OK 0x0000", "buffer 2", "data 01zz"}, "no hex digit"},
      {{"status AE_OK 0x0000", "buffer 2", "data 01AB"}, "no hex digit"},
      {{"status AE_OK 0x0000", "buffer 65", std::string("data ") + std::string(128, '0')},
       "ends before its last data line"},
      {{"status AE_OK 0x0000", "string 4000000000"}, "ends before its last data line"},
      {{"status AE_OK 0x0000", "integer 0x0000000000000001", "integer 0x0000000000000002"}, "follows the result"},
      {{"status AE_OK 0x0000", "integer 0x00000001"}, "not 16 hex digits"},
      {{"status AE_OK 0x0000"}, "ends before its object"},
      {{"status AE_OK 0x0000", "package 3", "none"}, "ends before its object"},
      {{"status AE_OK 0x0000", "package x"}, "not a count"},
      {{"status AE_OK 0x0000", "float 1.5"}, "is no result object"},
      {{"status AE_NOT_FOUND 0x0005", "integer 0x0000000000000000"}, "follows an outcome that has no result"},
      {{"status AE_OK"}, "cannot be read"},
      {{"status AE_OK 0x0000", "status AE_OK 0x0000", "none"}, "cannot be read"},
      {{"status AE_OK 0x0000", "timeout 45", "none"}, "more than one outcome"},
      {{}, "no outcome"},
  };
  for (const Case &c : cases) {
    const LinuxReport report = parse_linux_report(guest_log(call_lines(1, c.lines)));
    ASSERT_TRUE(report.calls && report.calls->calls.size() == 1) << testing::PrintToString(c.lines);
    const LinuxCall &call = report.calls->calls[0];
    EXPECT_NE(call.unreadable.value_or("").find(c.why), std::string::npos)
        << testing::PrintToString(c.lines) << ": " << call.unreadable.value_or("(read)");
    EXPECT_FALSE(call.value || call.status || call.timeout || call.refused) << testing::PrintToString(c.lines);
  }

  // Deeper than any result the module sends: refused without recursing on.
  std::vector<std::string> deep = {"status AE_OK 0x0000"};
  for (int i = 0; i < 100000; ++i) deep.push_back("package 1");
  const LinuxReport report = parse_linux_report(guest_log(call_lines(1, deep)));
  EXPECT_NE(report.calls->calls[0].unreadable.value_or("").find("nested deeper than 64"), std::string::npos);
}

TEST(LinuxCalls, CallsBeginInOrderAndEndOnce) {
  const LinuxReport report = parse_linux_report(guest_log(
      call_lines(2, {"status AE_OK 0x0000", "none"}) + call_lines(1, {"timeout 45"}) +
      "KORA-LINUX call 1 status AE_OK 0x0000\n" + call_lines(2, {"refused an earlier call has not returned"}) +
      call_lines(3, {}, false) + "KORA-LINUX call x begin\n"));
  ASSERT_TRUE(report.calls);
  const LinuxCalls &calls = *report.calls;
  ASSERT_EQ(calls.calls.size(), 3u);
  EXPECT_EQ(calls.calls[0].timeout, 45u);
  EXPECT_FALSE(calls.calls[0].status) << "a line after the call's end is not the call's";
  EXPECT_EQ(calls.calls[1].refused, "an earlier call has not returned");
  EXPECT_FALSE(calls.calls[2].ended);
  EXPECT_FALSE(calls.calls[2].status);
  EXPECT_FALSE(calls.calls[2].unreadable) << "a call cut by the end of the report is not garbled, only unfinished";
  // Call 2 before call 1 (with its lines), the lines after call 1's end,
  // and a call without a number.
  EXPECT_EQ(report.garbled.size(), 6u) << testing::PrintToString(report.garbled);
  EXPECT_EQ(report.garbled.front().rfind("line 4: call 2 begin", 0), 0u) << testing::PrintToString(report.garbled);

  EXPECT_FALSE(parse_linux_report("KORA-LINUX begin\nKORA-LINUX end\n").calls) << "a run without calls";
  const LinuxReport failed = parse_linux_report(
      "KORA-LINUX module failed insmod: can't insert 'kora_acpi_call.ko': invalid module format\n");
  ASSERT_TRUE(failed.calls);
  EXPECT_FALSE(failed.calls->module_loaded);
  EXPECT_EQ(failed.calls->module_failure.size(), 1u);
}

// The guest's and acpiexec's results of one call, compared.
struct Side {
  std::string status = "AE_OK";
  Object value;
};

LinuxCall guest_call(unsigned number, const Side &side) {
  LinuxCall c;
  c.number = number;
  c.ended = true;
  c.status = side.status;
  c.status_code = side.status == "AE_OK" ? 0 : 1;
  if (side.status == "AE_OK") c.value = side.value;
  return c;
}

CallReport acpiexec_call(const acpica::Call &call, const Side &side) {
  acpica::CallResult result;
  result.path = call.path;
  result.status = side.status;
  if (side.status == "AE_OK") result.value = side.value;
  return CallReport{call, result, {}, {}, {}};
}

struct Both {
  std::vector<acpica::Call> calls;
  LinuxCalls guest;
  CallRun acpiexec;
  Both &add(const Side &linux_side, const Side &acpiexec_side) {
    calls.push_back(acpica::Call("\\_SB_.AD" + std::to_string(calls.size() + 10)));
    guest.calls.push_back(guest_call(static_cast<unsigned>(calls.size()), linux_side));
    acpiexec.calls.push_back(acpiexec_call(calls.back(), acpiexec_side));
    acpiexec.asked = calls.size();
    return *this;
  }
  LinuxCallsComparison compare(const std::string &guest_stopped = "") const {
    return compare_linux_calls(calls, guest, "", acpiexec, guest_stopped);
  }
};

TEST(LinuxCallsComparison, KnownDifferencesAreExplainedAndEverythingElseFails) {
  struct Case {
    const char *what;
    Side linux_side, acpiexec_side;
    std::optional<unsigned> dsdt_revision;
    Verdict verdict;
    std::string explanation;  // id, for Explained
    std::string difference;   // part of it, for Explained and Different
  };
  const std::vector<Case> cases = {
      {"the same buffer", {"AE_OK", buffer({1, 2, 3})}, {"AE_OK", buffer({1, 2, 3})}, 1, Verdict::Equal, "", ""},
      {"a byte differs", {"AE_OK", buffer({1, 2, 3})}, {"AE_OK", buffer({1, 9, 3})}, 1, Verdict::Different, "",
       "byte 1 is 0x02 on Linux, 0x09 on acpiexec"},
      {"lengths differ", {"AE_OK", buffer({1})}, {"AE_OK", buffer({1, 0})}, 1, Verdict::Different, "",
       "1 bytes on Linux, 2 on acpiexec"},
      {"no Return: Linux's implicit 0", {"AE_OK", integer(0)}, {"AE_OK", none()}, 2, Verdict::Explained,
       "implicit-return", "Integer on Linux, no object on acpiexec"},
      {"no Return: Linux's last result", {"AE_OK", integer(0x2A)}, {"AE_OK", none()}, 2, Verdict::Explained,
       "implicit-return", ""},
      {"no object on both", {"AE_OK", none()}, {"AE_OK", none()}, 1, Verdict::Equal, "", ""},
      {"an object only acpiexec gives", {"AE_OK", none()}, {"AE_OK", integer(0)}, 1, Verdict::Different, "",
       "no object on Linux, Integer on acpiexec"},
      {"low 32 bits on a revision 1 DSDT", {"AE_OK", integer(0x23456789)}, {"AE_OK", integer(0x123456789)}, 1,
       Verdict::Explained, "integer-width", "Integer 0x23456789 on Linux, 0x123456789 on acpiexec"},
      {"low 32 bits inside a package",
       {"AE_OK", package({integer(1), integer(0xFFFFFFFF)})},
       {"AE_OK", package({integer(1), integer(0xFFFFFFFFFFFFFFFF)})},
       0,
       Verdict::Explained,
       "integer-width",
       "element 1"},
      {"low 32 bits on a revision 2 DSDT", {"AE_OK", integer(0x23456789)}, {"AE_OK", integer(0x123456789)}, 2,
       Verdict::Different, "", "Integer 0x23456789 on Linux"},
      {"low 32 bits, revision not seen", {"AE_OK", integer(0x23456789)}, {"AE_OK", integer(0x123456789)},
       std::nullopt, Verdict::Different, "", ""},
      {"other low bits", {"AE_OK", integer(0x23456788)}, {"AE_OK", integer(0x123456789)}, 1, Verdict::Different, "",
       ""},
      {"the same failure", {"AE_AML_BUFFER_LIMIT", none()}, {"AE_AML_BUFFER_LIMIT", none()}, 1, Verdict::Equal, "",
       ""},
      {"different failures", {"AE_AML_BUFFER_LIMIT", none()}, {"AE_AML_OPERAND_TYPE", none()}, 1,
       Verdict::Different, "", "status AE_AML_BUFFER_LIMIT on Linux, AE_AML_OPERAND_TYPE on acpiexec"},
      {"a failure on one side only", {"AE_OK", integer(0)}, {"AE_NOT_FOUND", none()}, 1, Verdict::Different, "",
       "status AE_OK on Linux, AE_NOT_FOUND on acpiexec"},
  };
  for (const Case &c : cases) {
    Both both;
    both.guest.dsdt_revision = c.dsdt_revision;
    both.guest.module_loaded = true;
    both.add(c.linux_side, c.acpiexec_side);
    const LinuxCallsComparison result = both.compare();
    ASSERT_EQ(result.calls.size(), 1u);
    const CallComparison &call = result.calls[0];
    EXPECT_EQ(call.verdict, c.verdict) << c.what;
    EXPECT_EQ(call.explanation ? call.explanation->id : "", c.explanation) << c.what;
    EXPECT_NE(call.difference.find(c.difference), std::string::npos) << c.what << ": " << call.difference;
    EXPECT_EQ(result.equal + result.explained + result.different + result.not_compared, 1u) << c.what;
    // Only a difference nothing explains fails the run, and its line names the call.
    if (c.verdict == Verdict::Different) {
      ASSERT_EQ(result.problems.size(), 1u) << c.what;
      EXPECT_EQ(result.problems[0].rfind("call 1, \\_SB_.AD10: Linux and acpiexec differ: ", 0), 0u)
          << result.problems[0];
      EXPECT_EQ(result.different, 1u);
    } else {
      EXPECT_TRUE(result.problems.empty()) << c.what << ": " << testing::PrintToString(result.problems);
    }
    if (c.verdict == Verdict::Explained) {
      EXPECT_EQ(result.explained, 1u) << c.what;
    }

    std::ostringstream text;
    print_linux_calls(text, result);
    if (c.verdict == Verdict::Explained) {
      EXPECT_NE(text.str().find("explained (" + c.explanation + ")"), std::string::npos) << text.str();
      EXPECT_NE(text.str().find("1 explained by a known difference"), std::string::npos) << text.str();
    }
    nlohmann::json not_observed = nlohmann::json::object();
    const nlohmann::json j = linux_calls_json(result, not_observed, "/linux/calls");
    EXPECT_EQ(j["calls"][0]["linux"]["status"], c.linux_side.status) << c.what;
    EXPECT_EQ(j["calls"][0]["acpiexec"]["status"], c.acpiexec_side.status) << c.what;
    EXPECT_EQ(j["calls"][0]["verdict"], c.verdict == Verdict::Equal       ? "equal"
                                        : c.verdict == Verdict::Explained ? "explained"
                                                                          : "different")
        << c.what;
    EXPECT_EQ(not_observed, nlohmann::json::object()) << c.what;
  }
}

TEST(LinuxCallsComparison, TheTextShowsBothResultsAndNoLineWiderThanAReport) {
  Both both;
  both.guest.dsdt_revision = 1;
  both.guest.module_loaded = true;
  both.add({"AE_OK", buffer(acpica::Bytes(300, 0xAB))}, {"AE_OK", buffer(acpica::Bytes(300, 0xAB))});
  both.add({"AE_OK", integer(0)}, {"AE_OK", none()});
  both.add({"AE_OK", integer(1)}, {"AE_OK", integer(2)});
  std::ostringstream text;
  print_linux_calls(text, both.compare());
  const std::string out = text.str();
  EXPECT_NE(out.find("Linux runs the tables with 32-bit integers here: the VM's DSDT has revision 1"),
            std::string::npos);
  EXPECT_NE(out.find("1. \\_SB_.AD10\n  both:     Buffer (300 bytes) AB AB"), std::string::npos) << out;
  EXPECT_NE(out.find("2. \\_SB_.AD11\n  Linux:    Integer 0x0\n  acpiexec: no object returned\n  explained "
                     "(implicit-return)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("3. \\_SB_.AD12\n  Linux:    Integer 0x1\n  acpiexec: Integer 0x2\n  DIFFERENT: Integer 0x1 on "
                     "Linux, 0x2 on acpiexec\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n3 calls: 1 equal, 1 explained by a known difference, 1 different, 0 not compared\n"),
            std::string::npos)
      << out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
}

TEST(LinuxCallsComparison, ACallWithoutAResultOnEitherSideFailsTheRunNamingIt) {
  Both both;
  both.guest.module_loaded = true;
  both.add({"AE_OK", integer(1)}, {"AE_OK", integer(1)});
  both.add({"AE_OK", integer(1)}, {"AE_OK", integer(1)});
  both.add({"AE_OK", integer(1)}, {"AE_OK", integer(1)});
  both.add({"AE_OK", integer(1)}, {"AE_OK", integer(1)});

  {
    // Call 2 did not return in the guest; 3 and 4 never ran there.
    Both hung = both;
    hung.guest.calls[1] = LinuxCall{2, true, {}, {}, {}, 45, {}, {}, {}};
    hung.guest.calls.resize(2);
    const LinuxCallsComparison result = hung.compare();
    EXPECT_EQ(result.equal, 1u);
    EXPECT_EQ(result.not_compared, 3u);
    ASSERT_EQ(result.problems.size(), 2u) << testing::PrintToString(result.problems);
    EXPECT_EQ(result.problems[0],
              "call 2, \\_SB_.AD11: no result from Linux: did not return in the guest within 45 s (the call module "
              "stopped waiting; the calls after it did not run)");
    EXPECT_EQ(result.problems[1], "calls 3 to 4: not run in the guest: call 2 did not return");
    // Not observed has the report's one spelling: null, and why under its pointer.
    nlohmann::json not_observed = nlohmann::json::object();
    const nlohmann::json j = linux_calls_json(result, not_observed, "/linux/calls");
    EXPECT_EQ(j["calls"][3]["linux"], nullptr);
    EXPECT_EQ(j["calls"][3]["verdict"], "not compared");
    EXPECT_EQ(not_observed["/linux/calls/calls/3/linux"], "not run in the guest: call 2 did not return");
    EXPECT_EQ(not_observed.size(), 3u) << not_observed.dump(2);
    std::ostringstream text;
    print_linux_calls(text, result);
    EXPECT_NE(text.str().find("4. \\_SB_.AD13\n  Linux:    not observed (not run in the guest: call 2 did not "
                              "return)\n  acpiexec: Integer 0x1\n  not compared\n"),
              std::string::npos)
        << text.str();
  }
  {
    // The VM was stopped while the guest was in call 3.
    Both stopped = both;
    stopped.guest.calls[2] = LinuxCall{3, false, {}, {}, {}, {}, {}, {}, {}};
    stopped.guest.calls.resize(3);
    const LinuxCallsComparison result = stopped.compare("the VM was stopped at its time-out of 300 s");
    ASSERT_EQ(result.problems.size(), 2u) << testing::PrintToString(result.problems);
    EXPECT_EQ(result.problems[0],
              "call 3, \\_SB_.AD12: no result from Linux: the guest stopped during this call, which never returned: "
              "the VM was stopped at its time-out of 300 s");
    EXPECT_EQ(result.problems[1],
              "calls 4 to 4: not run in the guest: its report ends before this call (the VM was stopped at its "
              "time-out of 300 s)");
  }
  {
    Both no_module = both;
    no_module.guest.module_loaded = false;
    no_module.guest.module_failure = {"insmod: can't insert 'kora_acpi_call.ko': invalid module format"};
    const LinuxCallsComparison result = no_module.compare();
    EXPECT_EQ(result.not_compared, 4u);
    EXPECT_EQ(result.problems.size(), 4u);
    EXPECT_EQ(result.problems[0],
              "call 1, \\_SB_.AD10: no result from Linux: the call module did not load in the guest: insmod: can't "
              "insert 'kora_acpi_call.ko': invalid module format");
  }
  {
    Both cut = both;
    cut.acpiexec.calls.erase(cut.acpiexec.calls.begin() + 1, cut.acpiexec.calls.end());
    cut.acpiexec.stopped = "acpiexec was ended by signal 9 before call 2, \\_SB_.AD11, had a result";
    const LinuxCallsComparison result = cut.compare();
    EXPECT_EQ(result.equal, 1u);
    EXPECT_EQ(result.not_compared, 3u);
    EXPECT_EQ(result.problems[0],
              "call 2, \\_SB_.AD11: no result from acpiexec: acpiexec was ended by signal 9 before call 2, "
              "\\_SB_.AD11, had a result");
  }
  {
    const LinuxCallsComparison result =
        compare_linux_calls(both.calls, std::nullopt, "Linux did not report", both.acpiexec, "");
    EXPECT_EQ(result.not_compared, 4u);
    EXPECT_EQ(result.problems[0], "call 1, \\_SB_.AD10: no result from Linux: Linux did not report");
  }
}

TEST(GuestCalls, TheCallsReachTheModuleAsItReadsThem) {
  const std::vector<acpica::Call> calls = {
      parse_call("KORA(0x100000000, buffer:08,00,FF)"), parse_call("AWR0.ABR0.A062 0 0x10"),
      parse_call("\\_OSI(\"Windows 2009\")"), parse_call("ADAT")};
  EXPECT_EQ(guest_call_line(calls[0]), "\\_SB_.KORA i:100000000 b:0800ff");
  EXPECT_EQ(guest_call_line(calls[1]), "\\_SB_.AWR0.ABR0.A062 i:0 i:10");
  EXPECT_EQ(guest_call_line(calls[2]), "\\_OSI s:57696e646f77732032303039");
  EXPECT_EQ(guest_call_line(calls[3]), "\\_SB_.ADAT");
  EXPECT_THROW(guest_call_line(acpica::Call("\\_SB_.TOOLONG")), std::invalid_argument);

  // The archive as the real cpio unpacks it.
  char pattern[] = "/tmp/kora-guest-calls-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::vector<std::uint8_t> module = {0x7F, 'E', 'L', 'F', 0, 1, 2};
  const std::vector<std::uint8_t> archive = guest_calls_archive(calls, module, 45);
  {
    std::ofstream out(dir / "extra.cpio", std::ios::binary);
    out.write(reinterpret_cast<const char *>(archive.data()), static_cast<std::streamsize>(archive.size()));
  }
  const std::string command = "cd '" + dir.string() + "' && mkdir root && cd root && cpio -id --quiet < ../extra.cpio";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto read = [&](const char *name) {
    std::ifstream in(dir / "root" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(std::filesystem::is_directory(dir / "root" / "kora"));
  EXPECT_EQ(read("kora/calls"),
            "\\_SB_.KORA i:100000000 b:0800ff\n\\_SB_.AWR0.ABR0.A062 i:0 i:10\n\\_OSI s:57696e646f77732032303039\n"
            "\\_SB_.ADAT\n");
  EXPECT_EQ(read("kora/call-timeout"), "45\n");
  EXPECT_EQ(read("kora/kora_acpi_call.ko"), std::string(module.begin(), module.end()));
  std::filesystem::remove_all(dir);
}

TEST(GuestCalls, TheModuleIsCheckedAgainstTheKernelItWillMeet) {
  std::vector<std::uint8_t> kernel(0x400, 0);
  const std::string magic = "HdrS", version = "6.1.0-59-amd64 (debian-kernel@lists.debian.org) #1 SMP";
  std::copy(magic.begin(), magic.end(), kernel.begin() + 0x202);
  kernel[0x20E] = 0x00;  // the version at 0x200 + 0x100
  kernel[0x20F] = 0x01;
  std::copy(version.begin(), version.end(), kernel.begin() + 0x300);
  EXPECT_EQ(kernel_release(kernel), "6.1.0-59-amd64");
  kernel[0x202] = 'X';
  EXPECT_FALSE(kernel_release(kernel)) << "no boot header";
  EXPECT_FALSE(kernel_release({1, 2, 3}));

  const std::string modinfo = std::string("license=Dual BSD/GPL") + '\0' + "vermagic=6.1.0-59-amd64 SMP preempt" + '\0';
  EXPECT_EQ(module_release({modinfo.begin(), modinfo.end()}), "6.1.0-59-amd64");
  EXPECT_FALSE(module_release({'v', 'e', 'r'}));
}

}  // namespace
}  // namespace kora::cli
