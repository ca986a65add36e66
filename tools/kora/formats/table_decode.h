// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decoding of a table built to the KORA format (the template, or what a
// driver installed): the ACPI header, the checksum, AGRB and the port data
// block of ADAT, found the way the driver finds them (the first occurrence
// of each name). A header-only table, a table without those names and bytes
// that are no table at all are all described, never trusted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/port_data.h"

namespace kora::cli {

// The text fields of the header as header_field_text gives them, and
// their bytes as they stand.
struct TableHeader {
  std::string signature;
  std::array<std::uint8_t, 4> signature_bytes{};
  std::uint32_t length = 0;
  std::uint8_t revision = 0;
  std::uint8_t checksum = 0;
  std::string oem_id;
  std::array<std::uint8_t, 6> oem_id_bytes{};
  std::string oem_table_id;
  std::array<std::uint8_t, 8> oem_table_id_bytes{};
  std::uint32_t oem_revision = 0;
  std::string creator_id;
  std::array<std::uint8_t, 4> creator_id_bytes{};
  std::uint32_t creator_revision = 0;
};

struct PortRecordInfo {
  unsigned index = 0;
  KORA_PORT_RECORD record{};
  bool zero = true;         // all 20 bytes 0: no port wrote it
  bool placeholder = false;  // bytes 0, 1, 2, 3 and 6 are 1, bytes 7 to 14 are 0
  bool read_by_library = false;  // index 0 to 15
  std::string device_path;   // "\_SB_.AWR0.ABR0" for index 0 to 15
};

struct TableInfo {
  std::size_t file_size = 0;
  std::optional<TableHeader> header;  // none: fewer than 36 bytes
  // Why the bytes are no whole ACPI table (no header, a signature of other
  // characters than a table's, a Length shorter than the header or longer
  // than the bytes); none for a table an interpreter can load.
  std::optional<std::string> not_a_table;
  bool length_matches = false;        // Length equals the number of bytes
  bool checksum_ok = false;           // the first Length bytes sum to 0
  std::uint8_t sum = 0;
  std::uint8_t checksum_needed = 0;   // the byte 9 that makes them sum to 0
  bool header_only = false;           // Length 36
  std::optional<std::size_t> agrb_offset;  // of the name
  std::optional<std::uint32_t> agrb;       // its DWord value, when encoded as the driver expects
  std::optional<std::size_t> adat_offset;  // of the name
  std::optional<std::size_t> block_offset; // of the port data block
  std::uint8_t pspp_policy = 0;
  std::vector<PortRecordInfo> records;     // every record that is not all zero, and 0 to 15
  // Everything worth saying that the fields do not: the problems below,
  // and for a boot what the bytes cannot tell (ports sharing a record).
  std::vector<std::string> notes;
  // Records beyond 15 that hold data: no port device reads them, so no
  // call reaches their ports. Reports list them after the notes.
  std::vector<std::string> unread_records;
  // The notes that make the bytes no sound KORA table: no whole table, a
  // wrong checksum, AGRB or ADAT missing or not encoded where and as the
  // driver writes them, a signature other than SSDT, bytes beyond Length.
  std::vector<std::string> problems;
};

TableInfo decode_table(std::span<const std::uint8_t> bytes);

// A text field of an ACPI header, every byte kept: the NULs that pad it at
// its end are left out, any other byte outside printable ASCII is \xNN,
// and a backslash or quote is \\ or \", so that two different fields never
// read the same.
std::string header_field_text(std::span<const std::uint8_t> field);

// The kind of record: "full", "placeholder", "empty".
std::string record_kind(const PortRecordInfo &record);

}  // namespace kora::cli
