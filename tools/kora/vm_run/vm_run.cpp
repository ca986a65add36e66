// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/vm_run/vm_run.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "acpica/process.h"
#include "tools/kora/files/files.h"
#include "tools/kora/files/output.h"
#include "tools/kora/formats/pe_image.h"

extern char **environ;

namespace kora::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char *kOvmfDir = "/usr/share/OVMF";

std::optional<fs::path> on_path(const std::string &name) {
  const char *path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start).empty() ? "." : dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

void require(const fs::path &file, const std::string &what, const std::string &remedy) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) {
    throw std::runtime_error(what + " " + file.string() + " is missing: " + remedy);
  }
  if (access(file.c_str(), R_OK) != 0) {
    throw std::runtime_error(what + " " + file.string() + " cannot be read by this user");
  }
}

// One of OVMF's files: the option's, the variable's, or the ovmf package's.
fs::path ovmf_file(const std::optional<fs::path> &option, const char *option_name, const char *variable,
                   const std::string &default_name, const std::string &what) {
  if (option) {
    require(*option, what, "give an existing file to " + std::string(option_name));
    return *option;
  }
  const char *value = std::getenv(variable);
  if (value != nullptr && *value != '\0') {
    require(value, what, std::string("the variable ") + variable + " names it; give an existing file");
    return value;
  }
  const fs::path file = fs::path(kOvmfDir) / default_name;
  require(file, what,
          "install the Debian package ovmf, or name the file with " + std::string(option_name) + " or " + variable);
  return file;
}

// The newest kernel of the linux-image package.
std::optional<fs::path> newest_kernel() {
  std::error_code error;
  std::vector<fs::path> kernels;
  for (const auto &entry : fs::directory_iterator("/boot", error)) {
    if (entry.path().filename().string().rfind("vmlinuz-", 0) == 0) kernels.push_back(entry.path());
  }
  if (kernels.empty()) return std::nullopt;
  std::sort(kernels.begin(), kernels.end());
  return kernels.back();
}

std::string read_file(const fs::path &path) {
  if (!fs::exists(path)) return "";
  const std::vector<std::uint8_t> bytes = read_binary_file(path);
  return std::string(bytes.begin(), bytes.end());
}

void copy_into(const fs::path &from, const fs::path &to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// What the logs say so far, for the progress lines.
constexpr const char *kStandIn = "the platform stand-in";

std::string stage_of(const std::string &debug_log, const std::string &serial_log, bool linux_run,
                     const std::string &dumper) {
  if (serial_log.find("KORA-LINUX end") != std::string::npos) return "Linux reported; powering off";
  if (serial_log.find("KORA-LINUX begin") != std::string::npos) return "Linux is reporting";
  if (linux_run && debug_log.find("KORAVM LNUX") != std::string::npos) {
    // On a firmware that carries the driver, its boot manager starts the kernel.
    return dumper == kStandIn ? "BDS started Linux" : dumper + " started Linux";
  }
  if (debug_log.find("KORAVM END_") != std::string::npos) return dumper + " wrote its dump";
  const std::size_t steps = [&] {
    std::size_t n = 0;
    for (std::size_t at = debug_log.find("KORAVM STEP"); at != std::string::npos; at = debug_log.find("KORAVM STEP", at + 1)) ++n;
    return n;
  }();
  if (steps > 0) return dumper + " ran " + std::to_string(steps) + (steps == 1 ? " action" : " actions");
  if (debug_log.find("KORAVM BEGN") != std::string::npos) return dumper + " started";
  return "OVMF is starting";
}

}  // namespace

std::optional<std::string> efi_stub_problem(const fs::path &kernel) {
  std::string why;
  const std::optional<PeHeaders> headers = read_pe_headers(kernel, why);
  if (!headers) return why;
  char text[96];
  if (headers->machine != 0x8664) {
    std::snprintf(text, sizeof text, "it is a PE image for machine 0x%04X, not x86-64 (0x8664)", headers->machine);
    return std::string(text);
  }
  if (headers->magic != 0x20B) return "it is a PE image but not PE32+";
  if (!headers->subsystem) return "its PE optional header ends before its Subsystem";
  if (*headers->subsystem != 10) {
    std::snprintf(text, sizeof text, "its PE subsystem is %u, not an EFI application (10)", *headers->subsystem);
    return std::string(text);
  }
  return std::nullopt;
}

VmFiles find_vm_files(const VmFileChoice &choice) {
  if (choice.kernel && !choice.linux_run) {
    throw std::runtime_error("--kernel names the kernel of a --linux run: add --linux, or leave --kernel out");
  }
  VmFiles files;
  const auto qemu = on_path("qemu-system-x86_64");
  if (!qemu) throw std::runtime_error("qemu-system-x86_64 is not installed: install the Debian package qemu-system-x86");
  files.qemu = *qemu;
  files.ovmf_code = ovmf_file(choice.ovmf_code, "--ovmf-code", kOvmfCodeVariable,
                              choice.smm ? "OVMF_CODE_4M.secboot.fd" : "OVMF_CODE_4M.fd", "OVMF's firmware image");
  files.ovmf_vars =
      ovmf_file(choice.ovmf_vars, "--ovmf-vars", kOvmfVarsVariable, "OVMF_VARS_4M.fd", "OVMF's variable store");

  const std::string build_remedy = "build the firmware preset (cmake --preset firmware && cmake --build --preset "
                                   "firmware)";
  files.driver = choice.driver.value_or(runtime_file(kFirmwareImageFile));
  require(files.driver, "the driver image",
          choice.driver ? "give an existing file" : runtime_file_remedy(kFirmwareImageFile, build_remedy));
  if (!is_pe32plus_image(files.driver)) {
    throw std::runtime_error("the driver image " + files.driver.string() +
                             " is no PE32+ image: the VM runs the image the firmware preset builds (the host "
                             "build's shared object runs on kora boot)");
  }
  files.app = choice.app.value_or(runtime_file("vm/KoraVmTest.efi"));
  require(files.app, "the VM test application",
          choice.app ? "give an existing file" : runtime_file_remedy("vm/KoraVmTest.efi", build_remedy));
  // The map made from the image lies beside it.
  files.primitives = choice.driver ? fs::path(files.driver).replace_extension(".prims") : runtime_file("KoraDxe.prims");
  require(files.primitives, "the driver's primitive map",
          choice.driver ? "the firmware build writes it next to the image; give --driver an image of a firmware build"
                        : runtime_file_remedy("KoraDxe.prims",
                                              "the firmware build writes it next to the image; rebuild the firmware "
                                              "preset"));

  if (choice.linux_run) {
    if (choice.kernel) {
      files.kernel = *choice.kernel;
    } else if (auto kernel = newest_kernel()) {
      files.kernel = *kernel;
    } else {
      throw std::runtime_error("no kernel in /boot: install the Debian package linux-image-amd64, or name one with "
                               "--kernel");
    }
    require(files.kernel, "the kernel",
            choice.kernel ? "give an existing file to --kernel" : "install the Debian package linux-image-amd64");
    if (const auto problem = efi_stub_problem(files.kernel)) {
      throw std::runtime_error("the kernel " + files.kernel.string() + " is no EFI-stub image (" + *problem +
                               "): the test application starts the kernel as an EFI application; give a kernel "
                               "built with CONFIG_EFI_STUB, as Debian's /boot/vmlinuz-* are");
    }
    files.initramfs = runtime_file("vm/initramfs.cpio");
    require(files.initramfs, "the initramfs",
            runtime_file_remedy("vm/initramfs.cpio",
                                "install the Debian packages busybox-static and cpio, then build the host preset again"));
  }
  return files;
}

void check_qemu_arguments(const std::vector<std::string> &arguments) {
  if (arguments.empty() || arguments.front().rfind('-', 0) == 0) return;
  throw std::runtime_error("unexpected argument \"" + arguments.front() +
                           "\": kora vm takes no words of its own; arguments for QEMU go after --, starting with "
                           "an option (for example: kora vm -- -d int)");
}

std::string vm_linux_kernel_arguments() { return "console=ttyS0 quiet panic=-1"; }

std::string vm_linux_command_line() { return vm_linux_kernel_arguments() + " initrd=\\EFI\\KORA\\INITRD.CPIO"; }

std::string shell_words(const std::vector<std::string> &words) {
  std::string out;
  for (const std::string &word : words) {
    if (!out.empty()) out += ' ';
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
      return std::isalnum(c) != 0 || std::strchr("_+-,./:=@%^", c) != nullptr;
    });
    if (plain) {
      out += word;
      continue;
    }
    out += '\'';
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

VmRunResult run_vm(const VmFiles &files, const std::vector<std::uint8_t> &data, const VmRunOptions &options) {
  VmRunResult result;
  const fs::path work = options.work_dir;
  const fs::path esp = work / "esp";
  result.stage = "preparing the run";
  std::error_code ignored;
  fs::remove_all(esp, ignored);
  const std::string dumper = options.firmware_has_driver ? kStandIn : "the test application";
  if (!options.firmware_has_driver) {
    copy_into(files.app, esp / "EFI" / "BOOT" / "BOOTX64.EFI");
    copy_into(files.driver, esp / "EFI" / "KORA" / "KORADXE.EFI");
    copy_into(files.primitives, esp / "EFI" / "KORA" / "KORADXE.PRIMS");
    write_binary_file(esp / "EFI" / "KORA" / "PLATFORM.BIN", data);
  }
  if (options.linux_run && !options.firmware_has_driver) {
    copy_into(files.kernel, esp / "EFI" / "KORA" / "VMLINUZ.EFI");
    copy_into(files.initramfs, esp / "EFI" / "KORA" / "INITRD.CPIO");
  }
  const fs::path vars = work / "OVMF_VARS_4M.fd";
  copy_into(files.ovmf_vars, vars);
  const fs::path debug_log = work / "debugcon.log", serial_log = work / "serial.log", qemu_log = work / "qemu.log";
  for (const fs::path &log : {debug_log, serial_log}) fs::remove(log, ignored);
  if ((result.interrupted = process::interrupt_signal()) != 0) return result;

  std::vector<std::string> argv = {
      files.qemu.string(),
      "-machine", options.smm ? "q35,accel=tcg,smm=on" : "q35,accel=tcg",
      "-m", "512",
      "-nographic", "-no-reboot", "-nic", "none", "-monitor", "none",
      "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + files.ovmf_code.string(),
      "-drive", "if=pflash,format=raw,unit=1,file=" + vars.string(),
      "-debugcon", "file:" + debug_log.string(), "-global", "isa-debugcon.iobase=0x402",
      "-serial", "file:" + serial_log.string(),
  };
  if (!options.firmware_has_driver) {
    argv.insert(argv.end(), {"-drive", "format=raw,file=fat:rw:" + esp.string()});
  } else if (options.linux_run) {
    argv.insert(argv.end(), {"-kernel", files.kernel.string(), "-initrd", files.initramfs.string(), "-append",
                             vm_linux_kernel_arguments()});
  }
  if (options.smm) {
    argv.insert(argv.end(), {"-global", "driver=cfi.pflash01,property=secure,value=on"});
  }
  argv.insert(argv.end(), options.qemu_arguments.begin(), options.qemu_arguments.end());
  if (options.command_line) options.command_line(shell_words(argv));

  process::Options run;
  run.argv = argv;
  run.output_file = qemu_log;
  run.timeout = options.timeout;
  run.grace = std::chrono::seconds(2);
  const auto start = Clock::now();
  std::string last_stage;
  auto last_line = start;
  run.tick = [&] {
    result.stage = stage_of(read_file(debug_log), read_file(serial_log), options.linux_run, dumper);
    const auto now = Clock::now();
    if (options.progress && (result.stage != last_stage || now - last_line >= std::chrono::seconds(15))) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
      options.progress("[" + std::to_string(seconds) + " s] " + result.stage);
      last_stage = result.stage;
      last_line = now;
    }
  };
  result.stage = "OVMF is starting";
  const process::Result ran = process::run(run);
  // A signal just before the start leaves QEMU unstarted, with no status.
  result.started = ran.interrupted == 0 || ran.exit_status >= 0;
  if (!result.started) result.stage = "preparing the run";
  result.interrupted = ran.interrupted;
  result.timed_out = ran.timed_out;
  result.exit_status = ran.exit_status;
  result.elapsed = ran.elapsed;
  result.debug_log = read_file(debug_log);
  result.serial_log = read_file(serial_log);
  result.qemu_output = read_file(qemu_log);
  result.stage = stage_of(result.debug_log, result.serial_log, options.linux_run, dumper);
  return result;
}

}  // namespace kora::cli
