// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/sim_run/boot_command.h"

#include <filesystem>
#include <iostream>
#include <sstream>

#include "acpica/process.h"
#include "tools/kora/description/description.h"
#include "tools/kora/description/json_reader.h"
#include "tools/kora/files/output.h"
#include "tools/kora/formats/pe_image.h"
#include "tools/kora/render/names.h"
#include "tools/kora/render/report.h"
#include "tools/kora/render/style.h"
#include "tools/kora/sim_run/boot.h"

namespace kora::cli {
namespace {

PlatformDescription description_for(const BootCommandOptions &o) {
  PlatformDescription d = o.platform.empty() ? default_description() : load_description(o.platform);
  if (o.acpi_table == "present") d.protocols.acpi_table = Timing::before();
  if (o.acpi_table == "later") d.protocols.acpi_table = Timing::after();
  if (o.acpi_table == "absent") d.protocols.acpi_table = Timing::absent();
  if (o.no_debug_print) d.protocols.debug_print = Timing::absent();
  if (o.stops_return && d.probe_si == 0) d.probe_si = 1;
  for (const std::string &fault : o.faults) d.faults.push_back(parse_fault_option(fault, "--fail " + fault));
  return d;
}

bool overrides_description(const BootCommandOptions &o) {
  return !o.acpi_table.empty() || o.no_debug_print || o.stops_return || !o.faults.empty();
}

// The description with the command line's overrides written into it, so
// that `kora boot --platform DIR/platform.json` boots the same board; the
// file as read when there are none.
std::string description_as_booted(const BootCommandOptions &o, const PlatformDescription &d) {
  if (!overrides_description(o)) return d.text;
  Json j = Json::parse(d.text);
  if (!o.acpi_table.empty()) j["protocols"]["acpi_table"] = d.protocols.acpi_table.text();
  if (o.no_debug_print) j["protocols"]["debug_print"] = "absent";
  if (o.stops_return) j["cpuid"]["probe_si"] = d.probe_si;
  for (std::size_t i = d.faults.size() - o.faults.size(); i < d.faults.size(); ++i) {
    const sim::Fault &f = d.faults[i];
    j["faults"].push_back({{"call", f.call}, {"nth", f.nth}, {"status", status_name(f.status)}});
  }
  return j.dump(2) + "\n";
}

// The command line as given, for the JSON report.
Json options_json(const BootCommandOptions &o) {
  return {{"platform", o.platform.empty() ? Json(nullptr) : Json(o.platform)},
          {"out", o.out.empty() ? Json(nullptr) : Json(o.out)},
          {"ready_to_lock", o.ready_to_lock},
          {"ready_to_boot", o.ready_to_boot},
          {"driver", o.driver.empty() ? Json(nullptr) : Json(o.driver)},
          {"acpi_table", o.acpi_table.empty() ? Json(nullptr) : Json(o.acpi_table)},
          {"no_debug_print", o.no_debug_print},
          {"stops_return", o.stops_return},
          {"fail", o.faults},
          {"timeline", o.timeline}};
}

}  // namespace

Result run_boot_command(const BootCommandOptions &o) {
  if (!o.driver.empty() && is_pe32plus_image(o.driver)) {
    return Error::bad_input(o.driver +
                            " is a PE32+ image: the simulation runs the host build of the driver (the default, or "
                            "a shared object built by the host preset). To boot a PE32+ image on UEFI firmware, "
                            "use kora vm --driver " + o.driver);
  }
  // Where the results go is checked before the boot, not after its report.
  check_outputs_distinct({{"--out", o.out, is_boot_directory_file}, {"--json", o.json, {}}},
                         {{"--platform", o.platform, {}}, {"--driver", o.driver, {}}});
  const std::vector<std::filesystem::path> made = o.out.empty() ? std::vector<std::filesystem::path>{} : folders_to_make(o.out);
  if (!o.out.empty()) prepare_output_directory(o.out, "--out");
  if (!o.json.empty()) check_output_file(o.json, "--json");
  const PlatformDescription description = description_for(o);
  BootOptions options;
  options.ready_to_lock = o.ready_to_lock;
  options.ready_to_boot = o.ready_to_boot;
  options.command_line_faults = o.faults.size();
  if (!o.driver.empty()) options.driver = o.driver;
  process::checkpoint("boot:simulation");
  const model::Outcome boot = run_boot(description, options);
  // A boot that a signal interrupted prints no report and writes no result:
  // --out is left as it was, and --json gets a record that says so, so that
  // no earlier report stays there looking like this run's.
  if (const int signal = process::interrupt_signal(); signal != 0) {
    const std::string doing = "booting the description on the simulation";
    remove_empty_folders(made);
    if (!o.json.empty()) {
      write_output(o.json, json_text(Json{{"interrupted", true}, {"signal", signal}, {"while", doing}}) + "\n");
    }
    return Error::interrupted("boot", signal, doing);
  }

  // With --json -, standard output carries the JSON report alone.
  const bool json_to_stdout = is_standard_output(o.json);
  std::ostringstream report;
  if (o.style.quiet) {
    print_verdict(report, boot);
  } else {
    print_boot_report(report, boot, ReportOptions{o.timeline});
  }
  if (!o.out.empty()) {
    PlatformDescription booted = description;
    booted.text = description_as_booted(o, description);
    const std::vector<std::string> written = write_boot_directory(o.out, booted, model::table_bytes(boot));
    if (!o.style.quiet) {
      report << "\nWritten to " << o.out << ":";
      for (const std::string &name : written) report << " " << name;
      report << "\n";
    }
  }
  if (!json_to_stdout) print_report(report.str(), o.style);
  if (!o.json.empty()) {
    Json report = boot_report_json(boot);
    report["options"].update(options_json(o));
    write_output(o.json, json_text(report) + "\n");
  }
  std::cout.flush();

  for (const model::Fault &f : boot.faults.value()) {
    if (f.fired == 0) std::cerr << "kora boot: the fault " << f.text << " never fired\n";
  }
  if (!boot.good()) return Error::not_good("boot", "not a good boot", boot.problems);
  return {};
}

}  // namespace kora::cli
