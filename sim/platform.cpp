// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated platform: owns every part and the tables handed to the
// firmware.
#include "sim/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "uefi/guids.h"

namespace kora::sim {
namespace {

// Head of a chain of live platforms: each one keeps its predecessor in previous_active_, and
// active() reads only this pointer.
Platform *g_active = nullptr;

constexpr UINT64 kRuntimeServicesSignature = 0x56524553544e5552ull;  // "RUNTSERV"
constexpr UINT32 kRevision = (2u << 16) | 70u;

const char16_t kVendor[] = u"kora simulation";

UINT32 crc32(const void *data, std::size_t size) {
  const auto *p = static_cast<const std::uint8_t *>(data);
  UINT32 crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; i++) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; bit++) {
      // 0 - 1 wraps to all ones and 0 - 0 stays zero, so the reversed CRC-32 polynomial is mixed
      // in only when the bit shifted out was set, without a branch.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

template <class Table>
void seal(Table &table) {
  // The checksum field lies inside the bytes being summed, so it has to be zero during the
  // calculation; a value left from an earlier seal would change the result.
  table.Hdr.CRC32 = 0;
  table.Hdr.CRC32 = crc32(&table, table.Hdr.HeaderSize);
}

}  // namespace

Platform &Platform::active() {
  if (g_active == nullptr) {
    std::fprintf(stderr, "kora::sim: a firmware call arrived with no platform alive\n");
    std::abort();
  }
  return *g_active;
}

Platform::Platform() {
  previous_active_ = g_active;
  g_active = this;
  core_ = std::make_unique<DxeCore>(*this);
  cpu_ = std::make_unique<Cpu>(*this);
  debug_print_ = std::make_unique<DebugPrintRecorder>(*this);
  acpi_table_ = std::make_unique<AcpiTableRecorder>(*this);

  runtime_services_.Hdr.Signature = kRuntimeServicesSignature;
  runtime_services_.Hdr.Revision = kRevision;
  runtime_services_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  seal(runtime_services_);
  seal(*core_->table());

  system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  system_table_.Hdr.Revision = kRevision;
  system_table_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  system_table_.FirmwareVendor = reinterpret_cast<CHAR16 *>(const_cast<char16_t *>(kVendor));
  system_table_.FirmwareRevision = 1;
  system_table_.RuntimeServices = &runtime_services_;
  system_table_.BootServices = core_->table();
  // Also seals the system table, so it has to come after the fields above are filled in.
  update_system_table();
}

Platform::~Platform() {
  // Fixtures first (they may refer to the platform), images last of all
  // the code, so nothing runs in an unmapped image.
  attached_.clear();
  images_.clear();
  // Comes after both clears, so code that runs while fixtures and images go away still reaches
  // this platform. Platforms nest: destroy them in reverse order of creation.
  g_active = previous_active_;
}

void Platform::record(std::string_view kind, std::string message) {
  violations_.record(next_seq(), kind, std::move(message));
}

// Each change replaces the whole block and frees the old one, so a ConfigurationTable pointer read
// earlier is dead afterwards and has to be read again. With no entries the count is 0 but the
// pointer is still not null.
void Platform::update_system_table() {
  // A block of exactly the entries, so a walk past the count is caught.
  config_block_.reset(new EFI_CONFIGURATION_TABLE[config_entries_.size()]);
  for (std::size_t i = 0; i < config_entries_.size(); i++) {
    config_block_[i] = config_entries_[i];
  }
  system_table_.NumberOfTableEntries = config_entries_.size();
  system_table_.ConfigurationTable = config_block_.get();
  seal(system_table_);
}

void Platform::add_configuration_entry(const EFI_GUID &guid, void *table) {
  config_entries_.push_back(EFI_CONFIGURATION_TABLE{guid, table});
  update_system_table();
}

void Platform::clear_configuration_table() {
  config_entries_.clear();
  update_system_table();
}

// Blocks stay in hob_blocks_ until the platform dies, and growth of that vector moves only the
// owning pointers, so returned addresses stay valid. Placing the same list twice gives two
// separate copies.
void *Platform::place_hob_list(const HobListBuilder &hobs) {
  const auto &bytes = hobs.bytes();
  auto block = std::make_unique<std::uint8_t[]>(bytes.size());
  if (!bytes.empty()) {
    std::memcpy(block.get(), bytes.data(), bytes.size());
  }
  void *address = block.get();
  hob_blocks_.push_back(std::move(block));
  return address;
}

void *Platform::add_hob_list(const HobListBuilder &hobs) {
  void *address = place_hob_list(hobs);
  add_configuration_entry(gEfiHobListGuid, address);
  return address;
}

EFI_HANDLE Platform::install_debug_print() {
  return install_protocol(gDebugPrintProtocolGuid, debug_print_->interface());
}

EFI_HANDLE Platform::install_acpi_table() {
  return install_protocol(gEfiAcpiTableProtocolGuid, acpi_table_->interface());
}

EFI_HANDLE Platform::install_protocol(const EFI_GUID &guid, void *interface) {
  return core_->install_protocol(guid, interface);
}

void Platform::signal_event_group(const EFI_GUID &group) { core_->signal_group(group); }

Image &Platform::load_image(const std::filesystem::path &path, ImageOptions options) {
  // images_ holds pointers, so the returned reference survives later loads.
  images_.push_back(std::make_unique<Image>(*this, path, std::move(options)));
  return *images_.back();
}

const Image *Platform::unloaded_image_containing(const void *address) const {
  for (const auto &image : images_) {
    if (!image->loaded() && image->contains(address)) {
      return image.get();
    }
  }
  return nullptr;
}

}  // namespace kora::sim
