// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The VM test application's data file as the host writes it: every record
// in its 8-byte place, the set-up the simulation gives the driver (the
// topology record and HOB list bytes of the same builders) and the actions
// in the simulated boot's order; faults refused by their field.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tools/kora/description/boot_plan.h"
#include "tools/kora/vm_run/vm_data.h"
#include "vm/vm_format.h"

namespace kora::cli {
namespace {

struct Record {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> payload;
};

std::vector<Record> records_of(const std::vector<std::uint8_t> &file) {
  KORA_VM_DATA_HEADER header;
  EXPECT_GE(file.size(), sizeof header);
  std::memcpy(&header, file.data(), sizeof header);
  EXPECT_EQ(header.Magic, KORA_VM_DATA_MAGIC);
  EXPECT_EQ(header.Version, KORA_VM_DATA_VERSION);
  EXPECT_EQ(header.HeaderSize, sizeof header);
  EXPECT_EQ(header.TotalSize, file.size());
  std::vector<Record> records;
  std::size_t at = header.HeaderSize;
  while (at < file.size()) {
    EXPECT_EQ(at % 8, 0u);
    KORA_VM_RECORD_HEADER r;
    std::memcpy(&r, file.data() + at, sizeof r);
    at += sizeof r;
    EXPECT_LE(at + r.Length, file.size());
    records.push_back({r.Type, {file.begin() + static_cast<std::ptrdiff_t>(at),
                                file.begin() + static_cast<std::ptrdiff_t>(at + r.Length)}});
    at += (r.Length + 7) / 8 * 8;
  }
  EXPECT_EQ(at, file.size());
  EXPECT_EQ(header.RecordCount, records.size());
  return records;
}

template <class T>
T fixed(const Record &r) {
  T value;
  EXPECT_GE(r.payload.size(), sizeof value);
  std::memcpy(&value, r.payload.data(), sizeof value);
  return value;
}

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
      EXPECT_EQ(fixed<KORA_VM_TOPOLOGY>(r).Size, topology.size());
    }
    if (r.type == KORA_VM_REC_HOB_LIST) {
      hobs.assign(r.payload.begin() + sizeof(KORA_VM_HOB_LIST), r.payload.end());
      // The end marker HOB starts at EndOffset.
      const std::uint32_t end = fixed<KORA_VM_HOB_LIST>(r).EndOffset;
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
  ASSERT_EQ(actions.size(), expected.size());
  for (std::size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].Kind, expected[i].first) << i;
    EXPECT_EQ(actions[i].Argument, expected[i].second) << i;
  }
}

TEST(VmData, LaterProtocolsTheS3TableAndReadyToBootFollowTheImages) {
  PlatformDescription d = default_description();
  d.images = 2;
  d.protocols.acpi_table = Timing::after();
  d.protocols.pcie_services = {Timing::Kind::AfterImage, 1};
  d.protocols.ready_to_lock = Timing::absent();
  d.s3_table = S3Table{};
  d.ready_to_boot = 1;
  d.hobs.list = false;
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
  d.faults.push_back(parse_fault_option("AllocatePool:1", "--fail AllocatePool:1"));
  try {
    vm_data_file(d);
    FAIL() << "a description with faults was written";
  } catch (const DescriptionError &error) {
    EXPECT_EQ(error.pointer(), "/faults");
    EXPECT_NE(std::string(error.what()).find("cannot inject"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace kora::cli
