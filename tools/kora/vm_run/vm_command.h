// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The work of kora vm and kora vm-data behind their options (cmd_vm.cpp
// holds the command line): the data file from the description, the files
// of the run, the VM's run, its collection into a boot outcome, the
// comparison with the simulation, the reports and the outputs.
#pragma once

#include <string>
#include <vector>

#include "tools/kora/errors/error.h"
#include "tools/kora/render/style.h"

namespace kora::cli {

// The options of kora vm and kora vm-data as the command line gave them.
struct VmCommandOptions {
  std::string platform;
  std::string out;
  std::string json;
  bool linux_run = false;
  bool compare = false;
  bool smm = false;
  // On OVMF built with the driver in its firmware volume (vm_run/dispatched.h).
  bool dispatched = false;
  std::string driver, app, kernel, ovmf_code, ovmf_vars;
  unsigned timeout = 0;
  bool verbose = false;
  std::vector<std::string> qemu_arguments;  // after --
  std::string data_out;
  std::vector<std::string> vm_msrs;
  // Calls for Linux and acpiexec, as kora call takes them.
  std::vector<std::string> call;  // METHOD [ARG ...], or METHOD(ARG, ...)
  std::vector<std::string> then;
  std::string scenario;
  std::vector<std::string> call_order;  // as CommandLineCalls::order (call/hardware.h)
  OutputStyle style;
};

Result run_vm_command(const VmCommandOptions &options);
Result write_vm_data(const VmCommandOptions &options);

}  // namespace kora::cli
