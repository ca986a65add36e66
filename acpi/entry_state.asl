// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// State of the entry method: the power-source value given through
// function 1 and the value of function 0x0A, with their handlers.

Name (AD00, Zero)
Name (DK00, Zero)

// Function 1. A changed value is only recorded; the policy engine picks it
// up at its next apply.
Method (A011, 1, NotSerialized)
{
    If ((Arg0 == AD00))
    {
        Return (Zero)
    }

    AD00 = Arg0
    A003 ()
    Return (Zero)
}

Method (A015, 1, NotSerialized)
{
    DK00 = Arg0
}

Method (A016, 5, NotSerialized)
{
}
