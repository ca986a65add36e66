// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// A run of OVMF in QEMU: the ESP folder (the test application as the boot
// manager's default, the driver image with its primitive map, the platform
// data file, and for a Linux run the kernel, its initramfs and command
// line), QEMU started by the one child-process runner (acpica/process.h)
// with a private copy of the firmware's variable store, progress lines
// while it runs, a bounded time, a stop on Ctrl-C or SIGTERM (while the
// command holds a process::Interrupts), and the serial and debug console
// logs it left. QEMU never outlives the run: its process group is ended on
// every way out, and the kernel ends QEMU when kora itself is killed.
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

// OVMF's files when neither an option nor these variables name them
// (the same variables scripts/vm-boot.sh reads).
inline constexpr const char *kOvmfCodeVariable = "OVMF_CODE";
inline constexpr const char *kOvmfVarsVariable = "OVMF_VARS";

struct VmFileChoice {
  std::optional<std::filesystem::path> driver, app, kernel;
  std::optional<std::filesystem::path> ovmf_code, ovmf_vars;  // before OVMF_CODE and OVMF_VARS
  bool linux_run = false;
  bool smm = false;  // OVMF's SMM build (the secure-boot image)
};

// Throws std::runtime_error saying what is missing or wrong (a kernel that
// is no EFI-stub image, --kernel without --linux) and which Debian package,
// option or build provides it.
VmFiles find_vm_files(const VmFileChoice &choice);

// Why a file cannot be started by the firmware as the kernel's EFI stub
// (an x86-64 PE32+ EFI application), or none when it can.
std::optional<std::string> efi_stub_problem(const std::filesystem::path &kernel);

// Arguments for QEMU after kora's own (after -- on the command line).
// Throws std::runtime_error when the first is no option: a word there is a
// mistyped kora argument far more often than a disk image for QEMU.
void check_qemu_arguments(const std::vector<std::string> &arguments);

struct VmRunOptions {
  bool linux_run = false;
  bool smm = false;
  std::chrono::seconds timeout{180};
  std::filesystem::path work_dir;  // the ESP folder and the logs go here
  std::vector<std::string> qemu_arguments;  // after kora's own
  // The driver is in the firmware's own flash (kora vm --dispatched): no
  // ESP of the test application, which a stand-in driver replaces; with
  // linux_run, QEMU hands the kernel, its initramfs and command line to
  // OVMF's boot manager (-kernel, -initrd, -append).
  bool firmware_has_driver = false;
  // Called with a line of progress now and then while QEMU runs.
  std::function<void(const std::string &)> progress;
  // Called with the QEMU command line, quoted for a shell, before it starts.
  std::function<void(const std::string &)> command_line;
};

struct VmRunResult {
  std::string debug_log;   // the debug console (port 0x402)
  std::string serial_log;  // the serial console
  std::string qemu_output;
  bool timed_out = false;
  int interrupted = 0;  // the signal that stopped the run, or 0
  bool started = false;  // QEMU was started
  std::string stage;     // what the logs said the VM was doing when it ended
  int exit_status = 0;  // QEMU's, or 128 + signal
  std::chrono::milliseconds elapsed{0};
};


// The kernel command line of a Linux run.
std::string vm_linux_command_line();
// The kernel's arguments without the initramfs, which QEMU's -initrd gives.
std::string vm_linux_kernel_arguments();

// Words joined for a POSIX shell: quoted where the shell would otherwise
// read them differently.
std::string shell_words(const std::vector<std::string> &words);

// Throws std::system_error when QEMU cannot be started. A signal that came
// before QEMU started returns at once, with QEMU never started.
VmRunResult run_vm(const VmFiles &files, const std::vector<std::uint8_t> &data, const VmRunOptions &options);

}  // namespace kora::cli
