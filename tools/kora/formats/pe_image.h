// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The headers of a PE image, as far as kora checks them: the commands that
// load the host build say what to use instead of a PE32+ image (the form
// the firmware build ships), and kora vm refuses a driver or a kernel that
// is not the image it needs before it starts a virtual machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kora::cli {

// What the headers say. Read from the first kilobytes of the file, where
// every real image has them; a field the bytes end before is none.
struct PeHeaders {
  std::uint16_t machine = 0;               // the COFF header's: 0x8664 for x86-64
  std::uint16_t magic = 0;                 // the optional header's: 0x20B for PE32+
  std::optional<std::uint16_t> subsystem;  // 10: EFI application
};

// The headers of the image at `path`, or none, with why in `why`, when it
// cannot be read, has no MZ header, or its e_lfanew leads to no PE
// signature with a COFF header and an optional header's magic.
std::optional<PeHeaders> read_pe_headers(const std::filesystem::path &path, std::string &why);

// True when the file's headers are those of a PE32+ image.
bool is_pe32plus_image(const std::filesystem::path &path);

}  // namespace kora::cli
