// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora call stopped on the way: by SIGTERM or SIGINT at every point of a
// scenario that toggles a link (delivered there by the command's own test
// hook, so each run stops at a known call), by a signal to its whole
// process group at a point the test does not choose, by SIGKILL, and by its
// time limits. Each printed call must be exactly what the uninterrupted run
// prints for it, in the text and in the JSON, with nothing left behind: no
// acpiexec, no temporary folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "tests/kora/run_command.h"
#include "tests/kora/running_command.h"

namespace kora::cli::command_test {
namespace {

// GPP0 (00:01.1) is the default board's hot-plug port, with an NVMe drive
// on bus 1: its link goes down and up twice, the drive read between.
const char *const kScenario =
    "KORA(6, buffer:00,00,09,00,00)   # GPP0's link down\n"
    "AWR0.ABR0.A062(0, 0)             # the drive: all ones\n"
    "AWR0.ABR0.A062(0, 4)\n"
    "KORA(6, buffer:00,00,09,00,01)   # back\n"
    "AWR0.ABR0.A062(0, 0)             # the drive answers\n"
    "KORA(1, buffer:00,00,01)         # DC power\n"
    "AD00\n"
    "A018(buffer:00,00,00,01,00,00,00,00,00,00)\n"
    "A035(0)\n"
    "KORA(6, buffer:00,00,09,00,00)\n"
    "AWR0.ABR0.A062(0, 0)\n"
    "KORA(0xC, buffer:07,00,04,AA,00,00,00)\n"
    "KORA(6, buffer:00,00,09,00,01)\n"
    "AWR0.ABR0.A062(0, 0)\n"
    "KORA(1, buffer:00,00,00)\n"
    "AD00\n";
constexpr std::size_t kCalls = 16;

// The report's blocks: the header, then one per call (the trace included),
// then what ended the run.
std::vector<std::string> blocks_of(const std::string &report) {
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at < report.size();) {
    std::size_t end = report.find("\n\n", at);
    if (end == std::string::npos) end = report.size();
    blocks.push_back(report.substr(at, end - at));
    at = end + 2;
  }
  return blocks;
}

// The text of a file of /proc, or "" once the process is gone (reading it
// then fails, which the stream reports by throwing).
std::string proc_text(const std::filesystem::path &path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::exception &) {
    return "";
  }
}

// Whether the process runs (a zombie has ended).
bool alive(pid_t pid) {
  const std::string line = proc_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// The children of `pid` whose command line holds `part`.
std::vector<pid_t> children_of(pid_t pid, const std::string &part) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::istringstream children(proc_text(task.path() / "children"));
    for (pid_t child; children >> child;) {
      std::string text = proc_text("/proc/" + std::to_string(child) + "/cmdline");
      for (char &c : text) c = c == '\0' ? ' ' : c;
      if (text.find(part) != std::string::npos) found.push_back(child);
    }
  }
  return found;
}

class CallStopped : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new Scratch;
    ASSERT_EQ(kora({"boot", "--out", "out"}, dir_->path()).status, 0);
    dir_->write("scenario.txt", kScenario);
    const Outcome whole = kora({"call", "--boot", "out", "--scenario", "scenario.txt", "--trace", "--json", "whole.json"},
                               dir_->path());
    ASSERT_EQ(whole.status, 0) << whole.err;
    reference_ = new std::vector<std::string>(blocks_of(whole.out));
    ASSERT_EQ(reference_->size(), kCalls + 1) << whole.out;
    reference_json_ = new nlohmann::json(nlohmann::json::parse(read_text(dir_->path() / "whole.json")));
  }
  static void TearDownTestSuite() {
    delete reference_json_;
    delete reference_;
    delete dir_;
  }

  // The calls a stopped run printed are the first ones of the whole run,
  // each exactly as it printed them; `ran` of them.
  // Before the arguments are checked, not even the header is out.
  static void expect_first_calls(const std::string &report, std::size_t ran, bool header = true) {
    std::vector<std::string> blocks = blocks_of(header || report.empty() ? report : report.substr(1));
    if (!header) blocks.insert(blocks.begin(), (*reference_)[0]);
    ASSERT_EQ(blocks.size(), ran + 2) << report;  // the header, the calls, the interruption
    for (std::size_t k = 0; k <= ran; ++k) EXPECT_EQ(blocks[k], (*reference_)[k]) << "call " << k;
    EXPECT_EQ(blocks.back(), "interrupted: " + std::to_string(ran) + " of " + std::to_string(kCalls) + " calls ran\n");
  }
  static void expect_first_calls_json(const nlohmann::json &report, std::size_t ran) {
    EXPECT_EQ(report["interrupted"], true);
    EXPECT_TRUE(report["signal"].is_number());
    EXPECT_EQ(report["ok"], false);
    EXPECT_EQ(report["calls_given"], kCalls);
    ASSERT_EQ(report["calls"].size(), ran);
    for (std::size_t k = 0; k < ran; ++k) EXPECT_EQ(report["calls"][k], (*reference_json_)["calls"][k]) << "call " << k;
  }

  static Scratch *dir_;
  static std::vector<std::string> *reference_;
  static nlohmann::json *reference_json_;
};

Scratch *CallStopped::dir_ = nullptr;
std::vector<std::string> *CallStopped::reference_ = nullptr;
nlohmann::json *CallStopped::reference_json_ = nullptr;

struct Point {
  const char *hook;    // KORA_TEST_SIGNAL
  std::size_t ran;     // calls that finished before it
  int signal;
};

std::vector<Point> points() {
  std::vector<Point> list{{"check", 0, SIGTERM}, {"compile", 0, SIGTERM}, {"load", 0, SIGINT}};
  static std::vector<std::string> names;
  names.reserve(kCalls);
  for (std::size_t k = 1; k <= kCalls; ++k) names.push_back("call:" + std::to_string(k));
  for (std::size_t k = 1; k <= kCalls; ++k) list.push_back({names[k - 1].c_str(), k - 1, k % 5 == 0 ? SIGINT : SIGTERM});
  return list;
}

class CallStoppedAt : public CallStopped, public ::testing::WithParamInterface<Point> {};

TEST_P(CallStoppedAt, PrintsExactlyTheCallsThatFinished) {
  const Point point = GetParam();
  std::string name = point.hook;
  for (char &c : name) c = c == ':' ? '-' : c;
  const std::filesystem::path tmp = dir_->path() / ("tmp-" + name);
  std::filesystem::create_directory(tmp);
  const std::string hook = std::string(point.hook) + (point.signal == SIGINT ? ":INT" : ":TERM");
  const Outcome run = shell("TMPDIR='" + tmp.string() + "' KORA_TEST_SIGNAL='" + hook + "' '" + command_path().string() +
                                "' call --boot out --scenario scenario.txt --trace --json " + name + ".json",
                            dir_->path(), "");
  EXPECT_EQ(run.status, 128 + point.signal) << run.err;
  expect_first_calls(run.out, point.ran, std::string(point.hook) != "check");
  expect_first_calls_json(nlohmann::json::parse(read_text(dir_->path() / (name + ".json"))), point.ran);
  EXPECT_CONTAINS(run.err, std::string("kora call: interrupted by ") + (point.signal == SIGINT ? "SIGINT" : "SIGTERM") +
                               " while running call " + std::to_string(point.ran + 1) + " of 16");
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

INSTANTIATE_TEST_SUITE_P(Points, CallStoppedAt, ::testing::ValuesIn(points()), [](const auto &info) {
  std::string name = info.param.hook;
  for (char &c : name) c = c == ':' ? '_' : c;
  return name;
});

// With the JSON on standard output, the same calls and nothing else.
TEST_F(CallStopped, JsonOnStandardOutputHoldsTheSameCalls) {
  const Outcome run = shell("KORA_TEST_SIGNAL=call:7 '" + command_path().string() +
                                "' call --boot out --scenario scenario.txt --trace --json -",
                            dir_->path(), "");
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  expect_first_calls_json(nlohmann::json::parse(run.out), 6);
}

// A signal to the process group, as a terminal's Ctrl-C sends it, at a
// point the test does not choose: acpiexec is in a group of its own, so the
// signal reaches kora alone, which ends it and keeps what had finished.
TEST_F(CallStopped, ASignalToTheGroupEndsTheRunWithWhatFinished) {
  const std::filesystem::path tmp = dir_->path() / "tmp-group";
  std::filesystem::create_directory(tmp);
  std::string scenario;
  for (int i = 0; i < 20; ++i) scenario += kScenario;
  dir_->write("long.txt", scenario);
  Running kora({"call", "--boot", "out", "--scenario", "long.txt", "--trace"}, dir_->path(), {"TMPDIR=" + tmp.string()});
  // Once the scenario's acpiexec runs (the one that checks the arguments
  // before it traces nothing), calls are under way.
  while (children_of(kora.pid(), "acpiexec -fv 0xFF -vr").empty() && alive(kora.pid())) {
  }
  kora.signal(SIGINT, true);
  const Outcome run = kora.finish();
  ASSERT_EQ(run.status, 128 + SIGINT) << run.err;
  const std::vector<std::string> blocks = blocks_of(run.out);
  ASSERT_GE(blocks.size(), 2u) << run.out;
  const std::size_t ran = blocks.size() - 2;
  EXPECT_EQ(blocks.back(), "interrupted: " + std::to_string(ran) + " of " + std::to_string(20 * kCalls) + " calls ran\n");
  for (std::size_t k = 1; k <= ran; ++k) EXPECT_EQ(blocks[k], (*reference_)[1 + (k - 1) % kCalls]) << "call " << k;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// A SIGKILLed kora cannot clean up: acpiexec still ends (the kernel's
// parent-death signal), and no temporary folder was on disk to be left.
TEST_F(CallStopped, AKilledKoraTakesItsInterpreterWithIt) {
  dir_->write("spin.aml", spin_table());
  const std::filesystem::path tmp = dir_->path() / "tmp-killed";
  std::filesystem::create_directory(tmp);
  Running kora({"call", "--table", "spin.aml", "--timeout", "3600", "\\SPIN"}, dir_->path(), {"TMPDIR=" + tmp.string()});
  pid_t interpreter = 0;
  while (interpreter == 0 && alive(kora.pid())) {
    const std::vector<pid_t> children = children_of(kora.pid(), "acpiexec");
    if (!children.empty()) interpreter = children.front();
  }
  ASSERT_NE(interpreter, 0);
  kora.signal(SIGKILL);
  EXPECT_EQ(kora.finish().status, 128 + SIGKILL);
  EXPECT_TRUE(ends_within(interpreter, std::chrono::seconds(30)));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// Time limits: a call that never ends, a load whose _INI never ends, and
// the template with 1,000 bytes of noise after it (Length and checksum
// fixed) on which acpiexec deadlocks while loading it.
TEST_F(CallStopped, ACallOrALoadThatNeverEndsIsEndedAtItsTimeLimit) {
  dir_->write("spin.aml", spin_table());
  const Outcome call = kora({"call", "--table", "spin.aml", "--timeout", "1", "\\SPIN", "--then", "\\SPIN"}, dir_->path());
  EXPECT_EQ(call.status, 1);
  EXPECT_CONTAINS(call.out, "\nacpiexec did not finish call 1, \\SPIN, within 1 s, so kora ended it (--timeout SECONDS "
                            "sets the\n  limit)\n");
  EXPECT_CONTAINS(call.err, "kora call: acpiexec did not finish call 1, \\SPIN, within 1 s");
  EXPECT_LACKS(call.out, "\n\\SPIN\n");

  // Device \SPDV, whose _INI is While (One) {}.
  std::string ini = "SSDT";
  const unsigned char body[] = {0x5B, 0x82, 0x10, 0x5C, 0x53, 0x50, 0x44, 0x56, 0x14,
                                0x09, 0x5F, 0x49, 0x4E, 0x49, 0x00, 0xA2, 0x02, 0x01};
  const std::uint32_t length = 36 + sizeof body;
  for (int i = 0; i < 4; ++i) ini += static_cast<char>(length >> (8 * i));
  ini += std::string("\x02\x00KORA  SPININI \x01\x00\x00\x00INTL\x25\x09\x20\x20", 28);
  ini += std::string(reinterpret_cast<const char *>(body), sizeof body);
  unsigned sum = 0;
  for (char c : ini) sum += static_cast<unsigned char>(c);
  ini[9] = static_cast<char>(0x100 - (sum & 0xFF));
  dir_->write("spin-ini.aml", ini);
  const Outcome load = kora({"call", "--table", "spin-ini.aml", "--timeout", "1", "\\SPDV._INI"}, dir_->path());
  EXPECT_EQ(load.status, 1);
  EXPECT_CONTAINS(load.out, "\nacpiexec did not load the table within 1 s, so kora ended it and no call ran "
                            "(--timeout SECONDS sets\n  the limit)\n");
  EXPECT_LACKS(load.out, "\\SPDV._INI\n  ");
  EXPECT_EQ(load.err, "kora call: acpiexec did not load the table within 1 s, so kora ended it and no call ran "
                      "(--timeout SECONDS sets the limit)\n");

  std::string noisy = read_text(dir_->path() / "out" / "kora.aml");
  std::mt19937 random(1);
  for (int i = 0; i < 1000; ++i) noisy += static_cast<char>(random() & 0xFF);
  for (int i = 0; i < 4; ++i) noisy[4 + i] = static_cast<char>(noisy.size() >> (8 * i));
  noisy[9] = 0;
  sum = 0;
  for (char c : noisy) sum += static_cast<unsigned char>(c);
  noisy[9] = static_cast<char>(0x100 - (sum & 0xFF));
  dir_->write("noisy.aml", noisy);
  const Outcome deadlock = kora({"call", "--table", "noisy.aml", "--timeout", "1", "AD00"}, dir_->path());
  EXPECT_EQ(deadlock.status, 1);
  EXPECT_CONTAINS(deadlock.out, "\nacpiexec did not load the table within 1 s, so kora ended it");
}

// A call that prints without end (a register read in an endless loop, a
// trace line for each read) is ended once it has printed 64 MiB, long
// before its time limit, and the calls after it do not run.
TEST_F(CallStopped, ACallThatPrintsWithoutEndIsEndedAtItsOutputLimit) {
  const Outcome run = kora({"call", "--table", KORA_PROBE_AML, "--timeout", "3600", "\\PINC", "--then",
                            "\\PLUP(0xE0000000)", "--then", "\\PINC"},
                           dir_->path());
  EXPECT_EQ(run.status, 1);
  EXPECT_CONTAINS(run.out, "\n\\PINC\n  result: Integer 0x1\n");
  EXPECT_CONTAINS(run.out, "\nacpiexec printed more than 64 MiB for call 2, \\PLUP(0xE0000000), so kora ended it\n");
  EXPECT_CONTAINS(run.err, "kora call: acpiexec printed more than 64 MiB for call 2, \\PLUP(0xE0000000)");
  EXPECT_LACKS(run.out, "Integer 0x2");
}

// What a kora killed while iasl compiled its fixture leaves (the one folder
// a run has on disk, for a moment) goes with a later run: its owner's lock
// died with it.
TEST_F(CallStopped, AFolderAKilledKoraLeftGoesWithTheNextRun) {
  const std::filesystem::path tmp = dir_->path() / "tmp-left";
  const std::filesystem::path left = tmp / "kora-acpica-left";
  std::filesystem::create_directories(left / "fixture");
  std::filesystem::last_write_time(left, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  const std::filesystem::path young = tmp / "kora-acpica-young";
  std::filesystem::create_directories(young);
  const Outcome run = shell("TMPDIR='" + tmp.string() + "' '" + command_path().string() + "' call AD00", dir_->path(), "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(young));  // perhaps another kora's, being made
}

}  // namespace
}  // namespace kora::cli::command_test
