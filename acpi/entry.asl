// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Library entry method: the one method the operating system calls with a
// function code and a byte buffer.
//
// Every input byte a handler needs is read before anything is stored or
// called, so a buffer that is too short fails in the interpreter before an
// Integer object or a port changes. Each handler returns, so the codes are
// tested one after the other without Else. Locals instead of buffer fields keep the
// method free of named objects, so concurrent calls cannot collide. Every
// path returns a value (0 where the caller is owed nothing), so no caller
// can trip over a missing result.

Method (KORA, 2, NotSerialized)
{
    If ((Arg0 == Zero))
    {
        // Bytes 0 to 7 come back as given, except the low nibble of byte 4:
        // it says whether the speed policy engine is available.
        Local0 = Buffer (0x0100) {}
        Local1 = Zero
        While ((Local1 < 0x08))
        {
            Local0 [Local1] = DerefOf (Arg1 [Local1])
            Local1++
        }

        Local1 = One
        If (DerefOf (ADAT [Zero]))
        {
            Local1 = 0x0F
        }

        Local0 [0x04] = ((DerefOf (Local0 [0x04]) & 0xF0) | Local1)
        Return (Local0)
    }
    If ((Arg0 == One))
    {
        Return (A011 (DerefOf (Arg1 [0x02])))
    }
    If (((Arg0 == 0x02) || (Arg0 == 0x03)))
    {
        Local0 = Buffer (0x0100) {}
        Local0 [Zero] = 0x03
        Return (Local0)
    }
    If ((Arg0 == 0x06))
    {
        Local0 = DerefOf (Arg1 [0x02])
        Return (A014 (DerefOf (Arg1 [0x04]), Local0))
    }
    If ((Arg0 == 0x0A))
    {
        A015 (DerefOf (Arg1 [0x02]))
        Return (Zero)
    }
    If ((Arg0 == 0x0B))
    {
        // The 32-bit values are read as 4-byte pieces of the buffer, but
        // the last byte on its own, so that a buffer shorter than 16 bytes
        // fails here, before A016 runs.
        Local0 = DerefOf (Arg1 [0x02])
        Local1 = DerefOf (Arg1 [0x03])
        Local2 = ToInteger (Mid (Arg1, 0x04, 0x04))
        Local3 = ToInteger (Mid (Arg1, 0x08, 0x04))
        Local4 = (ToInteger (Mid (Arg1, 0x0C, 0x03)) | (DerefOf (Arg1 [0x0F]) << 0x18))
        A016 (Local0, Local1, Local2, Local3, Local4)
        Return (Zero)
    }
    If ((Arg0 == 0x0C))
    {
        A017 (Arg1)
    }

    Return (Zero)
}

// Function 6: the hot-plug link operation on the port whose device/function
// number matches; only the lowest matching port index is operated on.
Method (A014, 2, NotSerialized)
{
    Local1 = Zero
    While ((Local1 < 0x10))
    {
        Local0 = A065 (Local1, Arg1)
        If ((Local0 == One))
        {
            Local0 = A066 (Local1, Arg0)
            Break
        }

        Local1++
    }

    Local2 = Buffer (0x0A) {}
    Local2 [Zero] = 0x04
    Local2 [0x03] = (Local0 & 0xFF)
    Return (Local2)
}
