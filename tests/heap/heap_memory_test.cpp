// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The memory routines that the table build and the S3 save library use:
// copy (overlap-safe), fill and zero, and pool allocation by memory type.
#include <algorithm>
#include <array>
#include <string>

#include "tests/heap/heap_fixture.h"

namespace kora::heap_test {
namespace {

struct CopyCase {
  std::size_t source, destination, length;
};

class HeapCopyMemTest : public ::testing::TestWithParam<CopyCase> {};

// Compared with memmove on the same arena; bytes outside the destination
// must stay as they were.
TEST_P(HeapCopyMemTest, CopiesLikeMemmove) {
  const CopyCase c = GetParam();
  std::vector<std::uint8_t> arena = pattern(96, 0x21);
  std::vector<std::uint8_t> expected = arena;
  std::memmove(expected.data() + c.destination, expected.data() + c.source, c.length);

  void *result = HeapCopyMem(arena.data() + c.destination, arena.data() + c.source, c.length);
  EXPECT_EQ(result, arena.data() + c.destination);
  EXPECT_EQ(arena, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Overlaps, HeapCopyMemTest,
    ::testing::Values(CopyCase{0, 40, 0}, CopyCase{5, 5, 30}, CopyCase{0, 48, 17},
                      CopyCase{1, 50, 8}, CopyCase{3, 60, 7}, CopyCase{2, 41, 33},
                      // destination inside the source: copied from the end down
                      CopyCase{0, 3, 20}, CopyCase{10, 11, 64}, CopyCase{4, 12, 9},
                      // source inside the destination: a forward copy is right
                      CopyCase{9, 0, 40}, CopyCase{20, 13, 17},
                      // adjacent, not overlapping
                      CopyCase{0, 16, 16}),
    [](const auto &info) {
      return "From" + std::to_string(info.param.source) + "To" + std::to_string(info.param.destination) +
             "Length" + std::to_string(info.param.length);
    });

TEST(HeapMemoryTest, FillAndZeroTouchExactlyTheirBytesAtAnyAlignment) {
  for (std::size_t offset = 0; offset < 8; offset++) {
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 23u}) {
      std::vector<std::uint8_t> arena(48, 0x5C);
      EXPECT_EQ(HeapSetMem(arena.data() + offset, length, 0xE1), arena.data() + offset);
      std::vector<std::uint8_t> expected(48, 0x5C);
      std::fill_n(expected.begin() + offset, length, 0xE1);
      EXPECT_EQ(arena, expected) << "fill at " << offset << " length " << length;

      EXPECT_EQ(HeapZeroMem(arena.data() + offset, length), arena.data() + offset);
      std::fill_n(expected.begin() + offset, length, 0);
      EXPECT_EQ(arena, expected) << "zero at " << offset << " length " << length;
    }
  }
}

using HeapPoolTest = HeapTest;

TEST_F(HeapPoolTest, AllocatesByMemoryTypeAndYieldsNullOnFailure) {
  void *boot = HeapAllocateBootServicesPool(40);
  void *runtime = HeapAllocateRuntimeServicesPool(24);
  auto *zeroed = static_cast<std::uint8_t *>(HeapAllocateZeroRuntimeServicesPool(16));
  ASSERT_NE(boot, nullptr);
  ASSERT_NE(runtime, nullptr);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(platform.core().pool_block(boot)->type, EfiBootServicesData);
  EXPECT_EQ(platform.core().pool_block(runtime)->type, EfiRuntimeServicesData);
  EXPECT_EQ(platform.core().pool_block(zeroed)->type, EfiRuntimeServicesData);
  EXPECT_EQ(platform.core().pool_block(zeroed)->size, 16u);
  EXPECT_EQ(bytes_of(zeroed, 16), std::vector<std::uint8_t>(16, 0));

  platform.faults().fail_pool(EfiRuntimeServicesData, 1);
  EXPECT_EQ(HeapAllocateZeroRuntimeServicesPool(16), nullptr);
  platform.faults().fail_pool(EfiBootServicesData, 1);
  EXPECT_EQ(HeapAllocateBootServicesPool(8), nullptr);
}

}  // namespace
}  // namespace kora::heap_test
