// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The port devices' link operations, observed in the region trace: the
// configuration access to the device below the port, its capability search,
// the ASPM save and restore, the speed set and the hot-plug link operation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acpica/harness.h"

namespace kora::acpica {
namespace {

// Port 3: root port at device 2 function 0, secondary bus 5.
constexpr unsigned kPort = 3;
// The same constant feeds both bus_range and kBelow, so the bus the port is given and the
// addresses the tests filter on stay in step.
constexpr std::uint8_t kBus = 5;
const std::string kPath = "\\_SB_.AWR0.ABR3";
// ECAM gives a bus 1 MiB, a device 32 KiB and a function 4 KiB, so device 2 function 0 on bus 0
// lies at 0xE0010000. The 2 must match pci_dev in port_scenario.
constexpr std::uint64_t kRoot = 0xE0000000u + (2u << 15);
constexpr std::uint64_t kBelow = 0xE0000000u + (kBus << 20);  // device 0 function 0 below the port
// Function 1 below the port, for example, starts at 0xE0000000 + 0x500000 + 0x1000 = 0xE0501000.
constexpr std::uint64_t function_base(unsigned f) { return kBelow + (f << 12); }

constexpr std::uint8_t kPcieCap = 0x60;
// Clearing the two ASPM bits gives 0x10110040, the dword the tests expect a save to write; the
// rest of Link Control and the status half keep their values.
constexpr std::uint32_t kLink = 0x10110043;  // Link Status 0x1011, Link Control with ASPM L0s and L1

// The override values start at 1 and 2 and AB10 at 3, so a method that clears them leaves a
// visible change and one that must keep them can be told apart. The default Link Control 0x0002
// means a root port with ASPM L1 on and the link enabled.
Scenario port_scenario(std::uint16_t root_link_control = 0x0002) {
  Scenario s;
  s.port(kPort)
      .record({.max_speed = 3, .current_speed = 1, .override_flag = 1, .override_speed = 2,
               .link_hotplug = 1, .pci_dev = 2})
      .bus_range(kBus, kBus)
      .link_control(root_link_control);
  s.set(kPath + ".AB10", 3);
  return s;
}

// A function with the PCI Express Capability at 0x60, behind a power
// management capability.
Function &pcie_function(Scenario &s, unsigned f, std::uint32_t link = kLink) {
  // The link dword sits 0x10 into the capability, at 0x60 + 0x10 = 0x70, which is the offset the
  // tests watch. Command 0x0406 has Bus Master Enable (bit 2) set, so stopping bus mastering shows
  // up as a write of 0x0402. Function 0 identifies itself as 0x14801022. The returned reference
  // lets a test go on to set the header type or status.
  return s.port(kPort)
      .downstream(f)
      .ids(0x1022, static_cast<std::uint16_t>(0x1480 + f))
      .command(0x0406)
      .capabilities({{0x50, 0x01}, {kPcieCap, 0x10}})
      .link(kPcieCap, link);
}

// The window is eight functions of 4 KiB, 0x8000 bytes, so it holds device 0 on bus 5 and leaves
// out the root port's own registers. Trace order is kept, which the sequence comparisons depend
// on.
std::vector<Access> below(const std::vector<Access> &trace) {
  std::vector<Access> list;
  for (const Access &a : trace) {
    if (a.address >= kBelow && a.address < kBelow + 0x8000) list.push_back(a);
  }
  return list;
}

std::vector<Access> writes(const std::vector<Access> &trace) {
  std::vector<Access> list;
  for (const Access &a : trace) {
    if (a.write) list.push_back(a);
  }
  return list;
}

// Limited to the root port's 4 KiB of configuration space and kept in trace order, so successive
// values of one register can be compared as a list.
std::vector<Access> root_writes(const CallResult &r) {
  std::vector<Access> list;
  for (const Access &a : r.writes()) {
    if (a.address >= kRoot && a.address < kRoot + 0x1000) list.push_back(a);
  }
  return list;
}

Access rd(unsigned f, unsigned offset, std::uint32_t value) { return Access::read(function_base(f) + offset, 32, value); }
Access wr(unsigned f, unsigned offset, std::uint32_t value) {
  return Access::write_of(function_base(f) + offset, 32, value);
}

// EXPECT_EQ is used because the fatal ASSERT macros need a function that returns void. A wrong
// type is therefore reported and the elements are still copied, so the caller's comparison runs
// too.
std::vector<std::uint64_t> aesp(const CallResult &r) {
  std::vector<std::uint64_t> values;
  EXPECT_EQ(r.value.type, Object::Type::Package) << r.value;
  for (const Object &e : r.value.elements) values.push_back(e.integer);
  return values;
}

// ---------------------------------------------------------------------------
// Configuration access

TEST(LinkConfigAccess, AddressesDeviceZeroOnTheSecondaryBusReadAtEachAccess) {
  // The bus range starts at 0, then a write to the root port's bus register moves the secondary
  // bus to 7 between two identical reads. Function 3 offset 0x10 must move from 0xE0003010 to
  // 0xE0703010, which a bus number remembered from the first call would miss.
  Scenario s;
  s.port(9).record({.pci_dev = 9, .pci_fun = 3}).bus_range(0, 0);
  const std::uint64_t root = s.root_address(9);
  s.function(0, 0, 3).dword(0x10, 0xCAFE0001);
  s.function(7, 0, 3).dword(0x10, 0xCAFE0007);
  const std::string p = "\\_SB_.AWR1.ABR9";
  // The dword 0x00070700 at offset 0x18 puts 7 into byte 0x19, the secondary bus, and into byte
  // 0x1A, the subordinate bus.
  const RunResult run = s.run({{p + ".A062", {3, 0x10}},
                               write32(root + 0x18, 0x00070700),
                               {p + ".A062", {3, 0x10}},
                               {p + ".A063", {3, 0x10, 0x12345678}},
                               read32(0xE0703010)});
  EXPECT_EQ(run[0].integer(), 0xCAFE0001u);
  // Comparing the whole trace also fixes the order: the bus byte is read first, because the target
  // address is computed from it.
  EXPECT_EQ(run[0].accesses, (std::vector<Access>{Access::read(root + 0x19, 8, 0),
                                                  Access::read(0xE0003010, 32, 0xCAFE0001)}));
  EXPECT_EQ(run[2].integer(), 0xCAFE0007u);
  EXPECT_EQ(run[3].accesses, (std::vector<Access>{Access::read(root + 0x19, 8, 7),
                                                  Access::write_of(0xE0703010, 32, 0x12345678)}));
  EXPECT_EQ(run[4].integer(), 0x12345678u);
}

// ---------------------------------------------------------------------------
// Capability search

TEST(LinkCapabilitySearch, FollowsTheListAsRead) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::uint8_t, std::pair<std::uint8_t, std::uint8_t>>> entries;  // offset: id, next
    std::uint8_t pointer;
    bool present;
    std::uint64_t result;
    std::vector<unsigned> reads;  // dword offsets read, in order
  };
  // A search reads the ID dword, then the pointer at 0x34, then entries until one matches or the
  // next pointer is 0. In "first entry" the match at 0x40 ends the walk, so its next pointer 0x48
  // is not followed. In "zero pointer" a matching entry exists at 0x40 but is not reached. With
  // pointer 0x41 the low bits are not masked off, either in the address read or in the result.
  const std::vector<Case> cases{
      {"found third", {{0x40, {0x01, 0x48}}, {0x48, {0x05, 0x60}}, {0x60, {0x10, 0x00}}}, 0x40, true,
       0x60, {0x00, 0x34, 0x40, 0x48, 0x60}},
      {"not in the list", {{0x40, {0x01, 0x48}}, {0x48, {0x05, 0x00}}}, 0x40, true, 0, {0x00, 0x34, 0x40, 0x48}},
      {"first entry", {{0x40, {0x10, 0x48}}}, 0x40, true, 0x40, {0x00, 0x34, 0x40}},
      {"zero pointer", {{0x40, {0x10, 0x00}}}, 0x00, true, 0, {0x00, 0x34}},
      {"absent function", {}, 0x40, false, 0, {0x00}},
      {"pointer used with its low bits", {{0x41, {0x10, 0x00}}}, 0x41, true, 0x41, {0x00, 0x34, 0x41}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s = port_scenario();
    // An absent function is left undeclared, so its ID read has to end the search with result 0.
    if (c.present) {
      Function &f = s.port(kPort).downstream(2).ids(0x1022, 0x0002).capability_pointer(c.pointer);
      for (const auto &[offset, entry] : c.entries) f.capability_entry(offset, entry.first, entry.second);
    }
    const CallResult r = s.call(kPath + ".A064", {2, 0x10});
    EXPECT_EQ(r.integer(), c.result);
    std::vector<std::uint64_t> read;
    // Offsets are relative to function 2. An access to function 0 or 1 would wrap to a huge
    // unsigned value and fail the comparison instead of passing unnoticed.
    for (const Access &a : below(r.accesses)) read.push_back(a.address - function_base(2));
    EXPECT_EQ(read, std::vector<std::uint64_t>(c.reads.begin(), c.reads.end()));
  }
}

TEST(LinkCapabilitySearch, AListThatLoopsEndsAfterFortyEightEntries) {
  Scenario s = port_scenario();
  s.port(kPort).downstream(0).ids(0x1022, 0x0001).capabilities({{0x40, 0x01}, {0x50, 0x05}});
  // Entry 0x50 now points back to 0x40, closing a ring in which neither ID is 0x10, so nothing but
  // the entry limit can end the walk.
  s.port(kPort).downstream(0).capability_entry(0x50, 0x05, 0x40);
  const CallResult r = s.call(kPath + ".A064", {0, 0x10});
  EXPECT_EQ(r.integer(), 0u);
  std::size_t entries = 0;
  for (const Access &a : below(r.accesses)) {
    if (a.address == function_base(0) + 0x40 || a.address == function_base(0) + 0x50) ++entries;
  }
  // Dword-spaced entries from 0x40 to 0xFC number (0xFC - 0x40) / 4 + 1 = 48, so a list without a
  // loop cannot be longer. Reads of both ring entries are counted together.
  EXPECT_EQ(entries, 48u);
}

TEST(LinkCapabilitySearch, TheLongestPossibleListIsWalkedToItsEnd) {
  Scenario s = port_scenario();
  std::vector<Capability> list;
  // The offset is unsigned rather than an 8-bit type because 0xFC + 4 must reach 0x100 to end the
  // loop; in 8 bits it would wrap to 0 and run forever. The wanted ID sits in the 48th and last
  // entry, so a limit one lower would lose it.
  for (unsigned offset = 0x40; offset <= 0xFC; offset += 4) {
    list.push_back({static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset == 0xFC ? 0x10 : 0x09)});
  }
  ASSERT_EQ(list.size(), 48u);
  s.port(kPort).downstream(0).ids(0x1022, 0x0001).capabilities(list);
  EXPECT_EQ(s.call(kPath + ".A064", {0, 0x10}).integer(), 0xFCu);
}

// ---------------------------------------------------------------------------
// ASPM save and restore

TEST(LinkAspm, SingleFunctionDeviceSavesAndRestoresFunctionZeroOnly) {
  // Argument 0 of A048 saves the link dword and clears its ASPM bits, and argument 1 writes the
  // saved dword back. Header type 0x00 has the multi-function bit clear, so function 1 must be
  // ignored even though it answers. Its value differs from kLink, so a wrong save would also show
  // in AESP.
  Scenario s = port_scenario();
  pcie_function(s, 0).header_type(0x00);
  pcie_function(s, 1, 0x10110042);
  const RunResult run = s.run({{kPath + ".A048", {0}}, {kPath + ".AESP"}, {kPath + ".A048", {1}},
                               read32(function_base(0) + 0x70)});
  EXPECT_EQ(writes(below(run[0].accesses)), (std::vector<Access>{wr(0, 0x70, 0x10110040)}));
  EXPECT_EQ(aesp(run[1]), (std::vector<std::uint64_t>{kLink, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(writes(below(run[2].accesses)), (std::vector<Access>{wr(0, 0x70, kLink)}));
  for (const CallResult *r : {&run[0], &run[2]}) {
    for (const Access &a : below(r->accesses)) {
      EXPECT_LT(a.address, function_base(1)) << "function 1 was touched: " << a;
    }
  }
  EXPECT_EQ(run[3].integer(), kLink);
}

TEST(LinkAspm, MultiFunctionDeviceScansAllEightFunctions) {
  // Header type 0x80 marks a multi-function device. Function 1 is absent and function 2 present,
  // so the scan must carry on past a gap. AESP is indexed by function number: function 2's dword
  // lands in element 2, not in the next free one.
  Scenario s = port_scenario();
  pcie_function(s, 0).header_type(0x80);
  pcie_function(s, 2, 0x00110041);
  const RunResult run = s.run({{kPath + ".A048", {0}}, {kPath + ".AESP"}, {kPath + ".A048", {1}},
                               read32(function_base(0) + 0x70), read32(function_base(2) + 0x70)});
  EXPECT_EQ(writes(below(run[0].accesses)),
            (std::vector<Access>{wr(0, 0x70, 0x10110040), wr(2, 0x70, 0x00110040)}));
  for (unsigned f : {1u, 3u, 4u, 5u, 6u, 7u}) {
    std::vector<Access> seen;
    for (const Access &a : below(run[0].accesses)) {
      if (a.address >= function_base(f) && a.address < function_base(f) + 0x1000) seen.push_back(a);
    }
    // An absent function costs exactly one ID read, which returns all ones; neither its header nor
    // its capability list is read after that.
    EXPECT_EQ(seen, (std::vector<Access>{rd(f, 0x00, 0xFFFFFFFF)})) << "function " << f;
  }
  EXPECT_EQ(aesp(run[1]), (std::vector<std::uint64_t>{kLink, 0, 0x00110041, 0, 0, 0, 0, 0}));
  EXPECT_EQ(writes(below(run[2].accesses)), (std::vector<Access>{wr(0, 0x70, kLink), wr(2, 0x70, 0x00110041)}));
  EXPECT_EQ(run[3].integer(), kLink);
  EXPECT_EQ(run[4].integer(), 0x00110041u);
}

TEST(LinkAspm, NoDeviceBelowMeansOneReadAndNothingElse) {
  Scenario s = port_scenario();
  const RunResult run = s.run({{kPath + ".A048", {0}}, {kPath + ".A048", {1}}, {kPath + ".AESP"}});
  for (unsigned i : {0u, 1u}) {
    EXPECT_EQ(below(run[i].accesses), (std::vector<Access>{rd(0, 0x00, 0xFFFFFFFF)}));
    // This looks at the unfiltered writes, so the root port must stay untouched as well.
    EXPECT_TRUE(run[i].writes().empty());
  }
  EXPECT_EQ(aesp(run[2]), std::vector<std::uint64_t>(8, 0));
}

TEST(LinkAspm, AFunctionWithoutTheCapabilityKeepsItsEarlierSavedValue) {
  // A save does not first zero the saved values. Function 1's entry 0x00110043 comes from the
  // first save and must outlive the second, which finds no capability there, while function 0's
  // entry is replaced by its new value 0x10110042.
  Scenario s = port_scenario();
  pcie_function(s, 0).header_type(0x80);
  pcie_function(s, 1, 0x00110043);
  const RunResult run = s.run({{kPath + ".A048", {0}},
                               {kPath + ".A048", {1}},
                               // function 1's list loses the PCI Express Capability
                               write32(function_base(1) + 0x50, 0x00000001),
                               write32(function_base(0) + 0x70, 0x10110042),
                               {kPath + ".A048", {0}},
                               {kPath + ".AESP"}});
  EXPECT_EQ(writes(below(run[4].accesses)), (std::vector<Access>{wr(0, 0x70, 0x10110040)}));
  EXPECT_EQ(aesp(run[5]), (std::vector<std::uint64_t>{0x10110042, 0x00110043, 0, 0, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Speed set

std::vector<Call> port_state_calls() {
  // Reads back the port's named objects in a fixed order. Two lists from this function can be
  // compared element by element because position i names the same object in both.
  std::vector<Call> calls;
  for (const char *name : {"AB00", "AB01", "AB0E", "AB02", "AB03", "AB04", "AB05", "AB06", "AB07", "AB08",
                           "AB09", "AB0A", "AB0B", "AB0C", "AB0D", "AB10", "AESP"}) {
    calls.push_back({kPath + "." + name});
  }
  return calls;
}

TEST(LinkSpeedSet, WithNoDeviceBelowOnlyTheCurrentSpeedChanges) {
  Scenario s = port_scenario();
  std::vector<Call> calls = port_state_calls();
  calls.push_back({kPath + ".A037", {3}});
  const std::vector<Call> after = port_state_calls();
  calls.insert(calls.end(), after.begin(), after.end());
  const RunResult run = s.run(calls);
  // With n objects the run holds n reads, the speed set at index n, then n more reads, so object i
  // is found before at i and after at n + 1 + i.
  const std::size_t n = after.size();
  const CallResult &set = run[n];
  EXPECT_TRUE(set.ok());
  EXPECT_FALSE(set.returned());
  EXPECT_TRUE(set.writes().empty());
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(run[i].path);
    if (run[i].path == kPath + ".AB02") {
      EXPECT_EQ(run[i].integer(), 1u);
      // AB02 starts at the record's current_speed of 1 and takes the requested 3, although no
      // device answers below.
      EXPECT_EQ(run[n + 1 + i].integer(), 3u);
    } else {
      EXPECT_EQ(run[n + 1 + i].value.type, run[i].value.type);
      EXPECT_EQ(run[n + 1 + i].value.integer, run[i].value.integer);
      EXPECT_EQ(run[n + 1 + i].value.elements.size(), run[i].value.elements.size());
    }
  }
}

TEST(LinkSpeedSet, CyclesTheDownstreamAspmAndLeavesTheRootPortAlone) {
  Scenario s = port_scenario();
  pcie_function(s, 0).header_type(0x00);
  const RunResult run = s.run({{kPath + ".A037", {2}}, {kPath + ".AB02"}, read32(function_base(0) + 0x70)});
  // The unfiltered writes are a save followed by a restore of function 0, so the device ends with
  // its ASPM bits as they were and the root port is not written.
  EXPECT_EQ(run[0].writes(), (std::vector<Access>{wr(0, 0x70, 0x10110040), wr(0, 0x70, kLink)}));
  for (const Access &a : run[0].accesses) {
    if (a.address >= kRoot && a.address < kRoot + 0x1000) {
      // The secondary bus byte is the one root port register that may be read, since addresses
      // below the port are built from it.
      EXPECT_EQ(a.address, kRoot + 0x19) << "root port register touched: " << a;
    }
  }
  EXPECT_EQ(run[1].integer(), 2u);
  EXPECT_EQ(run[2].integer(), kLink);
}

// ---------------------------------------------------------------------------
// Hot-plug link operation

struct LinkCase {
  const char *what;
  // In the table 1 enables the link, while 0, 2 and 0x55 take the disable path.
  std::uint64_t state;
  std::uint16_t root_link;   // root port Link Control before
  bool function0;            // a device answers below
  bool function1;            // its function 1 answers too
  std::vector<Access> below_writes;
  std::vector<std::uint8_t> root_writes;  // byte writes of Link Control, in order
  std::uint8_t root_after;
  std::uint32_t link_after;  // function 0's Link Control/Status dword afterwards
  bool clears_state;         // AB04, AB05 and AB10 go to 0
};

TEST(LinkHotPlug, DisableAndEnableRequests) {
  const std::uint32_t cleared = 0x10110040;
  // Bit 4 of Link Control is Link Disable and bits 0 and 1 are ASPM Control. A disable from 0x02
  // writes 0x12 (link off), 0x10 (ASPM off) and 0x12 (ASPM back). An enable from 0x12 writes 0x10
  // (ASPM off), 0x00 (link on) and 0x02 (ASPM back). The device's own ASPM is written back when
  // the root port had ASPM on; otherwise it stays at the cleared 0x10110040.
  const std::vector<LinkCase> cases{
      {"disable with a two-function device, root ASPM on", 0, 0x0002, true, true,
       {wr(0, 0x70, cleared), wr(0, 0x04, 0x00100402), wr(1, 0x04, 0x00100402), wr(0, 0x70, kLink)},
       {0x12, 0x10, 0x12}, 0x12, kLink, true},
      {"disable with function 0 only", 0x55, 0x0002, true, false,
       {wr(0, 0x70, cleared), wr(0, 0x04, 0x00100402), wr(0, 0x70, kLink)},
       {0x12, 0x10, 0x12}, 0x12, kLink, true},
      {"disable with no device below", 0, 0x0003, false, false, {}, {0x13, 0x10, 0x13}, 0x13, 0, true},
      {"disable looks at function 1 only when function 0 answers", 0, 0x0002, false, true, {},
       {0x12, 0x10, 0x12}, 0x12, 0, true},
      {"disable with root ASPM off leaves the device's ASPM off", 2, 0x0000, true, true,
       {wr(0, 0x70, cleared), wr(0, 0x04, 0x00100402), wr(1, 0x04, 0x00100402)},
       {0x10, 0x10, 0x10}, 0x10, cleared, true},
      {"enable of a disabled link, root ASPM on", 1, 0x0012, true, true,
       {wr(0, 0x70, cleared), wr(0, 0x70, kLink)}, {0x10, 0x00, 0x02}, 0x02, kLink, false},
      {"enable with root ASPM off leaves the device's ASPM off", 1, 0x0010, true, false,
       {wr(0, 0x70, cleared)}, {0x10, 0x00, 0x00}, 0x00, cleared, false},
      {"enable with no device below", 1, 0x0011, false, false, {}, {0x10, 0x00, 0x01}, 0x01, 0, false},
  };
  for (const LinkCase &c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s = port_scenario(c.root_link);
    // The header type says single function, so the ASPM save handles function 0 alone, yet a
    // disable still stops bus mastering on function 1 when it answers. Status 0x0010 makes up the
    // upper half of the Command writes, 0x00100402.
    if (c.function0) pcie_function(s, 0).header_type(0x00).status(0x0010);
    if (c.function1) pcie_function(s, 1).status(0x0010);
    const RunResult run = s.run({{kPath + ".A061", {c.state}},
                                 {kPath + ".AB04"},
                                 {kPath + ".AB05"},
                                 {kPath + ".AB10"},
                                 {kPath + ".AB00"},
                                 read32(kRoot + 0x68),
                                 read32(function_base(0) + 0x70)});
    const CallResult &op = run[0];
    EXPECT_EQ(op.integer(), 0u);
    EXPECT_EQ(writes(below(op.accesses)), c.below_writes);
    std::vector<std::uint8_t> root;
    for (const Access &a : root_writes(op)) {
      EXPECT_EQ(a.address, kRoot + 0x68) << a;
      // Byte accesses leave the upper half of Link Control and the Link Status bits out of the
      // write.
      EXPECT_EQ(a.width, 8u) << a;
      root.push_back(static_cast<std::uint8_t>(a.value));
    }
    EXPECT_EQ(root, c.root_writes);
    // The kept values 1, 2 and 3 are the ones port_scenario put in, so an enable must not touch
    // them.
    EXPECT_EQ(run[1].integer(), c.clears_state ? 0u : 1u);
    EXPECT_EQ(run[2].integer(), c.clears_state ? 0u : 2u);
    EXPECT_EQ(run[3].integer(), c.clears_state ? 0u : 3u);
    EXPECT_EQ(run[4].integer(), 3u);
    // The dword also holds the upper byte of Link Control and Link Status, which are masked off.
    EXPECT_EQ(run[5].integer() & 0xFF, c.root_after);
    if (c.function0) {
      EXPECT_EQ(run[6].integer(), c.link_after);
    }
  }
}

Access link_control(std::uint8_t value) { return Access::write_of(kRoot + 0x68, 8, value); }

// The order of every write, below the port and on the root port: bus
// masters stop before the link goes down, and the root port's ASPM Control
// is back before the device's Link Control values are.
TEST(LinkHotPlug, WritesComeInTheirOrder) {
  const std::uint32_t cleared = 0x10110040;
  struct Case {
    const char *what;
    std::uint64_t state;
    std::vector<Access> writes;
  };
  // An enable turns ASPM off on the root port before the device, and both are off when Link
  // Disable is cleared.
  const std::vector<Case> cases{
      {"disable", 0,
       {wr(0, 0x70, cleared), wr(0, 0x04, 0x00100402), wr(1, 0x04, 0x00100402), link_control(0x12),
        link_control(0x10), link_control(0x12), wr(0, 0x70, kLink)}},
      {"enable", 1,
       {link_control(0x10), wr(0, 0x70, cleared), link_control(0x00), link_control(0x02), wr(0, 0x70, kLink)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s = port_scenario(c.state == 1 ? 0x0012 : 0x0002);
    pcie_function(s, 0).header_type(0x00).status(0x0010);
    pcie_function(s, 1).status(0x0010);
    const CallResult op = s.call(kPath + ".A061", {c.state});
    EXPECT_EQ(op.integer(), 0u);
    // The list covers writes at any address, so an extra write elsewhere fails the case too.
    EXPECT_EQ(op.writes(), c.writes);
  }
}

TEST(LinkHotPlug, DisableReadsTheDeviceOnceMoreAfterTheLinkGoesDown) {
  Scenario s = port_scenario();
  pcie_function(s, 0).header_type(0x00);
  const CallResult op = s.call(kPath + ".A061", {0});
  const auto trace = op.accesses;
  // The trace size serves as "not found", which the ASSERT_LT below catches before the index is
  // used.
  std::size_t link_disable = trace.size();
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i] == Access::write_of(kRoot + 0x68, 8, 0x12)) {
      link_disable = i;
      // The value 0x12 is written twice, when the link goes down and again when ASPM comes back,
      // so the search has to stop at the first.
      break;
    }
  }
  ASSERT_LT(link_disable, trace.size());
  std::vector<Access> after;
  for (std::size_t i = link_disable; i < trace.size(); ++i) {
    if (trace[i].address >= kBelow && trace[i].address < kBelow + 0x8000 && !trace[i].write) {
      after.push_back(trace[i]);
      // Later reads belong to the ASPM restore. If no read follows at all, the list stays empty
      // and the comparison fails.
      break;
    }
  }
  EXPECT_EQ(after, (std::vector<Access>{rd(0, 0x00, 0x14801022)}));
}

TEST(LinkHotPlug, RequestsCanFollowEachOther) {
  Scenario s = port_scenario();
  pcie_function(s, 0).header_type(0x00);
  // Link Control goes from 0x02 to 0x12, back to 0x02 and to 0x12 again, so an operation must
  // leave a state the opposite one can start from.
  const RunResult run = s.run({{kPath + ".A061", {0}}, {kPath + ".A061", {1}}, {kPath + ".A061", {0}},
                               read32(kRoot + 0x68)});
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(run[i].integer(), 0u) << i;
  EXPECT_EQ(run[3].integer() & 0xFF, 0x12u);
}

}  // namespace
}  // namespace kora::acpica
