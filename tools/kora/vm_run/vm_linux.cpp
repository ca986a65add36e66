// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/vm_run/vm_linux.h"

#include "tools/kora/model/judge.h"
#include "tools/kora/render/names.h"

namespace kora::cli {

model::Part<model::LinuxLoad> linux_load(const LinuxReport &report) {
  if (!report.begun) {
    return model::Part<model::LinuxLoad>::not_observed(model::kLinuxRun,
                                                       "no report from the initramfs on the serial console");
  }
  model::LinuxLoad load;
  load.kernel = report.kernel;
  load.acpi_lines = report.acpi_lines;
  load.errors = report.errors;
  load.devices = report.devices;
  load.kora_table = report.kora_table_name;
  load.kora_table_bytes = report.kora_table;
  load.ended = report.ended;
  load.tables_whole = report.ended || report.calls.has_value();
  load.devices_whole = load.tables_whole || report.kora_table_name.has_value();
  load.kernel_lines_whole = load.devices_whole || !report.devices.empty();
  load.garbled = report.garbled;
  return model::Part<model::LinuxLoad>::observed(model::kLinuxRun, std::move(load));
}

std::vector<std::string> linux_problems(const model::Outcome &vm, const VmDump &dump, bool dispatched) {
  std::vector<std::string> problems;
  // On the dispatched firmware BDS starts the kernel QEMU was given.
  for (const KORA_VM_DUMP_LINUX &start : dispatched ? std::vector<KORA_VM_DUMP_LINUX>{} : dump.linux_starts) {
    if (start.Started == 0 && start.Status != 0) {
      problems.push_back("the test application could not load the kernel: " + status_name(start.Status));
    } else if (start.Started != 0) {
      problems.push_back("the kernel returned to the test application: " + status_name(start.Status));
    }
  }
  if (dump.linux_starts.empty()) {
    problems.push_back(dispatched ? "the platform stand-in's run did not reach the kernel's start"
                                  : "the test application did not start the kernel");
  }
  const std::vector<std::string> load = model::linux_load_problems(vm);
  problems.insert(problems.end(), load.begin(), load.end());
  return problems;
}

std::vector<std::string> linux_load_problems(const LinuxReport &report) {
  model::Outcome alone(model::kLinuxRun);
  alone.linux_load = linux_load(report);
  return model::linux_load_problems(alone);
}

}  // namespace kora::cli
