// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fan-out of the entry method: port index Arg0 (0 to 15) to the method
// of that port's device, with Arg1 passed on where the method takes it. An
// index above 15 reaches no port. Where there is no port method result to
// hand back (no port, or a method that returns nothing), the result is 0, so
// that a caller using it never meets a missing value.

// 1 when the port is hot-plug and its device/function number is Arg1.
Method (A065, 2, NotSerialized)
{
    If ((Arg0 == Zero))
    {
        Return (\_SB_.AWR0.ABR0.A060 (Arg1))
    }

    If ((Arg0 == One))
    {
        Return (\_SB_.AWR0.ABR1.A060 (Arg1))
    }

    If ((Arg0 == 0x02))
    {
        Return (\_SB_.AWR0.ABR2.A060 (Arg1))
    }

    If ((Arg0 == 0x03))
    {
        Return (\_SB_.AWR0.ABR3.A060 (Arg1))
    }

    If ((Arg0 == 0x04))
    {
        Return (\_SB_.AWR0.ABR4.A060 (Arg1))
    }

    If ((Arg0 == 0x05))
    {
        Return (\_SB_.AWR0.ABR5.A060 (Arg1))
    }

    If ((Arg0 == 0x06))
    {
        Return (\_SB_.AWR0.ABR6.A060 (Arg1))
    }

    If ((Arg0 == 0x07))
    {
        Return (\_SB_.AWR0.ABR7.A060 (Arg1))
    }

    If ((Arg0 == 0x08))
    {
        Return (\_SB_.AWR1.ABR8.A060 (Arg1))
    }

    If ((Arg0 == 0x09))
    {
        Return (\_SB_.AWR1.ABR9.A060 (Arg1))
    }

    If ((Arg0 == 0x0A))
    {
        Return (\_SB_.AWR1.ABRA.A060 (Arg1))
    }

    If ((Arg0 == 0x0B))
    {
        Return (\_SB_.AWR1.ABRB.A060 (Arg1))
    }

    If ((Arg0 == 0x0C))
    {
        Return (\_SB_.AWR1.ABRC.A060 (Arg1))
    }

    If ((Arg0 == 0x0D))
    {
        Return (\_SB_.AWR1.ABRD.A060 (Arg1))
    }

    If ((Arg0 == 0x0E))
    {
        Return (\_SB_.AWR1.ABRE.A060 (Arg1))
    }

    If ((Arg0 == 0x0F))
    {
        Return (\_SB_.AWR1.ABRF.A060 (Arg1))
    }

    Return (Zero)
}

// Hot-plug link operation with state Arg1; returns its result byte.
Method (A066, 2, NotSerialized)
{
    If ((Arg0 == Zero))
    {
        Return (\_SB_.AWR0.ABR0.A061 (Arg1))
    }

    If ((Arg0 == One))
    {
        Return (\_SB_.AWR0.ABR1.A061 (Arg1))
    }

    If ((Arg0 == 0x02))
    {
        Return (\_SB_.AWR0.ABR2.A061 (Arg1))
    }

    If ((Arg0 == 0x03))
    {
        Return (\_SB_.AWR0.ABR3.A061 (Arg1))
    }

    If ((Arg0 == 0x04))
    {
        Return (\_SB_.AWR0.ABR4.A061 (Arg1))
    }

    If ((Arg0 == 0x05))
    {
        Return (\_SB_.AWR0.ABR5.A061 (Arg1))
    }

    If ((Arg0 == 0x06))
    {
        Return (\_SB_.AWR0.ABR6.A061 (Arg1))
    }

    If ((Arg0 == 0x07))
    {
        Return (\_SB_.AWR0.ABR7.A061 (Arg1))
    }

    If ((Arg0 == 0x08))
    {
        Return (\_SB_.AWR1.ABR8.A061 (Arg1))
    }

    If ((Arg0 == 0x09))
    {
        Return (\_SB_.AWR1.ABR9.A061 (Arg1))
    }

    If ((Arg0 == 0x0A))
    {
        Return (\_SB_.AWR1.ABRA.A061 (Arg1))
    }

    If ((Arg0 == 0x0B))
    {
        Return (\_SB_.AWR1.ABRB.A061 (Arg1))
    }

    If ((Arg0 == 0x0C))
    {
        Return (\_SB_.AWR1.ABRC.A061 (Arg1))
    }

    If ((Arg0 == 0x0D))
    {
        Return (\_SB_.AWR1.ABRD.A061 (Arg1))
    }

    If ((Arg0 == 0x0E))
    {
        Return (\_SB_.AWR1.ABRE.A061 (Arg1))
    }

    If ((Arg0 == 0x0F))
    {
        Return (\_SB_.AWR1.ABRF.A061 (Arg1))
    }

    Return (Zero)
}
