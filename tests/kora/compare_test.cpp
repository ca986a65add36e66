// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The comparison of two outcomes, field by field: a fixture with one record
// in every list and every field set, and for each field of the model a case
// that changes that field alone, which must come out as exactly one
// difference naming it. A field one of the runs did not observe is not
// compared; lists are aligned so that one missing record is one line.
#include <gtest/gtest.h>

#include <functional>

#include "tools/kora/model/compare.h"

namespace kora::model {
namespace {

// Checks compare() by building pairs of outcomes that differ in a known way and reading the lines
// it returns. fixture() builds a filled outcome, and the tests usually change the second of two
// and label it with kVmRun, so that the lines can tell the runs apart. The table kFields drives
// the EveryField suite, one change per case; the plain tests cover parts that a run did not
// observe and the way lists are aligned. seen() keeps the simulation's label even inside the
// second outcome, so the run names in a difference have to come from Outcome::run.
template <class T>
Part<T> seen(T value) {
  return Part<T>::observed(kSimulationRun, std::move(value));
}

// Each call builds its outcome from scratch, so a test can change one and keep another as the
// reference. A field added to the model needs a value here and a case in kFields. The value must
// differ from what the case sets, or the change does nothing and the case fails with a count of 0.
Outcome fixture() {
  Outcome o(kSimulationRun);
  o.platform_name = "fixture";
  // The steps stand in boot order: position 0 is the platform's own step and position 1 the
  // image's. The cases change position 1, which the report calls boot step 2 because it counts
  // from 1.
  Step install;
  install.kind = StepKind::Install;
  install.what = "platform installs EFI_ACPI_TABLE_PROTOCOL (before the driver)";
  install.result = seen(std::optional<std::uint64_t>(0));
  // Not observed in either outcome of a pair, so the load status case has to use the image's step,
  // where there is a value to change.
  install.load_status = Part<std::uint64_t>::not_observed(kSimulationRun, "only an image is loaded");
  Step image;
  image.kind = StepKind::StartImage;
  image.what = "image 1 entry";
  image.result = seen(std::optional<std::uint64_t>(0));
  image.load_status = seen(std::uint64_t{0});
  o.steps = seen(std::vector<Step>{install, image});
  // An observed part that holds an empty optional: the run was watched and did not end early. That
  // says something else than not_observed would, and putting a text into it must count as a
  // difference.
  o.ended_early = seen(std::optional<std::string>());
  // The role refers to the other lists by position from 0: step 1 is the image's start in o.steps,
  // and table 0 is the one entry of o.tables. The image number itself counts from 1.
  Image role;
  role.image = 1;
  role.step = 1;
  role.heap_list = seen(HeapListRole::Published);
  role.created_private_data = seen(true);
  role.tables = seen(std::vector<std::size_t>{0});
  o.images = seen(std::vector<Image>{role});
  // Two messages with different levels, so that the level case can give the second one the first
  // one's level and still change something. The leading numbers run from 10 here to 17 at the call
  // below; no case in kFields changes them.
  o.messages = seen(std::vector<Message>{{10, 0x4000000000000ull, "QelNbioKoraEntry\n", 1},
                                         {11, 0x100000ull, "PcieKoraBuildAcpiTable Enter\n", 1}});
  o.port_writes = seen(std::vector<PortWrite>{{12, 100, 0x80, 4, 0xB000A90E, 1}});
  // The probe value is optional, and its case clears it instead of setting another number: present
  // against absent must be reported like a changed value.
  o.fatal_stops = seen(std::vector<FatalStop>{{13, 0xA2E10259, std::uint16_t{1}, true, {0xA2E10259}, 1}});
  o.protocols = seen(std::vector<Protocol>{{14, "HEAP_BUFFER_PROTOCOL", "00000000-0000-0000-0000-000000000001", false, 1}});
  o.events = seen(std::vector<Event>{{1, "notify on EFI_ACPI_TABLE_PROTOCOL", 8, 1, true}});
  // Size and contents agree here, but the cases change them one at a time: a size of 5 with four
  // bytes, and five bytes with a size of 4, must each give one difference. Neither may be derived
  // from the other in the comparison.
  HeapBuffer buffer;
  buffer.handle = 0xD007;
  buffer.size = 4;
  buffer.persist = 4;
  buffer.in_use = 1;
  buffer.signature = 0x50414548;
  buffer.contents = {1, 2, 3, 4};
  // Memory type and step are parts of their own inside the record, so a run can report the buffer
  // and leave just these out. An observed step may still be empty, which is what the step case
  // sets.
  buffer.memory_type = seen(std::string("EfiBootServicesData"));
  buffer.step = seen(std::optional<std::size_t>(1));
  HeapList heap;
  heap.protocol_installed = seen(true);
  heap.buffers = {buffer};
  o.heap = seen(heap);
  S3Data s3;
  s3.private_data = true;
  s3.boot_script_locked = 1;
  s3.table_closed = 1;
  s3.reserved = {0, 0, 0, 0, 0, 0};
  s3.table_base_set = true;
  s3.table_recorded = true;
  // Optional, as there may be no table left to read. The case that resets it expects the one line
  // on whether the table is still allocated, with no second line on bytes that only one run has.
  // The freed flag below stays as it is in that case, so the two are compared separately.
  s3.table_after = std::vector<std::uint8_t>{0x53, 0x33, 0xFF, 0xFF};
  s3.end_offset = 2;
  s3.boundary_offset = 0;
  s3.table_freed = seen(false);
  o.s3 = seen(s3);
  CloseTableMessage close;
  close.seq = 15;
  // 40 is a whole message: 16 bytes of HeaderGuid, 8 of MessageLength and the 16 that
  // MessageLength counts. The case that sets bytes to 24 leaves the decoded fields in place, so
  // count and fields are compared independently.
  close.size = 40;
  close.bytes = 40;
  // The fields are optional as a group. Resetting them must give the single line on whether a
  // whole message is held, not one more line for each field that is then absent.
  close.fields = cli::CloseTableFields{"E0D5D8A5-1111-2222-3333-444455556666", "S3 save SMM communication", 16, 1, 0, 0x1000};
  close.names_private_data = true;
  o.close_table_messages = seen(std::vector<CloseTableMessage>{close});
  Table table;
  // A signature and a little-endian Length of 36, yet only 8 bytes are there: the comparison has
  // to take the table as plain bytes and not rely on its Length. Dropping the last byte is
  // expected to read as 8 against 7 bytes.
  table.bytes = {'S', 'S', 'D', 'T', 36, 0, 0, 0};
  table.seq = seen(std::uint64_t{16});
  table.key = seen(std::uint64_t{1});
  table.step = seen(std::size_t{1});
  o.tables = seen(std::vector<Table>{table});
  o.violations = seen(std::vector<std::string>{"FreePool: a block that was never allocated"});
  // The request and what came of it: 3 matching calls, 1 firing, first at call 1. The list of
  // fired faults below is changed by a case of its own, so the comparison must not expect the two
  // to agree.
  o.faults = seen(std::vector<Fault>{{"AllocatePool:1:EFI_OUT_OF_RESOURCES", false, 3, 1, 1u}});
  o.faults_fired = seen(std::vector<std::string>{"AllocatePool#1"});
  o.calls = seen(std::vector<Call>{{17, "AllocatePool", 1, true, 1, "EfiBootServicesData"}});
  // Filled although the outcome is labelled as the simulation's, so that comparing the fixture
  // with itself reaches the Linux part as well.
  LinuxLoad load;
  load.kernel = "6.1.0-59-amd64";
  load.acpi_lines = {"ACPI: SSDT 0x000000007FB7A000 006B1D (v02 QEL    KORA     00000002 MSFT 04000000)"};
  load.errors = {"ACPI Warning: a warning"};
  load.devices = {{"\\_SB_.AWR0", "PNP0C02", "144"}};
  load.kora_table = "SSDT1";
  load.kora_table_bytes = {'S', 'S', 'D', 'T'};
  load.ended = true;
  load.garbled = {"line 7: device \\_SB_.AWR1"};
  // Written out instead of calling seen(), which would label the load with the simulation's run
  // and not with Linux's.
  o.linux_load = Part<LinuxLoad>::observed(kLinuxRun, load);
  return o;
}

// One row per test. The change gets the second outcome only, and may call value() without a check
// because fixture() has the parts it touches observed. The shown text is searched for as a
// substring, so a short one such as "kind" will do: by then the line is known to be the only one.
struct FieldCase {
  const char *name;  // the field, as the case names it
  const char *shown;  // what the difference line must name
  std::function<void(Outcome &)> change;
};

// Every field of the model that two runs of one description can both see.
const FieldCase kFields[] = {
    {"ready_to_lock", "the --ready-to-lock option", [](Outcome &o) { o.ready_to_lock = true; }},
    {"ready_to_boot", "the --ready-to-boot option", [](Outcome &o) { o.ready_to_boot = true; }},
    {"step_what", "boot step 2: ", [](Outcome &o) { o.steps.value()[1].what = "image 2 entry"; }},
    {"step_kind", "kind", [](Outcome &o) { o.steps.value()[1].kind = StepKind::ReadyToBoot; }},
    {"step_result", "result", [](Outcome &o) { o.steps.value()[1].result = seen(std::optional<std::uint64_t>(5)); }},
    {"step_result_none", "result", [](Outcome &o) { o.steps.value()[1].result = seen(std::optional<std::uint64_t>()); }},
    {"step_load_status", "load status", [](Outcome &o) { o.steps.value()[1].load_status = seen(std::uint64_t{0x800000000000000Eull}); }},
    {"ended_early", "the boot ended early", [](Outcome &o) { o.ended_early = seen(std::optional<std::string>("cut")); }},
    {"image_number", "image 1 number", [](Outcome &o) { o.images.value()[0].image = 2; }},
    {"image_step", "image 1 entry step", [](Outcome &o) { o.images.value()[0].step = 0; }},
    {"image_heap_list", "image 1 heap buffer list", [](Outcome &o) { o.images.value()[0].heap_list = seen(HeapListRole::Adopted); }},
    {"image_private_data", "image 1 created the private data", [](Outcome &o) { o.images.value()[0].created_private_data = seen(false); }},
    {"image_tables", "image 1 tables", [](Outcome &o) { o.images.value()[0].tables = seen(std::vector<std::size_t>{}); }},
    {"message_level", "debug message 2 level", [](Outcome &o) { o.messages.value()[1].level = 0x4000000000000ull; }},
    {"message_text", "debug message 2: ", [](Outcome &o) { o.messages.value()[1].text = "PcieKoraBuildAcpiTable Exit\n"; }},
    {"message_step", "debug message 2 step", [](Outcome &o) { o.messages.value()[1].step = 0; }},
    {"port_port", "port write 1: ", [](Outcome &o) { o.port_writes.value()[0].port = 0xE0; }},
    {"port_width", "port write 1: ", [](Outcome &o) { o.port_writes.value()[0].width = 2; }},
    {"port_value", "port write 1: ", [](Outcome &o) { o.port_writes.value()[0].value = 0xB000A90F; }},
    {"port_tsc", "port write 1 time-stamp counter", [](Outcome &o) { o.port_writes.value()[0].tsc = 101; }},
    {"port_step", "port write 1 step", [](Outcome &o) { o.port_writes.value()[0].step = 0; }},
    {"stop_code", "fatal-error stop 1 code", [](Outcome &o) { o.fatal_stops.value()[0].code = 0xA2E10363; }},
    {"stop_probe", "fatal-error stop 1 probe SI", [](Outcome &o) { o.fatal_stops.value()[0].probe_si = std::nullopt; }},
    {"stop_returned", "fatal-error stop 1 returned", [](Outcome &o) { o.fatal_stops.value()[0].returned = false; }},
    {"stop_display", "fatal-error stop 1 display", [](Outcome &o) { o.fatal_stops.value()[0].display.push_back(0x55); }},
    {"stop_step", "fatal-error stop 1 step", [](Outcome &o) { o.fatal_stops.value()[0].step = 0; }},
    {"protocol_name", "protocol 1 name", [](Outcome &o) { o.protocols.value()[0].name = "PCD_PROTOCOL"; }},
    {"protocol_guid", "protocol 1 GUID", [](Outcome &o) { o.protocols.value()[0].guid[0] = '1'; }},
    {"protocol_by", "protocol 1 installed by", [](Outcome &o) { o.protocols.value()[0].by_platform = true; }},
    {"protocol_step", "protocol 1 step", [](Outcome &o) { o.protocols.value()[0].step = 0; }},
    {"event_image", "event 1 image", [](Outcome &o) { o.events.value()[0].image = 2; }},
    {"event_what", "event 1: ", [](Outcome &o) { o.events.value()[0].what = "notification event"; }},
    {"event_tpl", "event 1 TPL", [](Outcome &o) { o.events.value()[0].tpl = 16; }},
    {"event_runs", "event 1 times run", [](Outcome &o) { o.events.value()[0].notifications = 2; }},
    {"event_closed", "event 1 closed", [](Outcome &o) { o.events.value()[0].closed = false; }},
    {"heap_protocol", "HEAP_BUFFER_PROTOCOL installed", [](Outcome &o) { o.heap.value().protocol_installed = seen(false); }},
    {"heap_broken", "the heap buffer list broken", [](Outcome &o) { o.heap.value().broken = "a cycle"; }},
    {"heap_handle", "heap buffer 1 handle", [](Outcome &o) { o.heap.value().buffers[0].handle = 0xD008; }},
    {"heap_size", "size", [](Outcome &o) { o.heap.value().buffers[0].size = 5; }},
    {"heap_persist", "persist", [](Outcome &o) { o.heap.value().buffers[0].persist = 8; }},
    {"heap_in_use", "in use", [](Outcome &o) { o.heap.value().buffers[0].in_use = 0; }},
    {"heap_signature", "signature", [](Outcome &o) { o.heap.value().buffers[0].signature = 0; }},
    {"heap_contents", "contents", [](Outcome &o) { o.heap.value().buffers[0].contents[3] = 5; }},
    {"heap_contents_longer", "contents: kora boot 4 bytes, the VM 5 bytes",
     [](Outcome &o) { o.heap.value().buffers[0].contents.push_back(0); }},
    {"heap_memory_type", "memory type", [](Outcome &o) { o.heap.value().buffers[0].memory_type = seen(std::string("EfiRuntimeServicesData")); }},
    {"heap_step", "(0x0000D007) step", [](Outcome &o) { o.heap.value().buffers[0].step = seen(std::optional<std::size_t>()); }},
    {"s3_private_data", "S3 private data:", [](Outcome &o) { o.s3.value().private_data = false; }},
    {"s3_preset", "S3 private data created by an earlier driver", [](Outcome &o) { o.s3.value().preset = true; }},
    {"s3_locked", "S3 BootScriptLocked", [](Outcome &o) { o.s3.value().boot_script_locked = 0; }},
    {"s3_closed", "S3 TableClosed", [](Outcome &o) { o.s3.value().table_closed = 0; }},
    {"s3_reserved", "S3 Reserved", [](Outcome &o) { o.s3.value().reserved[5] = 1; }},
    {"s3_base", "S3 TableBase set", [](Outcome &o) { o.s3.value().table_base_set = false; }},
    {"s3_recorded", "S3 table recorded", [](Outcome &o) { o.s3.value().table_recorded = false; }},
    {"s3_not_recorded", "S3 table not recorded", [](Outcome &o) { o.s3.value().table_not_recorded = "no private data"; }},
    {"s3_allocated", "S3 table still allocated", [](Outcome &o) { o.s3.value().table_after.reset(); }},
    {"s3_table_bytes", "S3 table bytes", [](Outcome &o) { (*o.s3.value().table_after)[3] = 0; }},
    {"s3_table_bytes_longer", "S3 table bytes: kora boot 4 bytes, the VM 5 bytes",
     [](Outcome &o) { o.s3.value().table_after->push_back(0); }},
    {"s3_end_offset", "S3 table EndOffset", [](Outcome &o) { o.s3.value().end_offset = 3; }},
    {"s3_boundary_offset", "S3 table BoundaryOffset", [](Outcome &o) { o.s3.value().boundary_offset = 1; }},
    {"s3_freed", "S3 table freed", [](Outcome &o) { o.s3.value().table_freed = seen(true); }},
    {"close_size", "close-table message 1 CommSize", [](Outcome &o) { o.close_table_messages.value()[0].size = std::nullopt; }},
    {"close_bytes", "close-table message 1 bytes", [](Outcome &o) { o.close_table_messages.value()[0].bytes = 24; }},
    {"close_fields", "close-table message 1 holds a whole message", [](Outcome &o) { o.close_table_messages.value()[0].fields.reset(); }},
    {"close_guid", "close-table message 1 HeaderGuid:", [](Outcome &o) { o.close_table_messages.value()[0].fields->header_guid[0] = 'F'; }},
    {"close_guid_name", "close-table message 1 HeaderGuid name", [](Outcome &o) { o.close_table_messages.value()[0].fields->header_guid_name = "other"; }},
    {"close_length", "close-table message 1 MessageLength", [](Outcome &o) { o.close_table_messages.value()[0].fields->message_length = 8; }},
    {"close_function", "close-table message 1 Function", [](Outcome &o) { o.close_table_messages.value()[0].fields->function = 2; }},
    {"close_reserved", "close-table message 1 Reserved", [](Outcome &o) { o.close_table_messages.value()[0].fields->reserved = 1; }},
    {"close_private", "close-table message 1 names the private data", [](Outcome &o) { o.close_table_messages.value()[0].names_private_data = false; }},
    {"table_bytes", "installed table 1 bytes", [](Outcome &o) { o.tables.value()[0].bytes.back() = 1; }},
    {"table_bytes_shorter", "installed table 1 bytes: kora boot 8 bytes, the VM 7 bytes",
     [](Outcome &o) { o.tables.value()[0].bytes.pop_back(); }},
    {"table_key", "installed table 1 key", [](Outcome &o) { o.tables.value()[0].key = seen(std::uint64_t{2}); }},
    {"table_step", "installed table 1 step", [](Outcome &o) { o.tables.value()[0].step = seen(std::size_t{0}); }},
    {"violation", "violation 1: ", [](Outcome &o) { o.violations.value()[0] = "FreePool: twice"; }},
    {"fault_text", "fault 1: ", [](Outcome &o) { o.faults.value()[0].text = "AllocatePool:2:EFI_OUT_OF_RESOURCES"; }},
    {"fault_command_line", "fault 1 from the command line", [](Outcome &o) { o.faults.value()[0].from_command_line = true; }},
    {"fault_matching", "fault 1 matching calls", [](Outcome &o) { o.faults.value()[0].matching_calls = 4; }},
    {"fault_fired", "fault 1 times fired", [](Outcome &o) { o.faults.value()[0].fired = 2; }},
    {"fault_first_call", "fault 1 first call", [](Outcome &o) { o.faults.value()[0].first_call = std::nullopt; }},
    {"fault_fired_list", "fault fired 1: ", [](Outcome &o) { o.faults_fired.value()[0] = "AllocatePool#2"; }},
    {"call_service", "call 1 service", [](Outcome &o) { o.calls.value()[0].service = "FreePool"; }},
    {"call_number", "call 1 number", [](Outcome &o) { o.calls.value()[0].number = 2; }},
    {"call_faulted", "call 1 faulted", [](Outcome &o) { o.calls.value()[0].faulted = false; }},
    {"call_step", "call 1 step", [](Outcome &o) { o.calls.value()[0].step = 0; }},
    {"call_subject", "call 1 subject", [](Outcome &o) { o.calls.value()[0].subject = "EfiRuntimeServicesData"; }},
    {"linux_kernel", "Linux's kernel", [](Outcome &o) { o.linux_load.value().kernel = "6.1.0-60-amd64"; }},
    {"linux_acpi_line", "Linux's ACPI line 1: ", [](Outcome &o) { o.linux_load.value().acpi_lines[0] = "ACPI: DSDT"; }},
    {"linux_error", "Linux's ACPI error 1: ", [](Outcome &o) { o.linux_load.value().errors[0] = "ACPI Error: x"; }},
    {"linux_device_path", "Linux's device 1 path", [](Outcome &o) { o.linux_load.value().devices[0].path = "\\_SB_.AWR1"; }},
    {"linux_device_hid", "Linux's device 1 (\\_SB_.AWR0) _HID", [](Outcome &o) { o.linux_load.value().devices[0].hid = "-"; }},
    {"linux_device_uid", "Linux's device 1 (\\_SB_.AWR0) _UID", [](Outcome &o) { o.linux_load.value().devices[0].uid = "145"; }},
    {"linux_kora_table", "Linux's KORA table", [](Outcome &o) { o.linux_load.value().kora_table = std::nullopt; }},
    {"linux_kora_table_bytes", "Linux's KORA table bytes", [](Outcome &o) { o.linux_load.value().kora_table_bytes[3] = 'X'; }},
    {"linux_ended", "Linux's report reached its end", [](Outcome &o) { o.linux_load.value().ended = false; }},
    {"linux_garbled", "Linux's garbled report line 1: ", [](Outcome &o) { o.linux_load.value().garbled[0] = "line 8: bytes"; }},
};

// gtest finds this function by argument-dependent lookup, so it has to stay in the namespace of
// FieldCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FieldCase &c, std::ostream *out) { *out << c.name; }

// Needs no members: the row comes from GetParam(), and both outcomes are built in the test body.
class EveryField : public ::testing::TestWithParam<FieldCase> {};

// Two lines would mean that one change is reported twice, none that the field is not compared at
// all. For port_tsc, 100 against 101 must give one line that holds "port write 1 time-stamp
// counter" and the names of both runs.
TEST_P(EveryField, AChangeOfItAloneIsOneDifferenceNamingIt) {
  const Outcome a = fixture();
  Outcome b = fixture();
  // Both fixtures start out as simulation runs, and the last check looks for the VM's name, so the
  // label has to change. A different label is no difference in itself; otherwise the count below
  // would be 2.
  b.run = kVmRun;
  GetParam().change(b);
  const Comparison c = compare(a, b);
  // An ASSERT and not an EXPECT, since the lines below index the first difference, which an empty
  // list does not have.
  ASSERT_EQ(c.differences.size(), 1u) << testing::PrintToString(c.differences);
  EXPECT_NE(c.differences[0].find(GetParam().shown), std::string::npos) << c.differences[0];
  // Both runs' values, by the runs' names.
  EXPECT_NE(c.differences[0].find("kora boot"), std::string::npos) << c.differences[0];
  EXPECT_NE(c.differences[0].find("the VM"), std::string::npos) << c.differences[0];
}

// The row's name becomes the end of the test's name, so the names in kFields must be unique and
// keep to letters, digits and underscores; gtest aborts on a name it cannot use.
INSTANTIATE_TEST_SUITE_P(Fields, EveryField, ::testing::ValuesIn(kFields),
                         [](const auto &info) { return std::string(info.param.name); });

// The second list is empty even though the install step's load status is observed in neither
// outcome: a gap inside a record is not entered there.
TEST(Compare, TheSameOutcomeHasNoDifferenceAndEveryPartIsCompared) {
  const Comparison c = compare(fixture(), fixture());
  EXPECT_TRUE(c.same()) << testing::PrintToString(c.differences);
  EXPECT_TRUE(c.not_compared.empty());
}

TEST(Compare, APartOneRunDidNotObserveIsNamedAndNotCompared) {
  const Outcome a = fixture();
  Outcome b = fixture();
  b.run = kVmRun;
  // The whole part is replaced, along with a reason that has to reach not_compared word for word.
  // The first outcome still holds a protocol, which must not turn into a record that only kora
  // boot has.
  b.protocols = Part<std::vector<Protocol>>::not_observed(kVmRun, "not seen from inside the VM");
  // A field inside a record that one run cannot see.
  b.heap.value().buffers[0].memory_type = Part<std::string>::not_observed(kVmRun, "no pool blocks");
  b.tables.value()[0].key = Part<std::uint64_t>::not_observed(kVmRun, "no keys");
  const Comparison c = compare(a, b);
  EXPECT_TRUE(c.same()) << testing::PrintToString(c.differences);
  ASSERT_EQ(c.not_compared.size(), 1u);
  EXPECT_EQ(c.not_compared[0].part, "protocols");
  EXPECT_EQ(c.not_compared[0].run, "the VM");
  EXPECT_EQ(c.not_compared[0].why, "not seen from inside the VM");
}

TEST(Compare, LinuxsLoadIsComparedOnlyWhereBothRunsObservedIt) {
  // The simulation starts no operating system: what Linux made of the VM's
  // tables is named as not compared, by the run that did not see it.
  Outcome simulation = fixture();
  simulation.linux_load = Part<LinuxLoad>::not_observed(kSimulationRun, "the simulation starts no operating system");
  Outcome vm = fixture();
  vm.run = kVmRun;
  // Observed on one side only, so this other kernel must not show up as a difference.
  vm.linux_load.value().kernel = "another";
  Comparison c = compare(simulation, vm);
  EXPECT_TRUE(c.same()) << testing::PrintToString(c.differences);
  ASSERT_EQ(c.not_compared.size(), 1u);
  EXPECT_EQ(c.not_compared[0].part, "Linux's load of the table");
  EXPECT_EQ(c.not_compared[0].run, "kora boot");

  // A VM run without Linux: neither run observed it, and both say so.
  vm.linux_load = Part<LinuxLoad>::not_observed(kVmRun, "no Linux was started");
  c = compare(simulation, vm);
  // One entry for each run that lacks the part, the first argument's run first. A part missing on
  // both sides is therefore listed twice, with the two reasons kept apart.
  ASSERT_EQ(c.not_compared.size(), 2u);
  EXPECT_EQ(c.not_compared[0].run, "kora boot");
  EXPECT_EQ(c.not_compared[1].run, "the VM");
  EXPECT_EQ(c.not_compared[1].why, "no Linux was started");

  // Two runs that both started Linux are compared field by field.
  Outcome other = fixture();
  other.run = kVmRun;
  // Appended behind the device both runs have, so device 1 still finds its partner and only device
  // 2 is left over.
  other.linux_load.value().devices.push_back({"\\_SB_.AWR1", "PNP0C02", "145"});
  c = compare(fixture(), other);
  // A list of unequal length gives two lines here: one for the record left over, then one with
  // both counts, where the noun is singular for 1.
  ASSERT_EQ(c.differences.size(), 2u) << testing::PrintToString(c.differences);
  EXPECT_EQ(c.differences[0], "Linux's device 2 of the VM: only the VM has it: \\_SB_.AWR1");
  EXPECT_EQ(c.differences[1], "Linux's device: kora boot 1 device, the VM 2 devices");
}

// The texts differ from each other, which gives the alignment something to match on, while level
// and step stay the same. The text counts from 0 and the report from 1, so "message 3" is debug
// message 4. A count of 0 gives an empty list.
std::vector<Message> numbered_messages(std::size_t count) {
  std::vector<Message> messages;
  for (std::size_t i = 0; i < count; ++i) messages.push_back({i, 0x100000, "message " + std::to_string(i) + "\n", 1});
  return messages;
}

// Matched by position, the 43 messages from the gap to the end of the shorter list would each
// differ in their text. Aligned, they match, and what remains is one line for the gap and one for
// the counts.
TEST(Compare, OneMissingMessageIsOneLineAndTheFirst) {
  Outcome a = fixture();
  Outcome b = fixture();
  b.run = kVmRun;
  a.messages = seen(numbered_messages(47));
  std::vector<Message> fewer = numbered_messages(47);
  // Position 3 has messages before and behind it, so the alignment has to match on both sides of
  // the gap.
  fewer.erase(fewer.begin() + 3);
  b.messages = seen(fewer);
  const Comparison c = compare(a, b);
  ASSERT_EQ(c.differences.size(), 2u) << testing::PrintToString(c.differences);
  // A record that only the first run has is numbered in the first run's list, without a run's name
  // after the number. The newline is written as \x0A, which keeps the difference on one line.
  EXPECT_EQ(c.differences[0], "debug message 4: only kora boot has it: PCIE \"message 3\\x0A\"");
  EXPECT_EQ(c.differences[1], "debug message: kora boot 47 messages, the VM 46 messages");
}

TEST(Compare, AnExtraRecordOfTheSecondRunIsNamedByItsOwnNumber) {
  Outcome a = fixture();
  Outcome b = fixture();
  b.run = kVmRun;
  // At the front on purpose: the write that both runs share moves to number 2 of the VM and must
  // still be matched with number 1 of kora boot. The new write is number 1 only in the VM's list,
  // which is why the expected line says "of the VM".
  b.port_writes.value().insert(b.port_writes.value().begin(), PortWrite{1, 0, 0xE0, 2, 0xDEAD, 1});
  const Comparison c = compare(a, b);
  ASSERT_EQ(c.differences.size(), 2u) << testing::PrintToString(c.differences);
  EXPECT_EQ(c.differences[0], "port write 1 of the VM: only the VM has it: 0xE0 <- 0xDEAD");
  EXPECT_EQ(c.differences[1], "port write: kora boot 1 write, the VM 2 writes");
}

// The two texts at position 2 have no partner, but their neighbours match on both sides, which
// leaves one record of each run in the same gap. Such a pair is compared as one record, and with 5
// messages on each side no line on the counts is due.
TEST(Compare, AReplacedRecordShowsItsFieldsNotAMissingAndAnExtraOne) {
  Outcome a = fixture();
  Outcome b = fixture();
  b.run = kVmRun;
  a.messages = seen(numbered_messages(5));
  b.messages = seen(numbered_messages(5));
  b.messages.value()[2].text = "changed\n";
  const Comparison c = compare(a, b);
  ASSERT_EQ(c.differences.size(), 1u) << testing::PrintToString(c.differences);
  EXPECT_EQ(c.differences[0], "debug message 3: kora boot \"message 2\\x0A\", the VM \"changed\\x0A\"");
}

}  // namespace
}  // namespace kora::model
