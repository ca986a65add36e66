// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// A run of OVMF in QEMU: the ESP folder (the test application as the boot
// manager's default, the driver image with its primitive map, the platform
// data file, and for a Linux run the kernel, its initramfs and command
// line), QEMU started with a private copy of the firmware's variable
// store, progress lines while it runs, a bounded time, and the serial and
// debug console logs it left.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kora::cli {

// The files a run needs. find_vm_files() fills in the defaults: the
// firmware preset's images and this build's initramfs (installed beside
// kora, or in the build trees), OVMF from the ovmf package, the newest
// /boot/vmlinuz-*.
struct VmFiles {
  std::filesystem::path qemu;
  std::filesystem::path ovmf_code, ovmf_vars;
  std::filesystem::path app, driver, primitives;
  std::filesystem::path kernel, initramfs;  // for --linux only
};

struct VmFileChoice {
  std::optional<std::filesystem::path> driver, app, kernel;
  bool linux_run = false;
  bool smm = false;  // OVMF's SMM build (the secure-boot image)
};

// Throws std::runtime_error saying what is missing and which Debian
// package (or build) provides it.
VmFiles find_vm_files(const VmFileChoice &choice);

struct VmRunOptions {
  bool linux_run = false;
  bool smm = false;
  std::chrono::seconds timeout{180};
  std::filesystem::path work_dir;  // the ESP folder and the logs go here
  // Called with a line of progress now and then while QEMU runs.
  std::function<void(const std::string &)> progress;
};

struct VmRunResult {
  std::string debug_log;   // the debug console (port 0x402)
  std::string serial_log;  // the serial console
  std::string qemu_output;
  bool timed_out = false;
  int exit_status = 0;  // QEMU's, or 128 + signal
  std::chrono::milliseconds elapsed{0};
};

// The kernel command line of a Linux run.
std::string vm_linux_command_line();

VmRunResult run_vm(const VmFiles &files, const std::vector<std::uint8_t> &data, const VmRunOptions &options);

}  // namespace kora::cli
