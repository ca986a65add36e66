// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pool allocation of the simulated DXE core.
#include <cstring>

#include "sim/testing.h"

namespace kora::sim {
namespace {

// Drives AllocatePool and FreePool through the boot services table and compares the outcome with
// what the simulated core has on record. Requests go in through bs; platform.core() then tells
// which blocks exist, with their type, size and freed state. Misuse comes back twice, as a status
// and as an entry in platform.violations(). Taking the entries of one kind also removes them, so a
// test that provokes several faults collects after each one and can expect exactly one.
class PoolTest : public PlatformTest {
 protected:
  EFI_BOOT_SERVICES *bs = platform.boot_services();
};

TEST_F(PoolTest, BlocksAreTrackedByTypeAndFilledWithThePattern) {
  VOID *boot = nullptr, *runtime = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 24, &boot), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 3, &runtime), EFI_SUCCESS);
  ASSERT_NE(boot, runtime);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(boot) % 8, 0u);
  const auto *bytes = static_cast<const std::uint8_t *>(boot);
  for (int i = 0; i < 24; i++) {
    EXPECT_EQ(bytes[i], kNewPoolFill) << "byte " << i;
  }
  // An address 5 bytes into the block still resolves to it, and the reported address is the
  // block's start: the lookup goes by range.
  const auto block = platform.core().pool_block(static_cast<std::uint8_t *>(boot) + 5);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->address, boot);
  EXPECT_EQ(block->size, 24u);
  EXPECT_EQ(block->type, EfiBootServicesData);
  EXPECT_FALSE(block->by_host);
  ASSERT_EQ(platform.core().live_pool_blocks(EfiRuntimeServicesData).size(), 1u);
  EXPECT_EQ(platform.core().live_pool_blocks(EfiRuntimeServicesData)[0].address, runtime);

  EXPECT_EQ(bs->FreePool(boot), EFI_SUCCESS);
  // The record outlives the block. A freed block can still be looked up, while the live list drops
  // from two blocks to the runtime one.
  EXPECT_TRUE(platform.core().pool_block(boot)->freed);
  EXPECT_EQ(platform.core().live_pool_blocks().size(), 1u);
}

TEST_F(PoolTest, FreeOfABlockNotOwnedIsCaught) {
  VOID *block = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 16, &block), EFI_SUCCESS);
  int on_the_stack = 0;
  struct Case {
    const char *what;
    VOID *address;
    const char *message_start;
  };
  const Case cases[] = {
      {"unknown", &on_the_stack, "FreePool of unknown block"},
      {"inside a block", static_cast<std::uint8_t *>(block) + 8, "FreePool of 0x"},
      {"null", nullptr, "FreePool of a null pointer"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(bs->FreePool(c.address), EFI_INVALID_PARAMETER) << c.what;
    const auto taken = platform.violations().take(violation::pool);
    ASSERT_EQ(taken.size(), 1u) << c.what;
    // rfind with position 0 is a starts-with test. Only the start is compared because a message
    // may go on with an address that differs between runs.
    EXPECT_EQ(taken[0].message.rfind(c.message_start, 0), 0u) << taken[0].message;
  }
  EXPECT_EQ(bs->FreePool(block), EFI_SUCCESS);
  // The second free must be told apart from an unknown address, which works because the core keeps
  // the record of the freed block.
  EXPECT_EQ(bs->FreePool(block), EFI_INVALID_PARAMETER);
  const auto twice = platform.violations().take(violation::pool);
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_NE(twice[0].message.find("already freed"), std::string::npos);
}

TEST_F(PoolTest, BadRequestsAreRefused) {
  VOID *buffer = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiConventionalMemory, 8, &buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiPersistentMemory, 8, &buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiUnacceptedMemoryType, 8, &buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiMaxMemoryType, 8, &buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, UINTN{1} << 40, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  // Six requests were refused above, but just one parameter violation is expected, so five of them
  // are answered by their status alone.
  EXPECT_EQ(platform.violations().take(violation::parameter).size(), 1u);
  // A zero-size block is a block of its own.
  VOID *empty = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 0, &empty), EFI_SUCCESS);
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(bs->FreePool(empty), EFI_SUCCESS);
  // The refused requests left no record behind: the single entry is the zero-size block, still
  // listed after its release.
  EXPECT_TRUE(platform.core().pool_blocks().size() == 1u);
}

TEST_F(PoolTest, HostBlocksCanBeFreedByTheFirmware) {
  void *table = platform.core().allocate_pool(EfiACPIMemoryNVS, 64);
  // Allocating through the core bypasses the boot service, so the call count stays 0 and the block
  // is marked by_host.
  EXPECT_EQ(platform.faults().calls("AllocatePool"), 0u);
  EXPECT_TRUE(platform.core().pool_block(table)->by_host);
  EXPECT_EQ(bs->FreePool(table), EFI_SUCCESS);
  EXPECT_TRUE(platform.core().pool_block(table)->freed);
}

}  // namespace
}  // namespace kora::sim
