// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Body of a root-port device, Included once into each of ABR0 ... ABRF after
// the device's _HID, _UID and AB12 (the offset of its record in ADAT). Every
// name below is the port's own; the record's speed fields are codes that are
// only compared and passed on, never converted.
//
// A test that answers 0 or 1 returns its comparison ANDed with One: a true
// comparison gives all ones, so the AND keeps just bit 0.

Name (AB00, Zero)   // maximum speed
Name (AB01, Zero)   // speed on DC power
Name (AB0E, Zero)   // speed on AC power
Name (AB02, Zero)   // current speed
Name (AB03, Zero)
Name (AB04, Zero)   // override present
Name (AB05, Zero)   // override speed, 0 = none
Name (AB06, Zero)   // first physical lane
Name (AB07, Zero)   // last physical lane
Name (AB08, Zero)   // first controller lane
Name (AB09, Zero)   // last controller lane
Name (AB0A, Zero)   // port number within its instance
Name (AB0B, Zero)   // hot-plug type, 0 = none
Name (AB0C, Zero)   // PCI device of the root port
Name (AB0D, Zero)   // PCI function of the root port

// The root port's own configuration space on bus 0. Its address is taken
// from the record bytes while the table loads, before _INI has run.
OperationRegion (A053, SystemMemory, (AGRB + ((DerefOf (ADAT [(AB12 + 0x0D)]) << 0x0F) |
    (DerefOf (ADAT [(AB12 + 0x0E)]) << 0x0C))), 0x1000)
Field (A053, ByteAcc, NoLock, Preserve)
{
    Offset (0x19),
    A050,   8,      // secondary bus
    A051,   8,      // subordinate bus
    Offset (0x68),
    A054,   2,      // Link Control: ASPM Control
        ,   2,
    A055,   1,      // Link Control: Link Disable
    A056,   1,      // Link Control: Retrain Link
    Offset (0x6A),
        ,   11,
    A057,   1,      // Link Status: Link Training
    Offset (0x88),
    A058,   4,      // Link Control 2: Target Link Speed
        ,   1,
    A059,   1       // Link Control 2: Hardware Autonomous Speed Disable
}

Name (AB10, Zero)   // speed request, 0 = none

// Copies record bytes 0 to 14 into the port's names, in record order. The
// record is taken out of ADAT once, as a 15-byte buffer.
Method (_INI, 0, NotSerialized)
{
    Mid (ADAT, AB12, 0x0F, Local0)
    AB00 = DerefOf (Local0 [Zero])
    AB0E = DerefOf (Local0 [One])
    AB01 = DerefOf (Local0 [0x02])
    AB02 = DerefOf (Local0 [0x03])
    AB03 = DerefOf (Local0 [0x04])
    AB04 = DerefOf (Local0 [0x05])
    AB05 = DerefOf (Local0 [0x06])
    AB06 = DerefOf (Local0 [0x07])
    AB07 = DerefOf (Local0 [0x08])
    AB08 = DerefOf (Local0 [0x09])
    AB09 = DerefOf (Local0 [0x0A])
    AB0A = DerefOf (Local0 [0x0B])
    AB0B = DerefOf (Local0 [0x0C])
    AB0C = DerefOf (Local0 [0x0D])
    AB0D = DerefOf (Local0 [0x0E])
}

// Speed for the current power source: DC for the value 1; AC for 0 and,
// so that the target is always defined, for any other value.
Method (A045, 0, NotSerialized)
{
    If ((A027 () == One))
    {
        Return (AB01)
    }

    Return (AB0E)
}

Method (A040, 0, NotSerialized)
{
    Return (((AB10 == One) & One))
}

// Pinned speed: the platform's override, else one below a speed request
// above 1; 0 when nothing pins the speed.
Method (A046, 0, NotSerialized)
{
    If (AB05)
    {
        Return (AB05)
    }

    If ((AB10 > One))
    {
        Return ((AB10 - One))
    }

    Return (Zero)
}

// Target speed. In engine mode 0 only the override or the AC speed counts;
// otherwise a pinned speed, capped at the maximum, wins over the
// power-source speed, which AP03 caps while a port asks for speed 1.
Method (A039, 0, NotSerialized)
{
    If (!AP05)
    {
        If (AB05)
        {
            Return (AB05)
        }

        Return (AB0E)
    }

    Local0 = A046 ()
    If (Local0)
    {
        If ((Local0 > AB00))
        {
            Return (AB00)
        }

        Return (Local0)
    }

    Local1 = A045 ()
    If ((AP03 && (AP03 < Local1)))
    {
        Return (AP03)
    }

    Return (Local1)
}

Method (A038, 0, NotSerialized)
{
    Return (AB02)
}

Method (A041, 0, NotSerialized)
{
    Return (AB00)
}

// Speed set: record the new speed, then cycle the downstream device's ASPM
// off and back on.
Method (A037, 1, NotSerialized)
{
    AB02 = Arg0
    A047 (Arg0)
    A048 (Zero)
    A048 (One)
}

Method (A042, 1, NotSerialized)
{
    AB10 = Arg0
}

// Arg0 is a requester identifier; the whole value above its low byte is
// compared, so an identifier of 0x10000 or more matches no bus range.
Method (A043, 1, NotSerialized)
{
    Local0 = (Arg0 >> 0x08)
    Return ((((Local0 >= A050) && (Local0 <= A051)) & One))
}

// Arg0 is a device/function number in the 8-bit PCI form.
Method (A052, 1, NotSerialized)
{
    Return (((Arg0 == (AB0D | (AB0C << 0x03))) & One))
}

Method (A044, 0, NotSerialized)
{
    AB10 = Zero
}

// Hook of the speed set; nothing to do on this platform.
Method (A047, 1, NotSerialized)
{
}

// Offset of capability Arg1 in the list of downstream function Arg0, or 0.
// A list holds at most 48 entries in 256 bytes, so a walk that has read 48
// entries without a match has met a list that loops and gives up.
Method (A064, 2, NotSerialized)
{
    If ((A062 (Arg0, Zero) == 0xFFFFFFFF))
    {
        Return (Zero)
    }

    Local0 = (A062 (Arg0, 0x34) & 0xFF)
    Local1 = 0x30
    While ((Local0 && Local1))
    {
        Local2 = A062 (Arg0, Local0)
        If (((Local2 & 0xFF) == Arg1))
        {
            Return (Local0)
        }

        Local0 = ((Local2 >> 0x08) & 0xFF)
        Local1--
    }

    Return (Zero)
}

// Link Control/Link Status dword of each downstream function, as last saved.
Name (AESP, Package (0x08)
{
    Zero,
    Zero,
    Zero,
    Zero,
    Zero,
    Zero,
    Zero,
    Zero
})

// Arg0 = 0: save each downstream function's Link Control/Link Status dword
// and clear its ASPM Control. Any other Arg0: write the saved dwords back.
// Functions 1 to 7 are visited only for a multi-function device: the last
// function is 7 times bit 23 of dword 0x0C (Header Type's Multi-Function bit).
Method (A048, 1, NotSerialized)
{
    If ((A062 (Zero, Zero) != 0xFFFFFFFF))
    {
        Local0 = (((A062 (Zero, 0x0C) >> 0x17) & One) * 0x07)

        Local1 = Zero
        While ((Local1 <= Local0))
        {
            Local2 = A064 (Local1, 0x10)
            If (Local2)
            {
                Local2 += 0x10
                If (Arg0)
                {
                    A063 (Local1, Local2, DerefOf (AESP [Local1]))
                }
                Else
                {
                    Local3 = A062 (Local1, Local2)
                    A063 (Local1, Local2, (Local3 & 0xFFFFFFFC))
                    AESP [Local1] = Local3
                }
            }

            Local1++
        }
    }
}

// Configuration write: dword Arg1 of function Arg0 of device 0 on the
// port's secondary bus. The bus number is read anew on every access.
Method (A063, 3, Serialized)
{
    OperationRegion (ADRB, SystemMemory, (AGRB + (A050 << 0x14) + (Arg0 << 0x0C) + Arg1), 0x04)
    Field (ADRB, DWordAcc, NoLock, Preserve)
    {
        ADRR,   32
    }

    ADRR = Arg2
}

// Configuration read, addressed as A063 does.
Method (A062, 2, Serialized)
{
    OperationRegion (ADRB, SystemMemory, (AGRB + (A050 << 0x14) + (Arg0 << 0x0C) + Arg1), 0x04)
    Field (ADRB, DWordAcc, NoLock, Preserve)
    {
        ADRR,   32
    }

    Return (ADRR)
}

Method (A060, 1, NotSerialized)
{
    If ((AB0B == One))
    {
        Return (A052 (Arg0))
    }

    Return (Zero)
}

// Hot-plug link operation; the result is always 0. State 1 brings the link
// back up. It saves the downstream ASPM values before it clears Link
// Disable, so a device that answers gets back at the end what it held, not
// what an earlier disable saved from a device that may since have been
// replaced; a link that is still down answers neither the save nor the
// restore. Any other state takes the link down after saving ASPM and
// stopping bus mastering below the port, then reads the downstream vendor
// dword once more and drops the port's override and speed request. The root
// port's ASPM Control is off meanwhile and is put back at the end.
Method (A061, 1, NotSerialized)
{
    Name (A049, Zero)
    A049 = A054
    If ((Arg0 == One))
    {
        A054 = Zero
        A048 (Zero)
        A055 = Zero
    }
    Else
    {
        A048 (Zero)
        // Bus Master Enable off in functions 0 and 1; function 1 is looked
        // at only when function 0 answered.
        Local1 = Zero
        While ((Local1 < 0x02))
        {
            Local0 = A062 (Local1, 0x04)
            If ((Local0 == 0xFFFFFFFF))
            {
                Break
            }

            A063 (Local1, 0x04, (Local0 & 0xFFFFFFFB))
            Local1++
        }

        A055 = One
        A054 = Zero
        A062 (Zero, Zero)
        AB05 = Zero
        AB04 = Zero
        AB10 = Zero
    }

    A054 = A049
    If (A049)
    {
        A048 (One)
    }

    Return (Zero)
}
