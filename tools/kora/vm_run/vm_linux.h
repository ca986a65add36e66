// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whether Linux loaded the KORA table cleanly, judged from its report.
#pragma once

#include <string>
#include <vector>

#include "tools/kora/formats/linux_report.h"

namespace kora::cli {

// What a clean load of the table lacks: the report ended, no ACPI error
// or warning, the KORA table present, \_SB_.AWR0 and \_SB_.AWR1 and the
// sixteen port devices with their _HID and with _UID 0x80 to 0x8F. A
// device or table is said to be missing only when the report shows all of
// them.
std::vector<std::string> linux_load_problems(const LinuxReport &report);

}  // namespace kora::cli
