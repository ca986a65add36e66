// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Root-complex register access: the index/data pair at 0xB8/0xBC of bus 0,
// device 0, function 0, and the management mailbox behind it.

OperationRegion (A093, SystemMemory, AGRB, 0x1000)
Field (A093, ByteAcc, NoLock, Preserve)
{
    Offset (0xB8),
    A094,   32
}

BankField (A093, A094, 0x03B10528, DWordAcc, NoLock, Preserve)
{
    Offset (0xBC),
    A082,   32      // message
}

BankField (A093, A094, 0x03B10564, DWordAcc, NoLock, Preserve)
{
    Offset (0xBC),
    A075,   32      // response
}

BankField (A093, A094, 0x03B10598, DWordAcc, NoLock, Preserve)
{
    Offset (0xBC),
    A076,   32      // argument 0
}

BankField (A093, A094, 0x03B1059C, DWordAcc, NoLock, Preserve)
{
    Offset (0xBC),
    A077,   32
}

BankField (A093, A094, 0x03B105A0, DWordAcc, NoLock, Preserve)
{
    Offset (0xBC),
    A078,   32
}

BankField (A093, A094, 0x03B105A4, DWordAcc, NoLock, Preserve)
{
    Offset (0xBC),
    A079,   32
}

BankField (A093, A094, 0x03B105A8, DWordAcc, NoLock, Preserve)
{
    Offset (0xBC),
    A080,   32
}

BankField (A093, A094, 0x03B105AC, DWordAcc, NoLock, Preserve)
{
    Offset (0xBC),
    A081,   32      // argument 5
}

// Sends message Arg0 with the six argument dwords of Arg1 and waits for the
// answer. Each wait gives up after 0x1000 reads of the response register, so
// a receiver that never answers cannot hold the interpreter; the result is 1
// when the message was sent and answered, else 0.
Method (A068, 2, Serialized)
{
    CreateDWordField (Arg1, Zero, A069)
    CreateDWordField (Arg1, 0x04, A070)
    CreateDWordField (Arg1, 0x08, A071)
    CreateDWordField (Arg1, 0x0C, A072)
    CreateDWordField (Arg1, 0x10, A073)
    CreateDWordField (Arg1, 0x14, A074)
    A075 = Zero
    Local0 = 0x1000
    While (A075)
    {
        Local0--
        If (!Local0)
        {
            // The receiver is still busy: leave it alone.
            Return (Zero)
        }
    }

    A076 = A069
    A077 = A070
    A078 = A071
    A079 = A072
    A080 = A073
    A081 = A074
    A082 = Arg0
    Local0 = 0x1000
    While (!A075)
    {
        Local0--
        If (!Local0)
        {
            Return (Zero)
        }
    }

    Return (One)
}

// Message 0x0F; argument 0 carries Arg0 and is therefore always 0, and Arg4
// has no effect. The buffer is filled byte by byte so that this
// non-serialized method declares no named object.
Method (A083, 5, NotSerialized)
{
    If (Arg0)
    {
        Return (Zero)
    }

    Local0 = Buffer (0x18) {}
    Local1 = Zero
    While ((Local1 < 0x04))
    {
        Local2 = (Local1 * 0x08)
        Local0 [(0x04 + Local1)] = ((Arg1 >> Local2) & 0xFF)
        Local0 [(0x08 + Local1)] = ((Arg2 >> Local2) & 0xFF)
        Local0 [(0x0C + Local1)] = ((Arg3 >> Local2) & 0xFF)
        Local1++
    }

    A068 (0x0F, Local0)
    Return (Zero)
}

Method (A090, 1, NotSerialized)
{
    If ((Arg0 == Zero)) {}
    Return (Zero)
}

Method (A091, 1, NotSerialized)
{
    If ((Arg0 == Zero)) {}
}

// Setting list of function 0x0C: a 16-bit size, then 5-byte entries of a
// type byte and a 32-bit value. Each type-4 entry becomes message 0x31. The
// size is tested only where an entry starts. The walk stops at the first
// message the mailbox does not answer.
Method (A017, 1, Serialized)
{
    CreateWordField (Arg0, Zero, A092)
    Local0 = Buffer (0x18) {}
    CreateDWordField (Local0, Zero, A084)
    CreateDWordField (Local0, 0x04, A085)
    CreateDWordField (Local0, 0x08, A086)
    CreateDWordField (Local0, 0x0C, A087)
    CreateDWordField (Local0, 0x10, A088)
    CreateDWordField (Local0, 0x14, A089)
    Local1 = 0x02
    While ((Local1 < A092))
    {
        // The value's last byte is read on its own, so that an entry
        // reaching beyond the buffer fails as a byte-wise read does.
        Local2 = DerefOf (Arg0 [Local1])
        Local3 = (ToInteger (Mid (Arg0, (Local1 + One), 0x03)) |
            (DerefOf (Arg0 [(Local1 + 0x04)]) << 0x18))
        Local1 += 0x05
        A084 = Zero
        A085 = Zero
        A086 = Zero
        A087 = Zero
        A088 = Zero
        A089 = Zero
        If ((Local2 == 0x04))
        {
            A084 = Local3
            If (!A068 (0x31, Local0))
            {
                Break
            }
        }
    }
}
