// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Driver images: one distinct copy of a shared object per load.
#include "sim/image.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sim/platform.h"
#include "uefi/status.h"

#ifndef KORA_DRIVER_PATH
#define KORA_DRIVER_PATH "kora_driver.so"
#endif

namespace kora::sim {
namespace {

// What the callback needs to pick out one loaded object, and where it puts the ranges. The name
// and the vector are borrowed, so they must outlive the dl_iterate_phdr call.
struct SegmentSearch {
  ElfW(Addr) base;
  const char *name;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> *segments;
};

// Runs once per loaded object: returning 0 goes on to the next and 1 ends the walk, so the ranges
// of a single object are collected.
int collect_segments(struct dl_phdr_info *info, size_t, void *data) {
  auto *search = static_cast<SegmentSearch *>(data);
  if (info->dlpi_addr != search->base || info->dlpi_name == nullptr ||
      std::strcmp(info->dlpi_name, search->name) != 0) {
    return 0;
  }
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) {
      // p_vaddr is relative to the load base. Using p_memsz rather than p_filesz makes the range
      // cover zero-initialised data as well, where a static protocol interface may lie.
      const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
      search->segments->emplace_back(begin, begin + ph.p_memsz);
    }
  }
  return 1;
}

}  // namespace

std::filesystem::path default_driver_path() {
  if (const char *path = std::getenv("KORA_DRIVER_PATH"); path != nullptr && *path != '\0') {
    return path;
  }
  return KORA_DRIVER_PATH;
}

Image::Image(Platform &platform, std::filesystem::path path, ImageOptions options)
    : platform_(platform), path_(std::move(path)), options_(std::move(options)) {
  std::ifstream file(path_, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read image " + path_.string());
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  name_ = path_.filename().string() + "#" + std::to_string(platform_.images().size() + 1);
  // dlopen recognises an object it has already loaded by its name or by its device and inode, and
  // would return the same module. A new memory file per load avoids that, and fd_ stays open so
  // that a later load cannot get the same /proc path.
  fd_ = memfd_create(name_.c_str(), MFD_CLOEXEC);
  if (fd_ < 0) {
    throw std::runtime_error("memfd_create failed for " + name_);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short write continues from where it stopped; a return of zero counts as a failure, so the
    // loop cannot spin.
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd_);
      throw std::runtime_error("cannot copy image " + name_);
    }
    done += static_cast<std::size_t>(n);
  }
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd_);
  dl_ = dlopen(proc_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // A constructor that throws gets no destructor call, so the descriptor is closed by hand here,
  // as in the copy loop above.
  if (dl_ == nullptr) {
    const char *error = dlerror();
    ::close(fd_);
    throw std::runtime_error("cannot load image " + path_.string() + ": " +
                             (error != nullptr ? error : "?"));
  }
  struct link_map *map = nullptr;
  if (dlinfo(dl_, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
    SegmentSearch search{map->l_addr, map->l_name, &segments_};
    dl_iterate_phdr(collect_segments, &search);
  }
  using BindCpu = void (*)(const KORA_HOST_CPU *);
  // The export is optional: a module without it is loaded unbound. Doing this in the constructor
  // puts the binding ahead of any entry call made through start().
  if (auto bind = reinterpret_cast<BindCpu>(dlsym(dl_, "KoraHostBindCpu"))) {
    bind(platform_.cpu().host_table());
  }
  handle_ = platform_.core().create_handle();
}

Image::~Image() {
  if (dl_ != nullptr) {
    dlclose(dl_);
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void *Image::symbol(const char *name) const { return dl_ != nullptr ? dlsym(dl_, name) : nullptr; }

bool Image::contains(const void *address) const {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  for (const auto &[begin, end] : segments_) {
    if (a >= begin && a < end) {
      return true;
    }
  }
  return false;
}

EFI_STATUS Image::start() {
  // This also refuses a start after unload(). The entry is not called, and status_ keeps what it
  // held.
  if (started_ || !loaded_) {
    platform_.record(violation::image, "image " + name_ + " started again");
    return EFI_INVALID_PARAMETER;
  }
  // Set before the lookup and the call, so an image whose entry is missing or throws still counts
  // as started.
  started_ = true;
  auto entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(symbol(options_.entry.c_str()));
  if (entry == nullptr) {
    throw std::runtime_error("image " + name_ + " has no entry point " + options_.entry);
  }
  if (platform_.core().tpl() != TPL_APPLICATION) {
    platform_.record(violation::tpl, "image " + name_ + " started above TPL_APPLICATION");
  }
  const EFI_STATUS status = entry(handle_, platform_.system_table());
  status_ = status;
  if (platform_.core().tpl() != TPL_APPLICATION) {
    platform_.record(violation::tpl, "image " + name_ + " returned at TPL " +
                                         std::to_string(platform_.core().tpl()));
  }
  if (EFI_ERROR(status) && options_.unload_on_error) {
    unload();
  }
  return status;
}

void Image::unload() {
  if (!loaded_) {
    return;
  }
  loaded_ = false;
  for (const auto &p : platform_.core().protocols()) {
    // Only the interface's address decides, whoever installed it. The protocol is reported but
    // stays installed.
    if (p.interface != nullptr && contains(p.interface)) {
      char guid[40];
      std::snprintf(guid, sizeof guid, "%08X-%04X-%04X", p.guid.Data1, p.guid.Data2, p.guid.Data3);
      platform_.record(violation::image, "unloaded image " + name_ + " leaves protocol " + guid +
                                             "... installed with its interface inside the image");
    }
  }
}

}  // namespace kora::sim
