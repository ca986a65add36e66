// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The protocol database of the simulated DXE core.
#include "sim/testing.h"
#include "uefi/guids.h"

namespace kora::sim {
namespace {

// Checks the protocol database of the simulated core through InstallProtocolInterface and
// LocateProtocol, and the tables through which firmware reaches the services. Each test starts
// from an empty database, installs addresses of its own variables as interfaces, and compares what
// a lookup hands back with what went in. The core's protocols() list shows whether a refused call
// left anything behind. Refusals are also counted in platform.violations(), by kind.
EFI_GUID kAlpha = {0xA1FA0001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
EFI_GUID kBeta = {0xBE7A0002, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 11}};

class ProtocolsTest : public PlatformTest {
 protected:
  EFI_BOOT_SERVICES *bs = platform.boot_services();
  // Only the addresses matter: they stand in as interface pointers that are easy to tell apart.
  int one = 1, two = 2;
};

TEST_F(ProtocolsTest, NullHandleMakesANewHandleEachTime) {
  EFI_HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&first, &kAlpha, EFI_NATIVE_INTERFACE, &one), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&second, &kAlpha, EFI_NATIVE_INTERFACE, &two), EFI_SUCCESS);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // A second GUID on an existing handle.
  EFI_HANDLE again = first;
  EXPECT_EQ(bs->InstallProtocolInterface(&again, &kBeta, EFI_NATIVE_INTERFACE, &two), EFI_SUCCESS);
  EXPECT_EQ(again, first);
  const auto entries = platform.core().protocols();
  ASSERT_EQ(entries.size(), 3u);
  // Entries are listed in order of installation, not grouped by handle: index 2 is the kBeta entry
  // on the first handle, though the second handle was made before it.
  EXPECT_EQ(entries[2].handle, first);
}

TEST_F(ProtocolsTest, DuplicateOnTheSameHandleIsRefused) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kAlpha, EFI_NATIVE_INTERFACE, &one), EFI_SUCCESS);
  EFI_HANDLE same = handle;
  EXPECT_EQ(bs->InstallProtocolInterface(&same, &kAlpha, EFI_NATIVE_INTERFACE, &two),
            EFI_INVALID_PARAMETER);
  VOID *found = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&kAlpha, nullptr, &found), EFI_SUCCESS);
  // The refused install passed &two, so finding &one shows that the first interface was not
  // replaced.
  EXPECT_EQ(found, &one);
  EXPECT_EQ(platform.core().protocols().size(), 1u);
}

TEST_F(ProtocolsTest, LocateReturnsTheFirstInstalledOrNotFound) {
  // Starts out non-null so the check after the failed lookup shows that LocateProtocol itself
  // cleared the pointer.
  VOID *found = &one;
  EXPECT_EQ(bs->LocateProtocol(&kAlpha, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  platform.install_protocol(kAlpha, &one);
  platform.install_protocol(kAlpha, &two);
  ASSERT_EQ(bs->LocateProtocol(&kAlpha, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &one);
  // A marker protocol without an interface is found, with a null interface.
  platform.install_protocol(kBeta, nullptr);
  // Set to a non-null value again; otherwise the null left by a lookup that wrote nothing would
  // look like the right answer.
  found = &one;
  EXPECT_EQ(bs->LocateProtocol(&kBeta, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, nullptr);
}

TEST_F(ProtocolsTest, BadArgumentsAreRefused) {
  EFI_HANDLE handle = nullptr;
  int not_a_handle = 0;
  EFI_HANDLE bogus = &not_a_handle;
  VOID *found = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(nullptr, &kAlpha, EFI_NATIVE_INTERFACE, &one),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, nullptr, EFI_NATIVE_INTERFACE, &one),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &kAlpha, static_cast<EFI_INTERFACE_TYPE>(1), &one),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&bogus, &kAlpha, EFI_NATIVE_INTERFACE, &one),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateProtocol(&kAlpha, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateProtocol(nullptr, nullptr, &found), EFI_INVALID_PARAMETER);
  // The handle was passed to two refused installs and is still null, so a refusal does not create
  // a handle on the way.
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(platform.core().protocols().empty());
  // Six calls were refused, yet four parameter violations and one protocol violation are expected:
  // the records do not match the refusals one for one.
  EXPECT_EQ(platform.violations().take(violation::parameter).size(), 4u);
  EXPECT_EQ(platform.violations().take(violation::protocol).size(), 1u);
}

TEST_F(ProtocolsTest, UnusedServicesRecordAViolation) {
  using Stall = EFI_STATUS(EFIAPI *)(UINTN);
  // The table slot is cast to a callable signature first. EFIAPI has to be part of it, or caller
  // and callee could disagree on the calling convention.
  auto stall = reinterpret_cast<Stall>(bs->Stall);
  EXPECT_EQ(stall(10), EFI_UNSUPPORTED);
  const auto taken = platform.violations().take(violation::service);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].message, "unexpected boot service Stall");
}

TEST_F(ProtocolsTest, SystemTableIsWellFormed) {
  EFI_SYSTEM_TABLE *st = platform.system_table();
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  EXPECT_EQ(st->BootServices, bs);
  EXPECT_EQ(bs->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(st->RuntimeServices, platform.runtime_services());
  EXPECT_EQ(st->NumberOfTableEntries, 0u);

  int table_one = 0, table_two = 0;
  platform.add_configuration_entry(kAlpha, &table_one);
  platform.add_configuration_entry(kBeta, &table_two);
  // The count is read through the same st pointer as before, so adding entries has to update the
  // system table in place.
  ASSERT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &table_one);
  // VendorGuid is held by value in the entry and is compared by content, while VendorTable is
  // compared as a pointer.
  EXPECT_TRUE(CompareGuid(&st->ConfigurationTable[1].VendorGuid, &kBeta));
  EXPECT_EQ(st->ConfigurationTable[1].VendorTable, &table_two);
  platform.clear_configuration_table();
  EXPECT_EQ(st->NumberOfTableEntries, 0u);
}

}  // namespace
}  // namespace kora::sim
