// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora boot: boots the driver on a described platform (the built-in default
// unless --platform names a file) and prints the boot report. With --out it
// keeps what `kora call --boot DIR` needs: the installed table, its
// disassembly and the description used; with --json a machine-readable
// report. The exit status says whether the boot was a good one.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/kora/command.h"
#include "tools/kora/sim_run/boot.h"
#include "tools/kora/description/description.h"
#include "tools/kora/description/json_reader.h"
#include "tools/kora/render/names.h"
#include "tools/kora/files/output.h"
#include "tools/kora/formats/pe_image.h"
#include "tools/kora/render/report.h"

namespace kora::cli {
namespace {

struct Options {
  std::string platform;
  std::string out;
  std::string json;
  bool ready_to_lock = false;
  bool ready_to_boot = false;
  std::string driver;
  std::string acpi_table;
  bool no_debug_print = false;
  bool stops_return = false;
  std::vector<std::string> faults;
  bool timeline = false;
};

PlatformDescription description_for(const Options &o) {
  PlatformDescription d = o.platform.empty() ? default_description() : load_description(o.platform);
  if (o.acpi_table == "present") d.protocols.acpi_table = Timing::before();
  if (o.acpi_table == "later") d.protocols.acpi_table = Timing::after();
  if (o.acpi_table == "absent") d.protocols.acpi_table = Timing::absent();
  if (o.no_debug_print) d.protocols.debug_print = Timing::absent();
  if (o.stops_return && d.probe_si == 0) d.probe_si = 1;
  for (const std::string &fault : o.faults) d.faults.push_back(parse_fault_option(fault, "--fail " + fault));
  return d;
}

bool overrides_description(const Options &o) {
  return !o.acpi_table.empty() || o.no_debug_print || o.stops_return || !o.faults.empty();
}

// The description with the command line's overrides written into it, so
// that `kora boot --platform DIR/platform.json` boots the same board; the
// file as read when there are none.
std::string description_as_booted(const Options &o, const PlatformDescription &d) {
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
Json options_json(const Options &o) {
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

Result run(const Options &o) {
  if (!o.driver.empty() && is_pe32plus_image(o.driver)) {
    return Error::bad_input(o.driver +
                            " is a PE32+ image: the simulation runs the host build of the driver (the default, or "
                            "a shared object built by the host preset). To boot a PE32+ image on UEFI firmware, "
                            "use kora vm --driver " + o.driver);
  }
  // Where the results go is checked before the boot, not after its report.
  if (!o.out.empty()) prepare_output_directory(o.out, "--out");
  if (!o.json.empty()) check_output_file(o.json, "--json");
  const PlatformDescription description = description_for(o);
  BootOptions options;
  options.ready_to_lock = o.ready_to_lock;
  options.ready_to_boot = o.ready_to_boot;
  options.command_line_faults = o.faults.size();
  if (!o.driver.empty()) options.driver = o.driver;
  const model::Outcome boot = run_boot(description, options);

  // With --json -, standard output carries the JSON report alone.
  const bool json_to_stdout = is_standard_output(o.json);
  if (!json_to_stdout) print_boot_report(std::cout, boot, ReportOptions{o.timeline});
  if (!o.out.empty()) {
    PlatformDescription booted = description;
    booted.text = description_as_booted(o, description);
    const std::vector<std::string> written = write_boot_directory(o.out, booted, model::table_bytes(boot));
    if (!json_to_stdout) {
      std::cout << "\nWritten to " << o.out << ":";
      for (const std::string &name : written) std::cout << " " << name;
      std::cout << "\n";
    }
  }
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

Register command{{"boot", "Boot the driver on a simulated platform and report what it did", [](CLI::App &app) {
                    auto o = std::make_shared<Options>();
                    app.description(
                        "Boot the driver on a simulated platform and report what it did: debug messages, "
                        "port 0x80 codes, fatal errors, protocols, events, heap buffers, S3 state and the "
                        "installed table with its port records.\n"
                        "Exit status: 0 for a good boot (the table installed with its port data, no fatal "
                        "error), 1 otherwise (the reasons go to stderr), 2 for bad input.");
                    app.footer(
                        "Examples:\n"
                        "  kora boot                                  the built-in default platform\n"
                        "  kora boot --platform examples/two-drivers.json\n"
                        "  kora boot --out out --json out/report.json\n"
                        "  kora boot --platform examples/s3-ready-to-boot.json\n"
                        "  kora boot --ready-to-lock --ready-to-boot  also lock and close the S3 table\n"
                        "  kora boot --fail AllocatePool:1            the first pool allocation fails\n"
                        "  kora boot --timeline                       calls, messages and port writes in order\n"
                        "  kora boot --json - --no-debug-print        the JSON report alone, on standard output\n"
                        "The description format is in docs/platform-format.md.");
                    app.add_option("--platform", o->platform,
                                   "Platform description (JSON); default: the built-in default platform")
                        ->type_name("FILE");
                    app.add_option("--out", o->out,
                                   "Directory for kora.aml, kora.dsl and the description used, overrides "
                                   "included (for kora call, and to boot the same board again)")
                        ->type_name("DIR");
                    app.add_option("--json", o->json,
                                   "Write the report as JSON to this file (- for standard output, which then "
                                   "carries the JSON alone)")
                        ->type_name("FILE");
                    app.add_flag("--timeline", o->timeline,
                                 "Add one list of the boot in order: boot-service and protocol calls (with "
                                 "the number a --fail aims at), debug messages, port writes, installs");
                    app.add_flag("--ready-to-lock", o->ready_to_lock,
                                 "Install the DXE SMM ready-to-lock protocol after the driver");
                    app.add_flag("--ready-to-boot", o->ready_to_boot,
                                 "Signal ready-to-boot after the driver (the S3 close-table step)");
                    app.add_option("--driver", o->driver, "Driver image to load (default: the installed one, or this build's)")
                        ->type_name("FILE");
                    app.add_option("--acpi-table", o->acpi_table,
                                   "Override when the ACPI table protocol appears: present (before the "
                                   "driver), later (after it) or absent")
                        ->check(CLI::IsMember({"present", "later", "absent"}));
                    app.add_flag("--no-debug-print", o->no_debug_print,
                                 "Override: boot without the debug-print protocol");
                    app.add_flag("--stops-return", o->stops_return,
                                 "Override: the probe answers, so fatal-error stops return");
                    app.add_option("--fail", o->faults,
                                   "Add a fault: CALL[:N[:STATUS]], e.g. InstallProtocolInterface:2:EFI_DEVICE_ERROR")
                        ->type_name("FAULT");
                    return [o] { return run(*o); };
                  }}};

}  // namespace
}  // namespace kora::cli
