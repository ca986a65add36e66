// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every boot-service and platform-protocol call of a boot, failed in turn:
// a boot of the default platform, of the two-driver platform and of the
// platform with an S3 table (with ready-to-lock and ready-to-boot) is run
// once to count its calls, then
// once per call with that call failing with an error status, and once per
// call with it returning a warning after doing its work (not for Pcd.Get64,
// which returns a value, no status). Every such boot
// must end without a violation of the platform's rules (and, under the
// sanitizer build, without a sanitizer report or leak), with the verdict
// the fault implies: the entry results, the fatal-error codes posted, the
// tables installed and the S3 close, as the tables of call sites below
// state.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/diag/post_codes.h"
#include "tools/kora/sim_run/boot.h"
#include "tools/kora/render/names.h"

namespace kora::cli {
namespace {

constexpr std::uint64_t kError = EFI_OUT_OF_RESOURCES;
constexpr std::uint64_t kWarning = 1;  // EFI_WARN_UNKNOWN_GLYPH

struct Verdict {
  std::vector<std::string> entries;  // each image's entry result
  std::set<std::uint32_t> codes;     // fatal-error codes posted
  std::vector<std::string> tables;   // "full" or "header", in installation order
  unsigned closed = 0;               // TableClosed of the S3 private data
  std::size_t messages = 0;          // close-table messages SMM received
};

bool operator==(const Verdict &a, const Verdict &b) {
  return a.entries == b.entries && a.codes == b.codes && a.tables == b.tables && a.closed == b.closed &&
         a.messages == b.messages;
}

void PrintTo(const Verdict &v, std::ostream *out) {
  *out << "entries";
  for (const auto &e : v.entries) *out << " " << e;
  *out << "; codes";
  for (auto c : v.codes) *out << " " << hex(c, 8);
  *out << "; tables";
  for (const auto &t : v.tables) *out << " " << t;
  *out << "; TableClosed " << v.closed << ", " << v.messages << " close-table messages";
}

Verdict verdict_of(const model::Outcome &boot) {
  Verdict v;
  for (const model::Step &step : boot.steps.value()) {
    if (const auto *result = step.result.if_observed(); result != nullptr && *result) {
      v.entries.push_back(status_name(**result));
    }
  }
  for (const model::FatalStop &stop : boot.fatal_stops.value()) v.codes.insert(stop.code);
  for (const model::Table &table : boot.tables.value()) v.tables.push_back(table.info.header_only ? "header" : "full");
  v.closed = boot.s3.value().table_closed;
  v.messages = boot.close_table_messages.value().size();
  return v;
}

enum class Kind { Error, Warning, Either };

// One call site: the calls of `service` naming `subject` ("" for calls
// that name nothing), the `ordinal`-th of them in the boot (0: each), with
// an error or a warning status.
struct Site {
  const char *service;
  const char *subject;
  unsigned ordinal;
  Kind kind;
  const char *what;  // the call site, and why the verdict follows
  Verdict verdict;
};

const std::vector<std::string> kOk = {"EFI_SUCCESS"};
const std::vector<std::string> kOkOk = {"EFI_SUCCESS", "EFI_SUCCESS"};
const std::vector<std::string> kFull = {"full"};
const std::vector<std::string> kNone = {};

constexpr std::uint32_t kPrivateData = S3_FATAL_NO_PRIVATE_DATA, kBootScriptLockEvent = S3_FATAL_BOOT_SCRIPT_LOCK_EVENT,
                        kCloseTableEvent = S3_FATAL_CLOSE_TABLE_EVENT, kNoBootPool = HEAP_FATAL_NO_BOOT_POOL,
                        kNoRuntimePool = HEAP_FATAL_NO_RUNTIME_POOL, kHeapInstall = HEAP_FATAL_INSTALL_FAILED,
                        kNoTableBuffer = KORA_FATAL_NO_TABLE_BUFFER, kNoPcieServices = KORA_FATAL_NO_PCIE_SERVICES;

// The default platform: one image, every protocol there before it. A call
// not listed leaves the boot as it is without the fault (a lost debug
// message, a lookup whose result is only kept, a status that is ignored).
const std::vector<Site> kDefaultSites = {
    {"AllocatePool", "EfiRuntimeServicesData", 1, Kind::Error, "the S3 private data: the library stops", {kOk, {kPrivateData}, kFull}},
    {"CreateEvent", "", 1, Kind::Error, "the BootScriptLock event", {kOk, {kBootScriptLockEvent}, kFull}},
    {"CreateEventEx", "ready-to-boot event group", 1, Kind::Either, "the CloseTable event: any status but success is posted", {kOk, {kCloseTableEvent}, kFull}},
    {"AllocatePool", "EfiBootServicesData", 1, Kind::Error, "the heap list's instance: nothing is published, no list, so no table buffer", {kOk, {kNoBootPool, kNoTableBuffer}, kNone}},
    {"AllocatePool", "EfiBootServicesData", 2, Kind::Error, "the node of the platform's heap-buffer HOB: that HOB is skipped", {kOk, {kNoBootPool}, kFull}},
    {"AllocatePool", "EfiBootServicesData", 3, Kind::Error, "the table buffer 0xD007: no table", {kOk, {kNoBootPool, kNoTableBuffer}, kNone}},
    {"InstallProtocolInterface", "HEAP_BUFFER_PROTOCOL", 1, Kind::Error, "the heap list: posted, the service keeps its own list", {kOk, {kHeapInstall}, kFull}},
    {"InstallProtocolInterface", "KORA table-source protocol", 1, Kind::Error, "the entry fails with the install's status", {{"EFI_OUT_OF_RESOURCES"}, {}, kNone}},
    {"InstallProtocolInterface", "KORA table-source protocol", 1, Kind::Warning, "the entry returns the install's status", {{"EFI_WARN_UNKNOWN_GLYPH"}, {}, kFull}},
    {"CreateEvent", "", 2, Kind::Error, "the ACPI table notification: never armed, no table", {kOk, {}, kNone}},
    {"SignalEvent", "", 2, Kind::Error, "its first signal: the protocol is there already and never comes again", {kOk, {}, kNone}},
    {"LocateProtocol", "EFI_ACPI_TABLE_PROTOCOL", 0, Kind::Error, "the notification or the build finds no ACPI table protocol", {kOk, {}, kNone}},
    {"LocateProtocol", "KORA table-source protocol", 1, Kind::Error, "the build finds no template", {kOk, {}, kNone}},
    {"LocateProtocol", "PCIe services protocol", 1, Kind::Either, "any status but success: posted, header-only table", {kOk, {kNoPcieServices}, {"header"}}},
    {"PcieServices.GetPcieTopology", "", 1, Kind::Error, "no record handed out: header-only table", {kOk, {}, {"header"}}},
    {"AcpiTable.InstallAcpiTable", "", 1, Kind::Error, "the table is refused", {kOk, {}, kNone}},
};

// Two images; the second adopts the first's heap list and S3 private data,
// and its request for 0xD007 is refused (posted) when the first built the
// table.
const std::vector<Site> kTwoDriverSites = {
    {"AllocatePool", "EfiRuntimeServicesData", 1, Kind::Error, "image 1's S3 private data", {kOkOk, {kPrivateData, kNoTableBuffer}, kFull}},
    {"AllocatePool", "EfiRuntimeServicesData", 2, Kind::Error, "the node of the runtime heap-buffer HOB", {kOkOk, {kNoRuntimePool, kNoTableBuffer}, kFull}},
    {"CreateEvent", "", 1, Kind::Error, "image 1's BootScriptLock event", {kOkOk, {kBootScriptLockEvent, kNoTableBuffer}, kFull}},
    {"CreateEventEx", "ready-to-boot event group", 1, Kind::Either, "image 1's CloseTable event", {kOkOk, {kCloseTableEvent, kNoTableBuffer}, kFull}},
    {"AllocatePool", "EfiBootServicesData", 1, Kind::Error, "image 1's heap list instance: image 1 has no list and no table buffer, image 2 publishes the list and builds the table", {kOkOk, {kNoBootPool, kNoTableBuffer}, kFull}},
    {"AllocatePool", "EfiBootServicesData", 2, Kind::Error, "the node of the boot-services heap-buffer HOB", {kOkOk, {kNoBootPool, kNoTableBuffer}, kFull}},
    {"AllocatePool", "EfiBootServicesData", 3, Kind::Error, "image 1's table buffer: image 2 takes 0xD007 and builds the table", {kOkOk, {kNoBootPool, kNoTableBuffer}, kFull}},
    {"InstallProtocolInterface", "HEAP_BUFFER_PROTOCOL", 1, Kind::Error, "image 1 keeps its list, image 2 publishes another: two tables", {kOkOk, {kHeapInstall}, {"full", "full"}}},
    {"InstallProtocolInterface", "KORA table-source protocol", 1, Kind::Error, "image 1's entry fails before its build; image 2 builds", {{"EFI_OUT_OF_RESOURCES", "EFI_SUCCESS"}, {}, kFull}},
    {"InstallProtocolInterface", "KORA table-source protocol", 1, Kind::Warning, "image 1's entry returns the warning", {{"EFI_WARN_UNKNOWN_GLYPH", "EFI_SUCCESS"}, {kNoTableBuffer}, kFull}},
    {"InstallProtocolInterface", "KORA table-source protocol", 2, Kind::Error, "image 2's entry fails before its build", {{"EFI_SUCCESS", "EFI_OUT_OF_RESOURCES"}, {}, kFull}},
    {"InstallProtocolInterface", "KORA table-source protocol", 2, Kind::Warning, "image 2's entry returns the warning", {{"EFI_SUCCESS", "EFI_WARN_UNKNOWN_GLYPH"}, {kNoTableBuffer}, kFull}},
    {"CreateEvent", "", 2, Kind::Error, "image 1's ACPI notification: image 2 builds", {kOkOk, {}, kFull}},
    {"SignalEvent", "", 2, Kind::Error, "its first signal: image 2 builds", {kOkOk, {}, kFull}},
    {"LocateProtocol", "EFI_ACPI_TABLE_PROTOCOL", 1, Kind::Error, "image 1's notification finds none: image 2 builds", {kOkOk, {}, kFull}},
    {"LocateProtocol", "EFI_ACPI_TABLE_PROTOCOL", 2, Kind::Error, "image 1's build, holding 0xD007, cannot install; image 2 is refused 0xD007", {kOkOk, {kNoTableBuffer}, kNone}},
    {"LocateProtocol", "KORA table-source protocol", 1, Kind::Error, "image 1's build finds no template before taking 0xD007: image 2 builds", {kOkOk, {}, kFull}},
    {"LocateProtocol", "PCIe services protocol", 1, Kind::Either, "image 1: posted, header-only table", {kOkOk, {kNoPcieServices, kNoTableBuffer}, {"header"}}},
    {"PcieServices.GetPcieTopology", "", 1, Kind::Error, "image 1: header-only table", {kOkOk, {kNoTableBuffer}, {"header"}}},
    {"AcpiTable.InstallAcpiTable", "", 1, Kind::Error, "image 1's table is refused; image 2 is refused 0xD007", {kOkOk, {kNoTableBuffer}, kNone}},
    {"LocateProtocol", "HEAP_BUFFER_PROTOCOL", 2, Kind::Error, "image 2 finds no list: it publishes its own and builds a second table", {kOkOk, {}, {"full", "full"}}},
    {"CreateEvent", "", 3, Kind::Error, "image 2's ACPI notification: it never builds", {kOkOk, {}, kFull}},
    {"SignalEvent", "", 3, Kind::Error, "image 2's first signal: it never builds", {kOkOk, {}, kFull}},
    {"LocateProtocol", "EFI_ACPI_TABLE_PROTOCOL", 3, Kind::Error, "image 2's notification finds none: it never builds", {kOkOk, {}, kFull}},
    {"LocateProtocol", "KORA table-source protocol", 2, Kind::Error, "image 2's build finds no template", {kOkOk, {}, kFull}},
};

// One image with an S3 table that the close sends to SMM at ready-to-boot.
const std::vector<Site> kS3Sites = {
    {"LocateProtocol", "PCD_PROTOCOL", 1, Kind::Error, "no PCD: the library has no private data, nothing to close", {kOk, {}, kFull, 0, 0}},
    {"AllocatePool", "EfiRuntimeServicesData", 1, Kind::Error, "the S3 private data", {kOk, {kPrivateData}, kFull, 0, 0}},
    {"Pcd.Set64", "", 1, Kind::Error, "token 455 stays 0: the save routine finds no private data to record its table in", {kOk, {}, kFull, 0, 0}},
    {"CreateEvent", "", 1, Kind::Error, "the BootScriptLock event: the constructor ends before the CloseTable event", {kOk, {kBootScriptLockEvent}, kFull, 0, 0}},
    {"CreateEventEx", "ready-to-boot event group", 1, Kind::Error, "the CloseTable event: no close", {kOk, {kCloseTableEvent}, kFull, 0, 0}},
    {"CreateEventEx", "ready-to-boot event group", 1, Kind::Warning, "the CloseTable event exists: posted, then closed as usual", {kOk, {kCloseTableEvent}, kFull, 1, 1}},
    {"AllocatePool", "EfiBootServicesData", 0, Kind::Error, "the heap list's instance or the table buffer: no table", {kOk, {kNoBootPool, kNoTableBuffer}, kNone, 1, 1}},
    {"InstallProtocolInterface", "HEAP_BUFFER_PROTOCOL", 1, Kind::Error, "the heap list", {kOk, {kHeapInstall}, kFull, 1, 1}},
    {"InstallProtocolInterface", "KORA table-source protocol", 1, Kind::Error, "the entry fails: the destructor closes the S3 events, no close", {{"EFI_OUT_OF_RESOURCES"}, {}, kNone, 0, 0}},
    {"InstallProtocolInterface", "KORA table-source protocol", 1, Kind::Warning, "the entry returns the warning", {{"EFI_WARN_UNKNOWN_GLYPH"}, {}, kFull, 1, 1}},
    {"CreateEvent", "", 2, Kind::Error, "the ACPI table notification: no table", {kOk, {}, kNone, 1, 1}},
    {"SignalEvent", "", 2, Kind::Error, "its first signal: no table", {kOk, {}, kNone, 1, 1}},
    {"LocateProtocol", "EFI_ACPI_TABLE_PROTOCOL", 0, Kind::Error, "no ACPI table protocol: no table", {kOk, {}, kNone, 1, 1}},
    {"LocateProtocol", "KORA table-source protocol", 1, Kind::Error, "no template: no table", {kOk, {}, kNone, 1, 1}},
    {"LocateProtocol", "PCIe services protocol", 1, Kind::Either, "posted, header-only table", {kOk, {kNoPcieServices}, {"header"}, 1, 1}},
    {"PcieServices.GetPcieTopology", "", 1, Kind::Error, "no record: header-only table", {kOk, {}, {"header"}, 1, 1}},
    {"AcpiTable.InstallAcpiTable", "", 1, Kind::Error, "the table is refused", {kOk, {}, kNone, 1, 1}},
    {"Pcd.Get64", "", 2, Kind::Error, "token 456 reads 0: no communication buffer, nothing sent", {kOk, {0x00090830}, kFull, 0, 0}},
    {"LocateProtocol", "EFI_SMM_COMMUNICATION_PROTOCOL", 1, Kind::Error, "no SMM communication: nothing sent, the table kept", {kOk, {0x00090844}, kFull, 0, 0}},
    {"LocateProtocol", "EFI_SMM_COMMUNICATION_PROTOCOL", 1, Kind::Warning, "an interface came back: posted, then sent", {kOk, {0x00090844}, kFull, 1, 1}},
    {"SmmCommunication.Communicate", "", 1, Kind::Error, "its status is not examined: closed, though SMM saw nothing", {kOk, {}, kFull, 1, 0}},
};

void sweep(const PlatformDescription &platform, const std::vector<Site> &sites) {
  BootOptions options;
  options.ready_to_lock = true;
  options.ready_to_boot = true;
  const model::Outcome unfaulted = run_boot(platform, options);
  ASSERT_TRUE(unfaulted.violations.value().empty());
  const Verdict usual = verdict_of(unfaulted);

  std::map<std::pair<std::string, std::string>, unsigned> ordinals;
  unsigned boots = 0;
  for (const model::Call &call : unfaulted.calls.value()) {
    const unsigned ordinal = ++ordinals[{call.service, call.subject}];
    for (const Kind kind : {Kind::Error, Kind::Warning}) {
      if (kind == Kind::Warning && call.service == "Pcd.Get64") continue;
      PlatformDescription faulted = platform;
      sim::Fault fault;
      fault.call = call.service;
      fault.nth = call.number;
      fault.status = kind == Kind::Error ? kError : kWarning;
      fault.mode = kind == Kind::Error ? sim::FaultMode::Fail : sim::FaultMode::Override;
      faulted.faults.push_back(fault);
      const model::Outcome boot = run_boot(faulted, options);
      boots++;

      const auto site = std::find_if(sites.begin(), sites.end(), [&](const Site &s) {
        return s.service == call.service && s.subject == call.subject && (s.ordinal == 0 || s.ordinal == ordinal) &&
               (s.kind == Kind::Either || s.kind == kind);
      });
      SCOPED_TRACE(call.service + "#" + std::to_string(call.number) + " (" +
                   (call.subject.empty() ? "" : call.subject + " ") + std::to_string(ordinal) + ") " +
                   (kind == Kind::Error ? "error" : "warning") + ": " +
                   (site == sites.end() ? "the boot as without the fault" : site->what));
      ASSERT_EQ(boot.faults_fired.value().size(), 1u);
      EXPECT_TRUE(boot.violations.value().empty()) << boot.violations.value().front();
      EXPECT_EQ(verdict_of(boot), site == sites.end() ? usual : site->verdict);
    }
  }
  // Each site of the table was met: a change of the boot's calls shows.
  for (const Site &s : sites) {
    EXPECT_NE(ordinals.count({s.service, s.subject}), 0u) << s.service << " " << s.subject << ": never called";
  }
  ::testing::Test::RecordProperty("boots", static_cast<int>(boots));
}

TEST(FaultSweep, DefaultPlatform) { sweep(default_description(), kDefaultSites); }

TEST(FaultSweep, S3TableClosedAtReadyToBoot) {
  sweep(load_description(KORA_SOURCE_DIR "/examples/s3-ready-to-boot.json"), kS3Sites);
}

TEST(FaultSweep, TwoDrivers) { sweep(load_description(KORA_SOURCE_DIR "/examples/two-drivers.json"), kTwoDriverSites); }

}  // namespace
}  // namespace kora::cli
