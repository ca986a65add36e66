// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/vm_run/vm_command.h"

#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "tools/kora/description/description.h"
#include "tools/kora/files/output.h"
#include "tools/kora/model/compare.h"
#include "tools/kora/render/names.h"
#include "tools/kora/render/report.h"
#include "tools/kora/sim_run/boot.h"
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

// A scratch folder for the ESP and the logs, removed with its contents.
class WorkDir {
 public:
  WorkDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kora-vm-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder in " + pattern);
    path_ = pattern;
  }
  ~WorkDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

void print_vm_section(std::ostream &out, const VmDump &dump, const VmRunResult &run, const VmFiles &files) {
  out << "\nVirtual machine (OVMF in QEMU, TCG)\n";
  out << "  driver image     " << printable(files.driver.string()) << "\n";
  out << "  firmware         " << printable(files.ovmf_code.string()) << "\n";
  out << "  run time         " << run.elapsed.count() / 1000 << "." << run.elapsed.count() % 1000 / 100 << " s"
      << (run.timed_out ? " (timed out: QEMU was stopped)" : "") << "\n";
  static const char *names[] = {"",
                                "debug print",
                                "PCD",
                                "S3 save state",
                                "PCIe services",
                                "SMM communication",
                                "DXE SMM ready-to-lock",
                                "ACPI table"};
  for (const KORA_VM_DUMP_WITHDRAW &w : dump.withdrawn) {
    if (!w.Present) continue;
    const char *name = w.Protocol < sizeof names / sizeof *names ? names[w.Protocol] : "?";
    out << "  OVMF's " << name << " protocol withdrawn before the driver"
        << (w.Status == 0 ? "" : ": " + status_name(w.Status)) << "\n";
  }
  for (const std::string &note : dump.notes) out << "  note: " << note << "\n";
  for (const std::string &failure : dump.failures) out << "  failed: " << failure << "\n";
  out << "  not seen from inside the VM: the protocol database, the driver's events, the pool blocks' memory "
         "types\n";
}

void print_linux_section(std::ostream &out, const LinuxReport &report) {
  out << "\nLinux on the installed table\n";
  if (!report.begun) {
    out << "  no report from the initramfs\n";
    return;
  }
  out << "  kernel " << printable(report.kernel) << "\n";
  out << "  ACPI lines of the kernel: " << report.acpi_lines.size() << "\n";
  for (const std::string &line : report.acpi_lines) {
    if (line.find("SSDT") != std::string::npos || line.find("KORA") != std::string::npos ||
        line.find("tables") != std::string::npos || line.find("Interpreter") != std::string::npos) {
      out << "    " << printable(line) << "\n";
    }
  }
  out << "  ACPI errors and warnings: " << (report.errors.empty() ? "none" : std::to_string(report.errors.size())) << "\n";
  for (const std::string &line : report.errors) out << "    " << printable(line) << "\n";
  out << "  devices of the table (path, _HID, _UID)\n";
  for (const LinuxDevice &d : report.devices) {
    if (d.path.rfind("\\_SB_.AWR", 0) != 0) continue;
    out << "    " << printable(d.path) << "  " << printable(d.hid) << "  " << printable(d.uid) << "\n";
  }
  if (report.kora_table_name) {
    out << "  the KORA table is " << *report.kora_table_name << " in /sys/firmware/acpi/tables, "
        << report.kora_table.size() << " bytes\n";
  }
}

Json linux_json(const LinuxReport &report, const std::vector<std::string> &problems) {
  Json j;
  j["reported"] = report.begun;
  j["kernel"] = report.kernel;
  j["acpi_lines"] = report.acpi_lines;
  j["errors"] = report.errors;
  j["devices"] = Json::array();
  for (const LinuxDevice &d : report.devices) j["devices"].push_back({{"path", d.path}, {"hid", d.hid}, {"uid", d.uid}});
  j["kora_table"] = report.kora_table_name ? Json(*report.kora_table_name) : Json(nullptr);
  j["problems"] = problems;
  return j;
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

}  // namespace

Result run_vm_command(const VmCommandOptions &o) {
  VmInterrupts interrupts;
  check_qemu_arguments(o.qemu_arguments);
  // Where the results go is checked before the VM starts, not after its run.
  const std::vector<fs::path> made = o.out.empty() ? std::vector<fs::path>{} : folders_to_make(o.out);
  if (!o.out.empty()) prepare_output_directory(o.out, "--out");
  if (!o.json.empty()) check_output_file(o.json, "--json");
  const PlatformDescription description = description_for(o);
  const BootOptions boot_options;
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
  const VmFiles files = find_vm_files(choice);

  WorkDir work;
  VmRunOptions run_options;
  run_options.linux_run = o.linux_run;
  run_options.smm = o.smm;
  run_options.timeout = std::chrono::seconds(o.timeout != 0 ? o.timeout : o.linux_run ? 300 : 180);
  run_options.work_dir = work.path();
  run_options.qemu_arguments = o.qemu_arguments;
  run_options.interrupts = &interrupts;
  run_options.progress = [](const std::string &line) { std::cerr << "kora vm: " << line << std::endl; };
  if (o.verbose) {
    run_options.command_line = [](const std::string &line) {
      std::cerr << "kora vm: QEMU command line: " << line << std::endl;
    };
  }
  std::cerr << "kora vm: booting platform \"" << printable(description.name) << "\" on OVMF in QEMU"
            << (o.linux_run ? ", then Linux" : "") << " (at most " << run_options.timeout.count() << " s)"
            << std::endl;
  const VmRunResult run = run_vm(files, data, run_options);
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
  // How the run ended comes first: what the dump lacks follows from it.
  std::vector<std::string> ending;
  if (run.timed_out) {
    ending.push_back("the VM did not power off within " + std::to_string(run_options.timeout.count()) +
                     " s (last seen: " + run.stage + "); QEMU was stopped");
  }
  const bool qemu_failed = !run.timed_out && run.exit_status != 0;
  if (qemu_failed) ending.push_back(qemu_failure(run));
  VmDump dump;
  try {
    dump = parse_vm_dump(run.debug_log);
  } catch (const std::runtime_error &error) {
    // A damaged dump is a failed run, not bad input; the logs show what
    // came out of the VM.
    if (!o.out.empty()) write_logs();
    const std::string damaged = std::string("the VM's dump cannot be read: ") + error.what();
    if (ending.empty()) return Error::not_good("vm", damaged);
    ending.push_back(damaged);
    return Error::not_good("vm", "not a good boot", ending);
  }
  BootOutcome vm = vm_outcome(dump, description, boot_options);
  vm.problems.insert(vm.problems.begin(), ending.begin(), ending.end());
  const std::vector<std::string> kept = compare_published_and_kept(vm);
  vm.problems.insert(vm.problems.end(), kept.begin(), kept.end());

  std::ostringstream report;
  print_boot_report(report, vm);
  std::string text = report.str();
  const std::string title = "kora boot: ";
  if (text.rfind(title, 0) == 0) text.replace(0, title.size(), "kora vm: ");
  // The sections the VM cannot fill say so rather than showing nothing.
  for (const std::string &section : {std::string("\nProtocols installed\n"),
                                     std::string("\nEvents of the driver images (notification TPL, times run, state)\n")}) {
    const std::size_t at = text.find(section);
    if (at == std::string::npos) continue;
    const std::size_t body = at + section.size();
    const std::size_t end = text.find("\n\n", body - 1);
    text.replace(body, end == std::string::npos ? 0 : end + 1 - body, "  not seen from inside the VM\n");
  }
  // Printed once the run is whole: an interrupted run prints no report.
  std::ostringstream out;
  out << text;
  print_vm_section(out, dump, run, files);

  std::vector<std::string> linux_problems;
  LinuxReport kernel_report;
  if (o.linux_run) {
    kernel_report = parse_linux_report(run.serial_log);
    for (const KORA_VM_DUMP_LINUX &start : dump.linux_starts) {
      if (start.Started == 0 && start.Status != 0) {
        linux_problems.push_back("the test application could not load the kernel: " + status_name(start.Status));
      } else if (start.Started != 0) {
        linux_problems.push_back("the kernel returned to the test application: " + status_name(start.Status));
      }
    }
    if (dump.linux_starts.empty()) linux_problems.push_back("the test application did not start the kernel");
    const std::vector<std::string> reported = linux_load_problems(kernel_report);
    linux_problems.insert(linux_problems.end(), reported.begin(), reported.end());
    if (kernel_report.kora_table_name && !vm.tables.empty() && kernel_report.kora_table != vm.tables.front().bytes) {
      linux_problems.push_back("the KORA table Linux holds differs from the one OVMF published");
    }
    print_linux_section(out, kernel_report);
  }

  std::vector<std::string> differences;
  if (o.compare) {
    if (interrupts.signal() != 0) return interrupted(o, interrupts.signal(), "reading the VM's dump", made);
    const BootOutcome host = run_boot(description, boot_options);
    differences = compare_boots(host, vm, "kora boot", "the VM");
    out << "\nComparison with kora boot on the same description\n";
    for (const std::string &line : differences) out << "  " << printable(line) << "\n";
    if (differences.empty()) {
      out << "  no difference: the same steps and results, debug messages, port 0x80/0xE0 writes, fatal "
                   "errors, table bytes, heap buffers, S3 state and close-table message\n";
    }
  }

  if (interrupts.signal() != 0) {
    return interrupted(o, interrupts.signal(),
                       o.compare ? "booting the description on the simulation (--compare)" : "reading the VM's dump",
                       made);
  }
  if (!o.out.empty()) {
    std::vector<std::string> written = write_boot_directory(o.out, description, vm);
    write_logs();
    written.insert(written.end(), {"debugcon.log", "serial.log"});
    out << "\nWritten to " << o.out << ":";
    for (const std::string &name : written) out << " " << name;
    out << "\n";
  }
  if (!o.json.empty()) {
    Json j = boot_report_json(vm);
    j["vm"] = {{"seconds", run.elapsed.count() / 1000.0}, {"timed_out", run.timed_out}, {"notes", dump.notes},
               {"failures", dump.failures}};
    if (o.linux_run) j["linux"] = linux_json(kernel_report, linux_problems);
    if (o.compare) j["differences"] = differences;
    write_output(o.json, json_text(j) + "\n");
  }
  // With --json -, standard output carries the JSON report alone.
  if (!is_standard_output(o.json)) std::cout << out.str();
  std::cout.flush();
  // Once the results are being written they are written whole; a signal
  // that came meanwhile still ends the run with its status.
  if (interrupts.signal() != 0) {
    return Error::interrupted("vm", interrupts.signal(), "the results were written (they are whole)");
  }

  // With --compare the verdict is the comparison's: a description whose
  // boot is not a good one must still boot the same on both machines. A
  // VM that did not finish its run fails either way.
  std::vector<std::string> failures;
  const bool vm_ran = dump.end.has_value() || dump.stop.has_value();
  if (o.compare) {
    failures = differences;
    if (!vm_ran || run.timed_out || qemu_failed) failures.insert(failures.begin(), vm.problems.begin(), vm.problems.end());
  } else {
    failures = vm.problems;
  }
  if (o.compare) failures.insert(failures.end(), kept.begin(), kept.end());
  failures.insert(failures.end(), linux_problems.begin(), linux_problems.end());
  if (!failures.empty()) {
    return Error::not_good("vm", o.compare && vm_ran ? "the machines differ or the run failed" : "not a good boot",
                           failures);
  }
  return {};
}

Result write_vm_data(const VmCommandOptions &o) {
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
