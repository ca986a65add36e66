// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Names of the values a boot report shows: EFI status codes, memory types,
// GUIDs, debug levels, the codes on port 0x80, and the fault-injection
// names of the services the simulation offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/boot_services.h"

namespace kora::cli {

// "EFI_OUT_OF_RESOURCES"; an unnamed value as hex.
std::string status_name(std::uint64_t status);
std::optional<std::uint64_t> status_value(std::string_view name);

std::string memory_type_name(EFI_MEMORY_TYPE type);
std::optional<EFI_MEMORY_TYPE> memory_type_value(std::string_view name);

// "EFI_ACPI_TABLE_PROTOCOL"; an unknown GUID in registry form.
std::string guid_name(const EFI_GUID &guid);
std::string guid_text(const EFI_GUID &guid);

// "GENERAL", "PCIE", or the mask in hex.
std::string debug_level_name(std::uint64_t level);

// What a 32-bit code on port 0x80 means.
struct PostCode {
  enum class Kind { Progress, Fatal, Unknown };
  Kind kind = Kind::Unknown;
  std::string meaning;
};
PostCode post_code(std::uint32_t code);

struct FatalCode {
  std::uint32_t code;
  const char *area;
  const char *meaning;
};
const std::vector<FatalCode> &fatal_codes();

// Names under which the simulation's fault injector knows its services.
const std::vector<std::string_view> &fault_call_names();

std::string hex(std::uint64_t value, int digits = 0);

// The bytes as two hex digits each, separated by spaces ("0A 1B"); past
// `limit` of them, " ..." instead of the rest.
std::string hex_bytes(std::span<const std::uint8_t> bytes, std::size_t limit = SIZE_MAX);

// Text from a file made safe to print on a terminal: control characters
// become \xNN, so none can move the cursor or change colours.
std::string printable(std::string_view text);

}  // namespace kora::cli
