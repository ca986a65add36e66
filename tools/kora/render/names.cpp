// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/render/names.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "lib/diag/debug.h"
#include "lib/diag/post_codes.h"
#include "uefi/guids.h"
#include "uefi/status.h"

namespace kora::cli {
namespace {

// Built on first use and kept for the rest of the program, so the returned reference stays valid.
// Both lookups, by value and by name, read this one list and therefore agree.
const std::vector<std::pair<std::uint64_t, std::string_view>> &statuses() {
  static const std::vector<std::pair<std::uint64_t, std::string_view>> list = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
      {EFI_VOLUME_FULL, "EFI_VOLUME_FULL"},
      {EFI_NO_MEDIA, "EFI_NO_MEDIA"},
      {EFI_MEDIA_CHANGED, "EFI_MEDIA_CHANGED"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
      {EFI_NO_RESPONSE, "EFI_NO_RESPONSE"},
      {EFI_NO_MAPPING, "EFI_NO_MAPPING"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},
      {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_ABORTED, "EFI_ABORTED"},
      {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
      {EFI_WARN_UNKNOWN_GLYPH, "EFI_WARN_UNKNOWN_GLYPH"},
      {EFI_WARN_DELETE_FAILURE, "EFI_WARN_DELETE_FAILURE"},
      {EFI_WARN_WRITE_FAILURE, "EFI_WARN_WRITE_FAILURE"},
      {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL"},
      {EFI_WARN_STALE_DATA, "EFI_WARN_STALE_DATA"},
  };
  return list;
}

// Serves both directions as well. A type missing here is still printable by number but cannot be
// looked up by name.
const std::vector<std::pair<EFI_MEMORY_TYPE, std::string_view>> &memory_types() {
  static const std::vector<std::pair<EFI_MEMORY_TYPE, std::string_view>> list = {
      {EfiReservedMemoryType, "EfiReservedMemoryType"},
      {EfiLoaderCode, "EfiLoaderCode"},
      {EfiLoaderData, "EfiLoaderData"},
      {EfiBootServicesCode, "EfiBootServicesCode"},
      {EfiBootServicesData, "EfiBootServicesData"},
      {EfiRuntimeServicesCode, "EfiRuntimeServicesCode"},
      {EfiRuntimeServicesData, "EfiRuntimeServicesData"},
      {EfiConventionalMemory, "EfiConventionalMemory"},
  };
  return list;
}

// Holds the GUID's address, so the table needs no copy of the global it refers to.
struct NamedGuid {
  const EFI_GUID *guid;
  const char *name;
};

const NamedGuid kGuids[] = {
    {&gEfiHobListGuid, "HOB list"},
    {&gEfiEventReadyToBootGuid, "ready-to-boot event group"},
    {&gEfiAcpiTableProtocolGuid, "EFI_ACPI_TABLE_PROTOCOL"},
    {&gEfiS3SaveStateProtocolGuid, "EFI_S3_SAVE_STATE_PROTOCOL"},
    {&gEfiSmmCommunicationProtocolGuid, "EFI_SMM_COMMUNICATION_PROTOCOL"},
    {&gEfiDxeSmmReadyToLockProtocolGuid, "DXE SMM ready-to-lock protocol"},
    {&gPcdProtocolGuid, "PCD_PROTOCOL"},
    {&gDebugPrintProtocolGuid, "DEBUG_PRINT_PROTOCOL"},
    {&gPcieServicesProtocolGuid, "PCIe services protocol"},
    {&gKoraTableSourceProtocolGuid, "KORA table-source protocol"},
    {&gHeapBufferProtocolGuid, "HEAP_BUFFER_PROTOCOL"},
    {&gHeapBufferHobGuid, "heap-buffer HOB"},
    {&gS3SaveSmmCommunicationGuid, "S3 save SMM communication"},
};

// Turns the shared code list into initialisers. The name is dropped, and the remaining values must
// follow the member order of FatalCode: code, area, meaning.
#define KORA_FATAL_CODE_ENTRY(Name, Value, Area, Meaning) {Value, Area, Meaning},
// A vector at namespace scope is built during start-up, so a static initialiser in another source
// file must not rely on fatal_codes().
const std::vector<FatalCode> kFatalCodes = {KORA_FATAL_CODES(KORA_FATAL_CODE_ENTRY)};
#undef KORA_FATAL_CODE_ENTRY

// Progress codes have no area, so their macro takes one value less than that of the fatal codes.
struct ProgressCode {
  std::uint32_t code;
  const char *meaning;
};
#define KORA_PROGRESS_CODE_ENTRY(Name, Value, Meaning) {Value, Meaning},
const ProgressCode kProgressCodes[] = {KORA_PROGRESS_CODES(KORA_PROGRESS_CODE_ENTRY)};
#undef KORA_PROGRESS_CODE_ENTRY

}  // namespace

// The digits are a minimum, filled with zeros after the prefix: 0x1A with 4 gives 0x001A, and 5
// with the default 0 gives 0x5. The buffer has room for the 16 digits of a full 64-bit value.
std::string hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Reuses hex and cuts off its prefix. Three bytes with a limit of 2 give "0A 1B ...", while
// exactly two give no dots.
std::string hex_bytes(std::span<const std::uint8_t> bytes, std::size_t limit) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) text += (i == 0 ? "" : " ") + hex(bytes[i], 2).substr(2);
  if (bytes.size() > limit) text += " ...";
  return text;
}

// Works on unsigned bytes, since a negative char would compare as below 0x20. Bytes from 0x80 up
// pass unchanged, which keeps UTF-8 text readable; a newline becomes \x0A.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// An unlisted status is padded to 16 digits, so that the error bit at the top stays visible.
std::string status_name(std::uint64_t status) {
  for (const auto &[value, name] : statuses()) {
    if (value == status) return std::string(name);
  }
  return hex(status, 16);
}

// Needs the exact spelling, case included. The hex form status_name gives an unlisted value is not
// accepted back.
std::optional<std::uint64_t> status_value(std::string_view name) {
  for (const auto &[value, text] : statuses()) {
    if (text == name) return value;
  }
  return std::nullopt;
}

// An unlisted type reads like "memory type 11".
std::string memory_type_name(EFI_MEMORY_TYPE type) {
  for (const auto &[value, name] : memory_types()) {
    if (value == type) return std::string(name);
  }
  return "memory type " + std::to_string(static_cast<unsigned>(type));
}

std::optional<EFI_MEMORY_TYPE> memory_type_value(std::string_view name) {
  for (const auto &[value, text] : memory_types()) {
    if (text == name) return value;
  }
  return std::nullopt;
}

// The text has 36 characters, so 40 bytes hold it with its terminator. The first two bytes of
// Data4 form the fourth group.
std::string guid_text(const EFI_GUID &guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1,
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// Compares the 16 bytes directly, which works because EFI_GUID has no padding. An unknown GUID
// appears in braces, which sets it apart from a name.
std::string guid_name(const EFI_GUID &guid) {
  for (const auto &named : kGuids) {
    if (std::memcmp(named.guid, &guid, sizeof guid) == 0) return named.name;
  }
  return "{" + guid_text(guid) + "}";
}

// Tests for equality, not for single bits, so a mask that combines levels is shown in hex.
std::string debug_level_name(std::uint64_t level) {
  if (level == DEBUG_LEVEL_GENERAL) return "GENERAL";
  if (level == DEBUG_LEVEL_PCIE) return "PCIE";
  return hex(level, 16);
}

const std::vector<FatalCode> &fatal_codes() { return kFatalCodes; }

// Progress codes are searched first, so a value present in both lists reads as progress. A code in
// neither gives the default, Unknown with an empty meaning, which callers can print as it is.
PostCode post_code(std::uint32_t code) {
  for (const auto &progress : kProgressCodes) {
    if (progress.code == code) return {PostCode::Kind::Progress, progress.meaning};
  }
  for (const auto &fatal : kFatalCodes) {
    if (fatal.code == code) {
      return {PostCode::Kind::Fatal, std::string(fatal.area) + ": " + fatal.meaning};
    }
  }
  return {};
}

// Plain entries are boot services; those with a dot name a protocol and its member function.
const std::vector<std::string_view> &fault_call_names() {
  static const std::vector<std::string_view> names = {
      "AllocatePool",
      "FreePool",
      "CreateEvent",
      "CreateEventEx",
      "SignalEvent",
      "CloseEvent",
      "InstallProtocolInterface",
      "RegisterProtocolNotify",
      "LocateProtocol",
      "RaiseTPL",
      "RestoreTPL",
      "AcpiTable.InstallAcpiTable",
      "DebugPrint.Print",
      "PcieServices.GetPcieTopology",
      "Pcd.Get64",
      "Pcd.Set64",
      "SmmCommunication.Communicate",
  };
  return names;
}

}  // namespace kora::cli
