// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora boot: boots the driver on a described platform (the built-in default
// unless --platform names a file) and prints the boot report. With --out it
// keeps what `kora call --boot DIR` needs: the installed table, its
// disassembly and the description used; with --json a machine-readable
// report. The exit status says whether the boot was a good one.
#include <memory>

#include "tools/kora/command.h"
#include "tools/kora/sim_run/boot_command.h"

namespace kora::cli {
namespace {

// Works in two stages: the outer lambda only declares the options on the app and binds each to a
// field of the options object, and the lambda it returns starts the boot. The fields hold the
// user's values only once the command line is parsed, so anything that depends on them belongs in
// the returned lambda, not here.
Register command{{"boot", "Boot the driver on a simulated platform and report what it did", [](CLI::App &app) {
                    // Shared ownership is needed because the options are bound by reference to
                    // these fields and are filled after this lambda has returned. A local object
                    // would be gone by then.
                    auto o = std::make_shared<BootCommandOptions>();
                    // The exit statuses promised here are decided by what run_boot_command
                    // returns, so a change there has to be carried into this text.
                    app.description(
                        "Boot the driver on a simulated platform and report what it did: debug messages, "
                        "port 0x80 codes, fatal errors, protocols, events, heap buffers, S3 state and the "
                        "installed table with its port records.\n"
                        "Exit status: 0 for a good boot (the table installed with its port data, no fatal "
                        "error), 1 otherwise (the reasons go to stderr), 2 for bad input, 128 + N when signal N "
                        "ended the run.");
                    app.footer(
                        "Examples:\n"
                        "  kora boot                                  the built-in default platform\n"
                        "  kora boot --platform {examples}/two-drivers.json\n"
                        "  kora boot --out out --json out/report.json\n"
                        "  kora boot --platform {examples}/s3-ready-to-boot.json\n"
                        "  kora boot --ready-to-lock --ready-to-boot  also lock and close the S3 table\n"
                        "  kora boot --fail AllocatePool:1            the first pool allocation fails\n"
                        "  kora boot --timeline                       calls, messages and port writes in order\n"
                        "  kora boot --json - --no-debug-print        the JSON report alone, on standard output\n"
                        "The description format is in {docs}/platform-format.md.");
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
                    // This flag and --ready-to-boot set separate fields, and neither sets the
                    // other here. The example that locks and closes the S3 table therefore gives
                    // both.
                    app.add_flag("--ready-to-lock", o->ready_to_lock,
                                 "Install the DXE SMM ready-to-lock protocol after the driver");
                    app.add_flag("--ready-to-boot", o->ready_to_boot,
                                 "Signal ready-to-boot after the driver (the S3 close-table step)");
                    app.add_option("--driver", o->driver, "Driver image to load (default: the installed one, or this build's)")
                        ->type_name("FILE");
                    // The accepted words stand twice, in the help text and in the list passed to
                    // with_words. A new word has to go into both and be understood by the code
                    // that reads the field.
                    with_words(app.add_option("--acpi-table", o->acpi_table,
                                   "Override when the ACPI table protocol appears: present (before the "
                                   "driver), later (after it) or absent")
                        ->type_name("WHEN"),
                               {"present", "later", "absent"});
                    app.add_flag("--no-debug-print", o->no_debug_print,
                                 "Override: boot without the debug-print protocol");
                    app.add_flag("--stops-return", o->stops_return,
                                 "Override: the probe answers, so fatal-error stops return");
                    // The parts nest, so a STATUS can only follow an N. In the example the fault
                    // aims at call number 2 of InstallProtocolInterface and names EFI_DEVICE_ERROR
                    // as its status; --timeline shows the numbers to aim at.
                    app.add_option("--fail", o->faults,
                                   "Add a fault: CALL[:N[:STATUS]], e.g. InstallProtocolInterface:2:EFI_DEVICE_ERROR")
                        ->type_name("FAULT");
                    add_output_options(app, o->style);
                    // Capturing the pointer by value keeps the options alive after the set-up
                    // lambda returns, until the command has run.
                    return [o] { return run_boot_command(*o); };
                  }}};

}  // namespace
}  // namespace kora::cli
