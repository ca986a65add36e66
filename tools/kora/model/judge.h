// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The verdict of a collected outcome: why the boot is not what a good boot
// does. A good boot has its table installed with its port data and a
// checksum that adds up, every image loaded and started with success, no
// fatal error, no early end, no violation of the platform's rules, and on
// a virtual machine a run that ended on its own with the driver's copy of
// the table (heap buffer 0xD007) the same bytes as the one published. A
// rule whose part was not observed judges nothing, except that a good boot
// needs its tables observed.
#pragma once

#include <string>
#include <vector>

#include "tools/kora/description/description.h"
#include "tools/kora/model/outcome.h"

namespace kora::model {

// Fills outcome.problems.
void judge(Outcome &outcome, const cli::PlatformDescription &description);

// How a machine's run failed, if it did: its time-out or the VM's own
// failure. They come first in a verdict: what else is missing follows.
std::vector<std::string> machine_problems(const MachineRun &machine);

// What a run's own two copies of the table say: each table the firmware
// published and the driver's copy in heap buffer 0xD007 must be the same
// bytes (OVMF recomputes the checksum of its copy, so only the driver's
// copy shows a checksum the driver got wrong).
std::vector<std::string> published_and_kept(const Outcome &outcome);

// What a clean load of the table on Linux lacks, from Linux's part of the
// outcome: a report that came and reached its end, no ACPI error or
// warning, no garbled line, the KORA table present, \_SB_.AWR0 and
// \_SB_.AWR1 and the sixteen port devices with their _HID and with _UID
// 0x80 to 0x8F, and the KORA table the same bytes as the first table the
// run's firmware published (when the run observed its tables). Of a report
// cut short, only what it showed whole is said to be missing.
std::vector<std::string> linux_load_problems(const Outcome &outcome);

}  // namespace kora::model
