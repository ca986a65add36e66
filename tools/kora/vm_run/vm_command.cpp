// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/vm_run/vm_command.h"

#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "acpica/process.h"
#include "tools/kora/call/hardware.h"
#include "tools/kora/description/description.h"
#include "tools/kora/files/output.h"
#include "tools/kora/model/compare.h"
#include "tools/kora/model/judge.h"
#include "tools/kora/render/names.h"
#include "tools/kora/render/report.h"
#include "tools/kora/render/style.h"
#include "tools/kora/render/text.h"
#include "tools/kora/sim_run/boot.h"
#include "acpica/process.h"
#include "tools/kora/vm_run/dispatched.h"
#include "tools/kora/vm_run/linux_calls.h"
#include "tools/kora/vm_run/vm_data.h"
#include "tools/kora/vm_run/vm_linux.h"
#include "tools/kora/vm_run/vm_outcome.h"
#include "tools/kora/vm_run/vm_run.h"

namespace kora::cli {
namespace {

namespace fs = std::filesystem;



// INDEX=VALUE, both numbers in C notation.
std::pair<std::uint32_t, std::uint64_t> msr_option(const std::string &text) {
  const std::size_t eq = text.find('=');
  auto number = [&](const std::string &part, std::uint64_t limit) {
    std::size_t used = 0;
    std::uint64_t value = 0;
    try {
      value = std::stoull(part, &used, 0);
    } catch (const std::exception &) {
      used = std::string::npos;
    }
    if (part.empty() || used != part.size() || value > limit || part[0] == '-') {
      throw std::runtime_error("--vm-msr " + text + ": expected INDEX=VALUE, e.g. 0xC0010058=0xE0000001");
    }
    return value;
  };
  if (eq == std::string::npos) number("", 0);
  return {static_cast<std::uint32_t>(number(text.substr(0, eq), 0xFFFFFFFF)), number(text.substr(eq + 1), UINT64_MAX)};
}

PlatformDescription description_for(const VmCommandOptions &o) {
  return o.platform.empty() ? default_description() : load_description(o.platform);
}


// QEMU that ended on its own with a failure: its status and the last line
// it printed, which says why (a drive it could not open, a bad option...).
std::string qemu_failure(const VmRunResult &run) {
  std::istringstream lines(run.qemu_output);
  std::string last;
  for (std::string line; std::getline(lines, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  }
  return "QEMU exited with status " + std::to_string(run.exit_status) + (last.empty() ? "" : ": " + last);
}

// The protocols of the data file's install actions, by number.
std::string vm_protocol_name(std::uint32_t protocol) {
  static const char *names[] = {"",
                                "debug print",
                                "PCD",
                                "S3 save state",
                                "PCIe services",
                                "SMM communication",
                                "DXE SMM ready-to-lock",
                                "ACPI table"};
  return protocol < sizeof names / sizeof *names ? names[protocol] : "protocol " + std::to_string(protocol);
}

// The last line of a console log that holds more than blanks.
std::string last_line(const std::string &log) {
  std::istringstream lines(log);
  std::string last;
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) last = line;
  }
  // A dump record can be kilobytes of hex: its start says what it is.
  constexpr std::size_t kShown = 100;
  if (last.size() > kShown) last = last.substr(0, kShown) + " ...";
  return last;
}

// What the run around the dump saw: the machine, its time, how QEMU ended.
model::MachineRun machine_run(const VmRunResult &run, const VmFiles &files, std::chrono::seconds limit,
                              bool linux_run) {
  model::MachineRun m;
  // Linux writes to the serial console; the firmware, the application and
  // the dump to the debug console.
  const bool serial = linux_run && !last_line(run.serial_log).empty();
  m.last_console = serial ? "the serial console" : "the debug console";
  m.last_console_line = last_line(serial ? run.serial_log : run.debug_log);
  m.driver_image = files.driver.string();
  m.firmware = files.ovmf_code.string();
  m.milliseconds = static_cast<std::uint64_t>(run.elapsed.count());
  m.time_limit_seconds = static_cast<std::uint64_t>(limit.count());
  m.timed_out = run.timed_out;
  m.last_seen = run.stage;
  if (!run.timed_out && run.exit_status != 0) {
    m.exit_status = run.exit_status;
    m.failure = qemu_failure(run);
  }
  return m;
}

// And what the test application said beside its records.
void add_application_texts(model::MachineRun &m, const VmDump &dump) {
  for (const KORA_VM_DUMP_WITHDRAW &w : dump.withdrawn) {
    if (w.Present) m.withdrawn.push_back({vm_protocol_name(w.Protocol), w.Status == 0, w.Status});
  }
  m.notes = dump.notes;
  m.failures = dump.failures;
}

// An interrupted run prints no report and writes nothing to --out (a folder
// it made is taken away again); --json gets a record that says so and holds
// no result, so that no earlier report stays there looking like this run's.
Error interrupted(const VmCommandOptions &o, int signal, const std::string &doing, const std::vector<fs::path> &made) {
  remove_empty_folders(made);
  if (!o.json.empty()) {
    try {
      write_output(o.json, json_text(Json{{"interrupted", true}, {"signal", signal}, {"while", doing}}) + "\n");
    } catch (const std::exception &error) {
      std::cerr << "kora vm: " << error.what() << "\n";
    }
  }
  return Error::interrupted("vm", signal, doing);
}

// `made`: the folders --out makes, which an interrupted run takes away.
Result run(const VmCommandOptions &o, const std::vector<fs::path> &made) {
  check_qemu_arguments(o.qemu_arguments);
  // Where the results go is checked before the VM starts, not after its run.
  check_outputs_distinct({{"--out", o.out,
                           [](const std::string &name) {
                             return is_boot_directory_file(name) || name == "debugcon.log" || name == "serial.log";
                           }},
                          {"--json", o.json, {}}},
                         {{"--platform", o.platform, {}}, {"--driver", o.driver, {}}, {"--app", o.app, {}},
                          {"--kernel", o.kernel, {}}, {"--ovmf-code", o.ovmf_code, {}}, {"--ovmf-vars", o.ovmf_vars, {}}});
  if (!o.out.empty()) prepare_output_directory(o.out, "--out");
  if (!o.json.empty()) check_output_file(o.json, "--json");
  if (!o.linux_run && !o.call.empty()) {
    return Error::bad_input("unexpected argument \"" + o.call.front() +
                            "\": kora vm takes words only as calls with --linux; arguments for QEMU go after --, "
                            "starting with an option");
  }
  if (!o.linux_run && (!o.then.empty() || !o.scenario.empty())) {
    return Error::bad_input("the calls run on Linux's interpreter: add --linux");
  }
  const std::vector<acpica::Call> calls = command_line_calls({o.call, o.then, o.scenario, o.call_order});
  // The dispatched firmware runs the description with BDS's events in
  // place of the description's: both machines boot what it can express.
  std::optional<DispatchedPlatform> dispatched;
  if (o.dispatched) dispatched = dispatched_platform(description_for(o), BootOptions{});
  const PlatformDescription description = dispatched ? dispatched->description : description_for(o);
  const BootOptions boot_options = dispatched ? dispatched->options : BootOptions{};
  // The VM's processor may be told other MSR values than the description's
  // (to see that the comparison notices); the simulation keeps the description's.
  PlatformDescription vm_description = description;
  for (const std::string &msr : o.vm_msrs) {
    const auto [index, value] = msr_option(msr);
    vm_description.msrs[index] = value;
  }
  const std::vector<std::uint8_t> data =
      vm_data_file(vm_description, boot_options,
                   o.linux_run ? std::optional<std::string>(vm_linux_command_line()) : std::nullopt);

  VmFileChoice choice;
  if (!o.driver.empty()) choice.driver = o.driver;
  if (!o.app.empty()) choice.app = o.app;
  if (!o.kernel.empty()) choice.kernel = o.kernel;
  if (!o.ovmf_code.empty()) choice.ovmf_code = o.ovmf_code;
  if (!o.ovmf_vars.empty()) choice.ovmf_vars = o.ovmf_vars;
  choice.linux_run = o.linux_run;
  choice.smm = o.smm;
  // A missing QEMU, OVMF or image is bad input: an error after "kora:".
  VmFiles files = find_vm_files(choice);

  // The ESP and the logs; a folder a killed kora left is removed by a later run.
  const process::TempDir work("kora-vm");
  if (!calls.empty()) files.initramfs = prepare_guest_calls(calls, files.kernel, files.initramfs, work.path());
  std::optional<DispatchedFirmware> firmware;
  if (dispatched) {
    DispatchedFirmwareChoice firmware_choice;
    if (!o.driver.empty()) firmware_choice.driver = o.driver;
    try {
      firmware = make_dispatched_firmware(firmware_choice, data, work.path(), [](const std::string &line) {
        std::cerr << "kora vm: " << line << std::endl;
      });
    } catch (const process::Interrupted &stop) {
      return interrupted(o, stop.signal(), "making the dispatched firmware's flash image", made);
    }
    files.ovmf_code = firmware->code;
    files.ovmf_vars = firmware->vars;
  }
  VmRunOptions run_options;
  run_options.linux_run = o.linux_run;
  run_options.smm = o.smm;
  run_options.timeout = std::chrono::seconds(o.timeout != 0 ? o.timeout : o.linux_run ? 300 : 180);
  run_options.work_dir = work.path();
  run_options.qemu_arguments = o.qemu_arguments;
  run_options.firmware_has_driver = dispatched.has_value();
  run_options.progress = [](const std::string &line) { std::cerr << "kora vm: " << line << std::endl; };
  if (o.verbose) {
    run_options.command_line = [](const std::string &line) {
      std::cerr << "kora vm: QEMU command line: " << line << std::endl;
    };
  }
  // The first progress line, in the form of those the run prints.
  std::cerr << "kora vm: [0 s] booting platform \"" << printable(description.name) << "\" on "
            << (dispatched ? "the OVMF that dispatches the driver" : "OVMF") << " in QEMU"
            << (o.linux_run ? ", then Linux" : "") << " (at most " << run_options.timeout.count() << " s)"
            << std::endl;
  const VmRunResult run = run_vm(files, data, run_options);
  process::checkpoint("vm:dump");
  if (run.interrupted != 0) {
    return interrupted(o, run.interrupted,
                       run.started ? "QEMU ran (" + std::to_string(run.elapsed.count() / 1000) + " s; last seen: " +
                                         run.stage + "); QEMU was stopped"
                                   : run.stage,
                       made);
  }

  auto write_logs = [&] {
    write_text_file(fs::path(o.out) / "debugcon.log", run.debug_log);
    write_text_file(fs::path(o.out) / "serial.log", run.serial_log);
  };
  model::MachineRun machine = machine_run(run, files, run_options.timeout, o.linux_run);
  VmDump dump;
  model::Outcome vm;
  try {
    dump = parse_vm_dump(run.debug_log);
    vm = vm_outcome(dump, description, boot_options, dispatched ? kDispatchedRun : model::kVmRun);
  } catch (const std::runtime_error &error) {
    // A damaged dump is a failed run, not bad input; the logs show what
    // came out of the VM.
    if (!o.out.empty()) write_logs();
    // How the run ended comes first: what the dump lacks follows from it.
    std::vector<std::string> ending = model::machine_problems(machine);
    const std::string damaged = std::string("the VM's dump cannot be read: ") + error.what();
    // --json gets the report of a failed run, in which nothing of the boot
    // was observed, so that no earlier report stays there looking like this
    // run's.
    if (!o.json.empty()) {
      model::Outcome failed = model::nothing_observed(dispatched ? kDispatchedRun : model::kVmRun, damaged);
      failed.platform_name = description.name;
      failed.platform_source = description.source;
      failed.ready_to_lock = boot_options.ready_to_lock;
      failed.ready_to_boot = boot_options.ready_to_boot;
      failed.machine = machine;
      failed.problems = ending;
      failed.problems.push_back(damaged);
      write_output(o.json, json_text(boot_report_json(failed)) + "\n");
    }
    if (ending.empty()) return Error::not_good("vm", damaged);
    ending.push_back(damaged);
    return Error::not_good("vm", "not a good boot", ending);
  }
  if (dispatched) name_bds_steps(vm);
  add_application_texts(machine, dump);
  vm.machine = machine;
  model::judge(vm, description);
  const DispatchLog dispatch = dispatched ? parse_dispatch_log(run.debug_log) : DispatchLog{};
  if (dispatched) {
    const std::vector<std::string> wrong = dispatch_problems(dispatch);
    vm.problems.insert(vm.problems.end(), wrong.begin(), wrong.end());
  }

  // Printed once the run is whole: an interrupted run prints no report.
  std::ostringstream out;
  print_boot_report(out, vm);
  if (dispatched) {
    std::ostringstream section;
    print_dispatch_section(section, dispatch, *firmware, *dispatched);
    out << fit_lines(section.str());
  }

  LinuxCallsComparison call_comparison;
  if (o.linux_run) {
    const LinuxReport kernel_report = parse_linux_report(run.serial_log);
    vm.linux_load = linux_load(kernel_report);
    vm.linux_problems = linux_problems(vm, dump, dispatched.has_value());
    std::ostringstream section;
    print_linux_load(section, vm);
    if (!calls.empty()) {
      const std::string stopped = run.timed_out ? "the VM was stopped at its time-out of " +
                                                      std::to_string(run_options.timeout.count()) + " s"
                                                : "";
      const std::vector<std::vector<std::uint8_t>> tables = model::table_bytes(vm);
      try {
        call_comparison = compare_calls_on_both(calls, kernel_report,
                                                tables.empty() ? std::vector<std::uint8_t>{} : tables.front(),
                                                description, stopped);
      } catch (const process::Interrupted &stop) {
        return interrupted(o, stop.signal(), "running the calls on acpiexec", made);
      }
      if (process::interrupt_signal() != 0) {
        return interrupted(o, process::interrupt_signal(), "running the calls on acpiexec", made);
      }
      print_linux_calls(section, call_comparison);
      vm.linux_problems.insert(vm.linux_problems.end(), call_comparison.problems.begin(),
                               call_comparison.problems.end());
    }
    out << fit_lines(section.str());
  }

  std::optional<model::Comparison> comparison;
  if (o.compare) {
    if (process::interrupt_signal() != 0) return interrupted(o, process::interrupt_signal(), "reading the VM's dump", made);
    model::Outcome host = run_boot(description, boot_options);
    if (dispatched) name_bds_steps(host);
    comparison = model::compare(host, vm);
    process::checkpoint("vm:compare");
    print_comparison(out, *comparison, "Comparison with kora boot on the same description");
  }

  if (process::interrupt_signal() != 0) {
    return interrupted(o, process::interrupt_signal(),
                       o.compare ? "booting the description on the simulation (--compare)" : "reading the VM's dump",
                       made);
  }
  if (!o.out.empty()) {
    std::vector<std::string> written = write_boot_directory(o.out, description, model::table_bytes(vm));
    write_logs();
    process::checkpoint("vm:results");
    written.insert(written.end(), {"debugcon.log", "serial.log"});
    out << "\nWritten to " << o.out << ":";
    for (const std::string &name : written) out << " " << name;
    out << "\n";
  }
  if (!o.json.empty()) {
    Json j = boot_report_json(vm);
    if (dispatched) j["dispatch"] = dispatch_json(dispatch, *firmware, *dispatched);
    if (!calls.empty()) {
      nlohmann::json unseen = nlohmann::json::object();
      j["linux"]["calls"] = linux_calls_json(call_comparison, unseen, "/linux/calls");
      j["not_observed"].update(Json(unseen));
    }
    if (comparison) j.update(comparison_json(*comparison));
    write_output(o.json, json_text(j) + "\n");
  }
  // With --json -, standard output carries the JSON report alone.
  if (!is_standard_output(o.json)) {
    std::ostringstream verdict;
    if (o.style.quiet) {
      print_verdict(verdict, vm);
      if (comparison) {
        verdict << "Comparison with kora boot: "
                << (comparison->same() ? std::string("no difference")
                                       : "failed: " + std::to_string(comparison->differences.size()) +
                                             (comparison->differences.size() == 1 ? " difference" : " differences"))
                << "\n";
      }
      if (o.linux_run) {
        verdict << "Linux: "
                << (vm.linux_problems.empty() ? std::string("result: the table loaded cleanly")
                                              : "failed: " + std::to_string(vm.linux_problems.size()) +
                                                    (vm.linux_problems.size() == 1 ? " problem" : " problems"))
                << "\n";
      }
    }
    print_report(o.style.quiet ? verdict.str() : out.str(), o.style);
  }
  // Once the results are being written they are written to the end (their
  // files are as listed above); a signal that came meanwhile still ends the
  // run with its status.
  if (process::interrupt_signal() != 0) {
    return Error::interrupted("vm", process::interrupt_signal(), "writing the results; they were written");
  }

  // A bad boot fails with or without --compare, and so do machines that
  // differ: the comparison adds its differences to the boot's own problems.
  std::vector<std::string> failures = vm.problems;
  if (comparison) failures.insert(failures.end(), comparison->differences.begin(), comparison->differences.end());
  failures.insert(failures.end(), vm.linux_problems.begin(), vm.linux_problems.end());
  if (!failures.empty()) {
    const bool differ = comparison && !comparison->same();
    const bool only_calls = failures.size() == call_comparison.problems.size();
    return Error::not_good("vm",
                           only_calls  ? "Linux and acpiexec differ on a call, or a call has no result"
                           : !differ   ? "not a good boot"
                           : vm.good() ? "the machines differ"
                                       : "the machines differ or the run failed",
                           failures);
  }
  return {};
}

}  // namespace

Result run_vm_command(const VmCommandOptions &o) {
  const std::vector<fs::path> made = o.out.empty() ? std::vector<fs::path>{} : folders_to_make(o.out);
  try {
    return run(o, made);
  } catch (const process::Interrupted &stop) {
    // A wait of the run's preparation that a signal ended (its description
    // on standard input).
    return interrupted(o, stop.signal(), stop.doing().empty() ? "preparing the run" : stop.doing(), made);
  }
}

Result write_vm_data(const VmCommandOptions &o) {
  check_outputs_distinct({{"--out", o.data_out, {}}}, {{"--platform", o.platform, {}}});
  check_output_file(o.data_out, "--out");
  const PlatformDescription description = description_for(o);
  const std::vector<std::uint8_t> data = vm_data_file(description);
  if (!is_standard_output(o.data_out)) {
    write_binary_file(o.data_out, data);
    return {};
  }
  // Standard output carries the data file alone.
  std::cout.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
  std::cout.flush();
  if (!std::cout) return Error::bad_input("cannot write to standard output");
  return {};
}

}  // namespace kora::cli
