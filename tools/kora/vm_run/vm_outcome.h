// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The VM's collector: the dump of the test application, decoded
// (formats/vm_dump.h), as the outcome model. It fills what the VM saw and
// marks the rest not observed: the protocol database, the driver's events,
// the calls of the boot services, the pool blocks (memory types, when a
// node was allocated, whether the S3 table was freed), the ACPI table
// protocol's keys and when a table was installed, and the platform's
// violations are not seen from inside the VM.
#pragma once

#include "tools/kora/description/boot_plan.h"
#include "tools/kora/description/description.h"
#include "tools/kora/formats/vm_dump.h"
#include "tools/kora/model/outcome.h"

namespace kora::cli {

// The outcome of the dump, not yet judged (the run around it adds the
// machine's part first). `run` names the kind of VM run (kora vm's, or
// another firmware build's). Throws std::runtime_error for a dump that is
// no record of the description's plan (a step it does not have, or of
// another kind).
model::Outcome vm_outcome(const VmDump &dump, const PlatformDescription &description, const BootOptions &options,
                          model::Run run = model::kVmRun);

}  // namespace kora::cli
