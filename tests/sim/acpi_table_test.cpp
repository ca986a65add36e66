// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's ACPI table protocol recorder.
#include <cstring>

#include "sim/testing.h"
#include "uefi/guids.h"

namespace kora::sim {
namespace {

// Checks the simulated platform's ACPI table protocol by installing small made-up tables and
// reading back what the recorder kept. This helper builds them: every byte is 0x11 except the
// signature in bytes 0 to 3 and the length in bytes 4 to 7. Length must therefore be at least 8
// and the signature at least four characters long. One test follows tables from installation to
// removal by key; the other passes bad arguments and expects the recorder to stay empty.
std::vector<std::uint8_t> table(const char *signature, std::uint32_t length) {
  std::vector<std::uint8_t> t(length, 0x11);
  std::memcpy(t.data(), signature, 4);
  std::memcpy(t.data() + 4, &length, 4);
  return t;
}

class AcpiTableTest : public PlatformTest {
 protected:
  // Finds the protocol by GUID, as a driver would, so it has to be installed first. On failure the
  // result is null, which the caller checks before using it.
  EFI_ACPI_TABLE_PROTOCOL *locate() {
    VOID *found = nullptr;
    EXPECT_EQ(platform.boot_services()->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, &found),
              EFI_SUCCESS);
    return static_cast<EFI_ACPI_TABLE_PROTOCOL *>(found);
  }
};

TEST_F(AcpiTableTest, InstallRecordsACopyAndHandsOutKeys) {
  platform.install_acpi_table();
  EFI_ACPI_TABLE_PROTOCOL *acpi = locate();
  ASSERT_NE(acpi, nullptr);
  auto first = table("SSDT", 40);
  auto second = table("APIC", 36);
  UINTN key1 = 0, key2 = 0;
  ASSERT_EQ(acpi->InstallAcpiTable(acpi, first.data(), first.size(), &key1), EFI_SUCCESS);
  ASSERT_EQ(acpi->InstallAcpiTable(acpi, second.data(), second.size(), &key2), EFI_SUCCESS);
  first[10] = 0x99;  // the caller's buffer may change afterwards
  // A key of 0 is never handed out here, so a caller can use 0 for "nothing installed".
  EXPECT_NE(key1, 0u);
  EXPECT_NE(key1, key2);
  const auto &tables = platform.acpi_table().tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].key, key1);
  EXPECT_EQ(tables[0].size, 40u);
  // A freshly built table still has 0x11 at byte 10. If the recorder had kept the caller's
  // pointer, the 0x99 would show up here.
  EXPECT_EQ(tables[0].bytes, table("SSDT", 40));
  // Compares addresses: find returns the recorded entry itself, not a copy.
  EXPECT_EQ(platform.acpi_table().find("APIC"), &tables[1]);
  EXPECT_EQ(acpi->UninstallAcpiTable(acpi, key2), EFI_SUCCESS);
  EXPECT_EQ(platform.acpi_table().find("APIC"), nullptr);
  // A key is good for one removal; using it again finds nothing.
  EXPECT_EQ(acpi->UninstallAcpiTable(acpi, key2), EFI_NOT_FOUND);
}

TEST_F(AcpiTableTest, BadInstallsAreRefused) {
  // Takes the interface straight from the recorder, without installing it in the protocol
  // database.
  EFI_ACPI_TABLE_PROTOCOL *acpi = platform.acpi_table().interface();
  auto t = table("SSDT", 40);
  UINTN key = 0;
  EXPECT_EQ(acpi->InstallAcpiTable(acpi, t.data(), 39, &key), EFI_INVALID_PARAMETER)
      << "size differs from the header's Length";
  // An ACPI table header is 36 bytes long, so 20 cannot hold one.
  EXPECT_EQ(acpi->InstallAcpiTable(acpi, t.data(), 20, &key), EFI_INVALID_PARAMETER)
      << "shorter than a header";
  EXPECT_EQ(acpi->InstallAcpiTable(acpi, nullptr, 40, &key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(acpi->InstallAcpiTable(acpi, t.data(), 40, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(acpi->InstallAcpiTable(nullptr, t.data(), 40, &key), EFI_INVALID_PARAMETER);
  // Of the five refused calls only the one with a null This is also recorded as a violation.
  EXPECT_EQ(platform.violations().take(violation::parameter).size(), 1u) << "a wrong This";
  // A refused install leaves the caller's key as it was.
  EXPECT_EQ(key, 0u);
  EXPECT_TRUE(platform.acpi_table().tables().empty());
}

}  // namespace
}  // namespace kora::sim
