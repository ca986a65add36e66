// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Link speed policy engine: picks one speed per root port from the power
// source, the recorded speed requests and the overrides, and applies it
// port by port through the fan-out methods. It works only when the platform's
// speed policy (byte 0 of ADAT) is 2 or more.

Name (AP01, Zero)   // global speed last applied
Name (AP02, Zero)   // highest target speed over all ports, at least 1
Name (AP03, Zero)   // 1 while some port's speed request is 1
Name (AP05, Zero)   // engine mode; only 1 lets requests apply at once
Name (AP0B, 0xFF)   // power-source override, 0xFF = none
Name (AP10, Zero)   // force the next apply on every port

// Speed request from outside the table. Result byte 2: 2 when the policy is
// 1 or when speeds were applied, else 1.
Method (A018, 1, NotSerialized)
{
    Local0 = Buffer (0x0100) {}
    Local0 [Zero] = 0x03
    Local0 [0x02] = One
    Local1 = DerefOf (ADAT [Zero])
    If ((Local1 > One))
    {
        A020 (Arg0)
        If ((AP05 == One))
        {
            A021 ()
            // Speeds were applied: byte 2 reports 2, as for policy 1.
            Local1 = One
        }
    }

    If ((Local1 == One))
    {
        Local0 [0x02] = 0x02
    }

    Return (Local0)
}

Method (A022, 0, NotSerialized)
{
    If (((DerefOf (ADAT [Zero]) > One) && (AP05 == One)))
    {
        A021 ()
    }

    Return (Zero)
}

// Only the value 3 resets the global speed, so the next apply reports a
// change through A004.
Method (A023, 1, NotSerialized)
{
    If ((Arg0 == 0x03))
    {
        AP01 = Zero
    }
}

Method (A024, 1, NotSerialized)
{
    AP10 = One
}

// Sets the engine mode and applies once. Mode 0 drops every speed request
// and applies with the AC power source.
Method (A025, 1, NotSerialized)
{
    // Recorded first, so the mode holds even while the engine is off.
    AP05 = Arg0
    If ((DerefOf (ADAT [Zero]) <= One))
    {
        Return (Zero)
    }

    Local0 = AP0B
    If (!AP05)
    {
        Local1 = Zero
        While ((Local1 < 0x10))
        {
            A026 (Local1)
            Local1++
        }

        AP0B = Zero
    }

    A021 ()
    AP0B = Local0
    Local2 = Buffer (0x0100) {}
    Local2 [Zero] = 0x03
    Return (Local2)
}

// Effective power-source value: the override while one is set.
Method (A027, 0, NotSerialized)
{
    If ((AP0B != 0xFF))
    {
        Return (AP0B)
    }

    Return (AD00)
}

// Records a speed request for the first port whose bus range holds the
// requester's bus. Every field is read before a port is looked at, so a
// short buffer fails without touching any port.
Method (A020, 1, NotSerialized)
{
    Local0 = ToInteger (Mid (Arg0, 0x02, 0x02))
    Local1 = (ToInteger (Mid (Arg0, 0x04, 0x02)) & ToInteger (Mid (Arg0, 0x06, 0x02)))
    Local2 = DerefOf (Arg0 [0x09])
    Local4 = Zero
    While ((Local4 < 0x10))
    {
        If ((A028 (Local4, Local0) == One))
        {
            If ((Local1 == One))
            {
                Local2 = A029 (Local4)
            }

            A030 (Local4, Local2)
            Break
        }

        Local4++
    }
}

Method (A031, 0, NotSerialized)
{
    AP02 = One
    Local0 = Zero
    While ((Local0 < 0x10))
    {
        Local1 = A032 (Local0)
        If ((Local1 > AP02))
        {
            AP02 = Local1
        }

        Local0++
    }
}

Method (A033, 0, NotSerialized)
{
    AP03 = Zero
    Local0 = Zero
    While ((Local0 < 0x10))
    {
        Local1 = A034 (Local0)
        If ((Local1 > AP03))
        {
            AP03 = Local1
        }

        Local0++
    }
}

// Apply. A rising global speed is recorded before any port changes, a
// falling one after all ports changed.
Method (A021, 0, NotSerialized)
{
    A033 ()
    A031 ()
    If ((AP02 != AP01))
    {
        A004 (AP02, AP01)
    }

    If ((AP02 > AP01))
    {
        AP01 = AP02
    }

    Local0 = Zero
    While ((Local0 < 0x10))
    {
        Local1 = A032 (Local0)
        Local2 = A035 (Local0)
        If (((Local1 != Local2) || (AP10 == One)))
        {
            A036 (Local0, Local1)
        }

        Local0++
    }

    If ((AP02 < AP01))
    {
        AP01 = AP02
    }

    AP10 = Zero
}
