// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Recognises a PE32+ image (the form the firmware build ships), so that the
// commands that load the host build can say what to use instead, and kora vm
// can refuse a file that is not one before it starts a virtual machine.
#pragma once

#include <filesystem>

namespace kora::cli {

// True when the file starts with an MZ header whose e_lfanew leads, inside
// the file, to a PE signature and a PE32+ optional header.
bool is_pe32plus_image(const std::filesystem::path &path);

}  // namespace kora::cli
