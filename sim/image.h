// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Driver images: each load of a shared object (the kora_driver module or a
// test module) is a distinct copy with fresh module state, opened from a
// memory file, its processor access bound to the platform's Cpu through
// the exported KoraHostBindCpu. start() calls the EFIAPI entry at
// TPL_APPLICATION with the image handle and the system table. As a DXE
// core does, an image whose entry returns an error is unloaded: from then
// on a notification that lies in it never runs (a violation is recorded
// if one would), and protocols it left installed with an interface inside
// it are recorded as violations. The code stays mapped until the platform
// ends, so nothing reads unmapped memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uefi/system_table.h"

namespace kora::sim {

class Platform;

struct ImageOptions {
  std::string entry = "QelNbioKoraEntryPoint";
  bool unload_on_error = true;
};

// The kora_driver module of this build, or $KORA_DRIVER_PATH when set.
std::filesystem::path default_driver_path();

class Image {
 public:
  Image(Platform &platform, std::filesystem::path path, ImageOptions options);
  ~Image();
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;

  EFI_HANDLE handle() const { return handle_; }
  const std::filesystem::path &path() const { return path_; }
  const std::string &name() const { return name_; }

  // Calls the entry point; a second start is refused (EFI_INVALID_PARAMETER
  // and a violation). Halt thrown inside propagates to the caller.
  EFI_STATUS start();
  std::optional<EFI_STATUS> status() const { return status_; }

  // Unloads as the core does after a failed entry (see above).
  void unload();
  bool loaded() const { return loaded_; }

  // An exported symbol of this copy, or null.
  void *symbol(const char *name) const;
  // Whether the address lies in this copy's mapped segments.
  bool contains(const void *address) const;

 private:
  Platform &platform_;
  std::filesystem::path path_;
  ImageOptions options_;
  std::string name_;
  int fd_ = -1;
  void *dl_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  std::optional<EFI_STATUS> status_;
  bool loaded_ = true;
  bool started_ = false;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments_;  // [begin, end)
};

}  // namespace kora::sim
