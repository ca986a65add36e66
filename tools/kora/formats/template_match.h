// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Which template a table was built from. The driver changes only the
// checksum, the OEM ID and OEM table ID, AGRB's value and ADAT's data of
// its template; every other byte of a table it installed is the
// template's. A table matches a template version when all those bytes are
// equal, compared one by one (no digest that a crafted table could meet).
// The versions are this build's template and the earlier ones kora keeps
// (acpi/templates/, installed as lib/kora/templates/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/kora/formats/table_decode.h"

namespace kora::cli {

struct KnownTemplate {
  std::string version;  // "this build's", or an earlier one's name ("2026-12-22")
  std::vector<std::uint8_t> bytes;
};

struct ByteRange {
  std::size_t offset = 0;
  std::size_t size = 0;
};

struct BodyCheck {
  // Not compared: no whole table, a table of its header alone, or no
  // template to compare with; `why_not` says which.
  bool compared = false;
  std::string why_not;
  // Against the first template given (this build's).
  bool matches_first = false;
  std::size_t length = 0;           // of the table, as its header says
  std::size_t template_length = 0;  // of the first template
  // Runs of differing bytes when both have one length; the first differing
  // offset otherwise (none when one is the other's beginning).
  std::vector<ByteRange> differences;
  std::optional<std::size_t> first_difference;
  // The version of the template the table matches, if any: the first
  // template's, or an earlier one's.
  std::optional<std::string> matching_version;
};

// The offsets the driver writes in a table built from `template_bytes`:
// byte 9 and 10 to 23 of the header, AGRB's four data bytes and ADAT's
// 1312, found in the template as the driver finds them.
std::vector<ByteRange> patched_fields(std::span<const std::uint8_t> template_bytes);

// Compares the table (its Length bytes) with each template, the first
// being this build's.
BodyCheck check_body(std::span<const std::uint8_t> table, const TableInfo &info,
                     const std::vector<KnownTemplate> &templates);

}  // namespace kora::cli
