// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// ACPICA harness: runs methods of the KORA table on ACPICA's acpiexec, the
// interpreter core an operating system runs, against modelled PCIe hardware.
//
// A Scenario describes one platform: the table (the built template, or any
// other table such as the one the driver installed in the simulation), the
// values patched into AGRB and ADAT, and the configuration space that the
// table's regions reach. Each run starts one acpiexec process that loads the
// table and a fixture table, writes the modelled configuration space into
// simulated memory (everything else reads as all ones, like an absent PCI
// function), then evaluates the given calls in order in the same namespace.
// Every call yields the object it returned (or its failure status) and the
// region accesses it made, as acpiexec's region trace shows them. Runs are
// independent of each other.
//
// Each call is one debugger command, framed by two evaluations of the
// fixture's marker method; a call's output is what lies between its
// markers. A call whose arguments no command can carry (acpiexec takes at
// most 500 characters, and drops an empty buffer) is made by a fixture
// method that passes them as AML, so it must name a method of the table and
// give exactly the arguments the method defines. acpiexec cuts a returned
// String after 255 characters; such a result is an Object of type Other,
// never a shorter String.
//
// acpiexec's output is read as it comes, so a run has limits: an acpiexec
// that takes longer than Limits to load the tables or for one call, or
// prints more than they allow, is ended (its whole process group), and so
// is one under way when the command receives SIGINT or SIGTERM
// (process.h); the run then says so and gives the calls that finished.
// The tables and inputs reach acpiexec as memory files, so a run leaves
// nothing on disk even when killed.
//
// The parts: table.h (bytes and names), objects.h (calls and results),
// scenario.h (the modelled platform and the run), namespace.h (namespace
// dump, methods, disassembly), acpiexec.h (the library loaded into it, the
// limits); internal: fixture.h, transcript.h; and process.h, the child
// runner every part of kora uses.
//
//   Scenario s;
//   s.port(0).record({.max_speed = 3, .pci_dev = 1, .pci_fun = 1}).bus_range(2, 2);
//   s.port(0).downstream(0).ids(0x1022, 0x1234).capabilities({{0x50, 0x10}});
//   CallResult r = s.call("\\_SB_.A036", {0, 2});
//   RunResult run = s.run({{"\\_SB_.A036", {0, 2}}, {"\\_SB_.AWR0.ABR0.AB02"}});
//   EXPECT_EQ(run[1].integer(), 2u);
#pragma once

#include "acpica/acpiexec.h"
#include "acpica/namespace.h"
#include "acpica/objects.h"
#include "acpica/scenario.h"
#include "acpica/table.h"
