// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora vm: the command line of the boot of the shipped PE32+ driver image
// on OVMF in QEMU, and of kora vm-data, the VM test application's data
// file alone. The work behind the options is vm_run/vm_command.cpp's.
#include <algorithm>
#include <memory>

#include "tools/kora/command.h"
#include "tools/kora/vm_run/vm_command.h"

namespace kora::cli {
namespace {

// Registers two subcommands before main builds the command line, each through a setup function
// that adds its options and returns the function to run after parsing. The options write into a
// heap-allocated VmCommandOptions that the returned function shares, so parsed values reach the
// run with no further plumbing. For vm, that function also works out the order of the calls and
// splits the positional words into a call and QEMU's arguments before handing a copy to
// run_vm_command. For vm-data there is nothing to rearrange, so write_vm_data gets the parsed
// options as they are.
Register vm_command{{"vm", "Boot the shipped PE32+ driver image on OVMF in QEMU and report what it did",
                     [](CLI::App &app) {
                       // The options below bind to fields of this object, and CLI11 writes to them
                       // during parsing, after this setup function has returned. The copy of o
                       // held by the returned lambda keeps the object alive until then and through
                       // the run; a plain local would leave the options pointing at a dead stack
                       // frame.
                       auto o = std::make_shared<VmCommandOptions>();
                       app.description(
                           "Boot the shipped PE32+ driver image (the firmware preset's KoraDxe.efi) on OVMF in QEMU, "
                           "on the platform a description gives, and print the same boot report as kora boot. A "
                           "test application built with the image supplies what OVMF lacks (debug print, PCIe "
                           "services, SMM communication, PCD tokens 455 and 456, the processor's MSR, CPUID and "
                           "port answers) and dumps what the driver did through the debug console.\n"
                           "With --linux and calls (in the forms kora call takes), each call is evaluated on "
                           "Linux's interpreter in the guest and on acpiexec over the same table bytes, and the two "
                           "results are shown side by side with a verdict; a difference that a known difference "
                           "between the two set-ups explains is shown with the explanation and does not fail.\n"
                           "Exit status: 0 for a good boot (with --compare: and both machines agree; with --linux: "
                           "and a clean load on Linux, and calls with the same results on both), 1 otherwise (the "
                           "reasons go to stderr), 2 for bad input or a missing QEMU, OVMF, image or call module, "
                           "128 + N when signal N (Ctrl-C, SIGTERM) stopped the "
                           "run: QEMU is stopped, no report is printed, --out is left as it was and --json holds "
                           "only the interrupted record.");
                       // hint_for in command_line.cpp looks for the word "Examples:" in the
                       // footer. With it, a usage error ends in "Run kora help vm for its options
                       // and examples."; without it the examples go unmentioned.
                       app.footer(
                           "Examples:\n"
                           "  kora vm                                    the built-in default platform\n"
                           "  kora vm --compare                          and the same on the simulation\n"
                           "  kora vm --platform {examples}/no-pcie-services.json --compare\n"
                           "  kora vm --linux                            then Linux on the installed table\n"
                           "  kora vm --linux 'KORA(0, buffer:08,00,01,00,FF,FF,FF,FF)'\n"
                           "                                             a call on Linux and on acpiexec\n"
                           "  kora vm --linux --scenario calls.txt       calls from a file, one per line\n"
                           "  kora vm --dispatched --compare             the driver dispatched by a real firmware "
                           "build\n"
                           "  kora vm --out out --json out/vm.json       keep the table, logs and a JSON report\n"
                           "  kora vm --verbose -- -d int -D qemu.log    QEMU's command line, and its own log\n"
                           "vm-boot.sh (scripts/ in the source tree, lib/kora/ in an install) boots a file of kora "
                           "vm-data by hand.\n"
                           "Needs qemu-system-x86 and ovmf (and linux-image-amd64, busybox-static and cpio for "
                           "--linux, and for calls the kernel's linux-headers package at build time), and the "
                           "firmware preset's build (cmake --preset firmware && cmake --build "
                           "--preset firmware).");
                       // The type name does more than decorate the help: form_of puts it into
                       // error messages, where this option reads "--platform FILE".
                       app.add_option("--platform", o->platform,
                                      "Platform description (JSON); default: the built-in default platform")
                           ->type_name("FILE");
                       app.add_option("--out", o->out,
                                      "Directory for kora.aml, kora.dsl, platform.json and the serial and debug "
                                      "console logs")
                           ->type_name("DIR");
                       app.add_option("--json", o->json,
                                      "Write the report as JSON to this file (- for standard output, which then "
                                      "carries the JSON alone)")
                           ->type_name("FILE");
                       // GCC's GNU dialects predefine linux as a macro with the value 1, so a
                       // field called plain linux would not compile there, unlike linux_run.
                       app.add_flag("--linux", o->linux_run,
                                    "Then start the Debian kernel on the installed table and report what it made "
                                    "of it; with calls, evaluate each there and on acpiexec and compare");
                       // An option bound to a container goes on taking words by default.
                       // allow_extra_args(false) stops it after one value per --then, so the word
                       // behind it can still reach the positional CALL; further calls repeat the
                       // option.
                       app.add_option("--then", o->then, "With --linux: a further call, in either form of the first")
                           ->allow_extra_args(false)
                           ->type_name("CALL");
                       app.add_option("--scenario", o->scenario,
                                      "With --linux: a file of further calls, one per line in either form; # starts "
                                      "a comment")
                           ->type_name("FILE");
                       app.add_flag("--compare", o->compare,
                                    "Also boot the description with kora boot and show every difference");
                       // Four options, from here to --ovmf-vars, have their pointers kept because
                       // --dispatched has to name them in its excludes list, so they must be added
                       // before it.
                       CLI::Option *smm =
                           app.add_flag("--smm", o->smm, "Boot OVMF's SMM build (the secure-boot firmware image)");
                       app.add_option("--driver", o->driver, "PE32+ driver image (default: the firmware build's)")
                           ->type_name("FILE");
                       CLI::Option *vm_app =
                           app.add_option("--app", o->app, "VM test application (default: the firmware build's)")
                               ->type_name("FILE");
                       app.add_option("--kernel", o->kernel,
                                      "Kernel for --linux, an EFI-stub image (default: the newest /boot/vmlinuz-*)")
                           ->type_name("FILE");
                       CLI::Option *ovmf_code = app.add_option("--ovmf-code", o->ovmf_code,
                                      "OVMF's firmware image (default: $OVMF_CODE, else the ovmf package's "
                                      "OVMF_CODE_4M.fd, with --smm OVMF_CODE_4M.secboot.fd)")
                           ->type_name("FILE");
                       CLI::Option *ovmf_vars = app.add_option("--ovmf-vars", o->ovmf_vars,
                                      "OVMF's variable store, of which the VM gets a copy (default: $OVMF_VARS, else "
                                      "the ovmf package's OVMF_VARS_4M.fd)")
                           ->type_name("FILE");
                       // An exclusion in CLI11 holds in both directions, so giving --dispatched
                       // with one of these four fails in the parser, whichever comes first on the
                       // command line, and the run function is not reached. --driver, --kernel and
                       // --compare are not on the list and can be combined with it.
                       app.add_flag("--dispatched", o->dispatched,
                                    "Boot OVMF built from Debian's edk2 source with the driver in its DXE firmware "
                                    "volume (scripts/ovmf-dispatched.sh; the first run builds it, minutes), "
                                    "dispatched by its dependency expression, with BDS's ready-to-lock and "
                                    "ready-to-boot; a platform stand-in supplies what OVMF lacks")
                           ->excludes(smm)
                           ->excludes(vm_app)
                           ->excludes(ovmf_code)
                           ->excludes(ovmf_vars);
                       app.add_flag("--verbose", o->verbose, "Show the QEMU command line before QEMU starts");
                       // This has to be transform, not check: number_in rewrites the value in
                       // decimal and check would throw the rewritten text away. So 0x3C arrives as
                       // 60, while 0 and 3601 are refused. The two defaults in the help are not
                       // set here, since they depend on whether --linux is given.
                       app.add_option("--timeout", o->timeout,
                                      "Seconds before QEMU is stopped (default 180, with --linux 300)")
                           ->type_name("SECONDS")
                           ->transform(number_in(1, 3600, "seconds"));
                       // No validator is attached, so a malformed INDEX=VALUE passes the parser
                       // and has to be dealt with by the code behind the options.
                       app.add_option("--vm-msr", o->vm_msrs,
                                      "INDEX=VALUE: the VM's processor answers this MSR value instead of the "
                                      "description's (kora boot keeps the description's): a check that --compare "
                                      "sees a difference")
                           ->type_name("MSR");
                       // One list for both: a word before the -- reaches here only when it is
                       // no option, and QEMU's arguments after it start with one.
                       app.add_option("CALL", o->call,
                                      "With --linux: a call to evaluate on Linux's interpreter and on acpiexec, "
                                      "METHOD [ARG ...] or METHOD(ARG, ...) as one word, as kora call takes it. "
                                      "After --: arguments for QEMU, starting with an option, added after kora's own "
                                      "(a later QEMU option overrides an earlier one)")
                           ->type_name("[METHOD [ARG...]] [-- QEMU-ARGUMENTS]");
                       // Binds --quiet and --color to the style inside the same shared object, so
                       // they follow the lifetime rule of the other fields. vm-data prints no
                       // report and does not add them.
                       add_output_options(app, o->style);
                       // The parse order exists only after parsing, so app is captured for reading
                       // later. It is captured by reference: the subcommand object must outlive
                       // this function.
                       return [o, &app] {
                         // The changes below are made to a copy, which leaves the shared object as
                         // the parser filled it.
                         VmCommandOptions options = *o;
                         // The calls run in the order the command line gives them, as kora call runs them.
                         for (const CLI::Option *option : app.parse_order()) {
                           // get_name gives a positional its bare name and a long option its name
                           // with dashes, hence the mixed spellings compared here.
                           const std::string name = option->get_name();
                           if (name == "CALL" || name == "--then" || name == "--scenario") {
                             // Dropping two dashes leaves "then" or "scenario", so call_order
                             // holds the three tokens call, then and scenario. CLI11 lists an
                             // option once for each value it took: a CALL of three words gives
                             // three "call" entries, and "--then X --scenario f" gives then,
                             // scenario.
                             options.call_order.push_back(name == "CALL" ? "call" : name.substr(2));
                           }
                         }
                         // The first word starting with a dash marks where QEMU's arguments begin,
                         // and all after it belong to QEMU, dash or not. "FOO 1 -- -d int" splits
                         // into the call FOO, 1 and the arguments -d, int. With no such word the
                         // iterator is the end, and the next two statements leave the call whole
                         // and the arguments empty.
                         const auto qemu = std::find_if(options.call.begin(), options.call.end(),
                                                        [](const std::string &w) { return w.rfind('-', 0) == 0; });
                         // Copy first, erase second: erasing destroys these words and invalidates
                         // the iterator.
                         options.qemu_arguments.assign(qemu, options.call.end());
                         options.call.erase(qemu, options.call.end());
                         return run_vm_command(options);
                       };
                     }}};

// Takes the same options type as vm, but just the platform and the output file can be set from the
// command line; the other fields keep their initial values.
Register vm_data_command{{"vm-data", "Write the VM test application's data file for a platform description",
                          [](CLI::App &app) {
                            auto o = std::make_shared<VmCommandOptions>();
                            app.description(
                                "Write the platform data file the VM test application reads from the ESP "
                                "(\\EFI\\KORA\\PLATFORM.BIN), made from a description by the same builders as "
                                "kora boot's simulated platform. A description the VM cannot express (injected "
                                "faults) is refused, naming the field.");
                            app.footer("Examples:\n  kora vm-data --out PLATFORM.BIN\n"
                                       "  kora vm-data --platform {examples}/two-drivers.json --out PLATFORM.BIN");
                            app.add_option("--platform", o->platform,
                                           "Platform description (JSON); default: the built-in default platform")
                                ->type_name("FILE");
                            // Stored in data_out rather than out because --out means a directory
                            // for vm and a single file here. Left off, it is reported by
                            // command_line_error as "--out FILE is required: the data file to
                            // write (- for standard output)".
                            app.add_option("--out", o->data_out, "The data file to write (- for standard output)")
                                ->type_name("FILE")
                                ->required();
                            // Capturing o by value keeps the bound options alive until the run, as
                            // for vm; the parse order does not matter here, so app is not needed.
                            return [o] { return write_vm_data(*o); };
                          }}};

}  // namespace
}  // namespace kora::cli
