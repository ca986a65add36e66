// Library entry method: the one method the operating system calls with a
// function code and a byte buffer.
//
// Every input byte a handler needs is read into a Local before anything is
// stored, so a buffer that is too short fails in the interpreter before an
// Integer object or a port changes. Locals instead of buffer fields keep the
// method free of named objects, so concurrent calls cannot collide. Every
// path returns a value (0 where the caller is owed nothing), so no caller
// can trip over a missing result.

Method (KORA, 2, NotSerialized)
{
    If ((Arg0 == Zero))
    {
        Local0 = (DerefOf (Arg1 [Zero]) | (DerefOf (Arg1 [One]) << 0x08))
        Local1 = (DerefOf (Arg1 [0x02]) | (DerefOf (Arg1 [0x03]) << 0x08))
        Local2 = (DerefOf (Arg1 [0x04]) | (DerefOf (Arg1 [0x05]) << 0x08) |
            (DerefOf (Arg1 [0x06]) << 0x10) | (DerefOf (Arg1 [0x07]) << 0x18))
        // The low nibble of the capability dword says whether the speed
        // policy engine is available.
        Local2 &= 0xFFFFFFF0
        If ((DerefOf (ADAT [Zero]) > Zero))
        {
            Local2 |= 0x0F
        }
        Else
        {
            Local2 |= One
        }

        Local3 = Buffer (0x0100) {}
        Local3 [Zero] = (Local0 & 0xFF)
        Local3 [One] = (Local0 >> 0x08)
        Local3 [0x02] = (Local1 & 0xFF)
        Local3 [0x03] = (Local1 >> 0x08)
        Local3 [0x04] = (Local2 & 0xFF)
        Local3 [0x05] = ((Local2 >> 0x08) & 0xFF)
        Local3 [0x06] = ((Local2 >> 0x10) & 0xFF)
        Local3 [0x07] = (Local2 >> 0x18)
        Return (Local3)
    }
    ElseIf ((Arg0 == One))
    {
        Local0 = DerefOf (Arg1 [0x02])
        Return (A011 (Local0))
    }
    ElseIf (((Arg0 == 0x02) || (Arg0 == 0x03)))
    {
        Local0 = Buffer (0x0100) {}
        Local0 [Zero] = 0x03
        Return (Local0)
    }
    ElseIf ((Arg0 == 0x06))
    {
        Local0 = DerefOf (Arg1 [0x02])
        Local1 = DerefOf (Arg1 [0x04])
        Return (A014 (Local1, Local0))
    }
    ElseIf ((Arg0 == 0x0A))
    {
        Local0 = DerefOf (Arg1 [0x02])
        A015 (Local0)
        Return (Zero)
    }
    ElseIf ((Arg0 == 0x0B))
    {
        Local0 = DerefOf (Arg1 [0x02])
        Local1 = DerefOf (Arg1 [0x03])
        Local2 = (DerefOf (Arg1 [0x04]) | (DerefOf (Arg1 [0x05]) << 0x08) |
            (DerefOf (Arg1 [0x06]) << 0x10) | (DerefOf (Arg1 [0x07]) << 0x18))
        Local3 = (DerefOf (Arg1 [0x08]) | (DerefOf (Arg1 [0x09]) << 0x08) |
            (DerefOf (Arg1 [0x0A]) << 0x10) | (DerefOf (Arg1 [0x0B]) << 0x18))
        Local4 = (DerefOf (Arg1 [0x0C]) | (DerefOf (Arg1 [0x0D]) << 0x08) |
            (DerefOf (Arg1 [0x0E]) << 0x10) | (DerefOf (Arg1 [0x0F]) << 0x18))
        A016 (Local0, Local1, Local2, Local3, Local4)
        Return (Zero)
    }
    ElseIf ((Arg0 == 0x0C))
    {
        A017 (Arg1)
    }

    Return (Zero)
}

// Function 6: the hot-plug link operation on the port whose device/function
// number matches; only the lowest matching port index is operated on.
Method (A014, 2, NotSerialized)
{
    Local0 = Zero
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
