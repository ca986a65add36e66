// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "acpica/catalogue.h"

#include <algorithm>

namespace kora::acpica {

std::span<const CatalogueEntry> catalogue() { return {detail::kCatalogue, detail::kCatalogueSize}; }

const CatalogueEntry *catalogued(std::string_view path) {
  // The build writes the entries sorted by path.
  const auto entries = catalogue();
  const auto at = std::lower_bound(entries.begin(), entries.end(), path,
                                   [](const CatalogueEntry &e, std::string_view p) { return std::string_view(e.path) < p; });
  return at != entries.end() && std::string_view(at->path) == path ? &*at : nullptr;
}

}  // namespace kora::acpica
