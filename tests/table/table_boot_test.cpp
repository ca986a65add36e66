// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The table build as the platform sees it: the driver image started in the
// simulation, with the ACPI table protocol there from the start or
// installed later, and the table that protocol received.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/heap/heap_buffer.h"
#include "sim/heap_view.h"
#include "sim/pcie_topology.h"
#include "sim/port_data_decode.h"
#include "sim/testing.h"
#include "uefi/guids.h"

namespace {

using kora::sim::PcieEngine;
using kora::sim::PcieTopologyBuilder;
using Texts = std::vector<std::string>;

// Starts the driver image on a simulated platform and checks what the ACPI table protocol
// received, when it received it, and which debug messages and port 0x80 codes the build left. The
// fixture sets up debug output and the configuration base MSR; the tests then vary the order of
// installing the PCIe services, booting and installing the ACPI table protocol. That order decides
// where the build runs: inside the entry if the protocol is already there, otherwise at its
// installation. Messages pile up during a test, so the tests clear the log or cut a range out of
// it.
constexpr uint32_t kMsr = 0xC0010058;
constexpr uint64_t kGeneral = 0x0004000000000000ull;
constexpr uint64_t kPcie = 0x0000000000100000ull;

// Port 0 gets a full record and port 1, being unallocated, a placeholder, so one build takes both
// paths. build_messages() and the record checks repeat these values and must change with them.
kora::sim::PcieTopology two_ports() {
  PcieTopologyBuilder builder(2);
  auto group = builder.group(builder.instance(builder.root(), 0));
  PcieEngine a;
  a.port_id = 0;
  a.link_hotplug = 1;
  a.pci_device = 1;
  a.pci_function = 1;
  builder.engine(group, a);
  PcieEngine b;
  b.port_id = 1;
  b.allocated = false;
  builder.engine(group, b);
  return builder.build();
}

class BootTest : public kora::sim::PlatformTest {
 protected:
  void SetUp() override {
    platform.install_debug_print();
    // Bit 0 marks the base as enabled. Without it the build would write a stop code and leave AGRB
    // at the template value.
    platform.cpu().set_msr(kMsr, 0xD0000001);
  }

  EFI_STATUS boot() { return platform.load_image().start(); }

  Texts texts() { return platform.debug_print().texts(); }

  // The messages after the first `from` up to (not including) the first `to` after it.
  Texts between(const std::string &from, const std::string &to) {
    Texts all = texts();
    auto begin = std::find(all.begin(), all.end(), from);
    if (begin == all.end()) return {"<no " + from + ">"};
    // If `to` is absent, the range runs to the last message; callers pass "<end>" to get that. An
    // absent `from` gives a single marker text instead, so the failed comparison names the missing
    // message.
    auto end = std::find(begin + 1, all.end(), to);
    return Texts(begin + 1, end);
  }

  std::size_t count(const std::string &text) {
    Texts all = texts();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
  }

  const kora::sim::InstalledAcpiTable &only_table() {
    const auto &tables = platform.acpi_table().tables();
    // Throws because gtest's ASSERT macros cannot be used in a function that returns a value.
    if (tables.size() != 1) throw std::runtime_error("expected exactly one installed table");
    return tables.front();
  }

  // The build's own messages for the two-port topology, in order.
  static Texts build_messages(unsigned result) {
    // The field lines all belong to port 0. Port 1 adds just the last line, since its fields are
    // not printed.
    Texts t{"PcieKoraBuildAcpiTable Enter\n",
            "PcieKoraUpdateGnbData Enter\n",
            "PcieKoraUpdateGnbData Exit\n",
            "PcieKoraUpdatePcieData Enter\n",
            "  PsppPolicy = 2\n",
            "  Engine->Type.Port.PcieBridgeId = 0\n",
            "  PortData->PciePortMaxSpeed = 0\n",
            "  PortData->PciePortCurSpeed = 0\n",
            "  PortData->PciePortDcSpeed = 1\n",
            "  PortData->PciePortAcSpeed = 0\n",
            "  PortData->StartPhyLane = 0\n",
            "  PortData->EndPhyLane = 0\n",
            "  PortData->StartCoreLane = 0\n",
            "  PortData->EndCoreLane = 0\n",
            "  PortData->PortId = 0\n",
            "  PortData->LinkHotplug = 1\n",
            "  PortData->PciDev = 1\n",
            "  PortData->PciFun = 1\n",
            "  Engine->Type.Port.PcieBridgeId = 0 not allocated or non-hotplug\n"};
    t.push_back("PcieKoraBuildAcpiTable Exit [0x" + std::to_string(result) + "]\n");
    return t;
  }
};

TEST_F(BootTest, AcpiTableProtocolPresentAtStartBuildsInsideTheEntry) {
  // With the protocol there before the start, everything from Start to End must be logged between
  // the entry's own two messages.
  platform.install_acpi_table();
  kora::sim::install_pcie_services(platform, two_ports());

  EXPECT_EQ(boot(), EFI_SUCCESS);

  Texts expected{"InstallKoraAcpiTable Start\n"};
  for (auto &m : build_messages(0)) expected.push_back(m);
  expected.push_back("InstallKoraAcpiTable End\n");
  EXPECT_EQ(between("QelNbioKoraEntry\n", "QelNbioKoraExit\n"), expected);
  // The level is checked by the beginning of the text. The entry's own QelNbio messages match none
  // of these prefixes and are not checked.
  for (const auto &m : platform.debug_print().messages()) {
    if (m.text.rfind("Install", 0) == 0) {
      EXPECT_EQ(m.level, kGeneral) << m.text;
    }
    if (m.text.rfind("Pcie", 0) == 0 || m.text.rfind("  P", 0) == 0 || m.text.rfind("  E", 0) == 0) {
      EXPECT_EQ(m.level, kPcie) << m.text;
    }
  }

  const auto &table = only_table();
  EXPECT_EQ(table.signature(), "SSDT");
  EXPECT_EQ(table.checksum_sum(), 0);
  // The explicit length 6 keeps the three NULs in the comparison; a plain literal would end after
  // "QEL". In the ACPI header the OEM ID fills bytes 10 to 15 and the OEM table ID bytes 16 to 23.
  EXPECT_EQ(std::string(table.bytes.begin() + 10, table.bytes.begin() + 16), std::string("QEL\0\0\0", 6));
  EXPECT_EQ(std::string(table.bytes.begin() + 16, table.bytes.begin() + 24), "QEL KORA");
  auto data = kora::sim::decode_port_data(table.bytes);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->pspp_policy, 2);
  EXPECT_EQ(data->records[0].LinkHotplug, 1);
  // Port 1 has the placeholder record, whose maximum speed is 1, while port 0's messages show 0.
  EXPECT_EQ(data->records[1].PciePortMaxSpeed, 1);

  // The patched copy stays in heap buffer 0xD007.
  auto heap = kora::sim::heap_buffers(platform);
  auto it = std::find_if(heap.buffers.begin(), heap.buffers.end(),
                         [](const auto &b) { return b.handle == 0xD007; });
  ASSERT_NE(it, heap.buffers.end());
  EXPECT_EQ(it->persist, 4);
  EXPECT_EQ(it->contents, table.bytes);
}

TEST_F(BootTest, AcpiTableProtocolInstalledLaterBuildsOnceAtItsInstallation) {
  kora::sim::install_pcie_services(platform, two_ports());

  EXPECT_EQ(boot(), EFI_SUCCESS);

  // Start without End means that the notification ran once during the entry, found no protocol and
  // left its event open for a later installation.
  EXPECT_EQ(between("QelNbioKoraEntry\n", "QelNbioKoraExit\n"), Texts{"InstallKoraAcpiTable Start\n"});
  EXPECT_TRUE(platform.acpi_table().tables().empty());

  platform.debug_print().clear();
  platform.install_acpi_table();

  Texts expected{"InstallKoraAcpiTable Start\n"};
  for (auto &m : build_messages(0)) expected.push_back(m);
  expected.push_back("InstallKoraAcpiTable End\n");
  EXPECT_EQ(texts(), expected);
  EXPECT_EQ(only_table().checksum_sum(), 0);

  // A further ACPI table protocol instance finds the event closed.
  platform.debug_print().clear();
  platform.install_protocol(gEfiAcpiTableProtocolGuid, platform.acpi_table().interface());
  EXPECT_EQ(texts(), Texts{});
  EXPECT_EQ(platform.acpi_table().tables().size(), 1u);
}

TEST_F(BootTest, PcieServicesInstalledAfterTheStartAreFoundByTheBuild) {
  EXPECT_EQ(boot(), EFI_SUCCESS);
  kora::sim::install_pcie_services(platform, two_ports());
  // The build runs here, so it has to look up the PCIe services now and not at the driver's start.
  platform.install_acpi_table();

  auto data = kora::sim::decode_port_data(only_table().bytes);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->pspp_policy, 2);
  EXPECT_EQ(data->records[0].PciDev, 1);
}

TEST_F(BootTest, RefusedInstallationGoesUnnoticed) {
  // Makes the first InstallAcpiTable call fail. The build does not pass that status on, so its
  // exit message still reports 0.
  platform.faults().fail("AcpiTable.InstallAcpiTable", 1, EFI_OUT_OF_RESOURCES);
  kora::sim::install_pcie_services(platform, two_ports());
  EXPECT_EQ(boot(), EFI_SUCCESS);
  platform.install_acpi_table();

  EXPECT_TRUE(platform.acpi_table().tables().empty());
  Texts after = between("QelNbioKoraExit\n", "<end>");
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[after.size() - 2], "PcieKoraBuildAcpiTable Exit [0x0]\n");
  EXPECT_EQ(after.back(), "InstallKoraAcpiTable End\n");
  // Closed all the same: no second attempt.
  platform.install_protocol(gEfiAcpiTableProtocolGuid, platform.acpi_table().interface());
  EXPECT_EQ(count("PcieKoraBuildAcpiTable Enter\n"), 1u);
}

TEST_F(BootTest, FailedBuildClosesTheEventAllTheSame) {
  // The previous boot phase handed over a buffer with the table's handle.
  std::vector<uint8_t> contents(8, 0x11);
  kora::sim::HeapHobHeader d007;
  // The handle alone makes the build's own heap request fail; the eight content bytes do not
  // matter.
  d007.handle = 0xD007;
  kora::sim::HobListBuilder hobs;
  hobs.guid(gHeapBufferHobGuid, kora::sim::heap_hob_payload(d007, contents)).end();
  platform.add_hob_list(hobs);
  // Lets the driver's stop return, so that the test can go on and look at what follows it.
  platform.cpu().set_probe_si(1);
  kora::sim::install_pcie_services(platform, two_ports());

  EXPECT_EQ(boot(), EFI_SUCCESS);
  platform.install_acpi_table();

  EXPECT_EQ(between("QelNbioKoraExit\n", "<end>"),
            (Texts{"InstallKoraAcpiTable Start\n", "PcieKoraBuildAcpiTable Enter\n",
                   "InstallKoraAcpiTable End\n"}));
  auto codes = platform.cpu().port_writes(0x80);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xA2E10259u), 1);
  EXPECT_TRUE(platform.acpi_table().tables().empty());

  platform.install_protocol(gEfiAcpiTableProtocolGuid, platform.acpi_table().interface());
  // One Start comes from the boot and one from the first protocol installation. A third would mean
  // that the event was still open.
  EXPECT_EQ(count("InstallKoraAcpiTable Start\n"), 2u);
  EXPECT_EQ(count("PcieKoraBuildAcpiTable Enter\n"), 1u);
  EXPECT_TRUE(platform.acpi_table().tables().empty());
}

TEST_F(BootTest, AgrbTakesTheConfigurationBaseOrKeepsTheTemplateValue) {
  struct Case {
    uint64_t msr;
    uint32_t agrb;
    bool stop;
  };
  // The low 20 bits are cleared, so 0xF80FFFF1 gives 0xF8000000. A base with bit 0 clear, or one
  // that does not fit in 32 bits, leaves 0xFFFFFFFF in place and writes one stop code, yet the
  // table is still installed.
  const Case cases[] = {
      {0xE0000001, 0xE0000000, false},
      {0xF80FFFF1, 0xF8000000, false},
      {0xE0000000, 0xFFFFFFFF, true},   // disabled
      {0x1E0000001, 0xFFFFFFFF, true},  // above 4 GiB
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.msr);
    // Every case needs a boot of its own, so it gets a new platform instead of the fixture's, and
    // the violations are checked on it explicitly below.
    kora::sim::Platform p;
    p.install_debug_print();
    p.install_acpi_table();
    p.cpu().set_probe_si(1);
    p.cpu().set_msr(kMsr, c.msr);
    kora::sim::install_pcie_services(p, two_ports());

    EXPECT_EQ(p.load_image().start(), EFI_SUCCESS);

    ASSERT_EQ(p.acpi_table().tables().size(), 1u);
    const auto &bytes = p.acpi_table().tables()[0].bytes;
    uint32_t agrb = bytes[0x33] | bytes[0x34] << 8 | bytes[0x35] << 16 | static_cast<uint32_t>(bytes[0x36]) << 24;
    EXPECT_EQ(agrb, c.agrb);
    EXPECT_EQ(p.acpi_table().tables()[0].checksum_sum(), 0);
    auto codes = p.cpu().port_writes(0x80);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xA2E10363u), c.stop ? 1 : 0);
    EXPECT_EQ(p.acpi_table().tables()[0].size, bytes.size());
    EXPECT_TRUE(kora::sim::NoViolations(p));
  }
}

TEST_F(BootTest, MissingPcieServicesInstallsTheHeaderOnly) {
  platform.install_acpi_table();
  platform.cpu().set_probe_si(1);

  EXPECT_EQ(boot(), EFI_SUCCESS);

  const auto &table = only_table();
  // 36 bytes is the ACPI table header alone. Length at offset 4 and the checksum must both have
  // been redone for the shortened table.
  EXPECT_EQ(table.size, 36u);
  ASSERT_EQ(table.bytes.size(), 36u);
  EXPECT_EQ(table.bytes[4], 36);
  EXPECT_EQ(table.checksum_sum(), 0);
  EXPECT_EQ(std::string(table.bytes.begin() + 16, table.bytes.begin() + 24), "QEL KORA");
  auto codes = platform.cpu().port_writes(0x80);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xA2E10211u), 1);
  Texts messages = between("PcieKoraUpdatePcieData Enter\n", "InstallKoraAcpiTable End\n");
  EXPECT_EQ(messages, Texts{"PcieKoraBuildAcpiTable Exit [0x7]\n"});
}

}  // namespace
