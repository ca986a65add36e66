// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Table build on the firmware code linked into the test: the AGRB patch on
// tables made for the case, the OEM field copy with other sources, and the
// build with caller buffers, other port data results and missing services.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "acpi/kora_template.h"
#include "driver/port_data_collect.h"
#include "driver/table_build_internal.h"
#include "driver/table_source.h"
#include "lib/diag/debug.h"
#include "lib/heap/heap_service.h"
#include "sim/heap_view.h"
#include "sim/linked_firmware.h"
#include "sim/pcie_topology.h"
#include "sim/port_data_decode.h"
#include "sim/testing.h"
#include "uefi/guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Calls the table build's functions directly, on firmware code bound to the simulated platform,
// without starting the driver image. The tests go from small to large: the OEM field copy, the
// AGRB patch on hand-made tables, then the whole build with different buffers, collection results,
// templates and missing protocols. Since no driver entry runs, the fixtures do its work, and the
// platform must be bound before the heap service is constructed or protocols are installed. Port
// 0x80 codes and installed tables add up over a test, so loops compare with an earlier count, take
// the last entry or check the total at the end.
constexpr uint32_t kMsr = 0xC0010058;

Bytes template_bytes() { return Bytes(gKoraTableTemplate, gKoraTableTemplate + gKoraTableTemplateSize); }

// The top byte is cast before the shift because 0xE0 << 24 does not fit in a signed int. Bytes 00
// 00 00 E0 give 0xE0000000.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Adds modulo 256. An ACPI table is valid when all its bytes, the checksum included, add up to 0.
uint8_t sum(const uint8_t *bytes, std::size_t size) {
  uint8_t s = 0;
  for (std::size_t i = 0; i < size; i++) s = static_cast<uint8_t>(s + bytes[i]);
  return s;
}

class LinkedTest : public kora::sim::PlatformTest {
 protected:
  void SetUp() override {
    kora::sim::bind_linked_firmware(platform);
    platform.install_debug_print();
    platform.cpu().set_msr(kMsr, 0xE0000001);
  }
  // Returns PCIe-level messages alone, so the InstallKoraAcpiTable texts, which have the general
  // level, do not show up here.
  std::vector<std::string> texts() { return platform.debug_print().texts(DEBUG_LEVEL_PCIE); }
  std::vector<uint32_t> post_codes() { return platform.cpu().port_writes(0x80); }
};

// --- OEM identification -----------------------------------------------------

TEST(OemField, CopiesTheSourceUpToItsFirstNulAndAtMostTheFieldWidth) {
  struct Case {
    const char *name;
    // Shorter initializers are filled up with NULs, but the eight-character sources have no
    // terminator at all. For those the copy must stop at the field width.
    std::array<char, 8> source;
    std::size_t width;
    std::string expected;  // the field afterwards; '.' stands for a kept byte
  };
  const Case cases[] = {
      {"empty source keeps the field", {0, 'X', 'Y'}, 6, "......"},
      {"three characters", {'Q', 'E', 'L'}, 6, "QEL..."},
      {"six characters fill the OEM ID", {'A', 'B', 'C', 'D', 'E', 'F'}, 6, "ABCDEF"},
      {"eight characters, first six taken", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}, 6, "ABCDEF"},
      {"eight characters fill the table ID", {'Q', 'E', 'L', ' ', 'K', 'O', 'R', 'A'}, 8, "QEL KORA"},
      {"NUL inside", {'A', 'B', 0, 'D', 'E'}, 8, "AB......"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The field is longer than any width used, so 4 bytes remain behind a width of 6 and 2 behind
    // a width of 8. They must keep their '.' and show a copy that runs too far.
    std::array<uint8_t, 10> field;
    field.fill('.');
    PcieKoraCopyOemField(field.data(), c.width, c.source.data());
    EXPECT_EQ(std::string(field.begin(), field.begin() + c.width), c.expected);
    EXPECT_EQ(std::string(field.begin() + c.width, field.end()), std::string(10 - c.width, '.'));
  }
}

TEST(OemField, ShippedSourcesAreQelAndQelKora) {
  EXPECT_EQ(std::string(mKoraOemIdSource, 8), std::string("QEL\0\0\0\0\0", 8));
  EXPECT_EQ(std::string(mKoraOemTableIdSource, 9), std::string("QEL KORA\0", 9));
}

// --- AGRB -----------------------------------------------------------------

// A table of `length` bytes with "AGRB" (and a DWord 0xFFFFFFFF behind it,
// where it fits) at each given position, inside a larger area so that a
// write past the table shows.
struct SmallTable {
  // The 16 bytes of 0xCC behind the table are the guard area. Length goes to offset 4, where the
  // ACPI header has it and the patch reads its search limit.
  explicit SmallTable(uint32_t length, std::vector<std::size_t> names) : length(length) {
    area.assign(length + 16, 0xCC);
    std::memset(area.data(), 0, length);
    put32(area.data() + 4, length);
    for (auto p : names) {
      std::memcpy(area.data() + p, "AGRB", 4);
      // Writes the DWord prefix 0x0C and then four 0xFF bytes, cut off at the table's end. In a
      // 64-byte table a name at 55 gets its last value byte at 63, while a name at 59 has room for
      // the prefix alone.
      for (std::size_t i = 4; i < 9 && p + i < length; i++) area[p + i] = i == 4 ? 0x0C : 0xFF;
    }
  }
  // The value starts 5 bytes after the name's first letter: four letters and the prefix byte.
  uint32_t agrb(std::size_t name) const { return le32(area.data() + name + 5); }
  uint32_t length;
  Bytes area;
};

TEST_F(LinkedTest, GnbDataWritesTheConfigurationBaseWithItsLowTwentyBitsClear) {
  struct Case {
    uint64_t msr;
    uint32_t agrb;
  };
  // Bit 0 is set in every case, so each base counts as enabled. 0xF80FFFFF shows that all 20 low
  // bits are dropped, and 0xFFFFFFFF that the 12 bits above them stay.
  const Case cases[] = {{0xE0000001, 0xE0000000}, {0xF80FFFFF, 0xF8000000}, {0x00100001, 0x00100000},
                        {0xFFFFFFFF, 0xFFF00000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.msr);
    platform.debug_print().clear();
    platform.cpu().set_msr(kMsr, c.msr);
    SmallTable t(64, {0x20});

    EXPECT_EQ(PcieKoraUpdateGnbData(t.area.data()), 0u);

    EXPECT_EQ(t.agrb(0x20), c.agrb);
    EXPECT_EQ(texts(), (std::vector<std::string>{"PcieKoraUpdateGnbData Enter\n", "PcieKoraUpdateGnbData Exit\n"}));
  }
  EXPECT_EQ(post_codes(), std::vector<uint32_t>{});
}

TEST_F(LinkedTest, GnbDataStopsOnADisabledOrHighConfigurationBase) {
  platform.cpu().set_probe_si(1);
  // The first value has bit 0 clear. The other two are enabled but lie above 4 GiB, and the last
  // has none of bits 32 to 62 set, so a check of bit 32 alone would let it through.
  for (uint64_t msr : {0xE0000000ull, 0x1E0000001ull, 0x8000000000000001ull}) {
    SCOPED_TRACE(msr);
    platform.debug_print().clear();
    platform.cpu().set_msr(kMsr, msr);
    SmallTable t(64, {0x20});

    EXPECT_EQ(PcieKoraUpdateGnbData(t.area.data()), 5u);

    EXPECT_EQ(t.agrb(0x20), 0xFFFFFFFFu);
    // The missing Exit message is how a stopped patch shows in the log.
    EXPECT_EQ(texts(), std::vector<std::string>{"PcieKoraUpdateGnbData Enter\n"});
  }
  // One code for each of the three values, since the port log is not cleared between them.
  EXPECT_EQ(post_codes(), (std::vector<uint32_t>{0xA2E10363u, 0xA2E10363u, 0xA2E10363u}));
}

TEST_F(LinkedTest, GnbDataSearchesOnlyBeforeLengthMinusFourAndWritesOnlyInsideTheTable) {
  struct Case {
    const char *name;
    std::vector<std::size_t> names;
    uint32_t result;
    std::size_t patched;  // position of the patched name, or 0 for none
  };
  // With Length 64 the search looks at positions below 60. A name at 55 has its value in bytes 60
  // to 63 and is patched; one at 59 is found, but its value would take bytes 64 to 67, so nothing
  // is written.
  const Case cases[] = {
      {"no AGRB", {}, 5, 0},
      {"name at Length - 4", {60}, 5, 0},
      {"name at Length - 9: value ends at the last byte", {55}, 0, 55},
      {"name at Length - 5: value would run past the table", {59}, 5, 0},
      {"first of two names wins", {0x24, 0x30}, 0, 0x24},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    platform.debug_print().clear();
    SmallTable t(64, c.names);
    const Bytes before = t.area;
    std::size_t reads = platform.cpu().msr_log().size();

    EXPECT_EQ(PcieKoraUpdateGnbData(t.area.data()), c.result);

    Bytes expected = before;
    if (c.patched != 0) put32(expected.data() + c.patched + 5, 0xE0000000);
    // Compares the whole area, so the guard bytes and the second "AGRB" must be untouched too.
    EXPECT_EQ(t.area, expected);
    if (c.result == 5) {
      EXPECT_EQ(texts(), std::vector<std::string>{"PcieKoraUpdateGnbData Enter\n"});
      EXPECT_EQ(platform.cpu().msr_log().size(), reads) << "no MSR read without a place to put it";
    }
  }
  // Finding no place for the value is reported by the result 5 alone, unlike an unusable base,
  // which also writes a code.
  EXPECT_EQ(post_codes(), std::vector<uint32_t>{});
}

// --- The build ----------------------------------------------------------------

class BuildTest : public LinkedTest {
 public:
  // Provides what the driver entry would otherwise have set up, so that a complete build succeeds.
  // The one port has number 4, device 2 and function 3, and the policy is 3; the record checks
  // rely on these values.
  void SetUp() override {
    LinkedTest::SetUp();
    HeapServiceConstructor(gImageHandle, gST);
    platform.install_protocol(gKoraTableSourceProtocolGuid,
                              const_cast<KORA_TABLE_SOURCE_PROTOCOL *>(&gKoraTableSource));
    platform.install_acpi_table();
    kora::sim::PcieTopologyBuilder builder(3);
    kora::sim::PcieEngine port;
    port.port_id = 4;
    port.link_hotplug = 1;
    port.pci_device = 2;
    port.pci_function = 3;
    builder.engine(builder.instance(builder.root(), 0), port);
    kora::sim::install_pcie_services(platform, builder.build());
  }

  const kora::sim::InstalledAcpiTable &only_table() {
    const auto &tables = platform.acpi_table().tables();
    if (tables.size() != 1) throw std::runtime_error("expected exactly one installed table");
    return tables.front();
  }

  // Returns a copy, because the list it searches is a temporary that ends with this function.
  std::optional<kora::sim::HeapBufferInfo> heap_buffer(uint32_t handle) {
    for (const auto &b : kora::sim::heap_buffers(platform).buffers) {
      if (b.handle == handle) return b;
    }
    return std::nullopt;
  }
};

TEST_F(BuildTest, BuildsIntoHeapBufferD007AndInstallsThePatchedCopy) {
  // A null buffer asks the build to allocate one; on success the pointer is set to the heap
  // buffer's data.
  VOID *buffer = nullptr;

  EXPECT_EQ(PcieKoraBuildAcpiTable(&buffer), 0u);

  const auto &table = only_table();
  const Bytes original = template_bytes();
  ASSERT_EQ(table.size, original.size());
  ASSERT_EQ(table.bytes.size(), original.size());
  EXPECT_EQ(table.checksum_sum(), 0);
  EXPECT_EQ(std::string(table.bytes.begin() + 10, table.bytes.begin() + 16), std::string("QEL\0\0\0", 6));
  EXPECT_EQ(std::string(table.bytes.begin() + 16, table.bytes.begin() + 24), "QEL KORA");
  EXPECT_EQ(le32(table.bytes.data() + 0x33), 0xE0000000u);
  auto data = kora::sim::decode_port_data(table.bytes);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->block_offset, 0x4Cu);
  EXPECT_EQ(data->pspp_policy, 3);
  EXPECT_EQ(data->records[4].PciePortAcSpeed, 1);
  EXPECT_EQ(data->records[4].PciDev, 2);
  EXPECT_EQ(data->records[4].PciFun, 3);
  // Nothing else of the template changed.
  for (std::size_t i = 0; i < original.size(); i++) {
    // Byte 9 is the checksum, 16 to 23 the OEM table ID, 0x33 to 0x36 the AGRB value, and the port
    // data block starts at 0x4C. The OEM ID at 10 to 15 is not listed, so the template must
    // already hold the bytes that the build copies there.
    bool patched = i == 9 || (i >= 16 && i < 24) || (i >= 0x33 && i < 0x37) ||
                   (i >= 0x4C && i < 0x4C + KORA_PORT_DATA_SIZE);
    if (!patched) {
      ASSERT_EQ(table.bytes[i], original[i]) << "byte " << i;
    }
  }

  auto heap = heap_buffer(KORA_TABLE_BUFFER_HANDLE);
  ASSERT_TRUE(heap);
  EXPECT_EQ(heap->persist, 4);
  EXPECT_EQ(heap->size, original.size());
  EXPECT_EQ(heap->data, buffer);
  EXPECT_EQ(heap->contents, table.bytes);

  EXPECT_EQ(texts().front(), "PcieKoraBuildAcpiTable Enter\n");
  EXPECT_EQ(texts()[1], "PcieKoraUpdateGnbData Enter\n");
  EXPECT_EQ(texts()[2], "PcieKoraUpdateGnbData Exit\n");
  EXPECT_EQ(texts()[3], "PcieKoraUpdatePcieData Enter\n");
  EXPECT_EQ(texts().back(), "PcieKoraBuildAcpiTable Exit [0x0]\n");
}

// Port data collections with a chosen result, seeing the block they get.
uint8_t *gSeenBlock;
// Stands in for the real collection. It keeps the address it was given and marks the first byte
// with 0x42, so a test can see where the block lies and whether it reached the installed table.
INT32 Collect(VOID *block, INT32 result) {
  gSeenBlock = static_cast<uint8_t *>(block);
  if (block != nullptr) static_cast<uint8_t *>(block)[0] = 0x42;
  return result;
}
INT32 CollectSeven(VOID *b) { return Collect(b, 7); }
INT32 CollectZero(VOID *b) { return Collect(b, 0); }
INT32 CollectMinusOne(VOID *b) { return Collect(b, -1); }
INT32 CollectMostNegative(VOID *b) { return Collect(b, INT32_MIN); }
INT32 CollectOne(VOID *b) { return Collect(b, 1); }

TEST_F(BuildTest, PositiveCollectionResultInstallsTheHeaderOnly) {
  struct Case {
    const char *name;
    KORA_UPDATE_PCIE_DATA collect;
    uint32_t result;
    std::size_t size;
  };
  // The sign decides: a result above 0 cuts the table down to its 36-byte header and is returned
  // as it is, while 0 and negative results install the full table and return 0.
  const Case cases[] = {
      {"7", CollectSeven, 7, 36},
      {"1", CollectOne, 1, 36},
      {"0", CollectZero, 0, gKoraTableTemplateSize},
      {"-1", CollectMinusOne, 0, gKoraTableTemplateSize},
      {"most negative", CollectMostNegative, 0, gKoraTableTemplateSize},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    platform.debug_print().clear();
    // A buffer for each case avoids heap buffer 0xD007. Its handle would still be taken after the
    // first build, and the next request for it would fail.
    std::vector<uint8_t> room(gKoraTableTemplateSize, 0xCC);
    VOID *buffer = room.data();
    std::size_t installed = platform.acpi_table().tables().size();

    EXPECT_EQ(PcieKoraBuildAcpiTableWith(&buffer, c.collect), c.result);

    ASSERT_EQ(platform.acpi_table().tables().size(), installed + 1);
    const auto &table = platform.acpi_table().tables().back();
    EXPECT_EQ(gSeenBlock, room.data() + 0x4C);
    EXPECT_EQ(table.size, c.size);
    ASSERT_EQ(table.bytes.size(), c.size);
    EXPECT_EQ(le32(table.bytes.data() + 4), c.size);
    EXPECT_EQ(table.checksum_sum(), 0) << "checksum over the installed Length";
    EXPECT_EQ(std::string(table.bytes.begin() + 16, table.bytes.begin() + 24), "QEL KORA");
    // Offset 0x4C lies behind the 36 header bytes, so the mark can be read in a full table only.
    if (c.size != 36) {
      EXPECT_EQ(table.bytes[0x4C], 0x42);
    }
    char exit[64];
    std::snprintf(exit, sizeof exit, "PcieKoraBuildAcpiTable Exit [0x%x]\n", c.result);
    EXPECT_EQ(texts().back(), exit);
  }
}

TEST_F(BuildTest, AWarningFromTheAcpiTableLookupIsNoReasonToWait) {
  EFI_EVENT event = nullptr;
  // Creates the event that the driver entry would have made, with the real notification function,
  // so that the test can signal it by itself.
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, InstallKoraAcpiTable, nullptr, &event),
            EFI_SUCCESS);
  // The notification's second lookup, after the one of its first message.
  platform.faults().add(kora::sim::Fault{"LocateProtocol", 2, EFI_WARN_STALE_DATA, {},
                                         kora::sim::FaultMode::Override});

  gBS->SignalEvent(event);

  EXPECT_EQ(only_table().size, gKoraTableTemplateSize);
  EXPECT_EQ(platform.debug_print().texts(DEBUG_LEVEL_GENERAL),
            (std::vector<std::string>{"InstallKoraAcpiTable Start\n", "InstallKoraAcpiTable End\n"}));
  auto events = platform.core().events();
  auto it = std::find_if(events.begin(), events.end(),
                         [event](const auto &info) { return info.event == event; });
  ASSERT_NE(it, events.end());
  EXPECT_TRUE(it->closed);
}

TEST_F(BuildTest, CallerBufferIsUsedWithoutAHeapRequest) {
  std::vector<uint8_t> room(gKoraTableTemplateSize, 0xCC);
  VOID *buffer = room.data();

  EXPECT_EQ(PcieKoraBuildAcpiTable(&buffer), 0u);

  EXPECT_EQ(buffer, room.data());
  EXPECT_FALSE(heap_buffer(KORA_TABLE_BUFFER_HANDLE));
  // The installed bytes equal the caller's buffer, so the table was patched in place, checksum
  // included.
  EXPECT_EQ(only_table().bytes, room);
  EXPECT_EQ(sum(room.data(), room.size()), 0);
}

// The template lives in the image and must never be written: a caller
// buffer at it, or overlapping it, is replaced by heap buffer 0xD007.
void build_with_template_buffer(BuildTest &test, std::size_t shift) {
  const Bytes original = template_bytes();
  // A shift of 0 gives the template itself and 100 an address inside it, which a comparison of the
  // start addresses alone would miss.
  VOID *buffer = const_cast<uint8_t *>(gKoraTableTemplate) + shift;

  EXPECT_EQ(PcieKoraBuildAcpiTable(&buffer), 0u);

  EXPECT_EQ(template_bytes(), original);
  auto heap = test.heap_buffer(KORA_TABLE_BUFFER_HANDLE);
  ASSERT_TRUE(heap);
  EXPECT_EQ(buffer, heap->data);
  EXPECT_EQ(test.only_table().bytes, heap->contents);
  EXPECT_EQ(test.only_table().checksum_sum(), 0);
}

TEST_F(BuildTest, TemplateGivenAsTheBufferIsNeverWritten) { build_with_template_buffer(*this, 0); }
TEST_F(BuildTest, BufferOverlappingTheTemplateIsNotUsed) { build_with_template_buffer(*this, 100); }

TEST_F(BuildTest, TakenHandleD007StopsAndInstallsNothing) {
  platform.cpu().set_probe_si(1);
  // Takes the handle before the build asks for it. The size of 16 plays no part, as the handle
  // alone causes the refusal.
  HEAP_ALLOCATE_PARAMS other{16, KORA_TABLE_BUFFER_HANDLE, 1, 0};
  ASSERT_EQ(HeapAllocateBuffer(&other, nullptr), 0u);
  VOID *buffer = nullptr;

  EXPECT_EQ(PcieKoraBuildAcpiTable(&buffer), 5u);

  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(post_codes(), std::vector<uint32_t>{0xA2E10259u});
  EXPECT_TRUE(platform.acpi_table().tables().empty());
  EXPECT_EQ(texts(), std::vector<std::string>{"PcieKoraBuildAcpiTable Enter\n"});
}

TEST_F(BuildTest, NoPoolForTheTableBufferStopsAndInstallsNothing) {
  platform.cpu().set_probe_si(1);
  platform.faults().fail_pool(EfiBootServicesData, 1);
  VOID *buffer = nullptr;

  EXPECT_EQ(PcieKoraBuildAcpiTable(&buffer), 5u);

  // The first code appears here but not when the handle is taken, so it belongs to the failed pool
  // allocation; the build's own code follows it.
  EXPECT_EQ(post_codes(), (std::vector<uint32_t>{0x00070189u, 0xA2E10259u}));
  EXPECT_TRUE(platform.acpi_table().tables().empty());
}

TEST_F(LinkedTest, MissingAcpiTableProtocolAtInstallTimeIsNoSuccess) {
  HeapServiceConstructor(gImageHandle, gST);
  platform.install_protocol(gKoraTableSourceProtocolGuid,
                            const_cast<KORA_TABLE_SOURCE_PROTOCOL *>(&gKoraTableSource));
  kora::sim::install_pcie_services(platform, kora::sim::PcieTopologyBuilder(0).build());
  VOID *buffer = nullptr;

  EXPECT_EQ(PcieKoraBuildAcpiTable(&buffer), 5u);

  // The buffer is set although the build fails, because the ACPI table protocol is looked up after
  // the table has been allocated and patched. The topology has no engines, so the policy line is
  // the last message.
  EXPECT_NE(buffer, nullptr);
  EXPECT_EQ(texts().back(), "  PsppPolicy = 0\n") << "no exit message";
}

// A table-source protocol of the test's own, handing out a table made for
// the case.
Bytes gCustomTemplate;
// Reads the vector's address at each call, so a test may refill gCustomTemplate between builds but
// must not resize it during one.
VOID EFIAPI CustomTemplate(KORA_TABLE_SOURCE_PROTOCOL *, VOID **table) { *table = gCustomTemplate.data(); }
KORA_TABLE_SOURCE_PROTOCOL gCustomSource = {0, CustomTemplate};

class CustomTemplateTest : public LinkedTest {
 protected:
  // Leaves the table source protocol out on purpose: the test installs gCustomSource in its place.
  void SetUp() override {
    LinkedTest::SetUp();
    HeapServiceConstructor(gImageHandle, gST);
    platform.install_acpi_table();
    platform.cpu().set_probe_si(1);
    kora::sim::PcieTopologyBuilder builder(0);
    kora::sim::PcieEngine port;
    port.link_hotplug = 1;
    builder.engine(builder.instance(builder.root(), 0), port);
    kora::sim::install_pcie_services(platform, builder.build());
  }
};

TEST_F(CustomTemplateTest, TableWithoutPortDataBlockStopsAndInstallsTheHeader) {
  struct Case {
    const char *name;
    std::size_t adat;  // 0: no name
  };
  // Position 200 leaves 52 bytes after the name in a 256-byte table, far fewer than the 1312 of a
  // port data block. These tables have no "AGRB" either, which does not end the build.
  const Case cases[] = {{"no ADAT", 0}, {"ADAT whose data would run past the table", 200}};
  platform.install_protocol(gKoraTableSourceProtocolGuid, &gCustomSource);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    gCustomTemplate.assign(256, 0);
    std::memcpy(gCustomTemplate.data(), "SSDT", 4);
    put32(gCustomTemplate.data() + 4, 256);
    if (c.adat != 0) std::memcpy(gCustomTemplate.data() + c.adat, "ADAT", 4);
    std::size_t installed = platform.acpi_table().tables().size();
    std::vector<uint8_t> room(256, 0);  // exactly the table's size
    VOID *buffer = room.data();

    EXPECT_EQ(PcieKoraBuildAcpiTable(&buffer), 5u);

    ASSERT_EQ(platform.acpi_table().tables().size(), installed + 1);
    EXPECT_EQ(platform.acpi_table().tables().back().size, 36u);
    // Looks at the last code, since those of the earlier case are still in the log.
    EXPECT_EQ(post_codes().back(), 0xA2E10181u);
  }
}

TEST_F(LinkedTest, MissingTableSourceProtocolEndsWithoutInstalling) {
  HeapServiceConstructor(gImageHandle, gST);
  platform.install_acpi_table();
  VOID *buffer = nullptr;

  EXPECT_EQ(PcieKoraBuildAcpiTable(&buffer), 5u);

  EXPECT_EQ(buffer, nullptr);
  EXPECT_TRUE(platform.acpi_table().tables().empty());
  // No heap buffer exists at all, so the table source must be looked up before anything is
  // allocated.
  EXPECT_TRUE(kora::sim::heap_buffers(platform).buffers.empty());
  EXPECT_EQ(texts(), std::vector<std::string>{"PcieKoraBuildAcpiTable Enter\n"});
}

}  // namespace

namespace {

TEST(PortDataDecode, FindsTheBlockAsTheDriverDoesOrNothing) {
  Bytes table = template_bytes();
  table[0x4C] = 3;
  // The block has 32 bytes before its 20-byte records, and PciDev is byte 13 of a record. For port
  // 15 that gives 76 + 32 + 300 + 13 = 421. The value 0x1F needs all five device bits.
  table[0x4C + 32 + 20 * 15 + 13] = 0x1F;
  auto data = kora::sim::decode_port_data(table);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->block_offset, 0x4Cu);
  EXPECT_EQ(data->pspp_policy, 3);
  EXPECT_EQ(data->records[15].PciDev, 0x1F);

  // The bare header ends before the block. The check after it cuts the table to 1387 bytes, one
  // short of the 76 + 1312 = 1388 that the block needs.
  EXPECT_FALSE(kora::sim::decode_port_data(Bytes(table.begin(), table.begin() + 36)));
  // A name whose 1312 data bytes do not fit behind it.
  EXPECT_FALSE(kora::sim::decode_port_data(Bytes(table.begin(), table.begin() + 0x4C + 1311)));
}

}  // namespace
