// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The HOB list the start-up finds in the configuration table, seen through
// the heap buffers that the heap buffer service imports from it.
#include <cstring>

#include "sim/heap_view.h"
#include "sim/hob_builder.h"
#include "tests/driver/entry_platform.h"

namespace kora::entry_test {
namespace {

// A HOB list that hands over one heap buffer.
sim::HobListBuilder list_with_buffer(std::uint32_t handle) {
  std::vector<std::uint8_t> contents(24, static_cast<std::uint8_t>(handle));
  sim::HobListBuilder hobs;
  hobs.guid(gHeapBufferHobGuid, sim::heap_hob_payload({.handle = handle}, contents)).end();
  return hobs;
}

// Configuration entries: a HOB list carrying the given buffer, or (handle
// 0) a table of another vendor that also looks like a HOB list.
struct HobCase {
  const char *name;
  std::vector<std::uint32_t> hob_lists;
  std::vector<std::uint32_t> imported;
};

void PrintTo(const HobCase &c, std::ostream *os) { *os << c.name; }

class EntryHobListTest : public EntryTest, public ::testing::WithParamInterface<HobCase> {};

TEST_P(EntryHobListTest, TheFirstHobListEntryIsTheOneUsed) {
  platform.clear_configuration_table();
  for (std::uint32_t handle : GetParam().hob_lists) {
    if (handle == 0) {
      platform.add_configuration_entry(gEfiAcpiTableProtocolGuid,
                                       platform.place_hob_list(list_with_buffer(0xBAD)));
    } else {
      platform.add_hob_list(list_with_buffer(handle));
    }
  }
  ASSERT_EQ(boot(), EFI_SUCCESS);

  sim::HeapBufferList list = sim::heap_buffers(platform);
  ASSERT_NE(list.instance, nullptr);
  EXPECT_FALSE(list.broken.has_value());
  std::vector<std::uint32_t> handles;
  for (const auto &buffer : list.buffers) handles.push_back(buffer.handle);
  EXPECT_EQ(handles, GetParam().imported);
}

INSTANTIATE_TEST_SUITE_P(
    ConfigurationTables, EntryHobListTest,
    ::testing::Values(HobCase{"NoEntries", {}, {}},
                      HobCase{"OnlyAnotherVendorsTable", {0}, {}},
                      HobCase{"One", {0x51}, {0x51}},
                      HobCase{"OneAfterAnotherVendorsTable", {0, 0x51}, {0x51}},
                      HobCase{"TwoFirstWins", {0x51, 0x52}, {0x51}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kora::entry_test
