// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/vm_run/dispatched.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "acpica/process.h"
#include "tools/kora/files/files.h"
#include "tools/kora/render/names.h"
#include "uefi/guids.h"

namespace kora::cli {
namespace {

namespace fs = std::filesystem;

// The FFS file names of the driver and the stand-in: the FILE_GUIDs of
// their .inf files (library.cmake reads them).
constexpr const char *kDriverFile = KORA_DXE_FILE_GUID;
constexpr const char *kStandInFile = KORA_STAND_IN_FILE_GUID;
constexpr const char *kScriptVariable = "KORA_OVMF_DISPATCHED";
// A first run builds BaseTools and the platform: minutes on two processors.
constexpr auto kScriptTimeout = std::chrono::minutes(60);

std::string upper(std::string text) {
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string read_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string last_line(const std::string &text) {
  std::istringstream lines(text);
  std::string last;
  for (std::string line; std::getline(lines, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  }
  return last;
}

fs::path default_script() {
  if (const char *set = std::getenv(kScriptVariable); set != nullptr && *set != '\0') return set;
  return fs::path(KORA_SOURCE_DIR) / "scripts" / "ovmf-dispatched.sh";
}

void require_file(const fs::path &file, const std::string &what, const std::string &remedy) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) throw std::runtime_error(what + " " + file.string() + " is missing: " + remedy);
}

}  // namespace

DispatchedPlatform dispatched_platform(const PlatformDescription &d, const BootOptions &options) {
  DispatchedPlatform p{d, options, {}};
  if (!d.faults.empty()) {
    throw DescriptionError(d.source, "/faults",
                           "the dispatched firmware cannot inject boot-service or protocol faults: OVMF's services "
                           "are real; boot this description with kora boot");
  }
  if (d.images != 1) {
    throw DescriptionError(d.source, "/images",
                           "the DXE dispatcher starts the driver's file once; the dispatched firmware runs one image");
  }
  if (d.protocols.pcd.kind != Timing::Kind::Before) {
    throw DescriptionError(d.source, "/protocols/pcd",
                           "the driver's dependency expression waits for PCD_PROTOCOL: the dispatcher starts it only "
                           "once the PCD protocol is there, so it must be \"before\"");
  }
  switch (d.protocols.ready_to_lock.kind) {
    case Timing::Kind::Before:
      break;  // the stand-in installs it before the driver; BDS's later one finds the event closed
    case Timing::Kind::AfterImage:
      throw DescriptionError(d.source, "/protocols/ready_to_lock",
                             "BDS installs the DXE SMM ready-to-lock protocol after the whole dispatch: \"before\", "
                             "\"after\" or \"absent\"");
    case Timing::Kind::After:
    case Timing::Kind::Absent:
      p.description.protocols.ready_to_lock = Timing::absent();
      if (!options.ready_to_lock) {
        p.adapted.push_back(
            std::string("ready-to-lock: BDS installs the DXE SMM ready-to-lock protocol after the dispatch (") +
            (d.protocols.ready_to_lock.kind == Timing::Kind::After ? "the description's \"after\"" : "the description has none") +
            "), as kora boot --ready-to-lock does");
      }
      p.options.ready_to_lock = true;
      break;
  }
  const unsigned signals = d.ready_to_boot + (options.ready_to_boot ? 1u : 0u);
  if (signals > 1) {
    throw DescriptionError(d.source, "/ready_to_boot",
                           "BDS signals ready-to-boot once before it boots; the dispatched firmware expresses 0 or 1 "
                           "signal");
  }
  if (signals == 0) {
    p.adapted.push_back("ready-to-boot: BDS signals it before it boots (the description has none), as kora boot "
                        "--ready-to-boot does");
  }
  p.description.ready_to_boot = 0;
  p.options.ready_to_boot = true;
  return p;
}

void name_bds_steps(model::Outcome &outcome) {
  std::vector<model::Step> *steps = outcome.steps.if_observed();
  if (steps == nullptr) return;
  for (model::Step &step : *steps) {
    if (step.kind == model::Step::Kind::ReadyToBoot) {
      step.what = "BDS signals ready-to-boot (before it boots)";
    } else if (step.kind == model::Step::Kind::Install && step.what.find("ready-to-lock") != std::string::npos &&
               step.what.find("(--ready-to-lock)") != std::string::npos) {
      step.what = "BDS installs DXE SMM ready-to-lock protocol (after the dispatch)";
    }
  }
}

DispatchedFirmware make_dispatched_firmware(const DispatchedFirmwareChoice &choice,
                                            const std::vector<std::uint8_t> &data, const fs::path &work_dir,
                                            const std::function<void(const std::string &)> &progress) {
  const fs::path script = choice.script.value_or(default_script());
  require_file(script, "the script that builds the dispatched firmware",
               std::string("kora vm --dispatched builds OVMF from the kora source tree; set ") + kScriptVariable +
                   " to its scripts/ovmf-dispatched.sh");
  const std::string build_remedy =
      "build the firmware preset (cmake --preset firmware && cmake --build --preset firmware)";
  const fs::path built_package = fs::path(KORA_FIRMWARE_BUILD_DIR) / "edk2" / "KoraPkg";
  require_file(built_package / "KoraDxe" / "KoraDxe.efi", "KoraPkg with the driver image", build_remedy);
  fs::path package = built_package;
  fs::path primitives = runtime_file("KoraDxe.prims");
  if (choice.driver) {
    // Another image in the same package: the dependency expression is the
    // .inf's, the primitive map the one made with that image.
    package = work_dir / "KoraPkg";
    fs::remove_all(package);
    fs::copy(built_package, package, fs::copy_options::recursive);
    fs::copy_file(*choice.driver, package / "KoraDxe" / "KoraDxe.efi", fs::copy_options::overwrite_existing);
    primitives = fs::path(*choice.driver).replace_extension(".prims");
  }
  require_file(primitives, "the driver's primitive map", "the firmware build writes it next to the image");

  const fs::path data_file = work_dir / "PLATFORM.BIN";
  write_binary_file(data_file, data);
  const fs::path out = work_dir / "firmware";
  const fs::path log = work_dir / "ovmf-dispatched.log";
  process::Options o;
  o.argv = {"/bin/bash", script.string(), "flash", "--package", package.string(), "--prims", primitives.string(),
            "--data", data_file.string(), "--out", out.string()};
  o.output_file = log;
  o.timeout = kScriptTimeout;
  o.grace = std::chrono::seconds(5);
  std::size_t shown = 0;
  o.tick = [&] {
    // The script's own progress lines, as they come.
    const std::string text = read_text(log);
    for (std::size_t end; (end = text.find('\n', shown)) != std::string::npos; shown = end + 1) {
      const std::string line = text.substr(shown, end - shown);
      if (line.rfind("ovmf-dispatched: ", 0) == 0 && progress) progress(line.substr(17));
    }
  };
  o.tick_every = std::chrono::milliseconds(500);
  const process::Result r = process::run(o);
  o.tick();
  if (r.interrupted != 0) throw process::Interrupted(r.interrupted);
  if (r.timed_out || r.exit_status != 0) {
    const std::string why = r.timed_out ? "did not finish within " + std::to_string(kScriptTimeout.count()) + " minutes"
                                        : "failed (exit status " + std::to_string(r.exit_status) + ")";
    throw std::runtime_error("the dispatched firmware could not be made: " + script.string() + " " + why + ": " +
                             printable(last_line(read_text(log))));
  }
  DispatchedFirmware firmware;
  firmware.code = out / "OVMF_CODE.fd";
  firmware.vars = out / "OVMF_VARS.fd";
  firmware.edk2_version = last_line(read_text(out / "edk2-version"));
  firmware.made_in = r.elapsed;
  require_file(firmware.code, "the dispatched firmware image", "see " + log.string());
  require_file(firmware.vars, "the dispatched firmware's variable store", "see " + log.string());
  return firmware;
}

DispatchLog parse_dispatch_log(const std::string &debug_log) {
  DispatchLog log;
  static const std::regex loading_file(R"(^Loading driver ([0-9A-Fa-f-]{36})\s*$)");
  // At most 16 digits: a longer address is no 64-bit one, and not read as one.
  static const std::regex loaded_at(
      R"(^Loading driver at 0x([0-9A-Fa-f]{1,16}) EntryPoint=0x([0-9A-Fa-f]{1,16}) ?(\S*)\s*$)");
  static const std::regex evaluate(R"(^Evaluate DXE DEPEX for FFS\(([0-9A-Fa-f-]{36})\)\s*$)");
  std::istringstream lines(debug_log);
  const std::string ready_to_lock = guid_text(gEfiDxeSmmReadyToLockProtocolGuid);
  std::optional<std::string> evaluating;  // the file whose evaluation the lines belong to
  std::vector<std::string> evaluation;
  bool awaiting_address = false;
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("KORAVM ", 0) == 0) continue;
    if (std::regex_match(line, m, evaluate)) {
      evaluating = upper(m[1]);
      evaluation.clear();
      continue;
    }
    if (evaluating) {
      if (line.rfind("  ", 0) != 0) {
        evaluating.reset();
      } else {
        evaluation.push_back(line.substr(2));
        if (line.rfind("  RESULT = ", 0) == 0) {
          const bool result = line.find("TRUE") != std::string::npos;
          if (*evaluating == kDriverFile) {
            if (result && log.driver_depex.empty()) {
              log.driver_depex = evaluation;
            } else if (!result && log.driver_depex.empty()) {
              ++log.driver_depex_false;
            }
          } else if (*evaluating == kStandInFile && result && !log.stand_in_before) {
            log.stand_in_before = evaluation.size() >= 2 && evaluation.front().rfind("BEFORE FFS(", 0) == 0;
          }
          evaluating.reset();
        }
        continue;
      }
    }
    if (std::regex_match(line, m, loading_file)) {
      log.loads.push_back({upper(m[1]), "", std::nullopt, std::nullopt});
      if (log.loads.back().file == kDriverFile && !log.driver) log.driver = log.loads.size() - 1;
      if (log.loads.back().file == kStandInFile && !log.stand_in) log.stand_in = log.loads.size() - 1;
      awaiting_address = true;
      continue;
    }
    if (awaiting_address && std::regex_match(line, m, loaded_at)) {
      DispatchLog::Load &load = log.loads.back();
      load.base = std::stoull(m[1], nullptr, 16);
      load.entry = std::stoull(m[2], nullptr, 16);
      load.name = m[3];
      if (load.name.size() > 4 && load.name.substr(load.name.size() - 4) == ".efi") load.name.resize(load.name.size() - 4);
      awaiting_address = false;
      continue;
    }
    if (line.rfind("[Bds] Entry", 0) == 0) log.bds_entered = true;
    if (log.driver && line.rfind("InstallProtocolInterface: " + ready_to_lock, 0) == 0) {
      log.bds_ready_to_lock = true;
    }
  }
  return log;
}

std::vector<std::string> dispatch_problems(const DispatchLog &log) {
  std::vector<std::string> problems;
  if (!log.driver) {
    problems.push_back("OVMF's debug log shows no load of KoraDxe (file " + std::string(kDriverFile) +
                       ") by the DXE dispatcher");
  } else if (!log.stand_in || *log.stand_in + 1 != *log.driver) {
    problems.push_back("the dispatcher did not load the platform stand-in right before KoraDxe: the stand-in's "
                       "BEFORE dependency did not hold");
  }
  return problems;
}

namespace {

std::string file_label(const DispatchLog::Load &load) {
  return load.name.empty() ? load.file : load.name + " (" + load.file + ")";
}

}  // namespace

void print_dispatch_section(std::ostream &out, const DispatchLog &log, const DispatchedFirmware &firmware,
                            const DispatchedPlatform &platform) {
  out << "\nDispatched firmware (OVMF built from Debian's edk2 " << printable(firmware.edk2_version)
      << " with KoraDxe in FV.DXEFV, QEMU TCG)\n";
  out << "  flash image      " << printable(firmware.code.filename().string()) << ", made for this run in "
      << firmware.made_in.count() / 1000 << "." << firmware.made_in.count() % 1000 / 100 << " s\n";
  if (!log.driver_depex.empty()) {
    out << "  dependency       KoraDxe's, as the dispatcher evaluated it"
        << (log.driver_depex_false != 0 ? " (FALSE " + std::to_string(log.driver_depex_false) + " times before)" : "")
        << ":\n";
    for (const std::string &line : log.driver_depex) out << "                     " << printable(line) << "\n";
  } else {
    out << "  dependency       not seen: OVMF's log holds no TRUE evaluation of KoraDxe's dependency expression\n";
  }
  if (log.driver) {
    const DispatchLog::Load &driver = log.loads[*log.driver];
    out << "  load             by the DXE dispatcher, image " << *log.driver + 1 << " of the " << log.loads.size()
        << " it loaded";
    if (log.stand_in && *log.stand_in + 1 == *log.driver) {
      out << ", right after the platform stand-in";
      if (log.stand_in_before.value_or(false)) out << " (whose BEFORE KoraDxe held)";
    } else if (*log.driver > 0) {
      out << ", after " << printable(file_label(log.loads[*log.driver - 1]));
    }
    out << "\n";
    if (driver.base && driver.entry) {
      out << "                   at " << hex(*driver.base) << ", entry point " << hex(*driver.entry) << "\n";
    }
    if (*log.driver + 1 < log.loads.size()) {
      out << "                   then " << log.loads.size() - *log.driver - 1 << " more, the first "
          << printable(file_label(log.loads[*log.driver + 1])) << "\n";
    }
  } else {
    out << "  load             not seen: OVMF's log shows no load of KoraDxe\n";
  }
  out << "  BDS              " << (log.bds_entered ? "entered" : "not seen to enter")
      << (log.bds_ready_to_lock ? "; installed the DXE SMM ready-to-lock protocol after the driver's load"
                                : "; no install of the DXE SMM ready-to-lock protocol seen after the driver's load")
      << "\n";
  for (const std::string &line : platform.adapted) out << "  as kora boot     " << printable(line) << "\n";
}

Json dispatch_json(const DispatchLog &log, const DispatchedFirmware &firmware, const DispatchedPlatform &platform) {
  Json j;
  j["edk2_version"] = firmware.edk2_version;
  j["flash_seconds"] = firmware.made_in.count() / 1000.0;
  j["driver_depex"] = log.driver_depex.empty() ? Json(nullptr) : Json(log.driver_depex);
  j["driver_depex_false"] = log.driver_depex_false;
  Json loads = Json::array();
  for (const DispatchLog::Load &load : log.loads) {
    Json l{{"file", load.file}, {"name", load.name}};
    l["base"] = load.base ? Json(hex(*load.base)) : Json(nullptr);
    l["entry"] = load.entry ? Json(hex(*load.entry)) : Json(nullptr);
    loads.push_back(l);
  }
  j["loads"] = loads;
  j["driver_load"] = log.driver ? Json(*log.driver) : Json(nullptr);
  j["stand_in_load"] = log.stand_in ? Json(*log.stand_in) : Json(nullptr);
  j["stand_in_before"] = log.stand_in_before ? Json(*log.stand_in_before) : Json(nullptr);
  j["bds_entered"] = log.bds_entered;
  j["bds_ready_to_lock"] = log.bds_ready_to_lock;
  j["adapted"] = platform.adapted;
  return j;
}

}  // namespace kora::cli
