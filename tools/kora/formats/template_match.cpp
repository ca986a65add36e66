// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/formats/template_match.h"

#include <algorithm>

#include "driver/port_data.h"
#include "driver/table_layout.h"

namespace kora::cli {
namespace {

// Which bytes of `length` the driver patches in tables of this template.
std::vector<bool> patched_mask(std::span<const std::uint8_t> template_bytes, std::size_t length) {
  std::vector<bool> mask(length, false);
  for (const ByteRange &r : patched_fields(template_bytes)) {
    // The bound on length clips a range that runs past the mask, as happens when the mask covers
    // only the part two tables share.
    for (std::size_t i = r.offset; i < r.offset + r.size && i < length; ++i) mask[i] = true;
  }
  return mask;
}

bool same_outside_patches(std::span<const std::uint8_t> table, std::span<const std::uint8_t> templ) {
  // One index serves both spans and the mask, so the sizes must be equal first. The mask comes
  // from the template alone: nothing in the table can widen what is ignored.
  if (table.size() != templ.size()) return false;
  const std::vector<bool> mask = patched_mask(templ, templ.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!mask[i] && table[i] != templ[i]) return false;
  }
  return true;
}

}  // namespace

// The three header ranges are fixed. The other two are added only when decode_table finds them
// encoded as expected; otherwise those bytes of the template are compared like the rest.
std::vector<ByteRange> patched_fields(std::span<const std::uint8_t> template_bytes) {
  std::vector<ByteRange> fields{{9, 1}, {10, 6}, {16, 8}};
  const TableInfo info = decode_table(template_bytes);
  if (info.agrb) fields.push_back({*info.agrb_offset + KORA_AGRB_VALUE_OFFSET, KORA_AGRB_VALUE_SIZE});
  if (info.block_offset) fields.push_back({*info.block_offset, KORA_PORT_DATA_SIZE});
  return fields;
}

BodyCheck check_body(std::span<const std::uint8_t> table, const TableInfo &info,
                     const std::vector<KnownTemplate> &templates) {
  BodyCheck check;
  // Past this point the header can be dereferenced. `info` must have been decoded from this same
  // `table`.
  if (!info.header || info.not_a_table) {
    check.why_not = "no whole ACPI table";
    return check;
  }
  if (info.header_only) {
    check.why_not = "the table is its header alone: there is no body to compare";
    return check;
  }
  if (templates.empty()) {
    check.why_not = "no template to compare with";
    return check;
  }
  check.compared = true;
  // Bytes after Length take no part in the comparison.
  const std::span<const std::uint8_t> own = table.first(std::min<std::size_t>(info.header->length, table.size()));
  const std::span<const std::uint8_t> first = templates.front().bytes;
  check.length = own.size();
  check.template_length = first.size();
  const std::size_t common = std::min(own.size(), first.size());
  const std::vector<bool> mask = patched_mask(first, common);
  // Of two lengths, the Length fields differ: the first difference worth
  // naming lies elsewhere.
  const bool lengths_differ = own.size() != first.size();
  for (std::size_t i = 0; i < common; ++i) {
    if (mask[i] || own[i] == first[i] || (lengths_differ && i >= 4 && i < 8)) continue;
    // Where the lengths differ, one inserted byte can shift all that follow, so runs would say
    // little; the first difference is enough.
    if (lengths_differ) {
      check.first_difference = i;
      break;
    }
    // A difference right after the last run lengthens it, any other starts a new one: offsets 40,
    // 41 and 45 give {40, 2} and {45, 1}.
    if (!check.differences.empty() && check.differences.back().offset + check.differences.back().size == i) {
      ++check.differences.back().size;
    } else {
      check.differences.push_back({i, 1});
    }
  }
  // Of two lengths, what lies past the shorter one differs too.
  if (lengths_differ && !check.first_difference) check.first_difference = common;
  // The list of differences stays empty when the lengths differ, so it cannot decide alone.
  check.matches_first = !lengths_differ && check.differences.empty();
  // The order of the list decides: of two templates that both match, the earlier one's version is
  // reported.
  for (const KnownTemplate &t : templates) {
    if (same_outside_patches(own, t.bytes)) {
      check.matching_version = t.version;
      break;
    }
  }
  return check;
}

}  // namespace kora::cli
