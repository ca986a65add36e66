// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulation's collector: boots the driver on a described platform
// (sets up the simulated platform from the description, starts the driver
// images in order with each platform protocol appearing at its moment,
// gives the optional ready-to-lock and ready-to-boot signals) and fills
// the outcome model with what the simulation saw. The simulation sees
// every part; no pointer into it survives the boot, and nothing depends on
// where the host put things.
//
// Order of a boot: the "before" protocols; each image in turn, followed by
// the protocols timed "after-image-N"; the S3 table recorded in the
// private data; the "after" protocols; ready-to-lock; ready-to-boot.
// A fatal-error stop whose probe answers 0 holds the machine: the boot ends
// after one full cycle of its display.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/cpu_model.h"
#include "tools/kora/description/boot_plan.h"
#include "tools/kora/description/description.h"
#include "tools/kora/model/outcome.h"

namespace kora::cli {

// The fatal-error stops in a run's port writes and probe calls; shared by
// the collectors of every run that logs them.
std::vector<model::FatalStop> find_fatal_stops(const std::vector<sim::IoAccess> &io,
                                               const std::vector<sim::CpuidCall> &calls,
                                               const std::function<std::size_t(std::uint64_t)> &step_of);

// Runs the boot and judges it; throws std::runtime_error when the
// simulation itself cannot run (no driver module).
model::Outcome run_boot(const PlatformDescription &description, const BootOptions &options);

}  // namespace kora::cli
