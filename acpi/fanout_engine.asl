// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fan-out of the speed policy engine: port index Arg0 (0 to 15) to the method
// of that port's device, with Arg1 passed on where the method takes it. An
// index above 15 reaches no port. Where there is no port method result to
// hand back (no port, or a method that returns nothing), the result is 0, so
// that a caller using it never meets a missing value.

// Speed set: Arg1 becomes the port's current speed.
Method (A036, 2, NotSerialized)
{
    If ((Arg0 == Zero))
    {
        \_SB_.AWR0.ABR0.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == One))
    {
        \_SB_.AWR0.ABR1.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x02))
    {
        \_SB_.AWR0.ABR2.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x03))
    {
        \_SB_.AWR0.ABR3.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x04))
    {
        \_SB_.AWR0.ABR4.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x05))
    {
        \_SB_.AWR0.ABR5.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x06))
    {
        \_SB_.AWR0.ABR6.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x07))
    {
        \_SB_.AWR0.ABR7.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x08))
    {
        \_SB_.AWR1.ABR8.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x09))
    {
        \_SB_.AWR1.ABR9.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x0A))
    {
        \_SB_.AWR1.ABRA.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x0B))
    {
        \_SB_.AWR1.ABRB.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x0C))
    {
        \_SB_.AWR1.ABRC.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x0D))
    {
        \_SB_.AWR1.ABRD.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x0E))
    {
        \_SB_.AWR1.ABRE.A037 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x0F))
    {
        \_SB_.AWR1.ABRF.A037 (Arg1)
        Return (Zero)
    }

    Return (Zero)
}

// Current speed.
Method (A035, 1, NotSerialized)
{
    If ((Arg0 == Zero))
    {
        Return (\_SB_.AWR0.ABR0.A038 ())
    }

    If ((Arg0 == One))
    {
        Return (\_SB_.AWR0.ABR1.A038 ())
    }

    If ((Arg0 == 0x02))
    {
        Return (\_SB_.AWR0.ABR2.A038 ())
    }

    If ((Arg0 == 0x03))
    {
        Return (\_SB_.AWR0.ABR3.A038 ())
    }

    If ((Arg0 == 0x04))
    {
        Return (\_SB_.AWR0.ABR4.A038 ())
    }

    If ((Arg0 == 0x05))
    {
        Return (\_SB_.AWR0.ABR5.A038 ())
    }

    If ((Arg0 == 0x06))
    {
        Return (\_SB_.AWR0.ABR6.A038 ())
    }

    If ((Arg0 == 0x07))
    {
        Return (\_SB_.AWR0.ABR7.A038 ())
    }

    If ((Arg0 == 0x08))
    {
        Return (\_SB_.AWR1.ABR8.A038 ())
    }

    If ((Arg0 == 0x09))
    {
        Return (\_SB_.AWR1.ABR9.A038 ())
    }

    If ((Arg0 == 0x0A))
    {
        Return (\_SB_.AWR1.ABRA.A038 ())
    }

    If ((Arg0 == 0x0B))
    {
        Return (\_SB_.AWR1.ABRB.A038 ())
    }

    If ((Arg0 == 0x0C))
    {
        Return (\_SB_.AWR1.ABRC.A038 ())
    }

    If ((Arg0 == 0x0D))
    {
        Return (\_SB_.AWR1.ABRD.A038 ())
    }

    If ((Arg0 == 0x0E))
    {
        Return (\_SB_.AWR1.ABRE.A038 ())
    }

    If ((Arg0 == 0x0F))
    {
        Return (\_SB_.AWR1.ABRF.A038 ())
    }

    Return (Zero)
}

// Target speed.
Method (A032, 1, NotSerialized)
{
    If ((Arg0 == Zero))
    {
        Return (\_SB_.AWR0.ABR0.A039 ())
    }

    If ((Arg0 == One))
    {
        Return (\_SB_.AWR0.ABR1.A039 ())
    }

    If ((Arg0 == 0x02))
    {
        Return (\_SB_.AWR0.ABR2.A039 ())
    }

    If ((Arg0 == 0x03))
    {
        Return (\_SB_.AWR0.ABR3.A039 ())
    }

    If ((Arg0 == 0x04))
    {
        Return (\_SB_.AWR0.ABR4.A039 ())
    }

    If ((Arg0 == 0x05))
    {
        Return (\_SB_.AWR0.ABR5.A039 ())
    }

    If ((Arg0 == 0x06))
    {
        Return (\_SB_.AWR0.ABR6.A039 ())
    }

    If ((Arg0 == 0x07))
    {
        Return (\_SB_.AWR0.ABR7.A039 ())
    }

    If ((Arg0 == 0x08))
    {
        Return (\_SB_.AWR1.ABR8.A039 ())
    }

    If ((Arg0 == 0x09))
    {
        Return (\_SB_.AWR1.ABR9.A039 ())
    }

    If ((Arg0 == 0x0A))
    {
        Return (\_SB_.AWR1.ABRA.A039 ())
    }

    If ((Arg0 == 0x0B))
    {
        Return (\_SB_.AWR1.ABRB.A039 ())
    }

    If ((Arg0 == 0x0C))
    {
        Return (\_SB_.AWR1.ABRC.A039 ())
    }

    If ((Arg0 == 0x0D))
    {
        Return (\_SB_.AWR1.ABRD.A039 ())
    }

    If ((Arg0 == 0x0E))
    {
        Return (\_SB_.AWR1.ABRE.A039 ())
    }

    If ((Arg0 == 0x0F))
    {
        Return (\_SB_.AWR1.ABRF.A039 ())
    }

    Return (Zero)
}

// 1 when the port's speed request is 1.
Method (A034, 1, NotSerialized)
{
    If ((Arg0 == Zero))
    {
        Return (\_SB_.AWR0.ABR0.A040 ())
    }

    If ((Arg0 == One))
    {
        Return (\_SB_.AWR0.ABR1.A040 ())
    }

    If ((Arg0 == 0x02))
    {
        Return (\_SB_.AWR0.ABR2.A040 ())
    }

    If ((Arg0 == 0x03))
    {
        Return (\_SB_.AWR0.ABR3.A040 ())
    }

    If ((Arg0 == 0x04))
    {
        Return (\_SB_.AWR0.ABR4.A040 ())
    }

    If ((Arg0 == 0x05))
    {
        Return (\_SB_.AWR0.ABR5.A040 ())
    }

    If ((Arg0 == 0x06))
    {
        Return (\_SB_.AWR0.ABR6.A040 ())
    }

    If ((Arg0 == 0x07))
    {
        Return (\_SB_.AWR0.ABR7.A040 ())
    }

    If ((Arg0 == 0x08))
    {
        Return (\_SB_.AWR1.ABR8.A040 ())
    }

    If ((Arg0 == 0x09))
    {
        Return (\_SB_.AWR1.ABR9.A040 ())
    }

    If ((Arg0 == 0x0A))
    {
        Return (\_SB_.AWR1.ABRA.A040 ())
    }

    If ((Arg0 == 0x0B))
    {
        Return (\_SB_.AWR1.ABRB.A040 ())
    }

    If ((Arg0 == 0x0C))
    {
        Return (\_SB_.AWR1.ABRC.A040 ())
    }

    If ((Arg0 == 0x0D))
    {
        Return (\_SB_.AWR1.ABRD.A040 ())
    }

    If ((Arg0 == 0x0E))
    {
        Return (\_SB_.AWR1.ABRE.A040 ())
    }

    If ((Arg0 == 0x0F))
    {
        Return (\_SB_.AWR1.ABRF.A040 ())
    }

    Return (Zero)
}

// Maximum speed.
Method (A029, 1, NotSerialized)
{
    If ((Arg0 == Zero))
    {
        Return (\_SB_.AWR0.ABR0.A041 ())
    }

    If ((Arg0 == One))
    {
        Return (\_SB_.AWR0.ABR1.A041 ())
    }

    If ((Arg0 == 0x02))
    {
        Return (\_SB_.AWR0.ABR2.A041 ())
    }

    If ((Arg0 == 0x03))
    {
        Return (\_SB_.AWR0.ABR3.A041 ())
    }

    If ((Arg0 == 0x04))
    {
        Return (\_SB_.AWR0.ABR4.A041 ())
    }

    If ((Arg0 == 0x05))
    {
        Return (\_SB_.AWR0.ABR5.A041 ())
    }

    If ((Arg0 == 0x06))
    {
        Return (\_SB_.AWR0.ABR6.A041 ())
    }

    If ((Arg0 == 0x07))
    {
        Return (\_SB_.AWR0.ABR7.A041 ())
    }

    If ((Arg0 == 0x08))
    {
        Return (\_SB_.AWR1.ABR8.A041 ())
    }

    If ((Arg0 == 0x09))
    {
        Return (\_SB_.AWR1.ABR9.A041 ())
    }

    If ((Arg0 == 0x0A))
    {
        Return (\_SB_.AWR1.ABRA.A041 ())
    }

    If ((Arg0 == 0x0B))
    {
        Return (\_SB_.AWR1.ABRB.A041 ())
    }

    If ((Arg0 == 0x0C))
    {
        Return (\_SB_.AWR1.ABRC.A041 ())
    }

    If ((Arg0 == 0x0D))
    {
        Return (\_SB_.AWR1.ABRD.A041 ())
    }

    If ((Arg0 == 0x0E))
    {
        Return (\_SB_.AWR1.ABRE.A041 ())
    }

    If ((Arg0 == 0x0F))
    {
        Return (\_SB_.AWR1.ABRF.A041 ())
    }

    Return (Zero)
}

// Arg1 becomes the port's speed request.
Method (A030, 2, NotSerialized)
{
    If ((Arg0 == Zero))
    {
        \_SB_.AWR0.ABR0.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == One))
    {
        \_SB_.AWR0.ABR1.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x02))
    {
        \_SB_.AWR0.ABR2.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x03))
    {
        \_SB_.AWR0.ABR3.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x04))
    {
        \_SB_.AWR0.ABR4.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x05))
    {
        \_SB_.AWR0.ABR5.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x06))
    {
        \_SB_.AWR0.ABR6.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x07))
    {
        \_SB_.AWR0.ABR7.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x08))
    {
        \_SB_.AWR1.ABR8.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x09))
    {
        \_SB_.AWR1.ABR9.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x0A))
    {
        \_SB_.AWR1.ABRA.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x0B))
    {
        \_SB_.AWR1.ABRB.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x0C))
    {
        \_SB_.AWR1.ABRC.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x0D))
    {
        \_SB_.AWR1.ABRD.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x0E))
    {
        \_SB_.AWR1.ABRE.A042 (Arg1)
        Return (Zero)
    }

    If ((Arg0 == 0x0F))
    {
        \_SB_.AWR1.ABRF.A042 (Arg1)
        Return (Zero)
    }

    Return (Zero)
}

// 1 when the bus of requester identifier Arg1 lies in the port's bus range.
Method (A028, 2, NotSerialized)
{
    If ((Arg0 == Zero))
    {
        Return (\_SB_.AWR0.ABR0.A043 (Arg1))
    }

    If ((Arg0 == One))
    {
        Return (\_SB_.AWR0.ABR1.A043 (Arg1))
    }

    If ((Arg0 == 0x02))
    {
        Return (\_SB_.AWR0.ABR2.A043 (Arg1))
    }

    If ((Arg0 == 0x03))
    {
        Return (\_SB_.AWR0.ABR3.A043 (Arg1))
    }

    If ((Arg0 == 0x04))
    {
        Return (\_SB_.AWR0.ABR4.A043 (Arg1))
    }

    If ((Arg0 == 0x05))
    {
        Return (\_SB_.AWR0.ABR5.A043 (Arg1))
    }

    If ((Arg0 == 0x06))
    {
        Return (\_SB_.AWR0.ABR6.A043 (Arg1))
    }

    If ((Arg0 == 0x07))
    {
        Return (\_SB_.AWR0.ABR7.A043 (Arg1))
    }

    If ((Arg0 == 0x08))
    {
        Return (\_SB_.AWR1.ABR8.A043 (Arg1))
    }

    If ((Arg0 == 0x09))
    {
        Return (\_SB_.AWR1.ABR9.A043 (Arg1))
    }

    If ((Arg0 == 0x0A))
    {
        Return (\_SB_.AWR1.ABRA.A043 (Arg1))
    }

    If ((Arg0 == 0x0B))
    {
        Return (\_SB_.AWR1.ABRB.A043 (Arg1))
    }

    If ((Arg0 == 0x0C))
    {
        Return (\_SB_.AWR1.ABRC.A043 (Arg1))
    }

    If ((Arg0 == 0x0D))
    {
        Return (\_SB_.AWR1.ABRD.A043 (Arg1))
    }

    If ((Arg0 == 0x0E))
    {
        Return (\_SB_.AWR1.ABRE.A043 (Arg1))
    }

    If ((Arg0 == 0x0F))
    {
        Return (\_SB_.AWR1.ABRF.A043 (Arg1))
    }

    Return (Zero)
}

// Clears the port's speed request.
Method (A026, 1, NotSerialized)
{
    If ((Arg0 == Zero))
    {
        \_SB_.AWR0.ABR0.A044 ()
        Return (Zero)
    }

    If ((Arg0 == One))
    {
        \_SB_.AWR0.ABR1.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x02))
    {
        \_SB_.AWR0.ABR2.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x03))
    {
        \_SB_.AWR0.ABR3.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x04))
    {
        \_SB_.AWR0.ABR4.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x05))
    {
        \_SB_.AWR0.ABR5.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x06))
    {
        \_SB_.AWR0.ABR6.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x07))
    {
        \_SB_.AWR0.ABR7.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x08))
    {
        \_SB_.AWR1.ABR8.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x09))
    {
        \_SB_.AWR1.ABR9.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x0A))
    {
        \_SB_.AWR1.ABRA.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x0B))
    {
        \_SB_.AWR1.ABRB.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x0C))
    {
        \_SB_.AWR1.ABRC.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x0D))
    {
        \_SB_.AWR1.ABRD.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x0E))
    {
        \_SB_.AWR1.ABRE.A044 ()
        Return (Zero)
    }

    If ((Arg0 == 0x0F))
    {
        \_SB_.AWR1.ABRF.A044 ()
        Return (Zero)
    }

    Return (Zero)
}
