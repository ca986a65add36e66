// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Under AddressSanitizer the simulation's memory is laid out so that the
// firmware's faults are caught where they happen: a HOB list and the
// configuration table end exactly at the end of their blocks, and a freed
// pool block stays poisoned (never reused) until the platform ends.
#include "sim/testing.h"
#include "uefi/guids.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace kora::sim {
namespace {

class SanitizerLayoutTest : public PlatformTest {
 protected:
  void SetUp() override {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "only meaningful under AddressSanitizer";
#endif
  }
  static bool poisoned(const void *address) {
#if defined(__SANITIZE_ADDRESS__)
    return __asan_address_is_poisoned(address) != 0;
#else
    (void)address;
    return false;
#endif
  }
};

TEST_F(SanitizerLayoutTest, ReadsPastTheHobListOrConfigurationTableAreCaught) {
  const std::uint8_t payload[3] = {1, 2, 3};
  HobListBuilder hobs;
  hobs.guid(gHeapBufferHobGuid, payload, {.length = std::nullopt, .pad = false});  // no end marker
  const auto *list = static_cast<const std::uint8_t *>(platform.add_hob_list(hobs));
  const std::size_t size = hobs.bytes().size();
  EXPECT_FALSE(poisoned(list + size - 1));
  EXPECT_TRUE(poisoned(list + size));

  const EFI_SYSTEM_TABLE *st = platform.system_table();
  EXPECT_FALSE(poisoned(&st->ConfigurationTable[0]));
  EXPECT_TRUE(poisoned(&st->ConfigurationTable[st->NumberOfTableEntries]));
}

TEST_F(SanitizerLayoutTest, FreedPoolStaysPoisonedAndIsNotReused) {
  EFI_BOOT_SERVICES *bs = platform.boot_services();
  VOID *first = nullptr, *second = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 32, &first), EFI_SUCCESS);
  EXPECT_FALSE(poisoned(first));
  EXPECT_TRUE(poisoned(static_cast<std::uint8_t *>(first) + 32));
  ASSERT_EQ(bs->FreePool(first), EFI_SUCCESS);
  EXPECT_TRUE(poisoned(first));
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 32, &second), EFI_SUCCESS);
  EXPECT_NE(second, first);
}

}  // namespace
}  // namespace kora::sim
