// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The HOB list builder: well-formed and deliberately malformed lists.
#include <cstring>

#include "sim/testing.h"
#include "uefi/guids.h"

namespace kora::sim {
namespace {

// Checks the bytes that HobListBuilder writes and how the platform publishes finished lists. u16()
// reads a little-endian header field straight from the vector, so at + 1 must lie inside it. The
// builder tests chain records and look at fixed offsets; the placement test then passes lists to
// the platform and finds them again through the configuration table.
std::uint16_t u16(const std::vector<std::uint8_t> &b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(HobListBuilder, GuidHobThenEndMarker) {
  const std::uint8_t payload[] = {1, 2, 3, 4, 5};
  HobListBuilder hobs;
  hobs.guid(gHeapBufferHobGuid, payload).end();
  const auto &b = hobs.bytes();
  ASSERT_EQ(b.size(), 32u + 8u);  // 8 + 16 + 5, padded to 32; end marker 8
  EXPECT_EQ(u16(b, 0), EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(u16(b, 2), 32);
  EXPECT_EQ(std::memcmp(b.data() + 8, &gHeapBufferHobGuid, 16), 0);
  EXPECT_EQ(std::memcmp(b.data() + 24, payload, 5), 0);
  EXPECT_EQ(b[29], 0) << "padding is zero";
  EXPECT_EQ(u16(b, 32), EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(u16(b, 34), 8);
  // The end marker gets an offset of its own, 32, like any other record.
  EXPECT_EQ(hobs.offsets(), (std::vector<std::size_t>{0, 32}));
}

TEST(HobListBuilder, MalformedShapes) {
  const std::uint8_t payload[40] = {};
  HobListBuilder hobs;
  // The length override changes only the header field, not the space used: 8 + 16 + 40 = 64 bytes
  // are still written. The second record therefore starts at 64 and the third at 128, whatever
  // lengths the first two claim.
  hobs.guid(gHeapBufferHobGuid, payload, {.length = 0})
      .guid(gHeapBufferHobGuid, payload, {.length = 30})
      .hob(EFI_HOB_TYPE_HANDOFF, std::span(payload, 3), {.length = std::nullopt, .pad = false});
  const auto &b = hobs.bytes();
  EXPECT_EQ(u16(b, 2), 0);
  EXPECT_EQ(u16(b, 64 + 2), 30);
  EXPECT_EQ(u16(b, 128), EFI_HOB_TYPE_HANDOFF);
  // Without an override the length is computed: 8 header bytes plus 3 of payload.
  EXPECT_EQ(u16(b, 130), 11);
  EXPECT_EQ(b.size(), 128u + 11u) << "no end marker, unpadded";
}

class HobListPlacement : public PlatformTest {};

TEST_F(HobListPlacement, ConfigurationEntriesPointAtExactCopies) {
  HobListBuilder first, second;
  first.end();
  // The extra record makes this list differ from the first, so swapped entries would fail the
  // comparison at the end.
  second.hob(EFI_HOB_TYPE_UNUSED, {}).end();
  void *a = platform.add_hob_list(first);
  void *b = platform.add_hob_list(second);
  EFI_SYSTEM_TABLE *st = platform.system_table();
  ASSERT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_TRUE(CompareGuid(&st->ConfigurationTable[0].VendorGuid, &gEfiHobListGuid));
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, a);
  EXPECT_EQ(st->ConfigurationTable[1].VendorTable, b);
  EXPECT_EQ(std::memcmp(b, second.bytes().data(), second.bytes().size()), 0);
}

}  // namespace
}  // namespace kora::sim
