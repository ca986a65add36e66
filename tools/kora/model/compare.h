// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Field-by-field comparison of two boots of one description, the simulated
// one and the one on OVMF in QEMU: the steps and their results, the debug
// messages, the port 0x80 and 0xE0 writes, the fatal-error stops, the
// installed tables' bytes, the heap buffers (0xD007 holds the driver's own
// copy of the table), the S3 state and the close-table message.
#pragma once

#include <string>
#include <vector>

#include "tools/kora/sim_run/boot.h"

namespace kora::cli {

// One line per difference, empty when the boots agree. `a` and `b` name
// the two machines in the lines ("kora boot", "the VM").
std::vector<std::string> compare_boots(const BootOutcome &a, const BootOutcome &b, const std::string &a_name,
                                       const std::string &b_name);

// What the VM's own two copies of the table say: the table OVMF published
// and the driver's copy in heap buffer 0xD007 must be the same bytes
// (OVMF recomputes the checksum of its copy, so only the driver's copy
// shows a checksum the driver got wrong).
std::vector<std::string> compare_published_and_kept(const BootOutcome &vm);

}  // namespace kora::cli
