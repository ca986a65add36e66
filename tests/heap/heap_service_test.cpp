// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The heap buffer service's requests and its two roles, linked directly
// and run against the simulated platform: pool blocks, the protocol
// database and port 0x80 are what is observed.
#include <optional>

#include "tests/heap/heap_fixture.h"

namespace kora::heap_test {
namespace {

using HeapServiceTest = HeapTest;

// No instance of the protocol is in the database when start() runs, so the service becomes the
// owner: it allocates an instance of its own and installs it.
TEST_F(HeapServiceTest, OwnerPublishesItsInstanceWithAnEmptyList) {
  ASSERT_EQ(start(), EFI_SUCCESS);
  const auto list = sim::heap_buffers(platform);
  ASSERT_NE(list.instance, nullptr);
  EXPECT_EQ(list.instance->Revision, 1u);
  // An empty list is a head linked to itself in both directions, not a pair of nulls. A walk ends
  // when it comes back to the head, and the first node can be linked in just like a later one.
  EXPECT_EQ(list.instance->BufferList.ForwardLink, &list.instance->BufferList);
  EXPECT_EQ(list.instance->BufferList.BackLink, &list.instance->BufferList);
  EXPECT_TRUE(list.buffers.empty());
  EXPECT_TRUE(post_codes().empty());
  // In pool, not in the image: it must outlast an image whose entry fails.
  const auto block = platform.core().pool_block(list.instance);
  ASSERT_TRUE(block.has_value());
  // pool_block also answers for an address in the middle of a block, so this equality is what
  // shows that the instance starts its block.
  EXPECT_EQ(block->address, list.instance);
  EXPECT_EQ(block->type, EfiBootServicesData);
  EXPECT_FALSE(block->freed);
}

// Nothing inside the image may be published: without pool for the instance
// the constructor posts the pool failure, installs nothing and leaves the
// HOBs to the driver that will publish the list; the service then has no
// list, so every allocation fails (the table's included) and nothing is
// found.
TEST_F(HeapServiceTest, WithoutPoolForTheInstanceNothingIsPublished) {
  // Armed before start(), so that the one failure meets the allocation of the instance itself.
  platform.faults().fail_pool(EfiBootServicesData, 1);
  sim::HobListBuilder hobs;
  const std::vector<std::uint8_t> contents = {1, 2, 3};
  hobs.guid(gHeapBufferHobGuid, sim::heap_hob_payload({.handle = 0x51}, contents)).end();

  EXPECT_EQ(start(hobs), EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(post_codes(), std::vector<std::uint32_t>{0x00070189u});
  VOID *found = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gHeapBufferProtocolGuid, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_TRUE(platform.core().live_pool_blocks().empty());  // no HOB was imported
  // The injected failure is used up by now, so the pool could serve this request: HEAP_NO_MEMORY
  // comes from the missing list. The post codes checked at the end are still the constructor's
  // single one, so this path posts nothing.
  HEAP_ALLOCATE_PARAMS request = allocate_request(0xD007, 4, 4);
  EXPECT_EQ(HeapAllocateBuffer(&request, nullptr), HEAP_NO_MEMORY);
  EXPECT_EQ(std::uint64_t{request.BufferPointer}, 0u);  // a copy: the field is not aligned
  EXPECT_TRUE(platform.core().live_pool_blocks().empty());
  std::uint32_t result = 0;
  // 0x51 is the handle in the HOB. Had the failed constructor imported it, this lookup would find
  // it.
  const HEAP_LOCATE_PARAMS located = locate(0x51, &result);
  EXPECT_EQ(result, HEAP_HANDLE_IN_USE_OR_ABSENT);
  EXPECT_EQ(located.BufferPointer, 0u);
  EXPECT_EQ(post_codes(), std::vector<std::uint32_t>{0x00070189u});
}

// A node is 16 bytes of list link, 16 bytes of header and then the data. A request for 24 bytes
// therefore takes a 56-byte block, and BufferPointer is the start of the block plus 32.
TEST_F(HeapServiceTest, AllocateGivesZeroedDataBehindAHeaderInOnePoolBlock) {
  ASSERT_EQ(start(), EFI_SUCCESS);
  HEAP_ALLOCATE_PARAMS request = allocate_request(0xD007, 24, 4);
  ASSERT_EQ(HeapAllocateBuffer(&request, nullptr), HEAP_SUCCESS);

  auto *data = reinterpret_cast<std::uint8_t *>(request.BufferPointer);
  const auto block = platform.core().pool_block(data);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->address, data - 32);
  EXPECT_EQ(block->size, 32u + 24u);
  EXPECT_EQ(block->type, EfiBootServicesData);
  // New pool comes filled with 0xAF: the zeros are the service's.
  EXPECT_EQ(bytes_of(data, 24), std::vector<std::uint8_t>(24, 0));
  // The signature, then handle 0xD007 and size 24 as little-endian 32-bit values (07 D0 00 00 and
  // 18 00 00 00), persist 4, the in-use mark 1 and two zero bytes.
  const std::vector<std::uint8_t> header = {'H', 'E', 'A', 'P', 0x07, 0xD0, 0, 0,
                                            24,  0,   0,   0,   4,    1,    0, 0};
  EXPECT_EQ(bytes_of(data - 16, 16), header);

  const auto list = sim::heap_buffers(platform);
  EXPECT_FALSE(list.broken.has_value());
  EXPECT_EQ(handles(list), std::vector<std::uint32_t>{0xD007});

  std::uint32_t result = 0;
  const HEAP_LOCATE_PARAMS found = locate(0xD007, &result);
  EXPECT_EQ(result, HEAP_SUCCESS);
  // The same address, not just equal contents: a lookup hands out the node's own data, so what one
  // caller writes there the next one sees.
  EXPECT_EQ(std::uint64_t{found.BufferPointer}, std::uint64_t{request.BufferPointer});
  EXPECT_EQ(std::uint32_t{found.BufferSize}, 24u);
}

// The table build's allocation: the same node and header, but the data is
// left as the pool gave it, since the build overwrites it whole at once.
TEST_F(HeapServiceTest, UnclearedAllocateLinksTheSameNodeAndLeavesThePoolBytes) {
  ASSERT_EQ(start(), EFI_SUCCESS);
  HEAP_ALLOCATE_PARAMS request = allocate_request(0xD007, 24, 4);
  ASSERT_EQ(HeapAllocateBufferUncleared(&request), HEAP_SUCCESS);

  auto *data = reinterpret_cast<std::uint8_t *>(request.BufferPointer);
  const auto block = platform.core().pool_block(data);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->size, 32u + 24u);
  // The pool's fill byte still stands in each data byte. Zeros here would mean that this variant
  // clears after all.
  EXPECT_EQ(bytes_of(data, 24), std::vector<std::uint8_t>(24, sim::kNewPoolFill));
  const std::vector<std::uint8_t> header = {'H', 'E', 'A', 'P', 0x07, 0xD0, 0, 0,
                                            24,  0,   0,   0,   4,    1,    0, 0};
  EXPECT_EQ(bytes_of(data - 16, 16), header);
  EXPECT_EQ(handles(sim::heap_buffers(platform)), std::vector<std::uint32_t>{0xD007});

  // The request's checks are those of the filling allocate.
  HEAP_ALLOCATE_PARAMS again = allocate_request(0xD007, 24, 4);
  EXPECT_EQ(HeapAllocateBufferUncleared(&again), HEAP_HANDLE_IN_USE_OR_ABSENT);
  HEAP_ALLOCATE_PARAMS bad = allocate_request(0xD008, 24, 9);
  EXPECT_EQ(HeapAllocateBufferUncleared(&bad), HEAP_INVALID_PERSIST);
  // Neither refusal linked a node: the list still holds the first buffer alone.
  EXPECT_EQ(handles(sim::heap_buffers(platform)), std::vector<std::uint32_t>{0xD007});
}

// An empty pool marks a persist value that must be refused, and the test chooses its checks by
// that field, not by the result code.
struct PersistCase {
  std::uint8_t persist;
  std::uint32_t result;
  std::optional<EFI_MEMORY_TYPE> pool;  // where the node must come from
};

// googletest finds this by argument-dependent lookup when it prints a parameter. The conversion to
// unsigned matters, since a uint8_t would be streamed as a character.
void PrintTo(const PersistCase &c, std::ostream *os) { *os << "persist " << unsigned{c.persist}; }

// HeapTest already brings the ::testing::Test base, so only the parameter interface is added.
// TestWithParam would bring that base a second time.
class HeapPersistTest : public HeapTest, public ::testing::WithParamInterface<PersistCase> {};

TEST_P(HeapPersistTest, PersistSelectsThePoolOrIsRefused) {
  const PersistCase c = GetParam();
  ASSERT_EQ(start(), EFI_SUCCESS);
  // Counted after start(), which has already allocated the instance, so that a change in the count
  // can only come from the request.
  const std::size_t blocks_before = platform.core().pool_blocks().size();
  HEAP_ALLOCATE_PARAMS request = allocate_request(0x300 + c.persist, 10, c.persist);
  const HEAP_ALLOCATE_PARAMS before = request;

  EXPECT_EQ(HeapAllocateBuffer(&request, nullptr), c.result);

  if (!c.pool) {
    // A refused request comes back byte for byte as it was given, BufferPointer included. This
    // differs from a pool failure, after which BufferPointer is zero.
    EXPECT_EQ(bytes_of(&request, sizeof(request)), bytes_of(&before, sizeof(before)));
    EXPECT_EQ(platform.core().pool_blocks().size(), blocks_before);
    EXPECT_TRUE(sim::heap_buffers(platform).buffers.empty());
  } else {
    const auto block = platform.core().pool_block(reinterpret_cast<void *>(request.BufferPointer));
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->type, *c.pool);
    EXPECT_EQ(sim::heap_buffers(platform).buffers.at(0).persist, c.persist);
  }
  EXPECT_TRUE(post_codes().empty());
}

// 0 and 9 lie just outside the accepted range of 1 to 8, and 0xFF is the largest value the field
// holds. Persist 8 takes runtime services memory, while the samples 1, 4 and 7 take boot services
// memory.
INSTANTIATE_TEST_SUITE_P(
    Values, HeapPersistTest,
    ::testing::Values(PersistCase{0, HEAP_INVALID_PERSIST, std::nullopt},
                      PersistCase{9, HEAP_INVALID_PERSIST, std::nullopt},
                      PersistCase{0xFF, HEAP_INVALID_PERSIST, std::nullopt},
                      PersistCase{1, HEAP_SUCCESS, EfiBootServicesData},
                      PersistCase{4, HEAP_SUCCESS, EfiBootServicesData},
                      PersistCase{7, HEAP_SUCCESS, EfiBootServicesData},
                      PersistCase{8, HEAP_SUCCESS, EfiRuntimeServicesData}),
    [](const auto &info) { return "Persist" + std::to_string(info.param.persist); });

TEST_F(HeapServiceTest, AllocatingAHandleInUseLeavesTheRequestAndTheFirstBuffer) {
  ASSERT_EQ(start(), EFI_SUCCESS);
  std::uint8_t *first = allocate(0xD007, 8, 4);
  // 0xAB is neither zero nor the pool's fill byte, so clearing the first buffer again or replacing
  // it with a new block would show in the last check.
  std::memset(first, 0xAB, 8);
  const std::size_t blocks_before = platform.core().pool_blocks().size();

  // Size and persist differ from the first request, so a service that resized or replaced the
  // buffer would be caught: the lookup below must still report 8 bytes.
  HEAP_ALLOCATE_PARAMS again = allocate_request(0xD007, 64, 8);
  const HEAP_ALLOCATE_PARAMS before = again;
  EXPECT_EQ(HeapAllocateBuffer(&again, nullptr), HEAP_HANDLE_IN_USE_OR_ABSENT);
  EXPECT_EQ(bytes_of(&again, sizeof(again)), bytes_of(&before, sizeof(before)));
  EXPECT_EQ(platform.core().pool_blocks().size(), blocks_before);

  std::uint32_t result = 0;
  const HEAP_LOCATE_PARAMS found = locate(0xD007, &result);
  EXPECT_EQ(result, HEAP_SUCCESS);
  EXPECT_EQ(std::uint64_t{found.BufferPointer}, reinterpret_cast<std::uint64_t>(first));
  EXPECT_EQ(std::uint32_t{found.BufferSize}, 8u);
  EXPECT_EQ(bytes_of(first, 8), std::vector<std::uint8_t>(8, 0xAB));
}

TEST_F(HeapServiceTest, SizeZeroGivesAHeaderOnlyNodeWhoseDataIsItsEnd) {
  ASSERT_EQ(start(), EFI_SUCCESS);
  std::uint8_t *data = allocate(0x10, 0, 3);
  // With no data bytes, the data pointer is one past the end of the 32-byte block. The address
  // before it is the last one inside the block, so that is what is looked up.
  const auto block = platform.core().pool_block(data - 1);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->size, 32u);
  EXPECT_EQ(static_cast<std::uint8_t *>(block->address) + 32, data);

  std::uint32_t result = 0;
  const HEAP_LOCATE_PARAMS found = locate(0x10, &result);
  // An empty buffer still counts as present: it gives success and a nonzero pointer with size 0,
  // whereas an absent handle gives an error and a zero pointer.
  EXPECT_EQ(result, HEAP_SUCCESS);
  EXPECT_EQ(std::uint64_t{found.BufferPointer}, reinterpret_cast<std::uint64_t>(data));
  EXPECT_EQ(std::uint32_t{found.BufferSize}, 0u);
}

TEST_F(HeapServiceTest, LocateReportsPresentBuffersUntouchedAndAbsentOnesAsZero) {
  ASSERT_EQ(start(), EFI_SUCCESS);
  // The two buffers come from different pools, persist 1 from boot services and persist 8 from
  // runtime services memory, yet one lookup serves both because their nodes share a list.
  std::uint8_t *a = allocate(0xA, 5, 1);
  std::uint8_t *b = allocate(0xB, 300, 8);
  const auto contents = pattern(300, 3);
  std::memcpy(b, contents.data(), contents.size());
  std::memset(a, 0x11, 5);

  std::uint32_t result = 0;
  HEAP_LOCATE_PARAMS found = locate(0xB, &result);
  EXPECT_EQ(result, HEAP_SUCCESS);
  EXPECT_EQ(std::uint64_t{found.BufferPointer}, reinterpret_cast<std::uint64_t>(b));
  EXPECT_EQ(std::uint32_t{found.BufferSize}, 300u);
  EXPECT_EQ(bytes_of(b, 300), contents);

  found = locate(0xC, &result);
  EXPECT_EQ(result, HEAP_HANDLE_IN_USE_OR_ABSENT);
  EXPECT_EQ(std::uint64_t{found.BufferPointer}, 0u);
  EXPECT_EQ(std::uint32_t{found.BufferSize}, 0u);
  EXPECT_EQ(bytes_of(a, 5), std::vector<std::uint8_t>(5, 0x11));
}

struct PoolFailureCase {
  const char *name;
  std::uint8_t persist;
  EFI_MEMORY_TYPE failing;
  std::uint32_t code;
};

// Without this, googletest would print the bytes of the struct, among them the value of the name
// pointer.
void PrintTo(const PoolFailureCase &c, std::ostream *os) { *os << c.name; }

class HeapPoolFailureTest : public HeapTest, public ::testing::WithParamInterface<PoolFailureCase> {};

TEST_P(HeapPoolFailureTest, PostsItsCodeAndLinksNothing) {
  const PoolFailureCase c = GetParam();
  ASSERT_EQ(start(), EFI_SUCCESS);
  // Armed only after start(). In the boot services case the failure would otherwise hit the
  // instance's allocation and not the buffer's.
  platform.faults().fail_pool(c.failing, 1);
  HEAP_ALLOCATE_PARAMS request = allocate_request(0x77, 16, c.persist);

  EXPECT_EQ(HeapAllocateBuffer(&request, nullptr), HEAP_NO_MEMORY);
  EXPECT_EQ(std::uint64_t{request.BufferPointer}, 0u);
  EXPECT_EQ(post_codes(), std::vector<std::uint32_t>{c.code});
  // Besides its post code, a failed allocation writes 0xDEAD once to port 0xE0.
  EXPECT_EQ(platform.cpu().port_writes(0xE0), std::vector<std::uint32_t>{0xDEAD});
  EXPECT_TRUE(sim::heap_buffers(platform).buffers.empty());

  // The pool is back: the same request now succeeds.
  EXPECT_EQ(HeapAllocateBuffer(&request, nullptr), HEAP_SUCCESS);
  // Had the failed attempt left a node behind, the retry would have been refused as a handle in
  // use, or the handle would be listed twice.
  EXPECT_EQ(handles(sim::heap_buffers(platform)), std::vector<std::uint32_t>{0x77});
}

// The posted code depends on the memory type that ran out. The boot services code is also the one
// posted when the instance itself cannot be allocated. The names become part of the test names, so
// they must be plain alphanumeric words.
INSTANTIATE_TEST_SUITE_P(
    MemoryTypes, HeapPoolFailureTest,
    ::testing::Values(PoolFailureCase{"Runtime", 8, EfiRuntimeServicesData, 0x00070186},
                      PoolFailureCase{"BootServices", 2, EfiBootServicesData, 0x00070189}),
    [](const auto &info) { return std::string(info.param.name); });

// The node's size is a 64-bit sum: a 32-bit one would wrap to a 31-byte
// block for a request of 4 GiB - 1 bytes and the zero fill would run past it.
TEST_F(HeapServiceTest, ASizeNearFourGiBIsAskedOfThePoolWhole) {
  ASSERT_EQ(start(), EFI_SUCCESS);
  // 32 + 0xFFFFFFFF is 0x10000001F. Cut to 32 bits it would be 0x1F, a size the pool would grant,
  // so the refusal below shows that the full sum reached the pool without any injected fault.
  HEAP_ALLOCATE_PARAMS request = allocate_request(0x78, 0xFFFFFFFFu, 4);
  // The platform refuses any pool request above 1 GiB.
  EXPECT_EQ(HeapAllocateBuffer(&request, nullptr), HEAP_NO_MEMORY);
  EXPECT_EQ(std::uint64_t{request.BufferPointer}, 0u);
  EXPECT_EQ(post_codes(), std::vector<std::uint32_t>{0x00070189});
  EXPECT_TRUE(sim::heap_buffers(platform).buffers.empty());
}

TEST_F(HeapServiceTest, InstallFailureIsPostedAndTheServiceKeepsItsOwnList) {
  const std::vector<std::uint8_t> contents = {1, 2, 3};
  sim::HobListBuilder hobs;
  hobs.guid(gHeapBufferHobGuid, sim::heap_hob_payload({.handle = 0x51}, contents)).end();
  platform.faults().fail("InstallProtocolInterface", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(start(hobs), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(post_codes(), std::vector<std::uint32_t>{0x00070277});
  EXPECT_FALSE(platform.core().has_protocol(gHeapBufferProtocolGuid));

  // Unlike a constructor that got no pool for its instance, this one has a list: the HOB's buffer
  // was imported into it, and this image can go on allocating and locating although other drivers
  // cannot find the list.
  std::uint32_t result = 0;
  const HEAP_LOCATE_PARAMS imported = locate(0x51, &result);
  EXPECT_EQ(result, HEAP_SUCCESS);
  EXPECT_EQ(bytes_of(reinterpret_cast<void *>(imported.BufferPointer), 3), contents);
  std::uint8_t *data = allocate(0x52, 4);
  EXPECT_EQ(std::uint64_t{locate(0x52, &result).BufferPointer}, reinterpret_cast<std::uint64_t>(data));
}

// A list head published by another driver, with one node of its own.
struct ForeignList {
  // The initializer takes the address of the member it is filling, which makes the head an empty
  // list. The links hold that address, so a copy of this struct would still point into the
  // original.
  HEAP_BUFFER_PROTOCOL instance{1, {&instance.BufferList, &instance.BufferList}};
};

// Another driver's list holding a node whose header is not a heap
// buffer's: lookups pass over it, so its handle is free to allocate.
TEST_F(HeapServiceTest, NodesWithoutTheHeapSignatureAreNeverFound) {
  ForeignList foreign;
  LIST_ENTRY *head = &foreign.instance.BufferList;
  // Appends a node at the tail by hand, with data size 4, persist 2 and the in-use mark set, and
  // returns the address of its data.
  const auto add = [&](std::uint32_t signature, std::uint32_t handle) {
    auto *node = static_cast<HEAP_BUFFER_NODE *>(platform.core().allocate_pool(EfiBootServicesData, 32 + 4));
    node->Header = HEAP_BUFFER_HEADER{signature, handle, 4, 2, 1, 0};
    node->Link = LIST_ENTRY{head, head->BackLink};
    // This must come before the head's BackLink is changed: it reaches the old tail through that
    // link, and afterwards would tie the new node to itself.
    head->BackLink->ForwardLink = &node->Link;
    head->BackLink = &node->Link;
    return reinterpret_cast<std::uint8_t *>(node) + 32;
  };
  add(0x51414548, 0x70);  // "HEAQ"
  // The same handle as the node before it, which has the wrong signature. A lookup that compared
  // handles alone would stop at that earlier node and return the wrong data.
  std::uint8_t *real = add(HEAP_BUFFER_SIGNATURE, 0x70);
  add(0, 0x72);
  // Installed before start(), since the constructor looks for an existing instance and would
  // otherwise publish its own.
  platform.install_protocol(gHeapBufferProtocolGuid, &foreign.instance);
  ASSERT_EQ(start(), EFI_SUCCESS);

  std::uint32_t result = 0;
  EXPECT_EQ(std::uint64_t{locate(0x70, &result).BufferPointer}, reinterpret_cast<std::uint64_t>(real));
  EXPECT_EQ(result, HEAP_SUCCESS);
  const HEAP_LOCATE_PARAMS absent = locate(0x72, &result);
  EXPECT_EQ(result, HEAP_HANDLE_IN_USE_OR_ABSENT);
  EXPECT_EQ(std::uint64_t{absent.BufferPointer}, 0u);
  // Allocation searches with the same signature check, so the unsigned 0x72 node does not block
  // the handle, and the lookup then passes over it to reach the new node.
  std::uint8_t *mine = allocate(0x72, 8);
  EXPECT_EQ(std::uint64_t{locate(0x72, &result).BufferPointer}, reinterpret_cast<std::uint64_t>(mine));
}

TEST_F(HeapServiceTest, SharerAdoptsTheFoundListAndImportsNoHobs) {
  ForeignList foreign;
  auto *node = static_cast<HEAP_BUFFER_NODE *>(platform.core().allocate_pool(EfiBootServicesData, 32 + 4));
  node->Header = HEAP_BUFFER_HEADER{HEAP_BUFFER_SIGNATURE, 0x70, 4, 2, 1, 0};
  std::memset(reinterpret_cast<std::uint8_t *>(node) + 32, 0x70, 4);
  // A ring of one node: both of its links lead to the head, and both of the head's links lead to
  // it.
  node->Link = LIST_ENTRY{&foreign.instance.BufferList, &foreign.instance.BufferList};
  foreign.instance.BufferList = LIST_ENTRY{&node->Link, &node->Link};
  platform.install_protocol(gHeapBufferProtocolGuid, &foreign.instance);

  sim::HobListBuilder hobs;
  // An owner would import this HOB. Its handle must stay absent here, because the list already
  // belongs to the driver that published it.
  hobs.guid(gHeapBufferHobGuid, sim::heap_hob_payload({.handle = 0x51}, pattern(8, 1))).end();
  ASSERT_EQ(start(hobs), EFI_SUCCESS);

  std::size_t instances = 0;
  for (const auto &entry : platform.core().protocols()) {
    instances += CompareGuid(&entry.guid, &gHeapBufferProtocolGuid) ? 1 : 0;
  }
  // One instance in the database means that the sharer did not install a second beside the one it
  // found.
  EXPECT_EQ(instances, 1u);

  std::uint32_t result = 0;
  EXPECT_EQ(std::uint64_t{locate(0x70, &result).BufferPointer}, reinterpret_cast<std::uint64_t>(node) + 32);
  EXPECT_EQ(result, HEAP_SUCCESS);
  locate(0x51, &result);
  EXPECT_EQ(result, HEAP_HANDLE_IN_USE_OR_ABSENT);

  std::uint8_t *mine = allocate(0x71, 2);
  // The link is the first member of the node, so the data address minus 32 is the link's address.
  // The new node hangs on the other driver's own head, at the tail, so both images see it.
  EXPECT_EQ(foreign.instance.BufferList.BackLink, reinterpret_cast<LIST_ENTRY *>(mine - 32));
  EXPECT_EQ(handles(sim::heap_buffers(platform)), (std::vector<std::uint32_t>{0x70, 0x71}));
}

}  // namespace
}  // namespace kora::heap_test
