// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora boot and kora decode as a user runs them: each shipped platform
// boots with the report the driver's behaviour implies, bad descriptions
// are refused with a clear error, and decode reads what boot wrote.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>

#include "tests/kora/run_command.h"

namespace kora::cli::command_test {
namespace {

using nlohmann::json;

// A boot with --json; the report is returned parsed.
struct Boot {
  Outcome run;
  json report;
};

// Puts the subcommand first and the --json option last, so callers pass just the options they
// test. The report is parsed before returning, so a second boot in the same folder may overwrite
// report.json. It suits boots that run, good or bad; a refused description leaves no report to
// parse, and those tests call kora directly.
Boot boot(const Scratch &dir, std::vector<std::string> args) {
  args.insert(args.begin(), "boot");
  args.insert(args.end(), {"--json", (dir / "report.json").string()});
  Boot b;
  b.run = kora(args, dir.path());
  b.report = json::parse(read_text(dir / "report.json"));
  return b;
}

// Keeps the order in which the stops happened. Tests compare the whole list, so an additional
// stop, a lost one or a swapped pair fails them; a boot without stops gives an empty list.
std::vector<std::string> codes(const json &report) {
  std::vector<std::string> list;
  for (const json &f : report["fatal_errors"]) list.push_back(f["code"]);
  return list;
}

// The text report and the JSON report come from one run and are checked against each other's
// facts: the base address, the table's handle and the good verdict appear in both.
TEST(Boot, DefaultPlatformIsAGoodBoot) {
  Scratch dir;
  const Boot b = boot(dir, {"--out", (dir / "out").string()});
  EXPECT_EQ(b.run.status, 0) << b.run.err;
  EXPECT_EQ(b.run.err, "");
  const std::string &out = b.run.out;
  EXPECT_CONTAINS(out, "kora boot: platform \"default\" from <built-in default platform>");
  // The three messages are matched as one string, so they must be adjacent and in this order, not
  // just present somewhere.
  EXPECT_CONTAINS(out, "    GENERAL  QelNbioKoraEntry\n    GENERAL  InstallKoraAcpiTable Start\n    PCIE     PcieKoraBuildAcpiTable Enter\n");
  EXPECT_CONTAINS(out, "0x80  0xB000A90E  progress: driver entry starts its own work");
  EXPECT_CONTAINS(out, "0x80  0xB000A90F  progress: driver entry's own work is done");
  EXPECT_CONTAINS(out, "Fatal errors\n  none\n");
  EXPECT_CONTAINS(out, "  driver    KORA table-source protocol");
  EXPECT_CONTAINS(out, "0x0000D007");
  EXPECT_CONTAINS(out, "(the installed table)");
  EXPECT_CONTAINS(out, "OEM ID \"QEL\" (51 45 4C 00 00 00)  OEM table ID \"QEL KORA\"");
  EXPECT_CONTAINS(out, "AGRB = 0xE0000000 (name at 0x2E)");
  EXPECT_CONTAINS(out, "good boot: the table was installed with its port data");

  const json &r = b.report;
  EXPECT_TRUE(r["good"]);
  ASSERT_EQ(r["tables"].size(), 1u);
  const json &table = r["tables"][0];
  EXPECT_TRUE(table["checksum_ok"]);
  EXPECT_EQ(table["header"]["oem_table_id"], "QEL KORA");
  EXPECT_EQ(table["agrb"], "0xE0000000");
  EXPECT_EQ(table["pspp_policy"], 2);
  // GPP0: hot-plug, full record; GPP1: allocated, not hot-plug, placeholder;
  // GPP2: port status bit 3 and control 0x0E; GPP3 unallocated; instance 1
  // ports land on records 16 and 17, which no port device reads.
  const json &records = table["records"];
  EXPECT_EQ(records[0]["kind"], "full");
  EXPECT_EQ(records[0]["hotplug"], 1);
  EXPECT_EQ(records[0]["pci_device"], 1);
  EXPECT_EQ(records[0]["pci_function"], 1);
  // The pair is the first and the last lane, both included: 0 to 3 is four lanes.
  EXPECT_EQ(records[0]["phy_lanes"], json({0, 3}));
  EXPECT_EQ(records[0]["dc_speed"], 1);
  EXPECT_EQ(records[1]["kind"], "placeholder");
  EXPECT_EQ(records[2]["kind"], "full");
  EXPECT_EQ(records[2]["override_speed"], 3);
  EXPECT_EQ(records[2]["control_flag"], 1);
  EXPECT_EQ(records[3]["kind"], "placeholder");
  EXPECT_EQ(records[4]["kind"], "empty");
  // The position in the array is also the record's own index, which makes records[16] record 16.
  // Its device path is null, not an empty string.
  EXPECT_EQ(records[16]["index"], 16);
  EXPECT_TRUE(records[16]["device_path"].is_null());
  EXPECT_EQ(records[16]["pci_device"], 2);
  // The imported HOB buffer and the table buffer.
  ASSERT_EQ(r["heap_buffers"].size(), 2u);
  EXPECT_EQ(r["heap_buffers"][0]["handle"], "0x00005A01");
  EXPECT_EQ(r["heap_buffers"][0]["contents"], "4B 4F 52 41 20 50 45 49");
  EXPECT_EQ(r["heap_buffers"][1]["handle"], "0x0000D007");
  EXPECT_EQ(r["heap_buffers"][1]["persist"], 4);

  // What kora call --boot needs, and the table exactly as installed.
  EXPECT_EQ(read_text(dir / "out" / "platform.json"), read_text(source("platforms/default.json")));
  EXPECT_EQ(read_text(dir / "out" / "kora.aml").size(), table["size"].get<std::size_t>());
  EXPECT_CONTAINS(read_text(dir / "out" / "kora.dsl"), "DefinitionBlock");
}

// The line of `out` that starts with `start`, or "".
std::string line_starting(const std::string &out, const std::string &start) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 can match only at the start of the line, so the same
    // text further along does not count. The first such line is returned, without its newline.
    if (line.rfind(start, 0) == 0) return line;
  }
  return "";
}

// Where the whitespace-separated word that covers column `at` ends.
std::size_t word_end(const std::string &line, std::size_t at) {
  // The caller must pass a column that holds a character of the word. On a blank the function
  // returns that same column, which is why the column test checks for a blank first.
  const std::size_t end = line.find(' ', at);
  return end == std::string::npos ? line.size() : end;
}

// Numbers stand right-aligned under their column names.
TEST(Boot, HeapBufferColumnsLineUp) {
  Scratch dir;
  const Outcome run = kora({"boot"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string header = line_starting(run.out, "  handle ");
  const std::string row = line_starting(run.out, "  0x0000D007 ");
  ASSERT_FALSE(header.empty()) << run.out;
  ASSERT_FALSE(row.empty()) << run.out;
  for (const char *column : {"size", "persist", "step"}) {
    // This is one past the last letter of the column's name. If a name covers columns 10 to 13,
    // end is 14: the number's last digit must stand at 13, and column 14 must be a blank or the
    // end of the row.
    const std::size_t end = header.find(column) + std::string(column).size();
    // The row may be shorter than the header. Ending the test here keeps the index below inside
    // the string.
    ASSERT_LT(end - 1, row.size());
    EXPECT_NE(row[end - 1], ' ') << column << "\n" << header << "\n" << row;
    EXPECT_EQ(word_end(row, end - 1), end) << column << "\n" << header << "\n" << row;
  }
}

TEST(Boot, NoPcieServicesInstallsAHeaderOnlyTable) {
  Scratch dir;
  const Boot b = boot(dir, {"--platform", source("examples/no-pcie-services.json").string(), "--out", (dir / "out").string()});
  // Status 1 means the boot ran and was judged bad; status 2 is kept for input that is refused
  // before anything runs.
  EXPECT_EQ(b.run.status, 1);
  EXPECT_CONTAINS(b.run.err, "fatal error 0xA2E10211 (port data: the PCIe services protocol cannot be located)");
  EXPECT_CONTAINS(b.run.err, "only its 36-byte header");
  EXPECT_CONTAINS(b.run.out, "the stop returned: the platform's probe answered SI = 0x0001");
  EXPECT_CONTAINS(b.run.out, "PcieKoraBuildAcpiTable Exit [0x7]");
  EXPECT_CONTAINS(b.run.out, "header only: the table holds no namespace");
  EXPECT_EQ(codes(b.report), std::vector<std::string>{"0xA2E10211"});
  // The platform's probe answered 1, so the stop returned and the driver went on to install what
  // it had: a bare header with a correct checksum. With a probe answer of 0 the boot ends at the
  // stop, as StopThatNeverReturnsEndsTheBootAfterOneDisplayCycle shows.
  EXPECT_TRUE(b.report["fatal_errors"][0]["returned"]);
  EXPECT_TRUE(b.report["tables"][0]["header_only"]);
  EXPECT_TRUE(b.report["tables"][0]["checksum_ok"]);
  EXPECT_EQ(b.report["tables"][0]["header"]["length"], 36);

  const Outcome decoded = kora({"decode", (dir / "out" / "kora.aml").string()}, dir.path());
  // decode succeeds although the boot was bad: 36 bytes with a matching Length and checksum are a
  // whole table, just one without a namespace.
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_CONTAINS(decoded.out, "SSDT  length 36  revision 2");
  EXPECT_CONTAINS(decoded.out, "(the bytes sum to 0: correct)");
  EXPECT_CONTAINS(decoded.out, "header only: the table holds no namespace, so neither AGRB nor the port data");
}

// Both stops return, so the boot carries on to install a table. It has its namespace, but AGRB
// still holds the template's 0xFFFFFFFF. This differs from the header-only case, where there is no
// AGRB to read.
TEST(Boot, DisabledConfigurationBaseStopsTwiceAndKeepsThePlaceholderBase) {
  Scratch dir;
  const Boot b = boot(dir, {"--platform", source("examples/config-base-disabled.json").string()});
  EXPECT_EQ(b.run.status, 1);
  EXPECT_EQ(codes(b.report), (std::vector<std::string>{"0x00090878", "0xA2E10363"}));
  for (const json &f : b.report["fatal_errors"]) EXPECT_TRUE(f["returned"]);
  EXPECT_EQ(b.report["tables"][0]["agrb"], "0xFFFFFFFF");
  EXPECT_FALSE(b.report["tables"][0]["header_only"]);
  EXPECT_CONTAINS(b.run.out, "AGRB = 0xFFFFFFFF, the template's value: not patched");
  EXPECT_CONTAINS(b.run.out, "0xE0  0xDEAD      fatal-error stop announces a code");
  EXPECT_CONTAINS(b.run.out, "0x80  0xA2E10363  fatal: table build:");
}

TEST(Boot, TwoDriversShareTheHeapBufferList) {
  Scratch dir;
  const Boot b = boot(dir, {"--platform", source("examples/two-drivers.json").string()});
  EXPECT_EQ(b.run.status, 1);
  const json &steps = b.report["steps"];
  std::vector<std::string> entries;
  for (const json &s : steps) {
    // Steps that carry no status are skipped, which leaves the image entries in the order they
    // ran.
    if (s.contains("status")) entries.push_back(s["what"].get<std::string>() + " " + s["status"].get<std::string>());
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"image 1 entry EFI_SUCCESS", "image 2 entry EFI_SUCCESS"}));
  // One list, published by the first image: the HOB buffers with InUse 1
  // (the runtime one in runtime pool) and the first image's table buffer;
  // the second image's request for 0xD007 is refused.
  std::vector<std::string> handles;
  for (const json &h : b.report["heap_buffers"]) handles.push_back(h["handle"]);
  EXPECT_EQ(handles, (std::vector<std::string>{"0x00000100", "0x00000200", "0x0000D007"}));
  EXPECT_EQ(b.report["heap_buffers"][1]["memory_type"], "EfiRuntimeServicesData");
  int heap_protocols = 0;
  // Each comparison adds 0 or 1, so the sum counts the heap buffer protocols. Two would mean that
  // the second image published a list instead of adopting the first one's.
  for (const json &p : b.report["protocols"]) heap_protocols += p["name"] == "HEAP_BUFFER_PROTOCOL";
  EXPECT_EQ(heap_protocols, 1);
  const json &images = b.report["images"];
  ASSERT_EQ(images.size(), 2u);
  EXPECT_TRUE(images[0]["published_heap_list"]);
  EXPECT_TRUE(images[0]["created_private_data"]);
  EXPECT_EQ(images[0]["tables"], json({1}));
  EXPECT_FALSE(images[1]["published_heap_list"]);
  EXPECT_FALSE(images[1]["created_private_data"]);
  EXPECT_TRUE(images[1]["tables"].empty());
  EXPECT_CONTAINS(b.run.out, "  image 2: entry returned EFI_SUCCESS; adopted the heap buffer list; adopted the S3 private data;");
  EXPECT_EQ(codes(b.report), std::vector<std::string>{"0xA2E10259"});
  // Ties the refused request to the second image's entry: the stop carries the same step number as
  // that image.
  EXPECT_EQ(b.report["fatal_errors"][0]["step"], images[1]["step"]);
  EXPECT_EQ(b.report["tables"].size(), 1u);
  EXPECT_CONTAINS(b.run.out, "during image 2 entry; the stop returned");
}

// The first image cannot publish its list: it keeps its own, and the
// second image, finding none, publishes another and builds a table too.
TEST(Boot, ImageWhoseHeapListInstallFailsKeepsItsOwnList) {
  Scratch dir;
  json d = json::parse(read_text(source("examples/two-drivers.json")));
  // The three levels of braces matter: they make an array holding one object. With one level fewer
  // the value would be the object itself, not a list of faults. The first InstallProtocolInterface
  // call of this boot is the one that publishes image 1's heap list.
  d["faults"] = {{{"call", "InstallProtocolInterface"}, {"nth", 1}}};
  const auto board = dir.write("board.json", d.dump(2));
  const Boot b = boot(dir, {"--platform", board.string(), "--out", "out"});
  EXPECT_EQ(codes(b.report), std::vector<std::string>{"0x00070277"});
  EXPECT_EQ(b.report["images"][0]["heap_list"], "own");
  EXPECT_EQ(b.report["images"][1]["heap_list"], "published");
  EXPECT_CONTAINS(b.run.out, "  image 1: entry returned EFI_SUCCESS; kept a heap buffer list of its own, unpublished;");
  EXPECT_CONTAINS(b.run.out, "  image 2: entry returned EFI_SUCCESS; published the heap buffer list;");
  EXPECT_CONTAINS(b.run.out, "  image 1 kept a list of its own that no protocol publishes; its buffers are not shown\n");
  // Each image builds a table because neither sees the other's list, so the request for 0xD007 is
  // not refused the second time. The first table keeps the name kora.aml and the second becomes
  // kora-2.aml.
  EXPECT_EQ(b.report["tables"].size(), 2u);
  EXPECT_CONTAINS(b.run.out, "Written to out: kora.aml kora.dsl kora-2.aml kora-2.dsl platform.json\n");
  // Sharing as it should be: the second adopts what the first published.
  const Boot shared = boot(dir, {"--platform", source("examples/two-drivers.json").string()});
  EXPECT_EQ(shared.report["images"][0]["heap_list"], "published");
  EXPECT_EQ(shared.report["images"][1]["heap_list"], "adopted");
}

// No pool for the heap list's instance (the second allocation of a boot,
// after the S3 private data) is an allocation failure: the image publishes
// no list and has none, so nothing of it stays reachable, even when its
// entry fails as well and the image is unloaded. With a second image, that
// one publishes the list, takes the HOB buffers and builds the one table.
TEST(Boot, NoPoolForTheHeapListPublishesNothingOfTheImage) {
  // One faulty boot and what it must lead to. The entries and heap lists have one item per image,
  // in load order; the codes have one per stop, in the order they happen.
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> entries, heap_lists, codes;
    std::size_t tables;
  };
  const std::string two = source("examples/two-drivers.json").string();
  // The number after a service counts its calls over the whole boot. As image 1 has no list to
  // publish, its table-source install is call 1 of InstallProtocolInterface, so failing call 1
  // fails the entry. With two images, call 2 is image 2 publishing its list; failing that leaves
  // image 2 with a list of its own, from which it still builds one table.
  const Case cases[] = {
      {"the table-source install fails too: the entry fails",
       {"--fail", "AllocatePool:2", "--fail", "InstallProtocolInterface:1"},
       {"EFI_OUT_OF_RESOURCES"}, {"none"}, {"0x00070189"}, 0},
      {"a second install would fail, but there is none",
       {"--fail", "AllocatePool:2", "--fail", "InstallProtocolInterface:2"},
       {"EFI_SUCCESS"}, {"none"}, {"0x00070189", "0xA2E10259"}, 0},
      {"two images", {"--platform", two, "--fail", "AllocatePool:2"},
       {"EFI_SUCCESS", "EFI_SUCCESS"}, {"none", "published"}, {"0x00070189", "0xA2E10259"}, 1},
      {"two images, the second cannot publish",
       {"--platform", two, "--fail", "AllocatePool:2", "--fail", "InstallProtocolInterface:2"},
       {"EFI_SUCCESS", "EFI_SUCCESS"}, {"none", "own"}, {"0x00070189", "0xA2E10259", "0x00070277"}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    const Boot b = boot(dir, c.args);
    EXPECT_EQ(b.run.status, 1);
    std::vector<std::string> entries, heap_lists;
    for (const json &s : b.report["steps"]) {
      if (s.contains("status")) entries.push_back(s["status"]);
    }
    for (const json &image : b.report["images"]) heap_lists.push_back(image["heap_list"]);
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(heap_lists, c.heap_lists);
    EXPECT_EQ(codes(b.report), c.codes);
    EXPECT_EQ(b.report["tables"].size(), c.tables);
    // An image that failed and was unloaded must not leave a pointer behind that is used later.
    // Both the violations list and the text report are checked for that.
    EXPECT_TRUE(b.report["violations"].empty()) << b.report["violations"].dump();
    EXPECT_LACKS(b.run.out, "inside the image");
    // The buffers are compared just when the last image published its list, since the report does
    // not show the buffers of a list kept private. The handles are the same three as in a boot of
    // two drivers without faults.
    if (c.heap_lists.back() == "published") {
      std::vector<std::string> handles;
      for (const json &h : b.report["heap_buffers"]) handles.push_back(h["handle"]);
      EXPECT_EQ(handles, (std::vector<std::string>{"0x00000100", "0x00000200", "0x0000D007"}));
    }
  }
}

TEST(Boot, ReadyToLockAndReadyToBootCloseTheS3Table) {
  Scratch dir;
  const Boot b = boot(dir, {"--platform", source("examples/s3-ready-to-boot.json").string()});
  EXPECT_EQ(b.run.status, 0) << b.run.err;
  const json &s3 = b.report["s3"];
  EXPECT_EQ(s3["private_data"]["boot_script_locked"], 1);
  EXPECT_EQ(s3["private_data"]["table_closed"], 1);
  // The table is freed as part of a successful close, so the closed flag, the freed table and a
  // single message belong together. Where the close stops early, the table stays allocated;
  // S3TableLeftAllocatedShowsWhetherTheEndMarkerWasWritten covers that.
  EXPECT_TRUE(s3["table_freed"]);
  ASSERT_EQ(s3["close_table_messages"].size(), 1u);
  const json &m = s3["close_table_messages"][0];
  // 40 bytes are the communication header, a 16-byte GUID and an 8-byte length, followed by the
  // 16-byte message. The length field counts the message alone, so it reads 16.
  EXPECT_EQ(m["size"], 40);
  EXPECT_EQ(m["header_guid_name"], "S3 save SMM communication");
  EXPECT_EQ(m["header_guid"].get<std::string>().size(), 36u);  // 8-4-4-4-12 hex digits
  EXPECT_EQ(m["message_length"], 16);
  EXPECT_EQ(m["function"], 1);
  EXPECT_TRUE(m["private_data_matches"]);
  EXPECT_CONTAINS(b.run.out, "    GENERAL  QelS3SaveCloseTableCallBack\n");
  EXPECT_CONTAINS(b.run.out, "Function 1 (close table), Reserved 0, PrivateData = the private data");
}

// The two options add the events to a platform whose description gives no S3 table. The lock is
// still recorded, but the close callback finds nothing to close: it sends no message, leaves
// table_closed at 0 and does not make the boot a bad one.
TEST(Boot, ReadyToBootOnRequestWithoutATable) {
  Scratch dir;
  const Boot b = boot(dir, {"--ready-to-lock", "--ready-to-boot"});
  EXPECT_EQ(b.run.status, 0) << b.run.err;
  EXPECT_EQ(b.report["s3"]["private_data"]["boot_script_locked"], 1);
  EXPECT_EQ(b.report["s3"]["private_data"]["table_closed"], 0);
  EXPECT_TRUE(b.report["s3"]["close_table_messages"].empty());
  EXPECT_CONTAINS(b.run.out, "    GENERAL  QelS3SaveCloseTableCallBack\n    GENERAL  mQelS3LibPrivateData is NULL\n");
}

TEST(Boot, StopThatNeverReturnsEndsTheBootAfterOneDisplayCycle) {
  Scratch dir;
  const Boot b = boot(dir, {"--platform", source("examples/stop-holds.json").string()});
  EXPECT_EQ(b.run.status, 1);
  const json &f = b.report["fatal_errors"][0];
  EXPECT_EQ(f["code"], "0x00090878");
  EXPECT_FALSE(f["returned"]);
  EXPECT_EQ(f["probe_si"], "0x0000");
  // The display shows a window of four bytes that moves on by one byte each time. 0x780000DE
  // shifted left by 8 with AD added is 0x0000DEAD, then 00 gives 0x00DEAD00, 09 gives 0xDEAD0009,
  // 08 gives 0xAD000908 and 78 gives 0x00090878, the code. The first value already starts with 78,
  // the code's last byte, so the cycle closes.
  EXPECT_EQ(f["display"], json({"0x780000DE", "0x0000DEAD", "0x00DEAD00", "0xDEAD0009", "0xAD000908", "0x00090878"}));
  // A stop that does not return leaves no chance to install a table, unlike the returning stops in
  // the tests above.
  EXPECT_TRUE(b.report["tables"].empty());
  EXPECT_CONTAINS(b.run.err, "holds the machine");
}

TEST(Boot, OverridesOfTheCommandLine) {
  Scratch dir;
  // The fault reads as service, which call of it, and the status to return.
  const Boot later = boot(dir, {"--acpi-table", "later", "--fail", "PcieServices.GetPcieTopology:1:EFI_NOT_READY"});
  // The table is built when the protocol appears, after the entry.
  EXPECT_EQ(later.report["tables"][0]["step"].get<int>(), static_cast<int>(later.report["steps"].size()));
  // Without this check a fault naming a call that never happens would go unnoticed, and the test
  // would pass without having tested it.
  EXPECT_EQ(later.report["faults_fired"], json({"PcieServices.GetPcieTopology#1"}));

  const Boot absent = boot(dir, {"--acpi-table", "absent", "--no-debug-print"});
  EXPECT_EQ(absent.run.status, 1);
  EXPECT_TRUE(absent.report["messages"].empty());
  EXPECT_CONTAINS(absent.run.err, "no table was installed (the platform has no ACPI table protocol)");
}

// One description and the complaint it must cause. Most messages start with a JSON pointer to the
// field at fault, such as /pcie/instances/0, where array positions count from 0.
struct BadFile {
  const char *name;
  const char *text;
  const char *message;  // after "FILE: "
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadFile. Without it a parameter would be printed as the raw bytes of its three pointers, which
// can change from run to run.
void PrintTo(const BadFile &file, std::ostream *out) { *out << file.name; }

class BadDescriptionFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadDescriptionFile, IsRefusedWithTheFileFieldAndExpectation) {
  Scratch dir;
  const auto file = dir.write("board.json", GetParam().text);
  const Outcome run = kora({"boot", "--platform", file.string()}, dir.path());
  // A refusal is status 2 with nothing on standard output, so a script cannot take part of a
  // report for a result.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_CONTAINS(run.err, file.string() + ": " + GetParam().message);
}

// The cases go from syntax through types to meaning. Device 40 is a whole number but above 31, and
// the offset 60000 is refused because of where it leads, not because of its type. The last
// argument names each test after its case; such names may hold just letters, digits and
// underscores and must differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDescriptionFile,
    ::testing::Values(
        BadFile{"WrongType", R"({"name": 5, "pcie": {"pspp_policy": 0, "instances": []}})", "/name: expected a string, found the number 5"},
        BadFile{"UnknownField", R"({"name": "b", "pcie": {"pspp_policy": 0, "instances": []}, "imags": 2})",
                "/imags: unknown field \"imags\"; expected one of: name, description, images"},
        BadFile{"MissingField", R"({"name": "b"})", "/pcie: missing required field \"pcie\""},
        BadFile{"OutOfRange", R"({"name": "b", "pcie": {"pspp_policy": 0, "instances": [{)" "\"number\": 0, \"engines\": [ { \"port_id\": 0, \"device\": 40, \"function\": 1 } ] }]}}",
                "/pcie/instances/0/engines/0/device: expected a whole number from 0 to 31, found the number 40"},
        BadFile{"OffsetOutsideTheBlock", R"({"name": "b", "pcie": {"pspp_policy": 0, "instances": [{)" "\"number\": 0, \"engines\": [ { \"port_id\": 0, \"device\": 1, \"function\": 1, \"raw\": {\"next_offset\": 60000} } ] }]}}",
                "/pcie/instances/0/engines/0/raw/next_offset: expected an offset that leads to a descriptor inside the topology block"},
        BadFile{"NotJson", "{ \"name\": \"b\",\n", "not valid JSON"}),
    [](const ::testing::TestParamInfo<BadFile> &info) { return std::string(info.param.name); });

TEST(Boot, FaultOptionOfAnUnknownServiceIsRefused) {
  Scratch dir;
  const Outcome run = kora({"boot", "--fail", "AllocPool:1"}, dir.path());
  EXPECT_EQ(run.status, 2);
  // The message names the service that was probably meant, so AllocPool leads the user to
  // AllocatePool.
  EXPECT_CONTAINS(run.err, "--fail AllocPool:1: CALL: expected \"AllocatePool\"");
}

// A description that is the default with `change` applied to its JSON.
std::filesystem::path default_with(const Scratch &dir, const std::function<void(json &)> &change) {
  // The shipped file is only read; the change goes into a parsed copy. The result is always called
  // board.json, so a second call in the same folder replaces the first description. Boot the first
  // one before making the next.
  json d = json::parse(read_text(source("platforms/default.json")));
  change(d);
  return dir.write("board.json", d.dump(2));
}

// Descriptions no parser should choke on: nesting far beyond any
// description's few levels, huge containers, files beyond the size limit.
// Each is refused at once with what is wrong and where (exit 2); the counts
// of MSRs and CPUID leaves are capped like the other lists.
TEST(Boot, DeepLargeOrOverlongDescriptionsAreRefusedClearly) {
  Scratch dir;
  std::string deep_pointer = "/description";
  // The outer object is level 1 and the array under /description is level 2. Each /0 goes one
  // deeper, so 31 of them reach level 33, the first one past the limit of 32.
  for (int i = 0; i < 31; i++) deep_pointer += "/0";
  struct Case {
    const char *name;
    // A function, not a path, so that each file is made just before its boot. Several cases go
    // through default_with, which writes the same board.json each time; making them all in advance
    // would leave every such case with the last description.
    std::function<std::filesystem::path()> file;
    int status;
    std::string message;  // after "FILE: "; empty for a boot that runs
  };
  // Each loop runs until the container has the wanted size, so entries the default already has are
  // counted in and need not be known here. The pair of 257 and 256 MSRs pins the limit from both
  // sides. The last file is 16777217 blanks: it is refused for its size, not for being no JSON.
  const Case cases[] = {
      {"nested 100,000 levels deep",
       [&] {
         return dir.write("deep.json", "{\"description\": " + std::string(100000, '[') + std::string(100000, ']') +
                                           ", \"name\": \"x\"}");
       },
       2, deep_pointer + ": nested deeper than 32 objects and arrays"},
      {"100,000 objects under an unknown field",
       [&] {
         return default_with(dir, [](json &d) { d["junk"] = json::array(); for (int i = 0; i < 100000; i++) d["junk"].push_back(json::object()); });
       },
       2, "/junk: unknown field \"junk\""},
      {"257 MSRs",
       [&] {
         return default_with(dir, [](json &d) { for (int i = 0x1000; d["msr"].size() < 257; i++) d["msr"][std::to_string(i)] = 0; });
       },
       2, "/msr: expected at most 256 MSRs, found 257"},
      {"256 MSRs",
       [&] {
         return default_with(dir, [](json &d) { for (int i = 0x1000; d["msr"].size() < 256; i++) d["msr"][std::to_string(i)] = 0; });
       },
       0, ""},
      {"257 CPUID leaves",
       [&] {
         return default_with(dir, [](json &d) { for (int i = 0x40000000; d["cpuid"]["leaves"].size() < 257; i++) d["cpuid"]["leaves"].push_back({{"leaf", i}}); });
       },
       2, "/cpuid/leaves: expected an array of 0 to 256 elements, found 257"},
      {"one byte beyond 16 MiB",
       [&] { return dir.write("long.json", std::string((16 << 20) + 1, ' ')); },
       2, "is larger than 16777216 bytes (16 MiB), the most a description may have"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = c.file();
    const Outcome run = kora({"boot", "--platform", file.string()}, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 2) {
      EXPECT_EQ(run.out, "");
      EXPECT_CONTAINS(run.err, "kora: " + file.string() + ": " + c.message);
    }
  }
}

// The S3 table stays allocated when the close stops short of freeing it;
// the report shows whether the end marker reached EndOffset.
TEST(Boot, S3TableLeftAllocatedShowsWhetherTheEndMarkerWasWritten) {
  Scratch dir;
  // No communication buffer: the close writes the end marker, then stops.
  const auto no_buffer = default_with(dir, [](json &d) {
    d["pcd"]["smm_comm_buffer"] = 0;
    d["s3_table"] = json::object();
    d["ready_to_boot"] = 1;
  });
  const Boot marked = boot(dir, {"--platform", no_buffer.string()});
  EXPECT_EQ(codes(marked.report), std::vector<std::string>{"0x00090830"});
  EXPECT_CONTAINS(marked.run.out, "    at EndOffset 0x100: FF FF (the end marker)\n");
  EXPECT_CONTAINS(marked.run.out, "    boundary marker at 0x1F0: 44 88 55 01\n");
  EXPECT_EQ(marked.report["s3"]["end_offset_bytes"], "FF FF");

  // A wrong signature: the check fails before the end marker.
  const auto bad_signature = default_with(dir, [](json &d) {
    d["s3_table"] = {{"signature", "XXXX"}};
    d["ready_to_boot"] = 1;
  });
  const Boot unmarked = boot(dir, {"--platform", bad_signature.string()});
  EXPECT_EQ(codes(unmarked.report), std::vector<std::string>{"0x00090681"});
  EXPECT_CONTAINS(unmarked.run.out, "    at EndOffset 0x100: 5A 5A (no end marker written)\n");
  EXPECT_EQ(unmarked.report["s3"]["end_offset_bytes"], "5A 5A");
}

TEST(Boot, CloseTableNotSentSaysWhy) {
  Scratch dir;
  // Private data that an earlier driver made: this driver adopts it and
  // registers no close, however often ready-to-boot comes.
  const auto preset = default_with(dir, [](json &d) {
    // The private data exists before the driver starts. An image registers its close handler when
    // it creates that data, so here nothing is sent even though ready-to-boot comes twice. That is
    // no fault, and the boot stays good.
    d["pcd"]["s3_private_data"] = "preset";
    d["s3_table"] = json::object();
    d["ready_to_boot"] = 2;
  });
  const Boot adopted = boot(dir, {"--platform", preset.string()});
  EXPECT_EQ(adopted.run.status, 0) << adopted.run.err;
  EXPECT_CONTAINS(adopted.run.out, "  private data (PCD token 455): created by an earlier driver\n");
  EXPECT_CONTAINS(adopted.run.out,
                  "  close-table message: none sent: no image created the private data, so none awaits "
                  "ready-to-boot\n");
  EXPECT_TRUE(adopted.report["s3"]["private_data"]["created_by_image"].is_null());

  // The same absence of a message has another reason here, and the report must tell the two apart:
  // this boot ended at a stop before ready-to-boot was signalled.
  const Boot held = boot(dir, {"--platform", source("examples/stop-holds.json").string()});
  EXPECT_CONTAINS(held.run.out, "  close-table message: none sent (the boot ended before ready-to-boot)\n");

  const Boot two = boot(dir, {"--platform", source("examples/two-drivers.json").string()});
  EXPECT_CONTAINS(two.run.out, "  private data (PCD token 455): created by image 1\n");
  EXPECT_EQ(two.report["s3"]["private_data"]["created_by_image"], 1);
}

// What the bytes of a record cannot tell is said under the records.
TEST(Boot, PortsSharingARecordOrBeyondTheBlockAreNoted) {
  Scratch dir;
  // A port's record is its instance number times 16 plus its port ID. Instance 4 gives 64 and 65,
  // and the block ends at record 63. In the default, instance 1 gives 16 and 17, which fit in the
  // block but belong to no port device.
  const auto shared = default_with(dir, [](json &d) {
    d["pcie"]["instances"][0]["engines"][1]["port_id"] = 0;  // GPP1 onto GPP0's record
    d["pcie"]["instances"][1]["number"] = 4;                 // GPP4, GPP5: records 64 and 65
  });
  const Boot b = boot(dir, {"--platform", shared.string()});
  EXPECT_EQ(b.run.status, 0) << b.run.err;
  EXPECT_CONTAINS(b.run.out, "    note: record 0 is written by GPP0 and then GPP1, in walk order");
  EXPECT_CONTAINS(b.run.out,
                  "    note: GPP4 (instance 4, port ID 0): record 64 is beyond the block's 64 records; none is "
                  "written\n");
  EXPECT_CONTAINS(b.run.out, "    note: GPP5 (instance 4, port ID 1): record 65 is beyond");
  // One note for the shared record and one for each of the two ports beyond the block. Notes do
  // not make a boot bad: the status above is still 0.
  EXPECT_EQ(b.report["tables"][0]["notes"].size(), 3u);
  // The default itself has no such port; its second instance's ports have
  // records 16 and 17, which no port device reads.
  const Boot plain = boot(dir, {});
  EXPECT_EQ(plain.report["tables"][0]["notes"],
            json({"record 16 (GPP4: full, 02.1) is read by no port device: they read records 0 to 15",
                  "record 17 (GPP5: placeholder, 00.0) is read by no port device: they read records 0 to 15"}));
  // Notes and problems are separate lists; a note alone must not turn up as a problem.
  EXPECT_TRUE(plain.report["tables"][0]["problems"].empty());
}

// Names and paths need not be UTF-8; the report stays JSON.
TEST(Boot, JsonReportOfAFileNamedInOtherBytesIsValid) {
  Scratch dir;
  // The byte FF cannot occur in UTF-8. The file is opened under its real name, while the report
  // shows the replacement character U+FFFD, whose UTF-8 bytes are EF BF BD. Parsing would throw on
  // a raw FF, so a report that parses is part of the check. The file system must accept such
  // names, as the usual Linux ones do.
  const auto board = dir.write("board-\xFF.json", read_text(source("platforms/default.json")));
  const Outcome run = kora({"boot", "--platform", board.string(), "--json", (dir / "report.json").string()}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  const json report = json::parse(read_text(dir / "report.json"));
  EXPECT_EQ(report["platform"]["source"], (dir / "board-\xEF\xBF\xBD.json").string());
}

// Where the results go is checked before the work: no report is printed
// for a boot whose report cannot be kept.
TEST(Output, FileThatCannotBeWrittenSaysWhyBeforeTheWork) {
  Scratch dir;
  dir.write("plain-file", "x");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Relative paths are taken from the scratch folder, where plain-file is a file and so can be
  // neither an output folder nor the parent of one. The expected texts without a final newline
  // stop before the reason the system gives, whose wording is not fixed here.
  const Case cases[] = {
      {{"table", "--out", dir.path().string()},
       "kora: --out " + dir.path().string() + ": it is a directory, not a file\n"},
      {{"boot", "--json", "no-such-folder/report.json"},
       "kora: --json no-such-folder/report.json: the folder no-such-folder does not exist\n"},
      {{"boot", "--out", "plain-file"}, "kora: --out plain-file: cannot make the folder"},
      {{"boot", "--out", "plain-file/out"}, "kora: --out plain-file/out: cannot make the folder"},
      {{"boot", "--out", "-"}, "kora: --out -: takes a folder, so - (standard output) cannot stand for it\n"},
      {{"boot", "--out", "out", "--json", "out/no-such-folder/report.json"},
       "kora: --json out/no-such-folder/report.json: the folder out/no-such-folder does not exist\n"},
  };
  for (const Case &c : cases) {
    const Outcome run = kora(c.args, dir.path());
    EXPECT_EQ(run.status, 2) << c.args[1];
    EXPECT_EQ(run.out, "") << c.args[1];
    // Compares just as many characters as the case lists. If the real message is shorter, substr
    // returns all of it and the comparison fails as it should.
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
  }
}

// Two outputs that are one file, an output file that an output folder
// also gets, or an output over an input: an error before the run, which
// leaves every file as it was.
TEST(Output, OutputsThatAreOneFileAreRefusedBeforeTheRun) {
  Scratch dir;
  dir.write("board.json", read_text(source("platforms/default.json")));
  dir.write("calls.txt", "AD00\n");
  std::filesystem::create_directory(dir / "D");
  // The link's target is relative and is resolved from the folder that holds the link, so L leads
  // to D wherever the test itself runs.
  std::filesystem::create_directory_symlink("D", dir / "L");
  // Two names for one file that no comparison of paths can reveal, not even after links are
  // resolved; the files themselves have to be compared.
  std::filesystem::create_hard_link(dir / "board.json", dir / "linked.json");
  ASSERT_EQ(kora({"table", "--out", "template.aml"}, dir.path()).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The paths reach the same file in different ways: plainly, through dots and a trailing slash,
  // through the symbolic link, and through the hard link. Each case needs at least five arguments,
  // because the failure messages below print args[4].
  const Case cases[] = {
      {{"boot", "--out", "D", "--json", "D/kora.aml"},
       "kora: --json D/kora.aml is a file --out D writes (kora.aml): give it another name or folder\n"},
      {{"boot", "--json", "D/./../D/platform.json", "--out", "D/"},
       "kora: --json D/./../D/platform.json is a file --out D/ writes (platform.json)"},
      {{"boot", "--out", "D", "--json", "L/kora.dsl"}, "kora: --json L/kora.dsl is a file --out D writes (kora.dsl)"},
      // An earlier boot's further tables, which the boot removes.
      {{"boot", "--out", "D", "--json", "D/kora-3.aml"}, "is a file --out D writes (kora-3.aml)"},
      {{"boot", "--out", "-", "--json", "-"},
       "kora: --out - and --json - both write to standard output: give one of them a file\n"},
      {{"boot", "--platform", "board.json", "--json", "board.json"},
       "kora: --json board.json is the --platform file: writing it would replace what the command reads\n"},
      {{"boot", "--platform", "board.json", "--json", "linked.json"}, "kora: --json linked.json is the --platform file"},
      {{"vm", "--out", "D", "--json", "D/serial.log"}, "kora: --json D/serial.log is a file --out D writes (serial.log)"},
      {{"vm", "--platform", "board.json", "--json", "./board.json"}, "kora: --json ./board.json is the --platform file"},
      {{"vm-data", "--platform", "board.json", "--out", "board.json"}, "kora: --out board.json is the --platform file"},
      {{"call", "--table", "template.aml", "--json", "template.aml", "AD00"},
       "kora: --json template.aml is the --table file"},
      {{"call", "--scenario", "calls.txt", "--json", "calls.txt"}, "kora: --json calls.txt is the --scenario file"},
  };
  for (const Case &c : cases) {
    const Outcome run = kora(c.args, dir.path());
    EXPECT_EQ(run.status, 2) << c.args[0] << " " << c.args[2] << " " << c.args[4];
    EXPECT_EQ(run.out, "") << c.args[4];
    EXPECT_CONTAINS(run.err, c.err);
  }
  // Shows that the refusals came before any work: no output landed in the folder, and the
  // description that several cases tried to overwrite is unchanged.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "D"));
  EXPECT_EQ(read_text(dir / "board.json"), read_text(source("platforms/default.json")));

  // kora table --out over the template it reads.
  const Outcome table = shell("KORA_TABLE_TEMPLATE=template.aml kora table --out ./template.aml", dir.path(),
                              command_path().parent_path().string());
  EXPECT_EQ(table.status, 2);
  EXPECT_CONTAINS(table.err, "kora: --out ./template.aml is the table template kora reads");

  // A file of another name in the folder is no collision.
  const Outcome apart = kora({"boot", "--out", "D", "--json", "D/report.json"}, dir.path());
  EXPECT_EQ(apart.status, 0) << apart.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "D" / "report.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "D" / "kora.aml"));
}

// The written disassembly names the table beside it, not the temporary
// copy iasl read.
TEST(Output, TheDisassemblyNamesTheTableBesideIt) {
  Scratch dir;
  ASSERT_EQ(kora({"boot", "--out", "out"}, dir.path()).status, 0);
  const std::string text = read_text(dir / "out" / "kora.dsl");
  EXPECT_CONTAINS(text, "\n * Disassembly of kora.aml, ");
  EXPECT_LACKS(text, "table.aml");
  // kora-acpica- starts the names of the temporary folders. Its absence shows that no path from
  // the conversion leaked into a file the user keeps.
  EXPECT_LACKS(text, "kora-acpica-");
  EXPECT_CONTAINS(text, "DefinitionBlock (\"\", \"SSDT\", 2, \"QEL\", \"QEL KORA\", 0x00000002)");
}

// Control characters from a file reach the terminal as \xNN, never as
// cursor movements or colours.
TEST(Boot, ControlCharactersOfADescriptionArePrintedEscaped) {
  Scratch dir;
  const auto named = default_with(dir, [](json &d) { d["name"] = "\x1B[31mred\x07"; });
  const Outcome run = kora({"boot", "--platform", named.string()}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "kora boot: platform \"\\x1B[31mred\\x07\" from ");
  EXPECT_LACKS(run.out, "\x1B");
  // A field's name reaches the error twice, in the pointer and in the quoted text, and both places
  // must be escaped.
  const auto field = default_with(dir, [](json &d) { d["\x1B[2J"] = 1; });
  const Outcome refused = kora({"boot", "--platform", field.string()}, dir.path());
  EXPECT_EQ(refused.status, 2);
  EXPECT_CONTAINS(refused.err, ": /\\x1B[2J: unknown field \"\\x1B[2J\"");
  EXPECT_LACKS(refused.err, "\x1B");
}

TEST(Boot, DescriptionThatCannotBeReadSaysWhy) {
  Scratch dir;
  const Outcome missing = kora({"boot", "--platform", "nowhere.json"}, dir.path());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  // The whole of standard error is compared, so the reason has to be the one line printed, with no
  // second complaint about parsing after it.
  EXPECT_EQ(missing.err, "kora: nowhere.json: no such file\n");
  const Outcome folder = kora({"boot", "--platform", dir.path().string()}, dir.path());
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.err, "kora: " + dir.path().string() + ": is a directory, not a file\n");
}

TEST(Decode, FullTableFromABoot) {
  Scratch dir;
  ASSERT_EQ(kora({"boot", "--out", "out"}, dir.path()).status, 0);
  const Outcome run = kora({"decode", "out/kora.aml"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_CONTAINS(run.out, "out/kora.aml: ");
  EXPECT_CONTAINS(run.out, "(the bytes sum to 0: correct)");
  EXPECT_CONTAINS(run.out, "AGRB = 0xE0000000");
  EXPECT_CONTAINS(run.out, "ADAT port data block at 0x4C: PsppPolicy 2");
  // The header and the rows are compared with their exact spacing, so changing a column's width
  // means changing all of these lines. Record 16 has lanes 16 to 19 of the PHY but 0 to 3 of its
  // core, which shows that the two columns are numbered apart.
  EXPECT_CONTAINS(run.out, "  rec  device           pci   kind        max  ac  dc cur ctl ovr speed  phy    core   id  hotplug\n");
  EXPECT_CONTAINS(run.out, "    0  \\_SB_.AWR0.ABR0  01.1  full          0   0   1   0   0   0     0  0-3    0-3     0  1\n");
  EXPECT_CONTAINS(run.out, "    1  \\_SB_.AWR0.ABR1  00.0  placeholder   1   1   1   1   0   0     1  0-0    0-0     0  0\n");
  EXPECT_CONTAINS(run.out, "   16  (no device)      02.1  full          0   0   1   0   0   0     0  16-19  0-3     0  1\n");

  const Outcome as_json = kora({"decode", "--json", "out/kora.aml"}, dir.path());
  ASSERT_EQ(as_json.status, 0);
  // Parsing standard output directly also proves that --json prints nothing around the object.
  const json j = json::parse(as_json.out);
  EXPECT_EQ(j["records"][2]["override_speed"], 3);
}

TEST(Decode, BytesThatAreNoTable) {
  Scratch dir;
  dir.write("short.aml", "SSDT");
  const Outcome run = kora({"decode", "short.aml"}, dir.path());
  // A file that was read but holds no table gives status 1; one that cannot be read at all gives
  // 2, as the missing file below does.
  EXPECT_EQ(run.status, 1);
  EXPECT_CONTAINS(run.out, "short.aml: 4 bytes\n  not an ACPI table: only 4 bytes: no ACPI table header (36 bytes)\n");
  EXPECT_CONTAINS(run.err, "short.aml is not an ACPI table");
  const Outcome missing = kora({"decode", "missing.aml"}, dir.path());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "kora: missing.aml: no such file\n");
}

// Text long enough for a header, and a table file cut short, are no tables
// either, though their first bytes are decoded as far as they go.
TEST(Decode, LongerBytesThatAreNoWholeTable) {
  Scratch dir;
  ASSERT_EQ(kora({"boot", "--out", "out"}, dir.path()).status, 0);
  const std::string table = read_text(dir / "out" / "kora.aml");
  // This needs a table longer than 5000 bytes. A shorter one would be copied whole, and decode
  // would accept it.
  dir.write("cut.aml", table.substr(0, 5000));
  // At 55 bytes the text is longer than a 36-byte header, so the length check lets it pass and the
  // signature has to reject it.
  dir.write("notes.txt", "these are notes about the board and not a table at all\n");
  struct Case {
    const char *file;
    std::string reason;
  };
  const Case cases[] = {
      {"cut.aml", "the header's Length is " + std::to_string(table.size()) + " bytes but only 5000 are there: "
                  "cut short"},
      {"notes.txt", "its first four bytes (74 68 65 73) are no table signature"},
  };
  for (const Case &c : cases) {
    const Outcome run = kora({"decode", c.file}, dir.path());
    EXPECT_EQ(run.status, 1) << c.file;
    // The same reason must appear word for word on standard error, in the text report and in the
    // JSON, so a script may read it from whichever it uses.
    EXPECT_EQ(run.err, std::string("kora decode: ") + c.file + " is not an ACPI table: " + c.reason + "\n");
    EXPECT_CONTAINS(run.out, "  not an ACPI table: " + c.reason + "\n");
    const Outcome as_json = kora({"decode", "--json", c.file}, dir.path());
    EXPECT_EQ(as_json.status, 1);
    const json j = json::parse(as_json.out);
    EXPECT_FALSE(j["is_table"]);
    EXPECT_EQ(j["not_a_table"], c.reason);
  }
  const json whole = json::parse(kora({"decode", "--json", "out/kora.aml"}, dir.path()).out);
  EXPECT_TRUE(whole["is_table"]);
  EXPECT_TRUE(whole["not_a_table"].is_null());
}

TEST(Help, EverySubcommandExplainsItselfWithExamples) {
  Scratch dir;
  for (const char *sub : {"boot", "call", "decode", "table"}) {
    const Outcome run = kora({sub, "--help"}, dir.path());
    EXPECT_EQ(run.status, 0) << sub;
    EXPECT_CONTAINS(run.out, "Examples:");
    EXPECT_CONTAINS(run.out, std::string("kora ") + sub);
  }
}

// Every example a subcommand's help gives runs as written: in a folder with
// the repository's examples and the two files the call example names, with
// this build's kora on PATH. A boot may judge its board a bad one (status
// 1); none of them may be refused as bad input.
TEST(Help, EveryExampleRuns) {
  Scratch dir;
  std::filesystem::copy(source("examples"), dir / "examples", std::filesystem::copy_options::recursive);
  ASSERT_EQ(kora({"table", "--out", "my.aml"}, dir.path()).status, 0);
  dir.write("calls.txt", "KORA(2, buffer:00)\nAD00\n");
  // A board's acpidump text: another SSDT, then the KORA one.
  std::string other(36, '\0');
  other.replace(0, 4, "SSDT");
  other[4] = 36;
  // The ID field is 8 bytes wide and the text has 7 letters. Giving the length as 8 takes in the
  // terminating zero, so replace swaps 8 bytes for 8 and the header stays 36 bytes long.
  other.replace(16, 8, std::string("CPUSSDT", 8));
  unsigned sum = 0;
  for (char c : other) sum += static_cast<unsigned char>(c);
  // The checksum byte was still 0 while summing, so its negated sum makes the total a multiple of
  // 256. A sum of 0x3A1, for example, would give 0x5F, and 0xA1 + 0x5F = 0x100.
  other[9] = static_cast<char>(-sum);
  dir.write("cpu.aml", other);
  ASSERT_EQ(shell("acpidump -f cpu.aml -f my.aml > board.txt", dir.path(), "").status, 0);
  for (const char *sub : {"boot", "call", "decode", "table"}) {
    const Outcome help = kora({sub, "--help"}, dir.path());
    bool any = false;
    // If the help has no Examples section, find returns npos and substr throws, so the test fails
    // instead of passing with nothing run.
    std::istringstream lines(help.out.substr(help.out.find("Examples:")));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  kora ", 0) != 0) continue;
      // The command runs up to the two spaces before its comment.
      const std::string command = line.substr(2, line.find("  ", 2) - 2);
      const Outcome run = shell(command, dir.path(), command_path().parent_path().string());
      // Status 1 is allowed for a lone boot. In a chain with && it could come from any of the
      // commands, so a chain has to end with 0.
      const bool boot = command.rfind("kora boot", 0) == 0 && command.find("&&") == std::string::npos;
      EXPECT_TRUE(run.status == 0 || (boot && run.status == 1)) << command << ": " << run.status << "\n" << run.err;
      // Refusals of bad input start with "kora: ", while a verdict on what was read names the
      // subcommand, as in "kora decode: ". So this catches a refused example even where the status
      // alone would be accepted.
      EXPECT_EQ(run.err.find("kora: "), std::string::npos) << command << "\n" << run.err;
      any = true;
    }
    // Guards against a change in the help's layout: if no line started with two blanks and kora,
    // the loop would run nothing and still pass.
    EXPECT_TRUE(any) << "no example in kora " << sub << " --help";
  }
}

}  // namespace
}  // namespace kora::cli::command_test
