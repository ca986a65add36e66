// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The method catalogue the table's build writes, against the table as
// acpiexec loads and runs it: the same methods with the same arguments, a
// fan-out's port method in every port device, and no region access from a
// method the catalogue says does not reach the hardware.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "acpica/catalogue.h"
#include "acpica/harness.h"

namespace kora::acpica {
namespace {

TEST(Catalogue, HoldsTheMethodsAcpiexecFindsWithTheirArguments) {
  std::map<std::string, unsigned> catalogued_methods;
  for (const CatalogueEntry &e : catalogue()) catalogued_methods[e.path] = e.args;
  // acpiexec predefines methods of its own at the root (\_OSI).
  std::map<std::string, unsigned> loaded;
  for (const auto &[path, args] : method_arguments(template_table())) {
    if (path.rfind("\\_SB_.", 0) == 0) loaded[path] = args;
  }
  EXPECT_EQ(catalogued_methods, loaded);
  ASSERT_NE(catalogued("\\_SB_.KORA"), nullptr);
  EXPECT_EQ(catalogued("\\_SB_.KORA")->args, 2u);
  EXPECT_EQ(catalogued("\\_SB_.AWR1.ABRF.A062")->port, 15);
  EXPECT_EQ(catalogued("\\_SB_.NONE"), nullptr);
}

TEST(Catalogue, AFanOutsPortMethodIsInEveryPortDevice) {
  std::size_t fanouts = 0;
  for (const CatalogueEntry &e : catalogue()) {
    if (*e.fanout == '\0') continue;
    ++fanouts;
    EXPECT_EQ(e.port, -1) << e.path;
    EXPECT_GE(e.args, 1u) << e.path;  // the port index
    std::set<int> ports;
    for (const CatalogueEntry &m : catalogue()) {
      const std::string path = m.path;
      if (path.size() > 4 && path.substr(path.size() - 4) == e.fanout) ports.insert(m.port);
    }
    EXPECT_EQ(ports.size(), 16u) << e.path << " -> " << e.fanout;
  }
  EXPECT_GT(fanouts, 0u);
}

// Each method that the catalogue says stays off the hardware, called with
// zeros for its arguments on a board with a port and a device below it,
// makes no region access (whatever it returns).
TEST(Catalogue, AMethodOffTheHardwareMakesNoRegionAccess) {
  Scenario s;
  s.port(0).record({.max_speed = 3, .link_hotplug = 1, .pci_dev = 1, .pci_fun = 1}).bus_range(1, 1).link_control(0x02);
  s.port(0).downstream(0).ids(0x1022, 0x1234).capabilities({{0x50, 0x10}}).link(0x50, 0x00110002);
  std::vector<Call> calls;
  for (const CatalogueEntry &e : catalogue()) {
    if (!e.hardware) calls.push_back(Call{e.path, std::vector<Argument>(e.args, Argument(0))});
  }
  ASSERT_FALSE(calls.empty());
  const RunResult run = s.run(calls);
  ASSERT_EQ(run.finished(), calls.size()) << run.stopped.value_or("");
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_TRUE(run[i].accesses.empty()) << calls[i].path;
}

}  // namespace
}  // namespace kora::acpica
