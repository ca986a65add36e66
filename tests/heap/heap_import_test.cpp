// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The owner's import of heap buffers handed over in HOBs, and its walk of
// well-formed and malformed HOB lists. The platform places each list in a
// block of exactly its size, so a read past the list fails under
// AddressSanitizer.
#include <algorithm>
#include <functional>
#include <string>

#include "tests/heap/heap_fixture.h"

namespace kora::heap_test {
namespace {

using HeapImportTest = HeapTest;

// Sets only handle and persist; the other header fields keep the builder's defaults, which the
// import accepts. The default persist of 2 puts the imported copy in boot services memory,
// HEAP_PERSIST_RUNTIME in runtime services memory.
std::vector<std::uint8_t> heap_hob(std::uint32_t handle, const std::vector<std::uint8_t> &contents,
                                   std::uint8_t persist = 2) {
  return sim::heap_hob_payload({.handle = handle, .persist = persist}, contents);
}

// Eight GUID HOBs carry a heap payload and four become buffers. 0x52 is dropped for its clear
// in-use flag, 0x53 for its signature, 0x54 for its foreign GUID, and 0x57 because its buffer
// header lies where the GUID belongs. The second 0x51 stays: the import, unlike
// HeapAllocateBuffer, does not refuse a handle already in the list.
TEST_F(HeapImportTest, ImportsLiveHeapBuffersInHobOrderWithTheirHeaderBytes) {
  const auto a = pattern(13, 0x10);
  const auto a_again = pattern(5, 0x90);
  const auto runtime = pattern(64, 0x33);
  // The nonzero reserved field shows later that the header is copied as it stands and not rebuilt
  // from the known fields.
  const std::vector<std::uint8_t> a_payload =
      sim::heap_hob_payload({.handle = 0x51, .persist = 2, .reserved = 0xBEEF}, a);
  const EFI_GUID other = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
  sim::HobListBuilder hobs;
  hobs.hob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, std::vector<std::uint8_t>(40, 0x44))
      .guid(gHeapBufferHobGuid, a_payload)
      .guid(gHeapBufferHobGuid, sim::heap_hob_payload({.handle = 0x52, .in_use = 0}, pattern(4, 1)))
      .guid(gHeapBufferHobGuid,
            sim::heap_hob_payload({.signature = 0x50414549, .handle = 0x53}, pattern(4, 2)))
      .guid(other, heap_hob(0x54, pattern(4, 3)))
      .hob(EFI_HOB_TYPE_GUID_EXTENSION, heap_hob(0x57, pattern(4, 4)))  // no name at all
      .guid(gHeapBufferHobGuid, heap_hob(0x51, a_again))
      .guid(gHeapBufferHobGuid, heap_hob(0x55, runtime, HEAP_PERSIST_RUNTIME))
      .guid(gHeapBufferHobGuid, heap_hob(0x56, {}, 0))  // persist taken as it stands
      .end();

  ASSERT_EQ(start(hobs), EFI_SUCCESS);

  const auto list = sim::heap_buffers(platform);
  ASSERT_FALSE(list.broken.has_value());
  // An ASSERT, because the checks below index the buffers 0 to 3.
  ASSERT_EQ(handles(list), (std::vector<std::uint32_t>{0x51, 0x51, 0x55, 0x56}));
  // The buffer header is the first 16 bytes of the payload; the contents follow it.
  const std::vector<std::uint8_t> a_header(a_payload.begin(), a_payload.begin() + 16);
  EXPECT_EQ(list.buffers[0].header, a_header);
  EXPECT_EQ(list.buffers[0].contents, a);
  // The pool block holds 32 bytes besides the contents, so the 13 bytes of `a` need a block of 45.
  EXPECT_EQ(list.buffers[0].block_size, 32u + a.size());
  EXPECT_EQ(list.buffers[1].contents, a_again);
  EXPECT_EQ(list.buffers[2].contents, runtime);
  EXPECT_EQ(list.buffers[2].memory_type, EfiRuntimeServicesData);
  EXPECT_EQ(list.buffers[0].memory_type, EfiBootServicesData);
  EXPECT_EQ(list.buffers[3].persist, 0u);
  EXPECT_EQ(list.buffers[3].memory_type, EfiBootServicesData);

  std::uint32_t result = 0;
  // With two buffers of one handle the first in HOB order is found: the size must be 13, not the 5
  // of `a_again`. The braces below copy each field to a temporary, so EXPECT_EQ binds no reference
  // to a field of the request itself.
  const HEAP_LOCATE_PARAMS found = locate(0x51, &result);
  EXPECT_EQ(result, HEAP_SUCCESS);
  EXPECT_EQ(std::uint64_t{found.BufferPointer}, reinterpret_cast<std::uint64_t>(list.buffers[0].data));
  EXPECT_EQ(std::uint32_t{found.BufferSize}, a.size());
  for (std::uint32_t absent : {0x52u, 0x53u, 0x54u, 0x57u}) {
    locate(absent, &result);
    EXPECT_EQ(result, HEAP_HANDLE_IN_USE_OR_ABSENT) << std::hex << absent;
  }
}

// SetUp leaves gHobList null, and this start() does not set it. The protocol must still be
// installed, over an empty list.
TEST_F(HeapImportTest, NoHobListMeansNoImport) {
  ASSERT_EQ(start(), EFI_SUCCESS);
  EXPECT_TRUE(platform.core().has_protocol(gHeapBufferProtocolGuid));
  EXPECT_TRUE(sim::heap_buffers(platform).buffers.empty());
}

TEST_F(HeapImportTest, PoolFailureSkipsThatHobAndGoesOnWithTheNext) {
  sim::HobListBuilder hobs;
  hobs.guid(gHeapBufferHobGuid, heap_hob(0x61, pattern(8, 1), HEAP_PERSIST_RUNTIME))
      .guid(gHeapBufferHobGuid, heap_hob(0x62, pattern(8, 2), HEAP_PERSIST_RUNTIME))
      .guid(gHeapBufferHobGuid, heap_hob(0x63, pattern(8, 3)))
      .end();
  // Has to be armed before start(), since the import runs inside the constructor. It hits the
  // first runtime allocation, that of 0x61; 0x62 asks for the same memory type and must succeed,
  // which shows that one failure does not end the import.
  platform.faults().fail_pool(EfiRuntimeServicesData, 1);

  ASSERT_EQ(start(hobs), EFI_SUCCESS);
  // One failed allocation gives one post code, and the start still succeeds.
  EXPECT_EQ(post_codes(), std::vector<std::uint32_t>{0x00070186});
  const auto list = sim::heap_buffers(platform);
  EXPECT_EQ(handles(list), (std::vector<std::uint32_t>{0x62, 0x63}));
  // at() throws on an empty list, which the EXPECT above would let through to here.
  EXPECT_EQ(list.buffers.at(0).contents, pattern(8, 2));
}

// --- Malformed lists ------------------------------------------------------

// The hand-off information table that opens a PI-built list. Its
// EfiEndOfHobList is filled in once the list is placed (see place()).
std::vector<std::uint8_t> handoff_body() { return std::vector<std::uint8_t>(48, 0); }

// One list and what must come of it: `name` becomes the test's suffix, `build` appends the HOBs,
// and `imported` holds the expected handles in list order.
struct MalformedCase {
  std::string name;
  std::function<void(sim::HobListBuilder &)> build;
  // Where the hand-off table says the list ends: none (no table, or leave
  // its field 0), or the end of the placed bytes.
  bool end_at_block_end;
  std::vector<std::uint32_t> imported;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of its bytes.
void PrintTo(const MalformedCase &c, std::ostream *os) { *os << c.name; }

class HeapMalformedHobTest : public HeapTest, public ::testing::WithParamInterface<MalformedCase> {
 protected:
  void *place(const MalformedCase &c) {
    sim::HobListBuilder hobs;
    c.build(hobs);
    auto *list = static_cast<std::uint8_t *>(platform.place_hob_list(hobs));
    // The end is an absolute address, known only after placing. It is written at an offset from
    // the list's start, so a case that sets this flag must have the hand-off table as its first
    // HOB.
    if (c.end_at_block_end) {
      const std::uint64_t end = reinterpret_cast<std::uint64_t>(list) + hobs.bytes().size();
      std::memcpy(list + OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &end, sizeof(end));
    }
    return list;
  }
};

TEST_P(HeapMalformedHobTest, WalkEndsInsideTheListAndImportsOnlyWholeHobs) {
  const MalformedCase &c = GetParam();
  // The list is already placed and patched, so the start() without arguments is used; the other
  // overload would place a list of its own.
  gHobList = place(c);
  EXPECT_EQ(start(), EFI_SUCCESS);
  const auto list = sim::heap_buffers(platform);
  EXPECT_EQ(handles(list), c.imported);
  for (const auto &buffer : list.buffers) {
    // The contents can be checked from the handle alone because heap() seeds the pattern with its
    // low byte: handle 0x61 gives 0x61, 0x68, 0x6F and so on. A case that adds an importable
    // buffer must keep to that seed.
    EXPECT_EQ(buffer.contents, pattern(buffer.size, static_cast<std::uint8_t>(buffer.handle)));
  }
  // Malformed HOBs are passed over silently, unlike a failed allocation, which leaves a post code.
  EXPECT_TRUE(post_codes().empty());
}

// With the default size the HOB takes 64 bytes: 8 of HOB header, 16 of GUID, 16 of buffer header
// and 24 of contents.
void heap(sim::HobListBuilder &hobs, std::uint32_t handle, std::size_t size = 24) {
  hobs.guid(gHeapBufferHobGuid, heap_hob(handle, pattern(size, static_cast<std::uint8_t>(handle))));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, HeapMalformedHobTest,
    ::testing::Values(
        MalformedCase{"HobLengthZeroEndsTheWalk",
                      [](auto &h) {
                        heap(h, 0x61);
                        // A walk that stepped by this length would stay on the same HOB for ever.
                        // 0x62 and the end marker behind it must not be reached.
                        h.hob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, std::vector<std::uint8_t>(40, 1),
                              {.length = 0});
                        heap(h, 0x62);
                        h.end();
                      },
                      false,
                      {0x61}},
        MalformedCase{"HobLengthBelowItsHeaderEndsTheWalk",
                      [](auto &h) {
                        heap(h, 0x61);
                        // Not zero, but less than the 8 bytes of a HOB header: a step of 4 would
                        // land in the middle of this one.
                        h.hob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, std::vector<std::uint8_t>(40, 1),
                              {.length = 4});
                        heap(h, 0x62);
                        h.end();
                      },
                      false,
                      {0x61}},
        MalformedCase{"ZerosInsteadOfAnEndMarker",
                      [](auto &h) {
                        heap(h, 0x61);
                        // Read as a HOB header, these zeros give a length of 0, so the length rule
                        // ends the walk here.
                        h.raw(std::vector<std::uint8_t>(8, 0));
                      },
                      false,
                      {0x61}},
        MalformedCase{"NoEndMarkerButTheHandoffTableBoundsTheList",
                      [](auto &h) {
                        h.hob(EFI_HOB_TYPE_HANDOFF, handoff_body());
                        heap(h, 0x61);
                        heap(h, 0x62);
                      },
                      true,
                      {0x61, 0x62}},
        MalformedCase{"HobLengthRunningPastTheListEnd",
                      [](auto &h) {
                        h.hob(EFI_HOB_TYPE_HANDOFF, handoff_body());
                        heap(h, 0x61);
                        // The buffer itself is whole, but its HOB claims 0x400 bytes where 64 are
                        // left, so it is not imported.
                        h.guid(gHeapBufferHobGuid, heap_hob(0x62, pattern(24, 0x62)), {.length = 0x400});
                      },
                      true,
                      {0x61}},
        MalformedCase{"HeapHobShorterThanItsBufferIsSkipped",
                      [](auto &h) {
                        h.hob(EFI_HOB_TYPE_HANDOFF, handoff_body());
                        heap(h, 0x62);
                        // Announces 64 bytes, holds 8: the last HOB, so a full copy
                        // would read past the list.
                        h.guid(gHeapBufferHobGuid,
                               sim::heap_hob_payload({.handle = 0x61, .size = 64}, pattern(8, 0x61)));
                      },
                      true,
                      {0x62}},
        MalformedCase{"ShortHeapHobInTheMiddleIsSkippedAndTheWalkGoesOn",
                      [](auto &h) {
                        heap(h, 0x61);
                        // Only the buffer's size is wrong here. The HOB's own length is sound and
                        // still leads the walk to 0x62.
                        h.guid(gHeapBufferHobGuid,
                               sim::heap_hob_payload({.handle = 0x63, .size = 200}, pattern(16, 0x63)));
                        heap(h, 0x62);
                        h.end();
                      },
                      false,
                      {0x61, 0x62}},
        MalformedCase{"GuidHobTooShortForItsBufferHeader",
                      [](auto &h) {
                        h.hob(EFI_HOB_TYPE_HANDOFF, handoff_body());
                        heap(h, 0x61);
                        // 8 bytes after the GUID cannot hold the 16-byte buffer header; as this is
                        // the last HOB, reading the whole header would leave the block.
                        h.guid(gHeapBufferHobGuid, std::vector<std::uint8_t>(8, 0x48));
                      },
                      true,
                      {0x61}},
        MalformedCase{"GuidHobTooShortForItsName",
                      [](auto &h) {
                        h.hob(EFI_HOB_TYPE_HANDOFF, handoff_body());
                        heap(h, 0x61);
                        // The body has 8 bytes where a GUID needs 16, so even comparing the name
                        // would read past the list.
                        h.hob(EFI_HOB_TYPE_GUID_EXTENSION, std::vector<std::uint8_t>(8, 0x1A));
                      },
                      true,
                      {0x61}},
        MalformedCase{"HandoffTableWithoutAnEndIsNoBound",
                      [](auto &h) {
                        // The end field stays 0 and must count as not stated; taken as an address,
                        // it would put the end before the first HOB and nothing would be imported.
                        h.hob(EFI_HOB_TYPE_HANDOFF, handoff_body());
                        heap(h, 0x61);
                        heap(h, 0x62);
                        h.end();
                      },
                      false,
                      {0x61, 0x62}}),
    [](const auto &info) { return info.param.name; });

// A list that states no end and has no end marker is read no further than
// HEAP_HOB_LIST_MAX_SIZE from its start.
TEST_F(HeapImportTest, AListWithoutAnyEndIsReadNoFurtherThanTheCap) {
  sim::HobListBuilder hobs;
  heap(hobs, 0x61);
  // Fills the list until exactly 0x80 bytes are left below the cap. A HOB's length field has 16
  // bits, hence the pieces of at most 0xFFF0. With 0x12080 left, say, the pieces are 0xFFF0 and
  // 0x2010. Each must be at least 8 long, or `length - 8` wraps.
  for (std::size_t left; (left = HEAP_HOB_LIST_MAX_SIZE - hobs.bytes().size()) > 0x80;) {
    const std::size_t length = std::min<std::size_t>(0xFFF0, left - 0x80);
    hobs.hob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, std::vector<std::uint8_t>(length - 8, 0));
  }
  // One that straddles the cap, then one wholly beyond it; a walk without
  // the cap would take both.
  heap(hobs, 0x62, 0x80);
  ASSERT_GT(hobs.bytes().size(), HEAP_HOB_LIST_MAX_SIZE);
  heap(hobs, 0x63);
  // The end marker lies beyond the cap too, so the walk cannot owe its stop to it.
  hobs.end();

  ASSERT_EQ(start(hobs), EFI_SUCCESS);
  EXPECT_EQ(handles(sim::heap_buffers(platform)), std::vector<std::uint32_t>{0x61});
}

}  // namespace
}  // namespace kora::heap_test
