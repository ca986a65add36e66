// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the driver writes into the table: the first "AGRB" and the first
// "ADAT" of the table, and the encodings behind them. Declared once for
// the driver, for every reader of a table the driver built (the
// simulation, the kora command, the ACPI harness, the benchmarks) and for
// the template's build (acpi/build_template.py reads these values from
// here and checks the compiled table against them).
#pragma once

// Name (AGRB, 0xFFFFFFFF): NameOp, the name, DWordPrefix, the 32-bit value.
#define KORA_AGRB_VALUE_OFFSET 5  // from the name's first byte
#define KORA_AGRB_VALUE_SIZE 4
// Name (ADAT, Buffer (0x520) {}): NameOp, the name, BufferOp, a two-byte
// PkgLength, WordPrefix, the 16-bit size, then the port data block.
#define KORA_ADAT_DATA_OFFSET 10  // from the name's first byte

// Where the template holds the two names.
#define KORA_TEMPLATE_AGRB_NAME_OFFSET 0x2E
#define KORA_TEMPLATE_ADAT_NAME_OFFSET 0x42
