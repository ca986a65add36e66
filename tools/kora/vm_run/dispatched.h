// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora vm --dispatched: the driver on OVMF built from Debian's edk2 source
// with KoraDxe in its DXE firmware volume (scripts/ovmf-dispatched.sh), so
// that the DXE dispatcher loads it by its dependency expression and the
// boot manager (BDS) signals ready-to-lock and ready-to-boot at their real
// times. A platform stand-in beside it (edk2/KoraOvmfPkg) gives it the
// description's platform and dumps what it did in the VM dump's format.
//
// This file holds what differs from kora vm's run: the description as this
// firmware can run it, the flash image made for the run, and what OVMF's own
// debug log says of the dispatch.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/kora/description/description.h"
#include "tools/kora/description/json_reader.h"
#include "tools/kora/files/output.h"
#include "tools/kora/model/outcome.h"
#include "tools/kora/sim_run/boot.h"

namespace kora::cli {

// The run kind of the dispatched firmware's collector: the VM's (the same
// dump), from another firmware build.
inline constexpr model::Run kDispatchedRun{"dispatched", "the dispatched firmware", "kora vm --dispatched"};

// The description as the dispatched firmware runs it, and the options of
// the kora boot that boots the same platform: BDS installs the DXE SMM
// ready-to-lock protocol after the dispatch and signals ready-to-boot once,
// so the boot gets --ready-to-lock and --ready-to-boot in place of the
// description's own (which `adapted` lists).
struct DispatchedPlatform {
  PlatformDescription description;
  BootOptions options;
  std::vector<std::string> adapted;
};

// Throws DescriptionError naming the field of what this firmware cannot
// express: faults (OVMF's services are real), more than one image (the
// dispatcher starts the driver's file once), PCD_PROTOCOL later or never
// (the driver's dependency expression waits for it), ready-to-lock after an
// image (BDS installs it after the whole dispatch), more than one
// ready-to-boot.
DispatchedPlatform dispatched_platform(const PlatformDescription &description, const BootOptions &options);

// The steps BDS carried out on the dispatched firmware (ready-to-lock
// after the dispatch, ready-to-boot), named as BDS's in an outcome of the
// plan, the dispatched run's and the simulation's it is compared with.
void name_bds_steps(model::Outcome &outcome);

// The flash image of one run: the compiled platform (built once and cached
// by the script) with this driver, primitive map and data file.
struct DispatchedFirmware {
  std::filesystem::path code, vars;
  std::string edk2_version;
  std::chrono::milliseconds made_in{0};
};

struct DispatchedFirmwareChoice {
  std::optional<std::filesystem::path> driver;  // default: the firmware preset's image
  std::optional<std::filesystem::path> script;  // default: $KORA_OVMF_DISPATCHED, else this build's tree
};

// Runs scripts/ovmf-dispatched.sh flash (a first run builds BaseTools and
// the platform, minutes) with its progress lines; throws std::runtime_error
// saying what failed and where its log is. An interrupted run throws
// process::Interrupted.
DispatchedFirmware make_dispatched_firmware(const DispatchedFirmwareChoice &choice,
                                            const std::vector<std::uint8_t> &data,
                                            const std::filesystem::path &work_dir,
                                            const std::function<void(const std::string &)> &progress);

// What OVMF's debug log (a DEBUG build, with the dispatcher's dependency
// evaluations) says of the dispatch. Each part is what a line of the log
// showed; a part with no line is empty.
struct DispatchLog {
  struct Load {
    std::string file;  // the FFS file name (GUID)
    std::string name;  // the image's name as the loader printed it, may be empty
    std::optional<std::uint64_t> base, entry;
  };
  std::vector<Load> loads;              // every image the dispatcher loaded, in order
  std::optional<std::size_t> driver;    // KoraDxe's place in `loads`
  std::optional<std::size_t> stand_in;  // the stand-in's
  // The evaluation of KoraDxe's dependency expression that scheduled it
  // (its lines, as printed), and how often it was evaluated FALSE before.
  std::vector<std::string> driver_depex;
  unsigned driver_depex_false = 0;
  std::optional<bool> stand_in_before;  // BEFORE KoraDxe evaluated TRUE
  bool bds_entered = false;             // "[Bds] Entry"
  bool bds_ready_to_lock = false;       // BDS installed the DXE SMM ready-to-lock protocol, after the driver
};
DispatchLog parse_dispatch_log(const std::string &debug_log);

// The report's section on the dispatch and its JSON form.
void print_dispatch_section(std::ostream &out, const DispatchLog &log, const DispatchedFirmware &firmware,
                            const DispatchedPlatform &platform);
Json dispatch_json(const DispatchLog &log, const DispatchedFirmware &firmware, const DispatchedPlatform &platform);

// Why the log shows a dispatch other than the one the run relies on: the
// driver not loaded, or not right after the stand-in.
std::vector<std::string> dispatch_problems(const DispatchLog &log);

}  // namespace kora::cli
