// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform data file of the VM test application: a description turned
// into the records the application reads from the ESP (the MSR, CPUID and
// processor answers, the topology record, the HOB list, the PCD tokens and
// the actions of the boot plan), built by the same builders as the
// simulated boot, so that both machines give the driver the same platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/kora/sim_run/boot.h"
#include "tools/kora/description/description.h"

namespace kora::cli {

// The file's bytes. Throws DescriptionError naming the field of anything
// the VM cannot give the driver (injected faults).
// With a kernel command line, the application then starts the kernel from
// the ESP with it.
std::vector<std::uint8_t> vm_data_file(const PlatformDescription &description, const BootOptions &options = {},
                                       const std::optional<std::string> &linux_command_line = std::nullopt);

}  // namespace kora::cli
