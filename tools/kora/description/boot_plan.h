// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a description makes the platform do, in order, for every machine
// that boots it: the simulation (boot.cpp) and the VM test application's
// data file (vm_data.cpp) both follow this plan, and both build the HOB
// list and the S3 table another driver records from these builders, so one
// description gives the driver the same platform on both.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/hob_builder.h"
#include "sim/s3_table.h"
#include "tools/kora/description/description.h"
#include "tools/kora/formats/table_decode.h"
#include "tools/kora/model/outcome.h"

namespace kora::cli {

// What the command line adds to a description's boot.
struct BootOptions {
  std::optional<std::filesystem::path> driver;  // the simulation's; default: runtime_file(kDriverImageFile)
  bool ready_to_lock = false;  // install the ready-to-lock protocol after the images
  bool ready_to_boot = false;  // signal ready-to-boot once more after the images
  // The last this many faults of the description were added on the command
  // line (the report tells them apart).
  std::size_t command_line_faults = 0;
};

enum class PlatformProtocolId { DebugPrint, Pcd, S3SaveState, PcieServices, SmmCommunication, ReadyToLock, AcpiTable };

struct PlatformProtocolInfo {
  PlatformProtocolId id;
  const char *name;
  Timing Protocols::*timing;
};

// The platform's protocols, in the order those due at one moment appear.
const std::array<PlatformProtocolInfo, 7> &platform_protocols();

struct PlanStep {
  using Kind = model::StepKind;
  Kind kind = Kind::Install;
  PlatformProtocolId protocol = PlatformProtocolId::DebugPrint;  // Install
  unsigned image = 0;                                            // StartImage, 1-based
  std::string what;                                              // the boot step's name
};

// The order of a boot: the "before" protocols; each image in turn, followed
// by the protocols timed "after-image-N"; the S3 table recorded in the
// private data; the "after" protocols; ready-to-lock; ready-to-boot.
std::vector<PlanStep> boot_plan(const PlatformDescription &description, const BootOptions &options);

// The HOB list the previous phase hands over: a hand-off table, the
// heap-buffer HOBs, the end marker. `end_offset` is where the end marker
// starts, for the hand-off table's EfiEndOfHobList once the list is placed.
struct HobList {
  sim::HobListBuilder hobs;
  std::size_t end_offset = 0;
};
HobList build_hob_list(const PlatformDescription &description);

// What the bytes of an installed table cannot tell and the description
// can: the ports of the description that share a record or whose record
// lies beyond the block, and the names of the ports that wrote the records
// no port device reads. For every run of the description.
void add_description_notes(TableInfo &info, const PlatformDescription &description);

// The S3 table another driver's save routine recorded.
sim::S3TableBuilder s3_table_builder(const S3Table &table);

}  // namespace kora::cli
