// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The VM test application's data file as the host writes it: every record
// in its 8-byte place, the set-up the simulation gives the driver (the
// topology record and HOB list bytes of the same builders) and the actions
// in the simulated boot's order; faults refused by their field. And the
// application's reader of the file: what it refuses, by the fault it names.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tools/kora/description/boot_plan.h"
#include "tools/kora/vm_run/vm_data.h"
#include "vm/core/data_reader.h"
#include "vm/vm_format.h"

namespace kora::cli {
namespace {

// Plays the writer of the data file and its reader against each other. On the accepting side,
// vm_data_file turns a platform description into bytes, records_of takes them apart through the
// KoraVm reader, and fixed gives a typed view of a payload's start, so the tests can compare
// records with the description and its builders. On the refusing side, FileBuilder puts files
// together without vm_data_file, and the fault text and number the reader gives are matched with
// the expected pair. FileBuilder's record calls come before finish, which writes the header from
// the bytes and count gathered so far.
struct Record {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> payload;
};

// The records as the test application reads them: through the format's one
// reader, which checks the header, every record's bounds and the count.
std::vector<Record> records_of(const std::vector<std::uint8_t> &file) {
  KORA_VM_DATA data;
  KORA_VM_DATA_FAULT fault;
  // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that yields
  // a value. The null check on Header below stops the walk after a refusal instead.
  EXPECT_TRUE(KoraVmReadData(file.data(), file.size(), &data, &fault)) << fault.Text << " " << fault.Value;
  std::vector<Record> records;
  if (data.Header == nullptr) return records;
  EXPECT_EQ(data.Header->HeaderSize, sizeof(KORA_VM_DATA_HEADER));
  // A null record asks for the first one, and a null result ends the walk.
  for (const KORA_VM_RECORD_HEADER *r = KoraVmNextRecord(&data, nullptr); r != nullptr; r = KoraVmNextRecord(&data, r)) {
    // The place is measured from the start of the file, not as a memory address, so where the
    // vector happens to lie does not matter.
    EXPECT_EQ((reinterpret_cast<const std::uint8_t *>(r) - file.data()) % 8, 0);
    const std::uint8_t *payload = KoraVmRecordPayload(r);
    // The payload is copied because callers pass vm_data_file's result as a temporary, which is
    // gone once the records are in use. Length counts the payload without the padding after it.
    records.push_back({r->Type, {payload, payload + r->Length}});
  }
  return records;
}

// Copies the fixed part out of the front of the payload, so the bytes need no alignment for T.
// Whatever follows sizeof(T) is a variable tail that the caller takes from r.payload.
template <class T>
T fixed(const Record &r) {
  T value;
  EXPECT_GE(r.payload.size(), sizeof value);
  std::memcpy(&value, r.payload.data(), sizeof value);
  return value;
}

// Sorts the records by type in one pass, then compares each group with what the description or the
// simulation's builders give. Only the actions are checked for order; the MSRs go into a map, so
// their order in the file does not count.
TEST(VmData, DefaultPlatformCarriesTheSimulationsSetUpAndPlan) {
  const PlatformDescription d = default_description();
  const std::vector<Record> records = records_of(vm_data_file(d));

  std::map<std::uint32_t, std::uint64_t> msrs;
  std::vector<KORA_VM_ACTION> actions;
  std::vector<std::uint8_t> topology, hobs;
  for (const Record &r : records) {
    if (r.type == KORA_VM_REC_MSR) msrs[fixed<KORA_VM_MSR>(r).Index] = fixed<KORA_VM_MSR>(r).Value;
    if (r.type == KORA_VM_REC_ACTION) actions.push_back(fixed<KORA_VM_ACTION>(r));
    if (r.type == KORA_VM_REC_TOPOLOGY) {
      EXPECT_EQ(fixed<KORA_VM_TOPOLOGY>(r).Flags, 0u);
      topology.assign(r.payload.begin() + sizeof(KORA_VM_TOPOLOGY), r.payload.end());
      // Size has to equal the tail exactly, so padding counted into the record's Length would show
      // up here.
      EXPECT_EQ(fixed<KORA_VM_TOPOLOGY>(r).Size, topology.size());
    }
    if (r.type == KORA_VM_REC_HOB_LIST) {
      hobs.assign(r.payload.begin() + sizeof(KORA_VM_HOB_LIST), r.payload.end());
      // The end marker HOB starts at EndOffset.
      const std::uint32_t end = fixed<KORA_VM_HOB_LIST>(r).EndOffset;
      // Keeps both bytes of the little-endian type read below inside the list; ASSERT leaves the
      // test before an index could run past the end.
      ASSERT_LE(end + 2u, hobs.size());
      EXPECT_EQ(hobs[end] | hobs[end + 1] << 8, 0xFFFF);
    }
  }
  EXPECT_EQ(msrs, (std::map<std::uint32_t, std::uint64_t>(d.msrs.begin(), d.msrs.end())));
  EXPECT_EQ(topology, build_topology(d).bytes());
  EXPECT_EQ(hobs, build_hob_list(d).hobs.bytes());

  // Every protocol "before", in the simulation's order, then the image.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_DEBUG_PRINT},
      {KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_PCD},
      {KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_S3_SAVE_STATE},
      {KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_PCIE_SERVICES},
      {KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_SMM_COMMUNICATION},
      {KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_ACPI_TABLE},
      {KORA_VM_ACTION_START_IMAGE, 1},
  };
  // Fatal on a different count, since the loop indexes expected by the position in actions.
  ASSERT_EQ(actions.size(), expected.size());
  for (std::size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].Kind, expected[i].first) << i;
    EXPECT_EQ(actions[i].Argument, expected[i].second) << i;
  }
}

// Moves two protocols off their default place to show the interleaving: one set to AfterImage 1
// lands between the two image starts, while the ACPI table, set to after, follows image 2 and the
// S3 table. Ready-to-boot closes the list.
TEST(VmData, LaterProtocolsTheS3TableAndReadyToBootFollowTheImages) {
  PlatformDescription d = default_description();
  d.images = 2;
  d.protocols.acpi_table = Timing::after();
  d.protocols.pcie_services = {Timing::Kind::AfterImage, 1};
  d.protocols.ready_to_lock = Timing::absent();
  d.s3_table = S3Table{};
  d.ready_to_boot = 1;
  d.hobs.list = false;
  // Switching off the two set-up parts has different effects: the HOB list loses its record
  // altogether, while the topology keeps one with the NONE flag and no bytes behind the fixed
  // part.
  d.pcie.topology = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> actions;
  std::vector<std::uint8_t> s3;
  bool hob_list = false;
  for (const Record &r : records_of(vm_data_file(d))) {
    hob_list |= r.type == KORA_VM_REC_HOB_LIST;
    if (r.type == KORA_VM_REC_TOPOLOGY) {
      EXPECT_EQ(fixed<KORA_VM_TOPOLOGY>(r).Flags, KORA_VM_TOPOLOGY_NONE);
      EXPECT_EQ(r.payload.size(), sizeof(KORA_VM_TOPOLOGY));
    }
    if (r.type != KORA_VM_REC_ACTION) continue;
    const auto a = fixed<KORA_VM_ACTION>(r);
    actions.emplace_back(a.Kind, a.Argument);
    // The S3 table has no record type of its own; its bytes travel as the tail of the action that
    // records it.
    if (a.Kind == KORA_VM_ACTION_RECORD_S3_TABLE) s3.assign(r.payload.begin() + sizeof a, r.payload.end());
  }
  EXPECT_FALSE(hob_list);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_DEBUG_PRINT},
      {KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_PCD},
      {KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_S3_SAVE_STATE},
      {KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_SMM_COMMUNICATION},
      {KORA_VM_ACTION_START_IMAGE, 1},
      {KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_PCIE_SERVICES},
      {KORA_VM_ACTION_START_IMAGE, 2},
      {KORA_VM_ACTION_RECORD_S3_TABLE, 0},
      {KORA_VM_ACTION_INSTALL, KORA_VM_PROTOCOL_ACPI_TABLE},
      {KORA_VM_ACTION_READY_TO_BOOT, 0},
  };
  EXPECT_EQ(actions, expected);
  EXPECT_EQ(s3, s3_table_builder(*d.s3_table).bytes());
}

TEST(VmData, InjectedFaultsAreRefusedByTheirField) {
  PlatformDescription d = default_description();
  // Parsed outside the try block, so an error from the option parser cannot pass for the refusal
  // under test.
  d.faults.push_back(parse_fault_option("AllocatePool:1", "--fail AllocatePool:1"));
  try {
    vm_data_file(d);
    FAIL() << "a description with faults was written";
  } catch (const DescriptionError &error) {
    EXPECT_EQ(error.pointer(), "/faults");
    EXPECT_NE(std::string(error.what()).find("cannot inject"), std::string::npos) << error.what();
  }
}

// A small sound file to break: a CPU record, then the data's own fields.
struct FileBuilder {
  // Starts with zeroed room for the header, which finish overwrites once the size and count are
  // known.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(sizeof(KORA_VM_DATA_HEADER));
  std::uint32_t count = 0;

  // Length takes the payload size before padding. A 31-byte payload in an empty builder ends at 32
  // + 8 + 31 = 71, and the resize brings the file to 72 with a zero byte, so the next record
  // starts on a multiple of 8.
  FileBuilder &record(std::uint32_t type, std::vector<std::uint8_t> payload) {
    const KORA_VM_RECORD_HEADER header{type, static_cast<UINT32>(payload.size())};
    const auto *h = reinterpret_cast<const std::uint8_t *>(&header);
    bytes.insert(bytes.end(), h, h + sizeof header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    bytes.resize((bytes.size() + 7) / 8 * 8);
    ++count;
    return *this;
  }
  // Joins a fixed structure and its tail into one payload. The call at the end passes a vector,
  // for which the non-template overload wins, so this does not call itself.
  template <class T>
  FileBuilder &record(std::uint32_t type, const T &fixed, std::vector<std::uint8_t> tail = {}) {
    std::vector<std::uint8_t> payload(reinterpret_cast<const std::uint8_t *>(&fixed),
                                      reinterpret_cast<const std::uint8_t *>(&fixed) + sizeof fixed);
    payload.insert(payload.end(), tail.begin(), tail.end());
    return record(type, payload);
  }
  // TotalSize includes the padding of the last record. The version parameter lets a case build a
  // file that differs only there.
  std::vector<std::uint8_t> finish(std::uint32_t version = KORA_VM_DATA_VERSION) {
    KORA_VM_DATA_HEADER header{KORA_VM_DATA_MAGIC, version, sizeof header, static_cast<UINT32>(bytes.size()), count,
                               0, 0};
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
  }
};

// The meaning of value depends on the fault: the file size for a short file, the field's content
// for a bad version or TotalSize, and the zero-based record index where the text ends in "record".
struct Refused {
  const char *name;
  std::vector<std::uint8_t> file;
  std::string fault;
  UINT64 value;
};

class DataReader : public ::testing::TestWithParam<Refused> {};

TEST_P(DataReader, RefusesTheFileNamingTheFault) {
  const Refused &c = GetParam();
  KORA_VM_DATA data;
  KORA_VM_DATA_FAULT fault;
  ASSERT_FALSE(KoraVmReadData(c.file.data(), c.file.size(), &data, &fault));
  EXPECT_EQ(std::string(fault.Text), c.fault);
  EXPECT_EQ(fault.Value, c.value);
  // After a refusal the data must hold no header and a lookup must find nothing, so that a caller
  // who goes on gets no half-read file. records_of relies on the null Header.
  EXPECT_EQ(data.Header, nullptr);
  EXPECT_EQ(KoraVmFindRecord(&data, KORA_VM_REC_CPU, 0), nullptr);
}

// Patches the finished file, as finish itself would write the true size. The file comes in by
// value, so the argument's source stays as it was.
std::vector<std::uint8_t> with_total(std::vector<std::uint8_t> file, std::uint32_t total) {
  std::memcpy(file.data() + OFFSET_OF(KORA_VM_DATA_HEADER, TotalSize), &total, 4);
  return file;
}

const KORA_VM_CPU kCpu{};
// The 4 equals the bytes the linux_line case puts behind it: 'a' and 'b' as two UTF-16 units, with
// no zero unit to end them.
const KORA_VM_LINUX kLine{4, 0};

// Several cases miss by a single byte or index: the topology claims 9 bytes with 8 present, and
// second_cpu reports 1 because its first CPU record is number 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataReader,
    ::testing::Values(
        Refused{"short", std::vector<std::uint8_t>(31), "data file shorter than its header:", 31},
        Refused{"version", FileBuilder().finish(2), "data file: unknown version", 2},
        Refused{"total", with_total(FileBuilder().record(KORA_VM_REC_CPU, kCpu).finish(), 8),
                "data file: TotalSize differs from the file size", 8},
        Refused{"second_cpu", FileBuilder().record(KORA_VM_REC_CPU, kCpu).record(KORA_VM_REC_CPU, kCpu).finish(),
                "data file: a second CPU record, record", 1},
        Refused{"cpu_size", FileBuilder().record(KORA_VM_REC_CPU, std::vector<std::uint8_t>(31)).finish(),
                "data file: CPU record of wrong size, record", 0},
        Refused{"topology_bytes",
                FileBuilder().record(KORA_VM_REC_TOPOLOGY, KORA_VM_TOPOLOGY{0, 0, 9}, std::vector<std::uint8_t>(8)).finish(),
                "data file: topology bytes beyond their record, record", 0},
        Refused{"hob_end",
                FileBuilder().record(KORA_VM_REC_HOB_LIST, KORA_VM_HOB_LIST{60, 64}, std::vector<std::uint8_t>(64)).finish(),
                "data file: HOB list end beyond the list, record", 0},
        Refused{"linux_line",
                FileBuilder().record(KORA_VM_REC_LINUX, kLine, {'a', 0, 'b', 0}).finish(),
                "data file: Linux command line not a NUL-terminated UTF-16 string, record", 0},
        Refused{"s3_table", FileBuilder().record(KORA_VM_REC_ACTION, KORA_VM_ACTION{KORA_VM_ACTION_RECORD_S3_TABLE, 0},
                                                 std::vector<std::uint8_t>(47)).finish(),
                "data file: S3 table shorter than its header, record", 0},
        Refused{"unknown_type", FileBuilder().record(99, {}).finish(), "data file: unknown record type, record", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DataReader, ARecordBeyondTheFileOrACountThatDiffersIsRefused) {
  std::vector<std::uint8_t> file = FileBuilder().record(KORA_VM_REC_CPU, kCpu).finish();
  KORA_VM_DATA data;
  KORA_VM_DATA_FAULT fault;
  // The unchanged file has to be accepted first; each refusal below then comes from the one byte
  // altered in a fresh copy.
  ASSERT_TRUE(KoraVmReadData(file.data(), file.size(), &data, &fault));
  EXPECT_NE(data.Cpu, nullptr);

  std::vector<std::uint8_t> beyond = file;
  // Length follows the 4-byte type in the record header. Setting its low byte is enough for a
  // little-endian value under 256.
  beyond[sizeof(KORA_VM_DATA_HEADER) + 4] = 33;  // the CPU record's Length
  EXPECT_FALSE(KoraVmReadData(beyond.data(), beyond.size(), &data, &fault));
  EXPECT_EQ(std::string(fault.Text), "data file: record beyond the file at");
  // This fault gives the byte offset of the record's header, not its index; the first record sits
  // right behind the file header.
  EXPECT_EQ(fault.Value, sizeof(KORA_VM_DATA_HEADER));

  std::vector<std::uint8_t> counted = file;
  counted[OFFSET_OF(KORA_VM_DATA_HEADER, RecordCount)] = 2;
  EXPECT_FALSE(KoraVmReadData(counted.data(), counted.size(), &data, &fault));
  EXPECT_EQ(std::string(fault.Text), "data file: RecordCount differs from the records found:");
  // The value is the number of records found, 1, not the 2 the header claims.
  EXPECT_EQ(fault.Value, 1u);
}

}  // namespace
}  // namespace kora::cli
