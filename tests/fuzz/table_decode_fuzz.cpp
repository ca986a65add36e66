// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The table decoder of `kora decode` on any bytes, as a file handed to the
// command may hold, and its printed report: the bytes lie in an
// allocation of exactly their size, so a read past them is caught. What it
// reports must stay inside what it was given: the port data block, when one
// is found, lies inside the bytes the header claims, and the records listed
// are the library's sixteen and any other that is not all zero, each as it
// stands in the block. The body check against the template names only
// runs of bytes inside both, in order, and matches exactly when it finds
// no difference.
#include <algorithm>
#include <cstdint>
#include <span>
#include <sstream>

#include "tests/fuzz/fuzz_check.h"
#include "tools/kora/render/report.h"
#include "acpica/harness.h"
#include "tools/kora/formats/table_decode.h"
#include "tools/kora/formats/template_match.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const kora::cli::TableInfo info = kora::cli::decode_table(std::span<const std::uint8_t>(data, size));
  std::ostringstream report;
  kora::cli::print_table(report, info, "  ");
  KORA_FUZZ_CHECK(!report.str().empty());
  KORA_FUZZ_CHECK(info.file_size == size);
  KORA_FUZZ_CHECK(info.header.has_value() == (size >= 36));
  const std::vector<kora::cli::KnownTemplate> templates{{"this build's", kora::acpica::template_table()}};
  const kora::cli::BodyCheck body = kora::cli::check_body(std::span<const std::uint8_t>(data, size), info, templates);
  KORA_FUZZ_CHECK(body.compared || (!body.matches_first && body.differences.empty() && !body.matching_version));
  if (body.compared) {
    KORA_FUZZ_CHECK(body.length <= size && body.template_length == templates[0].bytes.size());
    std::size_t next = 0;
    for (const kora::cli::ByteRange &d : body.differences) {
      KORA_FUZZ_CHECK(d.size > 0 && d.offset >= next && d.offset + d.size <= body.length);
      next = d.offset + d.size + 1;
    }
    KORA_FUZZ_CHECK(body.differences.empty() || body.length == body.template_length);
    KORA_FUZZ_CHECK(body.matches_first == (body.length == body.template_length && body.differences.empty()));
    KORA_FUZZ_CHECK(body.matching_version.has_value() == body.matches_first);
  }
  if (!info.header) return 0;
  const std::size_t end = std::min<std::size_t>(info.header->length, size);
  KORA_FUZZ_CHECK(!info.checksum_ok || info.header->length <= size);
  KORA_FUZZ_CHECK(!info.agrb_offset || *info.agrb_offset + 4 <= end);
  KORA_FUZZ_CHECK(!info.adat_offset || *info.adat_offset + 4 <= end);
  if (!info.block_offset) {
    KORA_FUZZ_CHECK(info.records.empty());
    return 0;
  }
  KORA_FUZZ_CHECK(*info.block_offset + KORA_PORT_DATA_SIZE <= end);
  KORA_FUZZ_CHECK(info.pspp_policy == data[*info.block_offset]);
  KORA_FUZZ_CHECK(info.records.size() >= KORA_LIBRARY_PORT_COUNT);
  unsigned previous = 0;
  for (std::size_t i = 0; i < info.records.size(); i++) {
    const kora::cli::PortRecordInfo &record = info.records[i];
    KORA_FUZZ_CHECK(record.index < KORA_PORT_RECORD_COUNT && (i == 0 || record.index > previous));
    KORA_FUZZ_CHECK(record.read_by_library == (record.index < KORA_LIBRARY_PORT_COUNT));
    KORA_FUZZ_CHECK(record.read_by_library || !record.zero);
    const std::uint8_t *bytes = data + *info.block_offset + KORA_PORT_RECORD_FIRST + record.index * sizeof(KORA_PORT_RECORD);
    KORA_FUZZ_CHECK(std::equal(bytes, bytes + sizeof(KORA_PORT_RECORD),
                               reinterpret_cast<const std::uint8_t *>(&record.record)));
    const std::string kind = kora::cli::record_kind(record);
    KORA_FUZZ_CHECK(kind == "full" || kind == "placeholder" || kind == "empty");
    previous = record.index;
  }
  return 0;
}
