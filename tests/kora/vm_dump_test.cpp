// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The VM's dump read back: records into the boot outcome the report and the
// comparison use, a message's string arguments never read through the
// other machine's addresses, malformed lines refused by their number, a
// cut dump reported as such; and the comparison of two outcomes naming
// each difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "lib/s3save/s3save_data.h"
#include "tools/kora/render/names.h"
#include "tools/kora/render/report.h"
#include "uefi/guids.h"

#include "tools/kora/model/compare.h"
#include "tools/kora/model/judge.h"
#include "tools/kora/sim_run/boot.h"
#include "tools/kora/vm_run/vm_outcome.h"
#include "tools/kora/vm_run/vm_linux.h"
#include "uefi/status.h"

namespace kora::cli {
namespace {

// Walks the object's bytes in memory order, so a little-endian integer comes out lowest byte
// first: a 64-bit 13 becomes "0d" followed by seven "00". Each byte gives exactly two lower-case
// digits, and the tests below rely on that when they find a field by character offset.
std::string hex_of(const void *data, std::size_t size) {
  static const char *digits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<const std::uint8_t *>(data)[i];
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// Builds one record as the parser expects it: prefix, tag, a space, then the struct's raw bytes
// and the variable part as one unbroken run of hex. Nothing separates struct from tail, so the
// parser has to tell them apart by the struct's size and the lengths it holds. T must be a plain
// struct, since its memory is copied as it stands.
template <class T>
std::string line(const char *tag, const T &fixed, const std::string &tail = "") {
  return std::string("KORAVM ") + tag + " " + hex_of(&fixed, sizeof fixed) + hex_of(tail.data(), tail.size()) + "\n";
}

// The tail holds the argument slots first, eight bytes each, and then the format without a
// terminating zero. Both counts in the fixed part are taken from the arguments, so a record made
// here agrees with its own lengths; a test that wants a wrong count fills in the struct itself.
std::string message(std::uint64_t seq, const std::string &format, std::vector<std::uint64_t> slots) {
  KORA_VM_DUMP_MESSAGE m{seq, 0x40, static_cast<UINT32>(slots.size()), static_cast<UINT32>(format.size())};
  std::string tail(reinterpret_cast<const char *>(slots.data()), slots.size() * 8);
  return line("DMSG", m, tail + format);
}

// A one-image boot of the default platform's plan, as the application
// would dump it: six installs, then the image, which prints, posts a code
// and installs a table.
std::string dump_of_good_boot(const std::vector<std::uint8_t> &table) {
  // The first line carries no KORAVM prefix and has to be skipped by the parser. The 7 agrees with
  // the seven STEP records written below, six installs and one image start.
  std::string log = "OVMF's own output\n" + line("BEGN", KORA_VM_DUMP_BEGIN{KORA_VM_DUMP_VERSION, 1, 7, 0});
  std::uint64_t seq = 1;
  // Each install takes two sequence numbers, its start and its end: 1 and 2, 3 and 4, up to 11 and
  // 12. The loop leaves seq at 13, the image step's start. Several tests rebuild these records or
  // search for "KORAVM STEP 0d", so a change of numbering here breaks them.
  for (UINT32 i = 0; i < 6; ++i, seq += 2) {
    log += line("STEP", KORA_VM_DUMP_STEP{seq, seq + 1, i, KORA_VM_ACTION_INSTALL, 0, 0, EFI_SUCCESS, 0, 0});
  }
  // Sequence 14, inside the image step's span of 13 to 17. The first slot is the address for %a,
  // the second the value for %d.
  log += message(seq + 1, "%a: %d ports\n", {0x7F000000, 6});
  // A four-byte write, marked by the 1 before the value. It is the one port record of this dump
  // that the outcome's port writes must keep.
  log += line("PORT", KORA_VM_DUMP_PORT{seq + 2, 100, 0x80, 4, 1, 0xB000A90E});
  log += line("PORT", KORA_VM_DUMP_PORT{seq + 3, 101, 0xCFC, 4, 0, 0xFFFFFFFF});
  // A read of port 0x80 is no write of a code.
  log += line("PORT", KORA_VM_DUMP_PORT{seq + 3, 101, 0x80, 1, 0, 0xFF});
  // The step's record comes after the message and port records that fall within it, because its
  // end (17) is known last. The parsed records are therefore matched to steps by sequence number
  // and not by their place in the log.
  log += line("STEP", KORA_VM_DUMP_STEP{seq, seq + 4, 6, KORA_VM_ACTION_START_IMAGE, 1, 0, EFI_SUCCESS, 0, 0x1000});
  const std::string bytes(table.begin(), table.end());
  log += line("TABL", KORA_VM_DUMP_TABLE{0, static_cast<UINT32>(table.size()), 0x7E000000}, bytes);
  KORA_VM_DUMP_HEAP heap{};
  heap.BufferHandle = 0xD007;
  // The heap copy has the table's size and, below, the table's bytes, so the published table and
  // the driver's copy agree unless a test alters one of them.
  heap.BufferSize = heap.DataBytes = static_cast<UINT32>(table.size());
  heap.Signature = 0x50414548;
  heap.InUse = 1;
  log += line("HEAP", heap, bytes);
  // A buffer with no data bytes (the list's empty nodes).
  KORA_VM_DUMP_HEAP empty{};
  // DataBytes stays 0 here, so the record is written without a tail; a tail would make it longer
  // than its fields allow.
  empty.BufferHandle = 0x0300;
  log += line("HEAP", empty);
  // Tests that add records insert them before this line, or before an earlier step, so that the
  // end record stays last.
  log += line("END_", KORA_VM_DUMP_END{0, 0, seq + 5});
  return log;
}

// Builds the smallest well-formed ACPI table: the 36-byte header alone, with its length at offset
// 4, the OEM table ID at 16 and the checksum at 9.
std::vector<std::uint8_t> header_only_table() {
  std::vector<std::uint8_t> t(36, 0);
  std::memcpy(t.data(), "SSDT", 4);
  t[4] = 36;
  std::memcpy(t.data() + 16, "KORA    ", 8);
  unsigned sum = 0;
  for (std::uint8_t b : t) sum += b;
  // The checksum makes all the bytes add up to 0 modulo 256. It is computed while byte 9 is still
  // 0. Here the sum is 783, which leaves 15, so the byte becomes 241 (0xF1). A remainder of 0
  // would give 0x100, which the cast brings back to 0.
  t[9] = static_cast<std::uint8_t>(0x100 - sum % 0x100);
  return t;
}

// The dump's outcome, judged as the command judges it.
model::Outcome judged(const VmDump &dump) {
  // The dump is first laid against the default platform's plan, which supplies the step names and
  // is checked against the recorded actions. Judging comes second because it fills the problem
  // list from the finished outcome.
  model::Outcome boot = vm_outcome(dump, default_description(), {});
  model::judge(boot, default_description());
  return boot;
}

TEST(VmDump, RecordsBecomeTheBootOutcome) {
  const std::vector<std::uint8_t> table = header_only_table();
  const VmDump dump = parse_vm_dump(dump_of_good_boot(table));
  const model::Outcome boot = judged(dump);

  const auto &steps = boot.steps.value();
  // The size checks in this test are ASSERTs because the lines after them index into the vector; a
  // wrong count must end the test before that.
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[0].what, "platform installs DEBUG_PRINT_PROTOCOL (before the driver)");
  EXPECT_EQ(steps[6].what, "image 1 entry");
  EXPECT_EQ(steps[6].result.value(), EFI_SUCCESS);
  const auto &messages = boot.messages.value();
  ASSERT_EQ(messages.size(), 1u);
  // The string argument is an address of the VM: named, never read.
  EXPECT_EQ(messages[0].text, "<VM string at 0x000000007F000000>: 6 ports\n");
  // Steps are indexed from 0, so 6 is the image's entry: sequence 14 lies between its start 13 and
  // its end 17.
  EXPECT_EQ(messages[0].step, 6u);
  // Only the writes to 0x80 and 0xE0 are the report's port writes.
  ASSERT_EQ(boot.port_writes.value().size(), 1u);
  // Of the three port records, the read of 0xCFC and the read of 0x80 are dropped, which leaves
  // the one write.
  EXPECT_EQ(boot.port_writes.value()[0].value, 0xB000A90Eu);
  const auto &tables = boot.tables.value();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].bytes, table);
  EXPECT_TRUE(tables[0].info.header_only);
  ASSERT_EQ(boot.images.value().size(), 1u);
  // When the table was installed is not seen from inside the VM: not a guess.
  EXPECT_FALSE(boot.images.value()[0].tables.is_observed());
  EXPECT_FALSE(tables[0].key.is_observed());
  EXPECT_FALSE(tables[0].step.is_observed());
  const auto &heap = boot.heap.value().buffers;
  // Both heap records are kept in dump order, the one for 0xD007 first and the empty one second. A
  // buffer without data is still listed.
  ASSERT_EQ(heap.size(), 2u);
  EXPECT_TRUE(heap[1].contents.empty());
  EXPECT_FALSE(heap[0].memory_type.is_observed());
  // Two levels are at work here: value() says that the VM did observe how the run ended, and the
  // empty optional inside it says that it did not end early.
  EXPECT_FALSE(boot.ended_early.value());
  // Empty because heap buffer 0xD007 holds the same 36 bytes as the installed table.
  EXPECT_TRUE(model::published_and_kept(boot).empty());
  // Judged as the simulation judges: a header-only table is no good boot.
  ASSERT_EQ(boot.problems.size(), 1u);
  EXPECT_EQ(boot.problems[0], "the installed table is only its 36-byte header: it carries no port data");
}

TEST(VmDump, ADumpWithoutItsEndIsACutRun) {
  std::string log = dump_of_good_boot(header_only_table());
  // Everything from the end record on is removed at a line boundary. The remaining records are
  // whole, so the parser accepts them and the missing end shows up in the outcome instead of as a
  // parse error.
  log.erase(log.find("KORAVM END_"));
  const model::Outcome boot = judged(parse_vm_dump(log));
  ASSERT_TRUE(boot.ended_early.value());
  EXPECT_NE(boot.ended_early.value()->find("cut before its end"), std::string::npos) << *boot.ended_early.value();
  EXPECT_FALSE(boot.good());

  // A log without any record is no parse error either. It gets a reason of its own, so that a run
  // that never started its dump can be told from one that stopped halfway.
  const model::Outcome none = judged(parse_vm_dump("OVMF only\n"));
  ASSERT_TRUE(none.ended_early.value());
  EXPECT_NE(none.ended_early.value()->find("wrote no dump"), std::string::npos) << *none.ended_early.value();
}

TEST(VmDump, AKeptCopyThatDiffersFromThePublishedTableIsNamed) {
  std::vector<std::uint8_t> table = header_only_table();
  std::string log = dump_of_good_boot(table);
  // The driver's copy in 0xD007 with a wrong checksum that OVMF's copy hides.
  const std::string heap_tag = "KORAVM HEAP ";
  // Finds the checksum byte in the first heap record: past the tag, past two digits for each byte
  // of the fixed part, then 2 * 9 digits into the table's bytes. The first HEAP record is the one
  // for 0xD007, as the dump writes it before the empty one.
  const std::size_t at = log.find(heap_tag) + heap_tag.size() + 2 * sizeof(KORA_VM_DUMP_HEAP) + 2 * 9;
  // Changes the high digit of byte 9 and is sure to differ from what was there. With the checksum
  // 0xF1 the digit 'f' becomes '0', so the copy holds 0x01. The record's length is unchanged and
  // it still parses.
  log[at] = log[at] == '0' ? '1' : '0';
  const std::vector<std::string> lines = model::published_and_kept(judged(parse_vm_dump(log)));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("differs from the driver's copy in heap buffer 0xD007"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("first difference at offset 0x9"), std::string::npos) << lines[0];
}

// One format with its recorded slots, in the order in which the conversions take them, and the
// text that must come out.
struct MessageCase {
  const char *name;
  std::string format;
  std::vector<std::uint64_t> slots;
  std::string text;
};

class VmMessageText : public ::testing::TestWithParam<MessageCase> {};

// Every string argument is an address of the VM: named, never read. Each
// address here would fault if it were read on the host.
TEST_P(VmMessageText, IsFormattedWithoutReadingTheVmsAddresses) {
  // The log is a lone message with neither a begin nor an end record. The parser formats the text
  // by itself, so no outcome or platform description is needed.
  const MessageCase &c = GetParam();
  const VmDump dump = parse_vm_dump(message(1, c.format, c.slots));
  ASSERT_EQ(dump.messages.size(), 1u);
  EXPECT_EQ(dump.messages[0].text, c.text);
}

// A star takes a slot of its own before the argument: in "%.*a!" the 5 is the precision and the
// next slot the address. Precision does not cut the placeholder, but width does pad it: it is 33
// characters long, so a width of 34 adds one space. An unknown conversion stays in the text and
// takes no slot, so 0x30 still goes to the %a after it. The last case has 18 conversions for 16
// slots: the 17th prints 0 and the 18th a null string.
INSTANTIATE_TEST_SUITE_P(
    Cases, VmMessageText,
    ::testing::Values(
        MessageCase{"precision_from_slot", "%.*a!", {5, 0x7F000000}, "<VM string at 0x000000007F000000>!"},
        MessageCase{"plus_flag", "%+a", {0x10}, "<VM string at 0x0000000000000010>"},
        MessageCase{"wide_with_width", "[%*s]", {34, 0x7F001000}, "[ <VM string at 0x000000007F001000>]"},
        MessageCase{"flags_and_precision", "%- #.2a|%x", {0x20, 0xAB}, "<VM string at 0x0000000000000020>|ab"},
        MessageCase{"null", "%a %s", {0, 0}, "<null string> <null string>"},
        MessageCase{"unknown_then_string", "%q %a", {0x30}, "%q <VM string at 0x0000000000000030>"},
        // The application records at most 16 slots; the rest read as 0.
        MessageCase{"beyond_sixteen", "%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x %x %a",
                    std::vector<std::uint64_t>(16, 1), "1111111111111111 0 <null string>"}),
    [](const auto &info) { return std::string(info.param.name); });

// What the report of a run says that the VM saw, and what it says it did
// not see, rather than a default.
std::string text_of(const model::Outcome &boot) {
  std::ostringstream text;
  print_boot_report(text, boot);
  return text.str();
}

TEST(VmReport, WhatTheVmCannotSeeIsNotObservedNotADefault) {
  // The same dump as in the outcome test, now followed through to the text and the JSON. Both must
  // mark what was not observed, each in its own way.
  const model::Outcome boot = judged(parse_vm_dump(dump_of_good_boot(header_only_table())));
  const std::string text = text_of(boot);
  // The image's heap-list role needs the protocol database, which the VM
  // does not see; its heap section lists the buffers it does see.
  EXPECT_NE(text.find("image 1: entry returned EFI_SUCCESS; heap buffer list not observed (the protocol database"),
            std::string::npos)
      << text;
  // This wording would state that the image has no list, which the dump cannot show. The searches
  // that expect npos guard against a default value being printed as if it were a fact.
  EXPECT_EQ(text.find("no heap buffer list"), std::string::npos) << text;
  EXPECT_NE(text.find("  0x0000D007      36        0       1  (the installed table)"), std::string::npos) << text;
  EXPECT_NE(text.find("  memory type and step: not observed (the pool blocks are not seen from inside the VM)"),
            std::string::npos)
      << text;
  // No key the VM never saw.
  EXPECT_NE(text.find("  table 1 (key not observed), its install step not observed"), std::string::npos) << text;
  EXPECT_EQ(text.find("(key 0)"), std::string::npos) << text;
  EXPECT_NE(text.find("Protocols installed\n  not observed (the protocol database is not seen from inside the VM)"),
            std::string::npos)
      << text;
  // rfind with position 0 can match only at the very start, so this checks that the report begins
  // with this text.
  EXPECT_EQ(text.rfind("kora vm: platform ", 0), 0u) << text;

  const Json json = boot_report_json(boot);
  // A null alone does not say why a value is absent, so every null checked here has to go together
  // with an entry under not_observed.
  EXPECT_EQ(json["run"], "vm");
  EXPECT_TRUE(json["protocols"].is_null());
  EXPECT_TRUE(json["events"].is_null());
  EXPECT_TRUE(json["images"][0]["heap_list"].is_null());
  EXPECT_TRUE(json["heap_buffers"][0]["memory_type"].is_null());
  EXPECT_TRUE(json["tables"][0]["key"].is_null());
  // The entries are keyed by the path of the value in the JSON, with list indexes from 0:
  // "/heap_buffers/1/step" is the step of the second buffer. A section can be observed while a
  // field within it is not, which is why "/tables/0/key" is listed here and "/tables" is not.
  for (const char *pointer : {"/protocols", "/events", "/violations", "/images/0/heap_list", "/heap_buffers/0/memory_type",
                              "/heap_buffers/1/step", "/tables/0/key", "/tables/0/step", "/s3/table_freed", "/timeline"}) {
    EXPECT_TRUE(json["not_observed"].contains(pointer)) << pointer << "\n" << json["not_observed"].dump(2);
  }
  // What the VM did see is not listed.
  for (const char *pointer : {"/messages", "/port_writes", "/tables", "/heap_buffers", "/steps"}) {
    EXPECT_FALSE(json["not_observed"].contains(pointer)) << pointer;
  }
}

// The default boot's dump with a close-table message to SMM.
std::string dump_with_close_table(std::uint64_t private_data, std::uint64_t named, std::uint32_t function = 1) {
  // private_data is the address given in the S3PD record, and named is the address that the
  // message passes on. Passing the same value twice makes a message that matches; two different
  // values make one that does not.
  std::string log = dump_of_good_boot(header_only_table());
  S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE message{};
  message.HeaderGuid = gS3SaveSmmCommunicationGuid;
  // The length counts the payload alone, without the GUID and the length field before it. The
  // sizes in the SMMC record below cover the whole structure.
  message.MessageLength = sizeof(S3_SAVE_SMM_MESSAGE);
  message.Message.Function = function;
  message.Message.PrivateData = named;
  KORA_VM_DUMP_SMM smm{20, sizeof message, 0x7D000000, sizeof message, 0};
  KORA_VM_DUMP_S3 s3{};
  s3.Address = private_data;
  // Both records go in before the end record, so the dump stays complete and the outcome is not
  // taken for a cut run.
  log.insert(log.find("KORAVM END_"), line("SMMC", smm, std::string(reinterpret_cast<const char *>(&message), sizeof message)) +
                                          line("S3PD", s3));
  return log;
}

TEST(VmReport, AGuestsMessageIsPrintedEscaped) {
  std::string log = dump_of_good_boot(header_only_table());
  // "STEP 0d" finds the image's step, since 13 is written lowest byte first and no other step
  // starts at 13. Sequence 16 lies in that step's span, and the record follows the boot's own
  // message, which makes it messages[1] below.
  log.insert(log.find("KORAVM STEP 0d"), message(16, "\x1b[2Jcleared\tscreen\n", {}));
  const model::Outcome boot = judged(parse_vm_dump(log));
  const std::string text = text_of(boot);
  // The escape character and the tab are written out as \x1B and \x09, but the newline is kept.
  // Printed raw, the sequence would act on the terminal of whoever reads the report.
  EXPECT_NE(text.find("\\x1B[2Jcleared\\x09screen\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // JSON keeps the text exactly, escaped the JSON way.
  EXPECT_EQ(boot_report_json(boot)["messages"][1]["text"], "\x1b[2Jcleared\tscreen\n");
}

TEST(VmReport, NoHeapBufferIsNotShownAsAnEmptyList) {
  // A dump without heap records cannot tell an empty list from none.
  std::string log = dump_of_good_boot(header_only_table());
  // Removes each heap record together with its newline. Every record line of this dump ends in
  // one, so the inner find succeeds and each pass makes the log shorter until no heap record is
  // left.
  while (log.find("KORAVM HEAP") != std::string::npos) {
    const std::size_t at = log.find("KORAVM HEAP");
    log.erase(at, log.find('\n', at) + 1 - at);
  }
  const model::Outcome boot = judged(parse_vm_dump(log));
  const std::string text = text_of(boot);
  // Three readings must be kept apart: the protocol is absent, its list is empty, or the dump does
  // not tell. Without heap records only the last is justified.
  EXPECT_NE(text.find("  HEAP_BUFFER_PROTOCOL: not observed (the dump lists the heap buffers,"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("the list is empty"), std::string::npos) << text;
  EXPECT_EQ(text.find("no HEAP_BUFFER_PROTOCOL"), std::string::npos) << text;
  EXPECT_TRUE(boot_report_json(boot)["heap_protocol"].is_null());
}

TEST(VmReport, TheCloseTableMessageIsDecodedAsTheSimulationDecodesIt) {
  // The S3 record and the message name the same address, so private_data_matches must be true.
  const model::Outcome boot = judged(parse_vm_dump(dump_with_close_table(0x7C000000, 0x7C000000)));
  const Json json = boot_report_json(boot);
  const Json &message = json["s3"]["close_table_messages"][0];
  EXPECT_EQ(message["header_guid"], guid_text(gS3SaveSmmCommunicationGuid));
  EXPECT_EQ(message["header_guid_name"], "S3 save SMM communication");
  // 16 is the size of S3_SAVE_SMM_MESSAGE, the payload that MessageLength covers.
  EXPECT_EQ(message["message_length"], 16);
  EXPECT_EQ(message["function"], 1);
  EXPECT_EQ(message["private_data_matches"], true);
  EXPECT_NE(text_of(boot).find("HeaderGuid S3 save SMM communication,"), std::string::npos) << text_of(boot);
  EXPECT_NE(text_of(boot).find("MessageLength 16, Function 1 (close table)"), std::string::npos) << text_of(boot);
  // The second dump differs in two ways: the message names an address 0x10 past the recorded one,
  // and its function is 2. The function is reported as sent and not replaced by the expected 1.
  const model::Outcome other = judged(parse_vm_dump(dump_with_close_table(0x7C000000, 0x7C000010, 2)));
  EXPECT_EQ(boot_report_json(other)["s3"]["close_table_messages"][0]["private_data_matches"], false);
  EXPECT_EQ(boot_report_json(other)["s3"]["close_table_messages"][0]["function"], 2);
}

TEST(VmReport, AnInstallTheVmDidNotCarryOutReadsAsFailed) {
  // OVMF without an ACPI table protocol of its own: the install step fails
  // (the application notes why), and OVMF refused to give up another.
  std::string log = dump_of_good_boot(header_only_table());
  // Repeats the first install's record with the same fields, which gives exactly the same text and
  // so can be searched for. It has to stay in step with dump_of_good_boot.
  const std::string step = line("STEP", KORA_VM_DUMP_STEP{1, 2, 0, KORA_VM_ACTION_INSTALL, 0, 0, EFI_SUCCESS, 0, 0});
  // If the record were not found, replace would be called with npos and throw. The assertion gives
  // a clearer failure.
  ASSERT_NE(log.find(step), std::string::npos);
  log.replace(log.find(step), step.size(),
              line("STEP", KORA_VM_DUMP_STEP{1, 2, 0, KORA_VM_ACTION_INSTALL, 0, 0, EFI_NOT_FOUND, 0, 0}));
  // The first STEP in the log is the first install, so the withdrawals stand before all the steps.
  log.insert(log.find("KORAVM STEP"), line("WDRW", KORA_VM_DUMP_WITHDRAW{KORA_VM_PROTOCOL_PCD, 1, EFI_ACCESS_DENIED}) +
                                          line("WDRW", KORA_VM_DUMP_WITHDRAW{KORA_VM_PROTOCOL_ACPI_TABLE, 1, EFI_SUCCESS}));
  // The helper judged() is not used here because the machine's part has to be filled in between
  // building the outcome and judging it.
  model::Outcome boot = vm_outcome(parse_vm_dump(log), default_description(), {});
  boot.machine = model::MachineRun{};
  // Each entry holds the protocol's name, whether it was withdrawn and the status. The refused one
  // must show its status in the text, the other only that it was withdrawn.
  boot.machine->withdrawn = {{"PCD", false, EFI_ACCESS_DENIED}, {"ACPI table", true, 0}};
  model::judge(boot, default_description());
  const std::string text = text_of(boot);
  EXPECT_NE(text.find("   1  platform installs DEBUG_PRINT_PROTOCOL (before the driver): failed with EFI_NOT_FOUND\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  OVMF's PCD protocol could not be withdrawn (EFI_ACCESS_DENIED): it stayed installed\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  OVMF's ACPI table protocol withdrawn before the driver\n"), std::string::npos) << text;
  EXPECT_NE(std::find(boot.problems.begin(), boot.problems.end(),
                      "platform installs DEBUG_PRINT_PROTOCOL (before the driver): the test application could not "
                      "install it (EFI_NOT_FOUND)"),
            boot.problems.end())
      << testing::PrintToString(boot.problems);
}

TEST(VmReport, AnImageOvmfCouldNotLoadShowsItsLoadErrorNotAnEntryResult) {
  std::string log = dump_of_good_boot(header_only_table());
  // The image's step as the good boot records it: start 13, end 17, index 6. Its replacement keeps
  // these, so the record still fits the plan and only the results differ.
  const std::string started =
      line("STEP", KORA_VM_DUMP_STEP{13, 17, 6, KORA_VM_ACTION_START_IMAGE, 1, 0, EFI_SUCCESS, 0, 0x1000});
  ASSERT_NE(log.find(started), std::string::npos);
  // The first status is the one a start attempt gave, the second the load error. The load error
  // must win: the image never ran, so the first status is not something its entry returned.
  log.replace(log.find(started), started.size(),
              line("STEP", KORA_VM_DUMP_STEP{13, 17, 6, KORA_VM_ACTION_START_IMAGE, 1, 0, EFI_INVALID_PARAMETER,
                                             EFI_LOAD_ERROR, 0}));
  const model::Outcome boot = judged(parse_vm_dump(log));
  EXPECT_EQ(boot.steps.value()[6].load_status.value(), EFI_LOAD_ERROR);
  // The result is observed but empty, meaning that there was no entry result. Reading it as
  // EFI_INVALID_PARAMETER would blame the driver for a failure to load it.
  EXPECT_FALSE(boot.steps.value()[6].result.value());
  const std::string text = text_of(boot);
  EXPECT_NE(text.find("   7  image 1 entry: OVMF could not load the image (EFI_LOAD_ERROR)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("returned EFI_INVALID_PARAMETER"), std::string::npos) << text;
  EXPECT_NE(std::find(boot.problems.begin(), boot.problems.end(),
                      "image 1 entry: OVMF could not load the image (EFI_LOAD_ERROR)"),
            boot.problems.end())
      << testing::PrintToString(boot.problems);
}

TEST(VmReport, ACloseTableMessageWithoutItsSizeAndTheImageThatSetToken455) {
  std::string log = dump_with_close_table(0x7C000000, 0x7C000000);
  // CommSize passed as a null pointer; the image sets token 456, then 455.
  const std::string smm_tag = "KORAVM SMMC ";
  // Skips the tag and the record's first eight-byte field, which is 16 digits, and so lands on the
  // size. Setting its 16 digits to all ones marks a message sent without a size, and the record
  // keeps its length.
  const std::size_t size_at = log.find(smm_tag) + smm_tag.size() + 16;
  log.replace(size_at, 16, "ffffffffffffffff");
  // Sequence 14 places the write in the image's step. It sets the communication buffer's token,
  // which must not count as creating the private data, as the check below shows.
  log.insert(log.find("KORAVM STEP 0d"), line("PCD_", KORA_VM_DUMP_PCD{14, PCD_TOKEN_S3_LIB_SMM_COMM_BUFFER, 1, 0x7B000000}));
  const model::Outcome without = judged(parse_vm_dump(log));
  EXPECT_FALSE(without.close_table_messages.value()[0].size);
  EXPECT_TRUE(boot_report_json(without)["s3"]["close_table_messages"][0]["size"].is_null());
  EXPECT_FALSE(without.images.value()[0].created_private_data.value());

  // The added write of the private data token, again within the image's span of 13 to 17, is the
  // one change that turns created_private_data to true.
  log.insert(log.find("KORAVM STEP 0d"), line("PCD_", KORA_VM_DUMP_PCD{15, PCD_TOKEN_S3_LIB_PRIVATE_DATA, 1, 0x7C000000}));
  EXPECT_TRUE(judged(parse_vm_dump(log)).images.value()[0].created_private_data.value());
}

TEST(VmDump, AStepOfAnotherKindThanThePlansIsNoRecordOfThisRun) {
  // The default platform's first action installs a protocol; a record that
  // says it recorded the S3 table (which the default platform has none of)
  // is refused, not read as the description's S3 table.
  std::string log = dump_of_good_boot(header_only_table());
  const std::string step = line("STEP", KORA_VM_DUMP_STEP{1, 2, 0, KORA_VM_ACTION_INSTALL, 0, 0, EFI_SUCCESS, 0, 0});
  // Only the action changes. Sequence numbers and index still fit, so the refusal can come from
  // nothing but the comparison of the kinds.
  log.replace(log.find(step), step.size(),
              line("STEP", KORA_VM_DUMP_STEP{1, 2, 0, KORA_VM_ACTION_RECORD_S3_TABLE, 0, 0, EFI_SUCCESS, 0, 0}));
  // Parsing stands outside the try block because it has to succeed: the record is well formed, and
  // only vm_outcome has the plan to compare it with.
  const VmDump dump = parse_vm_dump(log);
  try {
    vm_outcome(dump, default_description(), {});
    FAIL() << "accepted";
  } catch (const std::runtime_error &error) {
    // The message counts steps from 1, so the record with index 0 is called step 1.
    EXPECT_EQ(std::string(error.what()), "the dump's step 1 is another kind of action than the data file's");
  }
}

TEST(VmDump, ARecordBelongsToTheStepWhoseSequenceItLiesIn) {
  // The sixth install runs from StartSeq 11 to EndSeq 14: its records are
  // 12 and 13, the last of them too; the image's start at 15.
  std::string log = line("BEGN", KORA_VM_DUMP_BEGIN{KORA_VM_DUMP_VERSION, 1, 7, 0});
  // Five installs here instead of six, with the spans 1 to 2 up to 9 and 10. The sixth is written
  // by hand below, because it needs room for two records between its start and its end.
  for (UINT32 i = 0; i < 5; ++i) {
    log += line("STEP", KORA_VM_DUMP_STEP{1 + 2 * i, 2 + 2 * i, i, KORA_VM_ACTION_INSTALL, 0, 0, EFI_SUCCESS, 0, 0});
  }
  log += message(12, "first of the install\n", {});
  log += message(13, "last of the install\n", {});
  // With the end at 14, record 13 is the last that can belong to this step. An off-by-one at the
  // boundary would move it to the image, whose step starts at 15.
  log += line("STEP", KORA_VM_DUMP_STEP{11, 14, 5, KORA_VM_ACTION_INSTALL, 0, 0, EFI_SUCCESS, 0, 0});
  log += message(16, "the image\n", {});
  log += line("STEP", KORA_VM_DUMP_STEP{15, 17, 6, KORA_VM_ACTION_START_IMAGE, 1, 0, EFI_SUCCESS, 0, 0x1000});
  log += line("END_", KORA_VM_DUMP_END{0, 0, 18});
  const model::Outcome boot = judged(parse_vm_dump(log));
  const auto &messages = boot.messages.value();
  ASSERT_EQ(messages.size(), 3u);
  // Both records of the install belong to index 5, and the message with sequence 16 to the image
  // at index 6.
  EXPECT_EQ(messages[0].step, 5u);
  EXPECT_EQ(messages[1].step, 5u);
  EXPECT_EQ(messages[2].step, 6u);
}

// error is a part of the expected message and need not be all of it, so a case can check either
// the line number and tag or only the reason.
struct Malformed {
  const char *name;
  std::string log;
  const char *error;
};

class MalformedDump : public ::testing::TestWithParam<Malformed> {};

// The parser must throw for the whole log rather than skip the bad line. FAIL is reached only if
// it returned, and the substring check makes sure that it was refused for the intended reason.
TEST_P(MalformedDump, IsRefusedByItsLine) {
  try {
    parse_vm_dump(GetParam().log);
    FAIL() << "accepted";
  } catch (const std::runtime_error &error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().error), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDump,
    ::testing::Values(
        Malformed{"odd_digits", "x\ny\nKORAVM PORT 123\n", "line 3 (PORT): an odd number of hex digits"},
        Malformed{"no_hex", "KORAVM PORT zz\n", "line 1 (PORT): a character that is no hex digit"},
        Malformed{"short", "KORAVM PORT 0102\n", "too short for its fields"},
        // A length the record does not hold is refused before anything is made of it.
        Malformed{"claims_4_gib", line("TABL", KORA_VM_DUMP_TABLE{0, 0xFFFFFFFF, 0}), "too short for its fields"},
        Malformed{"long", line("END_", KORA_VM_DUMP_END{}, "x"), "1 bytes more than its fields"},
        Malformed{"unknown", "KORAVM WHAT 00\n", "a tag this kora does not know"},
        Malformed{"garbled_tag", "KORAVM PORTX 00\n", "line 1 (PORT): not a dump record"},
        // A log cut just after a record's prefix (QEMU stopped mid-line).
        Malformed{"prefix_only", "OVMF\nKORAVM \r\n", "line 2 (): not a dump record"},
        Malformed{"version", line("BEGN", KORA_VM_DUMP_BEGIN{99, 1, 0, 0}), "dump version 99"},
        Malformed{"slots", line("DMSG", KORA_VM_DUMP_MESSAGE{1, 0, 17, 0}), "more argument slots"},
        Malformed{"slots_for_format", message(1, "%x %x", {1}), "1 argument slots for a format that takes 2"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CompareBoots, NamesEveryDifferenceAndNoneForTheSameBoot) {
  // The simulated boot serves as the base for both sides. Comparing it with itself comes first,
  // since the differences found later mean something only if an unchanged boot yields none.
  const model::Outcome a = run_boot(default_description(), {});
  EXPECT_TRUE(model::compare(a, a).same());

  model::Outcome b = a;
  // The run's kind selects the name used in the differences, "the VM" instead of "kora boot" for
  // the second side.
  b.run = model::kVmRun;
  b.messages.value()[0].text += "!";
  // Offset 0x30 lies beyond the 36-byte header, so this needs the simulated table to carry a body.
  // Flipping one bit changes exactly one byte, hence "1 bytes differ" below.
  b.tables.value()[0].bytes[0x30] ^= 1;
  b.port_writes.value().pop_back();
  b.close_table_messages.value().push_back({});
  const std::vector<std::string> lines = model::compare(a, b).differences;
  // Searches all the differences for a part of the text, so the order in which the comparison
  // lists them does not matter.
  auto has = [&](const std::string &part) {
    for (const std::string &l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("debug message 1: kora boot \"")) << testing::PrintToString(lines);
  EXPECT_TRUE(has("installed table 1 bytes: 1 bytes differ, the first at offset 0x30")) << testing::PrintToString(lines);
  // The counts are read from the two outcomes and not fixed, so the check holds however many
  // writes the default boot makes; the VM's side has one fewer.
  EXPECT_TRUE(has("port write: kora boot " + std::to_string(a.port_writes.value().size()) + " writes, the VM " +
                  std::to_string(b.port_writes.value().size())))
      << testing::PrintToString(lines);
  EXPECT_TRUE(has("close-table message: kora boot 0 messages, the VM 1 message")) << testing::PrintToString(lines);
}

// The serial console of a clean Linux run, as the init script writes it.
std::string linux_log(const std::string &extra_dmesg, unsigned skip_port) {
  // The terminal's escape codes stand on the same line before the first marker, so the parser has
  // to find the marker within a line and not just at its start.
  std::string log = "\x1b[2J\x1b[01;01HKORA-LINUX begin\nKORA-LINUX kernel 6.1.0\n";
  log += "KORA-LINUX dmesg [    0.01] ACPI: SSDT 0x000000001F56A000 000D2C (v02 QEL    KORA     00000002 INTL 20220331)\n";
  // The added text must end in a newline, or the next kernel line would be joined to it.
  log += extra_dmesg;
  log += "[    1.00] a kernel line in between\n";
  log += "KORA-LINUX device \\_SB_.AWR0 PNP0C02 144\nKORA-LINUX device \\_SB_.AWR1 PNP0C02 145\n";
  const char *digits = "0123456789ABCDEF";
  // One device per port, eight under each parent: port 2 becomes AWR0.ABR2 with _UID 0x80 + 2 =
  // 130, and port 10 becomes AWR1.ABRA with 138. A skip_port of 16 or more, such as 99, leaves out
  // none.
  for (unsigned port = 0; port < 16; ++port) {
    if (port == skip_port) continue;
    log += std::string("KORA-LINUX device \\_SB_.AWR") + (port < 8 ? "0" : "1") + ".ABR" + digits[port] +
           " PNP0C02 " + std::to_string(0x80 + port) + "\n";
  }
  // The table comes as two lines, 16 bytes and then 12. The OEM table ID starts at offset 16, so
  // it lies wholly in the second line and the table cannot be recognised without it.
  log += "KORA-LINUX table SSDT1\nKORA-LINUX bytes  53 53 44 54 24 00 00 00 02 00 51 45 4c 00 00 00\n";
  log += "KORA-LINUX bytes  51 45 4c 20 4b 4f 52 41 02 00 00 00\nKORA-LINUX end\n";
  return log;
}

TEST(LinuxReport, ACleanLoadHasNoProblem) {
  const LinuxReport report = parse_linux_report(linux_log("", 99));
  EXPECT_TRUE(linux_load_problems(report).empty()) << testing::PrintToString(linux_load_problems(report));
  EXPECT_EQ(report.kernel, "6.1.0");
  // The two parents and their 16 port devices.
  EXPECT_EQ(report.devices.size(), 18u);
  EXPECT_EQ(report.kora_table_name, "SSDT1");
  // 16 bytes from the first line and 12 from the second.
  EXPECT_EQ(report.kora_table.size(), 28u);
}

TEST(LinuxReport, AnAcpiErrorOrAMissingPortDeviceIsAProblem) {
  // Two independent faults in one log: a kernel error and a missing device for port 5. Both must
  // be reported, neither hiding the other, with the kernel's line first.
  const LinuxReport report = parse_linux_report(
      linux_log("KORA-LINUX dmesg [    0.50] ACPI Error: AE_NOT_FOUND, While resolving a named reference\n", 5));
  const std::vector<std::string> problems = linux_load_problems(report);
  ASSERT_EQ(problems.size(), 2u) << testing::PrintToString(problems);
  EXPECT_EQ(problems[0], "Linux: [    0.50] ACPI Error: AE_NOT_FOUND, While resolving a named reference");
  EXPECT_EQ(problems[1], "Linux has no device \\_SB_.AWR0.ABR5 in /sys/bus/acpi/devices");

  // A warning is a problem as an error is.
  const LinuxReport warned = parse_linux_report(
      linux_log("KORA-LINUX dmesg [    0.60] ACPI Warning: \\_SB.KORA: Return type mismatch\n", 99));
  EXPECT_EQ(linux_load_problems(warned),
            std::vector<std::string>{"Linux: [    0.60] ACPI Warning: \\_SB.KORA: Return type mismatch"});

  // With nothing reported there is a single problem. Naming every expected device as missing would
  // claim knowledge that an empty report does not give.
  EXPECT_EQ(linux_load_problems(parse_linux_report("")).size(), 1u);
}

TEST(LinuxReport, OfAReportCutShortOnlyWhatItShowedWholeIsSaidToBeMissing) {
  // Port 5 is really missing here. Each case then shows whether the cut lets that be known: a
  // missing device may be named only once the device list was seen to its end.
  const std::string whole = linux_log("", 5);
  const std::string end = "KORA-LINUX end\n";
  struct Case {
    const char *name;
    std::string log;
    std::vector<std::string> problems;
  };
  // A section counts as seen whole once a line of a later section appears. Cut after the table's
  // bytes, the devices are complete but another table could still have followed; the dsdt-revision
  // line in the last case shows that the tables had ended too.
  const Case cases[] = {
      {"before the kernel's lines", "KORA-LINUX begin\n",
       {"Linux's report was cut before its end, before its kernel lines, devices and tables were all seen"}},
      {"before the devices", whole.substr(0, whole.find("KORA-LINUX device ")),
       {"Linux's report was cut before its end, before its kernel lines, devices and tables were all seen"}},
      {"among the devices", whole.substr(0, whole.find("KORA-LINUX device \\_SB_.AWR0.ABR3")),
       {"Linux's report was cut before its end, before its devices and tables were all seen"}},
      // The KORA table came after the devices: those were all there.
      {"among the tables", whole.substr(0, whole.find(end)),
       {"Linux's report was cut before its end, before its tables were all seen",
        "Linux has no device \\_SB_.AWR0.ABR5 in /sys/bus/acpi/devices"}},
      {"among the calls", whole.substr(0, whole.find(end)) + "KORA-LINUX dsdt-revision 1\nKORA-LINUX call 1 begin\n",
       {"Linux's report was cut before its end", "Linux has no device \\_SB_.AWR0.ABR5 in /sys/bus/acpi/devices"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linux_load_problems(parse_linux_report(c.log)), c.problems);
  }
  // Of a whole report, no KORA table is a problem.
  std::string no_table = whole;
  // Changes the last of four bytes in the OEM table ID, 11 characters for 11, so the line stays
  // well formed. The lower-case hex occurs only in the table's bytes.
  no_table.replace(no_table.find("4b 4f 52 41"), 11, "4b 4f 52 42");
  EXPECT_EQ(linux_load_problems(parse_linux_report(no_table)),
            (std::vector<std::string>{"Linux holds no SSDT whose OEM table ID holds \"KORA\"",
                                      "Linux has no device \\_SB_.AWR0.ABR5 in /sys/bus/acpi/devices"}));
}

// What the report shows of a cut Linux report: a section not seen whole is
// marked so in the text and is null in the JSON (what it showed under
// seen_before_cut), never an empty list or "none".
TEST(LinuxReport, ASectionACutReportDidNotShowWholeIsNotReportedAsComplete) {
  const std::string whole = linux_log("", 99);
  struct Case {
    const char *name;
    std::string log;
    std::vector<std::string> cut_sections;  // null in the JSON, under seen_before_cut
    // The second list guards against wording that would present a cut section as complete, such as
    // "none" or a statement that no table exists.
    std::vector<std::string> text, not_in_text;
  };
  // In the second case one ACPI line was seen before the cut, so the count 1 is given with a note
  // that more may have followed. In the third the device lines had begun, which proves that the
  // kernel's lines were complete, so "none" is justified for the errors.
  const Case cases[] = {
      {"whole", whole, {}, {"  ACPI errors and warnings: none\n", "  the KORA table is SSDT1 in"}, {"not all seen"}},
      {"among the kernel's lines",
       whole.substr(0, whole.find("[    1.00]")),
       {"acpi_lines", "errors", "devices", "kora_table"},
       {"  ACPI lines of the kernel: 1 (not all seen: the report was cut)\n",
        "  ACPI errors and warnings: 0 (not all seen: the report was cut)\n",
        "  devices of the table (path, _HID, _UID) (not all seen: the report was cut)\n",
        "  the KORA table: not seen (the report was cut before its tables were all seen)\n"},
       {"errors and warnings: none", "no SSDT"}},
      {"among the devices",
       whole.substr(0, whole.find("KORA-LINUX device \\_SB_.AWR0.ABR3")),
       {"devices", "kora_table"},
       {"  ACPI errors and warnings: none\n", "  devices of the table (path, _HID, _UID) (not all seen: the report was cut)\n",
        "    \\_SB_.AWR0.ABR2  PNP0C02  130\n"},
       {"ABR3", "no SSDT"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from an outcome with nothing observed and sets the Linux part alone, so that what is
    // checked comes from the report and from no boot record.
    model::Outcome vm = model::nothing_observed(model::kVmRun, "not in this test");
    vm.linux_load = linux_load(parse_linux_report(c.log));
    std::ostringstream text;
    print_linux_load(text, vm);
    for (const std::string &line : c.text) EXPECT_NE(text.str().find(line), std::string::npos) << line << text.str();
    for (const std::string &no : c.not_in_text) EXPECT_EQ(text.str().find(no), std::string::npos) << no << text.str();

    const Json json = boot_report_json(vm)["linux"];
    const Json not_observed = boot_report_json(vm)["not_observed"];
    EXPECT_EQ(json["reported"], true);
    // The report counts as ended exactly when no section was cut.
    EXPECT_EQ(json["ended"], c.cut_sections.empty());
    for (const char *section : {"acpi_lines", "errors", "devices", "kora_table"}) {
      // Three marks must agree for each section: null in its own place, an entry under
      // not_observed, and its partial content under seen_before_cut. A whole section must show
      // none of them.
      const bool cut = std::find(c.cut_sections.begin(), c.cut_sections.end(), section) != c.cut_sections.end();
      EXPECT_EQ(json[section].is_null(), cut) << section;
      EXPECT_EQ(not_observed.contains(std::string("/linux/") + section), cut) << section;
      EXPECT_EQ(json.contains("seen_before_cut") && json["seen_before_cut"].contains(section), cut) << section;
    }
  }
  // What a cut section showed is kept, not lost.
  model::Outcome vm = model::nothing_observed(model::kVmRun, "not in this test");
  vm.linux_load = linux_load(parse_linux_report(whole.substr(0, whole.find("KORA-LINUX device \\_SB_.AWR0.ABR3"))));
  // The two parents and ABR0 to ABR2 came before the cut.
  EXPECT_EQ(boot_report_json(vm)["linux"]["seen_before_cut"]["devices"].size(), 5u);
}

TEST(LinuxReport, AGarbledLineIsAProblemAndNothingIsMadeUpForIt) {
  std::string log = linux_log("", 99);
  // A kernel message that broke into the middle of the init script's lines.
  const std::string second = "KORA-LINUX bytes  51 45 4c 20";
  // The kernel's text lands between two bytes of the second line. Reading on past it could take
  // digits of the kernel message for bytes of the table.
  log.replace(log.find(second), second.size(), "KORA-LINUX bytes  51 45[    2.1] usb 1-1: new device 4c 20");
  const std::string device = "KORA-LINUX device \\_SB_.AWR1 PNP0C02 145";
  // The path survives but _HID and _UID are gone, so the line cannot be taken as a device.
  log.replace(log.find(device), device.size(), "KORA-LINUX device \\_SB_.AWR1");
  const LinuxReport report = parse_linux_report(log);
  // Only the first line's 16 bytes are taken: too few to hold the OEM table ID.
  EXPECT_FALSE(report.kora_table_name);
  // One fewer than the 18 of a whole report: the garbled parent is left out, while its port
  // devices, which have lines of their own, stay.
  EXPECT_EQ(report.devices.size(), 17u);
  ASSERT_EQ(report.garbled.size(), 2u) << testing::PrintToString(report.garbled);
  EXPECT_EQ(report.garbled[0], "line 6: device \\_SB_.AWR1");
  EXPECT_NE(report.garbled[1].find("bytes  51 45[    2.1] usb"), std::string::npos) << report.garbled[1];
  const std::string problems = testing::PrintToString(linux_load_problems(report));
  EXPECT_NE(problems.find("Linux's report has a garbled line 6: device"), std::string::npos) << problems;
  // The garbled bytes also show up as a missing table, since the 16 bytes that are left end just
  // before the OEM table ID.
  EXPECT_NE(problems.find("no SSDT whose OEM table ID holds"), std::string::npos) << problems;
}

}  // namespace
}  // namespace kora::cli
