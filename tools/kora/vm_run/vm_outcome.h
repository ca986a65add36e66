// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The VM's dump as the same boot outcome the simulated boot gives, so that
// one report and one comparison serve both machines.
#pragma once

#include "tools/kora/description/description.h"
#include "tools/kora/formats/vm_dump.h"
#include "tools/kora/sim_run/boot.h"

namespace kora::cli {

// The boot outcome of the dump, judged as the simulated boot is.
BootOutcome vm_outcome(const VmDump &dump, const PlatformDescription &description, const BootOptions &options);

}  // namespace kora::cli
