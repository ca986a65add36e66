// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Probe methods for the harness's own tests: each shows one way a method
// can answer, or one kind of region access.

DefinitionBlock ("", "SSDT", 2, "KORA", "PROBE", 0x00000001)
{
    Name (\PCNT, Zero)

    Method (\PECH, 1, NotSerialized)
    {
        Return (Arg0)
    }

    Method (\PNON, 1, NotSerialized)
    {
        PCNT = Arg0
    }

    // Fails with AE_AML_BUFFER_LIMIT when Arg1 lies beyond the buffer.
    Method (\PIDX, 2, NotSerialized)
    {
        Return (DerefOf (Arg0 [Arg1]))
    }

    Method (\PPKG, 0, NotSerialized)
    {
        Return (Package (0x03)
        {
            One,
            "ab",
            Buffer (0x02) { 0x05, 0x06 }
        })
    }

    Method (\PINC, 0, NotSerialized)
    {
        PCNT++
        Return (PCNT)
    }

    // Byte 0x19 through a 4 KiB window at Arg0.
    Method (\PRD8, 1, Serialized)
    {
        OperationRegion (PRGN, SystemMemory, Arg0, 0x1000)
        Field (PRGN, ByteAcc, NoLock, Preserve)
        {
            Offset (0x19),
            PB19,   8
        }

        Return (PB19)
    }

    // Writes dword Arg1 at Arg0, then reads it back.
    Method (\PWR4, 2, Serialized)
    {
        OperationRegion (PRGN, SystemMemory, Arg0, 0x04)
        Field (PRGN, DWordAcc, NoLock, Preserve)
        {
            PD00,   32
        }

        PD00 = Arg1
        Return (PD00)
    }

    // The time Timer saw pass across Sleep (Arg0), in 100 ns units.
    Method (\PSLP, 1, Serialized)
    {
        Local0 = Timer
        Sleep (Arg0)
        Return ((Timer - Local0))
    }

    // A string of the bytes acpiexec escapes when it prints one.
    Method (\PSTR, 0, NotSerialized)
    {
        Return ("a\\b\"c\td\x01")
    }

    // Reads the dword at Arg0 until it reads 0, which memory no one wrote
    // (all ones) never does: a line of the region trace for every read,
    // until the interpreter gives up on the loop.
    Method (\PLUP, 1, Serialized)
    {
        OperationRegion (PRGN, SystemMemory, Arg0, 0x04)
        Field (PRGN, DWordAcc, NoLock, Preserve)
        {
            PD00,   32
        }

        While ((PD00 != Zero)) {}
    }
}
