// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/vm_run/vm_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tools/kora/files/files.h"
#include "tools/kora/files/output.h"
#include "tools/kora/formats/pe_image.h"

extern char **environ;

namespace kora::cli {
namespace {

namespace fs = std::filesystem;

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
std::string stage_of(const std::string &debug_log, const std::string &serial_log, bool linux_run) {
  if (serial_log.find("KORA-LINUX end") != std::string::npos) return "Linux reported; powering off";
  if (serial_log.find("KORA-LINUX begin") != std::string::npos) return "Linux is reporting";
  if (linux_run && debug_log.find("KORAVM LNUX") != std::string::npos) return "the test application started Linux";
  if (debug_log.find("KORAVM END_") != std::string::npos) return "the test application wrote its dump";
  const std::size_t steps = [&] {
    std::size_t n = 0;
    for (std::size_t at = debug_log.find("KORAVM STEP"); at != std::string::npos; at = debug_log.find("KORAVM STEP", at + 1)) ++n;
    return n;
  }();
  if (steps > 0) return "the test application ran " + std::to_string(steps) + (steps == 1 ? " action" : " actions");
  if (debug_log.find("KORAVM BEGN") != std::string::npos) return "the test application started";
  return "OVMF is starting";
}

}  // namespace

VmFiles find_vm_files(const VmFileChoice &choice) {
  VmFiles files;
  const auto qemu = on_path("qemu-system-x86_64");
  if (!qemu) throw std::runtime_error("qemu-system-x86_64 is not installed: install the Debian package qemu-system-x86");
  files.qemu = *qemu;
  files.ovmf_code = fs::path(kOvmfDir) / (choice.smm ? "OVMF_CODE_4M.secboot.fd" : "OVMF_CODE_4M.fd");
  files.ovmf_vars = fs::path(kOvmfDir) / "OVMF_VARS_4M.fd";
  require(files.ovmf_code, "OVMF's firmware image", "install the Debian package ovmf");
  require(files.ovmf_vars, "OVMF's variable store", "install the Debian package ovmf");

  const std::string build_remedy = "build the firmware preset (cmake --preset firmware && cmake --build --preset "
                                   "firmware)";
  files.driver = choice.driver.value_or(runtime_file(kFirmwareImageFile));
  require(files.driver, "the driver image", choice.driver ? "give an existing file" : build_remedy);
  if (!is_pe32plus_image(files.driver)) {
    throw std::runtime_error("the driver image " + files.driver.string() +
                             " is no PE32+ image: the VM runs the image the firmware preset builds (the host "
                             "build's shared object runs on kora boot)");
  }
  files.app = choice.app.value_or(runtime_file("vm/KoraVmTest.efi"));
  require(files.app, "the VM test application", choice.app ? "give an existing file" : build_remedy);
  // The map made from the image lies beside it.
  files.primitives = choice.driver ? fs::path(files.driver).replace_extension(".prims") : runtime_file("KoraDxe.prims");
  require(files.primitives, "the driver's primitive map",
          "the firmware build writes it next to the image; rebuild the firmware preset");

  if (choice.linux_run) {
    if (choice.kernel) {
      files.kernel = *choice.kernel;
    } else if (auto kernel = newest_kernel()) {
      files.kernel = *kernel;
    } else {
      throw std::runtime_error("no kernel in /boot: install the Debian package linux-image-amd64");
    }
    require(files.kernel, "the kernel", "install the Debian package linux-image-amd64");
    if (access(files.kernel.c_str(), R_OK) != 0) {
      throw std::runtime_error("the kernel " + files.kernel.string() + " cannot be read by this user");
    }
    files.initramfs = runtime_file("vm/initramfs.cpio");
    require(files.initramfs, "the initramfs",
            "install the Debian packages busybox-static and cpio, then build the host preset again");
  }
  return files;
}

std::string vm_linux_command_line() { return "console=ttyS0 quiet panic=-1 initrd=\\EFI\\KORA\\INITRD.CPIO"; }

VmRunResult run_vm(const VmFiles &files, const std::vector<std::uint8_t> &data, const VmRunOptions &options) {
  const fs::path work = options.work_dir;
  const fs::path esp = work / "esp";
  std::error_code ignored;
  fs::remove_all(esp, ignored);
  copy_into(files.app, esp / "EFI" / "BOOT" / "BOOTX64.EFI");
  copy_into(files.driver, esp / "EFI" / "KORA" / "KORADXE.EFI");
  copy_into(files.primitives, esp / "EFI" / "KORA" / "KORADXE.PRIMS");
  write_binary_file(esp / "EFI" / "KORA" / "PLATFORM.BIN", data);
  if (options.linux_run) {
    copy_into(files.kernel, esp / "EFI" / "KORA" / "VMLINUZ.EFI");
    copy_into(files.initramfs, esp / "EFI" / "KORA" / "INITRD.CPIO");
  }
  const fs::path vars = work / "OVMF_VARS_4M.fd";
  copy_into(files.ovmf_vars, vars);
  const fs::path debug_log = work / "debugcon.log", serial_log = work / "serial.log", qemu_log = work / "qemu.log";
  for (const fs::path &log : {debug_log, serial_log}) fs::remove(log, ignored);

  std::vector<std::string> argv = {
      files.qemu.string(),
      "-machine", options.smm ? "q35,accel=tcg,smm=on" : "q35,accel=tcg",
      "-m", "512",
      "-nographic", "-no-reboot", "-nic", "none", "-monitor", "none",
      "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + files.ovmf_code.string(),
      "-drive", "if=pflash,format=raw,unit=1,file=" + vars.string(),
      "-drive", "format=raw,file=fat:rw:" + esp.string(),
      "-debugcon", "file:" + debug_log.string(), "-global", "isa-debugcon.iobase=0x402",
      "-serial", "file:" + serial_log.string(),
  };
  if (options.smm) {
    argv.insert(argv.end(), {"-global", "driver=cfi.pflash01,property=secure,value=on"});
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, qemu_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char *> args;
  for (std::string &arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "cannot start " + files.qemu.string());

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  VmRunResult result;
  std::string last_stage;
  auto last_line = start;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    const auto now = clock::now();
    if (now - start > options.timeout) {
      result.timed_out = true;
      kill(pid, SIGTERM);
      for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      break;
    }
    if (options.progress) {
      const std::string stage = stage_of(read_file(debug_log), read_file(serial_log), options.linux_run);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
      if (stage != last_stage || now - last_line >= std::chrono::seconds(15)) {
        options.progress("[" + std::to_string(seconds) + " s] " + stage);
        last_stage = stage;
        last_line = now;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.debug_log = read_file(debug_log);
  result.serial_log = read_file(serial_log);
  result.qemu_output = read_file(qemu_log);
  return result;
}

}  // namespace kora::cli
