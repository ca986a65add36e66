// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The methods of this build's KORA table, as the table's own build knows
// them (acpi/build_template.py reads them from the ASL and checks them
// against the compiled table): for each its path and arguments, the port
// whose device holds it, the port method it reaches by the port index in
// Arg0 (a fan-out), and whether it reaches the hardware: a field of an
// operation region, in its own body or in a method it calls.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace kora::acpica {

struct CatalogueEntry {
  const char *path;    // canonical: "\\_SB_.AWR0.ABR3.A062"
  unsigned args;
  int port;            // 0 to 15 for a method of a port device, else -1
  const char *fanout;  // the port method a fan-out calls ("A061"), else ""
  bool hardware;
};

std::span<const CatalogueEntry> catalogue();
// The entry of a canonical path, or none.
const CatalogueEntry *catalogued(std::string_view path);

namespace detail {
extern const CatalogueEntry kCatalogue[];
extern const std::size_t kCatalogueSize;
}  // namespace detail

}  // namespace kora::acpica
