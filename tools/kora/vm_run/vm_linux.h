// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The Linux run's collector: what the kernel made of the tables the VM's
// firmware published (its report, formats/linux_report.h) as Linux's part
// of the outcome model, and the Linux run's verdict.
#pragma once

#include <string>
#include <vector>

#include "tools/kora/formats/linux_report.h"
#include "tools/kora/formats/vm_dump.h"
#include "tools/kora/model/outcome.h"

namespace kora::cli {

// Observed by Linux when its initramfs reported; else not observed, why.
model::Part<model::LinuxLoad> linux_load(const LinuxReport &report);

// Why the Linux run of `vm` (its linux_load filled) gave no clean load:
// the kernel's start as the dump records it (on the dispatched firmware
// BDS starts it, so only whether the run got that far), then the load
// itself (model::linux_load_problems).
std::vector<std::string> linux_problems(const model::Outcome &vm, const VmDump &dump, bool dispatched);

// model::linux_load_problems of a report alone (no published table to
// hold it against).
std::vector<std::string> linux_load_problems(const LinuxReport &report);

}  // namespace kora::cli
