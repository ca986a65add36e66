// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Hardware for the table benchmark, written into acpiexec's simulated
// memory by module-level code while the tables load (ECAM base 0xE0000000;
// every other byte reads as acpiexec's fill value 0xFF, like an absent
// function): root port 0 (bus 0, device 1, function 1) with its secondary
// bus 1 and ASPM L1 on, and below it a one-function device whose capability
// list holds a PCI Express Capability at 0x70.
DefinitionBlock ("", "SSDT", 2, "KORA", "BENCHHW", 1)
{
    OperationRegion (HRP0, SystemMemory, 0xE0009000, 0x1000)
    Field (HRP0, DWordAcc, NoLock, Preserve)
    {
        Offset (0x18),
        HR18,   32,     // buses: primary 0, secondary 1, subordinate 1
        Offset (0x68),
        HR68,   32      // Link Control: ASPM L1
    }

    OperationRegion (HDN0, SystemMemory, 0xE0100000, 0x1000)
    Field (HDN0, DWordAcc, NoLock, Preserve)
    {
        HD00,   32,     // vendor and device
        HD04,   32,     // command and status
        Offset (0x0C),
        HD0C,   32,     // header type 0: one function
        Offset (0x34),
        HD34,   32,     // capabilities pointer
        Offset (0x40),
        HD40,   32,     // power management, next 0x70
        Offset (0x70),
        HD70,   32,     // PCI Express, last
        Offset (0x80),
        HD80,   32      // Link Control / Link Status
    }

    HR18 = 0x00010100
    HR68 = 0x00000002
    HD00 = 0xA808144D
    HD04 = 0x00100006
    HD0C = 0x00000000
    HD34 = 0x00000040
    HD40 = 0x00007001
    HD70 = 0x00020010
    HD80 = 0x10430002
}
