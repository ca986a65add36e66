// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/formats/table_decode.h"

#include <algorithm>
#include <cstring>

#include "driver/table_layout.h"
#include "tools/kora/render/names.h"

namespace kora::cli {
namespace {

// Decodes a table's bytes and describes what is wrong with them instead of failing. decode_table
// reads the header at fixed offsets, then limits the sum and the name searches to the smaller of
// Length and the bytes given. AGRB and ADAT are each searched for and then checked for their
// encoding, and the port records are read only once the block's offset has been accepted. What is
// found wrong collects in the result's lists, so that a caller gets as much as the bytes allow.
constexpr std::size_t kHeaderSize = 36;
constexpr std::uint8_t kNameOp = 0x08;
constexpr std::uint8_t kDWordPrefix = 0x0C;
constexpr std::uint8_t kBufferOp = 0x11;
constexpr std::uint8_t kWordPrefix = 0x0B;

// Built byte by byte, so that neither the host's byte order nor alignment matters: 24 00 00 00
// reads as 36. The caller must know that four bytes are there at `at`.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The first position before end - 4 where the four name bytes start: the
// search the driver makes (a name that starts at end - 4 is not found).
std::optional<std::size_t> find_name(std::span<const std::uint8_t> b, std::size_t end, const char *name) {
  // Guards the unsigned subtraction below: with end at 3, end - 4 would wrap to a huge bound and
  // memcmp would read past the bytes.
  if (end <= 4) return std::nullopt;
  for (std::size_t p = 0; p < end - 4; ++p) {
    if (std::memcmp(b.data() + p, name, 4) == 0) return p;
  }
  return std::nullopt;
}

// Indexed by the record number, whose hex digit is the last character of the path. An index must
// be below 16 before it is used here.
const char *const kDevices[16] = {
    "\\_SB_.AWR0.ABR0", "\\_SB_.AWR0.ABR1", "\\_SB_.AWR0.ABR2", "\\_SB_.AWR0.ABR3",
    "\\_SB_.AWR0.ABR4", "\\_SB_.AWR0.ABR5", "\\_SB_.AWR0.ABR6", "\\_SB_.AWR0.ABR7",
    "\\_SB_.AWR1.ABR8", "\\_SB_.AWR1.ABR9", "\\_SB_.AWR1.ABRA", "\\_SB_.AWR1.ABRB",
    "\\_SB_.AWR1.ABRC", "\\_SB_.AWR1.ABRD", "\\_SB_.AWR1.ABRE", "\\_SB_.AWR1.ABRF",
};

}  // namespace

std::string header_field_text(std::span<const std::uint8_t> field) {
  // Only the run of NULs at the end is dropped; one with a later nonzero byte stays. The bytes 41
  // 00 42 00 become A\x00B.
  std::size_t end = field.size();
  while (end > 0 && field[end - 1] == 0) --end;
  std::string text;
  for (std::size_t i = 0; i < end; ++i) {
    const std::uint8_t c = field[i];
    if (c == '\\' || c == '"') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      static const char digits[] = "0123456789ABCDEF";
      text += "\\x";
      text += digits[c >> 4];
      text += digits[c & 0xF];
    }
  }
  return text;
}

std::string record_kind(const PortRecordInfo &record) {
  // A decoded record never has both flags, since a placeholder holds ones. A default
  // PortRecordInfo counts as empty, because its zero flag starts out true.
  if (record.zero) return "empty";
  if (record.placeholder) return "placeholder";
  return "full";
}

TableInfo decode_table(std::span<const std::uint8_t> bytes) {
  TableInfo info;
  info.file_size = bytes.size();
  const auto problem = [&info](std::string text) {
    info.problems.push_back(text);
    info.notes.push_back(std::move(text));
  };
  // The reads below reach up to byte 35 without a check of their own, so shorter input must stop
  // here, with info.header still none.
  if (bytes.size() < kHeaderSize) {
    problem("only " + std::to_string(bytes.size()) + " bytes: no ACPI table header (36 bytes)");
    info.not_a_table = info.notes.back();
    return info;
  }
  TableHeader h;
  h.signature = header_field_text(bytes.first(4));
  std::copy_n(bytes.begin(), 4, h.signature_bytes.begin());
  h.length = le32(bytes, 4);
  h.revision = bytes[8];
  h.checksum = bytes[9];
  h.oem_id = header_field_text(bytes.subspan(10, 6));
  std::copy_n(bytes.begin() + 10, 6, h.oem_id_bytes.begin());
  h.oem_table_id = header_field_text(bytes.subspan(16, 8));
  std::copy_n(bytes.begin() + 16, 8, h.oem_table_id_bytes.begin());
  h.oem_revision = le32(bytes, 24);
  h.creator_id = header_field_text(bytes.subspan(28, 4));
  std::copy_n(bytes.begin() + 28, 4, h.creator_id_bytes.begin());
  h.creator_revision = le32(bytes, 32);
  info.header = h;

  info.length_matches = h.length == bytes.size();
  if (!info.length_matches) {
    problem("the header's Length " + std::to_string(h.length) + " differs from the " +
                         std::to_string(bytes.size()) + " bytes given");
  }
  if (h.signature != "SSDT") problem("the signature is \"" + h.signature + "\", not \"SSDT\"");
  // Only bytes that are there and that the header claims count.
  const std::size_t end = std::min<std::size_t>(h.length, bytes.size());
  // Cutting the total to its low byte at the end gives the same result as adding modulo 256 all
  // along.
  unsigned sum = 0;
  for (std::size_t i = 0; i < end; ++i) sum += bytes[i];
  info.sum = static_cast<std::uint8_t>(sum);
  // A sum of 0 counts only when all Length bytes were there to add up and Length covers at least
  // the header.
  info.checksum_ok = info.sum == 0 && h.length <= bytes.size() && h.length >= kHeaderSize;
  // Byte 9 is part of the sum, so taking the sum away from it leaves the value that brings the
  // total to 0, modulo 256: a checksum of 0x01 with a sum of 0x03 needs 0xFE.
  info.checksum_needed = static_cast<std::uint8_t>(h.checksum - info.sum);
  info.header_only = h.length == kHeaderSize;
  if (h.length < kHeaderSize) problem("the header's Length is shorter than the header");
  // Reported only for a usable Length. With any other, the sum covers the wrong bytes, and the
  // Length has already been named as a problem.
  if (!info.checksum_ok && h.length >= kHeaderSize && h.length <= bytes.size()) {
    problem("the checksum " + hex(h.checksum, 2) + " is wrong: the bytes sum to " + hex(info.sum, 2) +
            "; with " + hex(info.checksum_needed, 2) + " in byte 9 they would sum to 0");
  }

  // Tested on the raw bytes, not on the escaped text. DSDT passes here, although the check above
  // lists it as a problem for not being SSDT.
  const bool name_characters = std::all_of(bytes.begin(), bytes.begin() + 4, [](std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  // The first reason that holds is the one given. A Length below the number of bytes is no reason
  // here: the table is whole and only has bytes after it.
  if (!name_characters) {
    info.not_a_table = "its first four bytes (" + hex_bytes(bytes.first(4)) + ") are no table signature";
  } else if (h.length < kHeaderSize) {
    info.not_a_table = "the header's Length " + std::to_string(h.length) + " is shorter than the 36-byte header";
  } else if (h.length > bytes.size()) {
    info.not_a_table = "the header's Length is " + std::to_string(h.length) + " bytes but only " +
                       std::to_string(bytes.size()) + " are there: cut short";
  }
  // The reason goes to the front of the problems and is not added to the notes. Decoding goes on
  // all the same, kept within the bytes by end.
  if (info.not_a_table) info.problems.insert(info.problems.begin(), *info.not_a_table);

  info.agrb_offset = find_name(bytes, end, "AGRB");
  if (info.agrb_offset) {
    const std::size_t p = *info.agrb_offset;
    const std::size_t value = p + KORA_AGRB_VALUE_OFFSET;
    // The search only returns p with p + 4 below end, so the prefix byte can be read; p >= 1
    // guards the read of the byte before the name.
    if (p >= 1 && bytes[p - 1] == kNameOp && value + KORA_AGRB_VALUE_SIZE <= end && bytes[p + 4] == kDWordPrefix) {
      info.agrb = le32(bytes, value);
    } else {
      problem("AGRB at " + hex(p) + " is not encoded as Name (AGRB, DWord): the driver writes the base at " +
              hex(value));
    }
  }
  info.adat_offset = find_name(bytes, end, "ADAT");
  if (info.adat_offset) {
    const std::size_t p = *info.adat_offset;
    // NameOp, the name, BufferOp, a two-byte PkgLength that covers the
    // size and the data, WordPrefix and the size 1312.
    const std::size_t data = p + KORA_ADAT_DATA_OFFSET;
    // The test of data against end comes before the reads of the bytes ahead of it. A lead byte of
    // 0x4N says that one more PkgLength byte follows: N is the low four bits, the next byte the
    // eight above. The least length is 5 + 1312 = 1317, or 0x525, stored as 45 52; the 5 are the
    // two PkgLength bytes and the three of the size.
    const bool encoded = p >= 1 && bytes[p - 1] == kNameOp && data <= end && bytes[p + 4] == kBufferOp &&
                         (bytes[p + 5] & 0xF0) == 0x40 &&
                         ((bytes[p + 5] & 0x0F) | bytes[p + 6] << 4) >= 5 + KORA_PORT_DATA_SIZE &&
                         bytes[p + 7] == kWordPrefix && bytes[p + 8] == (KORA_PORT_DATA_SIZE & 0xFF) &&
                         bytes[p + 9] == (KORA_PORT_DATA_SIZE >> 8);
    if (!encoded) {
      problem("ADAT at " + hex(p) + " is not encoded as a 1312-byte Buffer: the driver writes the port data at " +
              hex(data));
    } else if (data + KORA_PORT_DATA_SIZE > end) {
      problem("ADAT at " + hex(p) + " runs past the end of the table");
    } else {
      // Set only when the encoding is right and the whole block lies before end; the copy into the
      // block below relies on this.
      info.block_offset = data;
    }
  }
  // A table that is its header alone has no room for either name, so their absence is no problem
  // there.
  if (!info.header_only) {
    if (!info.agrb_offset) problem("no AGRB in the table: the driver has nowhere to write the configuration base");
    if (!info.adat_offset) problem("no ADAT in the table: the driver has nowhere to write the port data");
  }

  if (info.block_offset) {
    KORA_PORT_DATA_BLOCK block;
    std::memcpy(&block, bytes.data() + *info.block_offset, sizeof block);
    info.pspp_policy = block.PsppPolicy;
    for (unsigned i = 0; i < KORA_PORT_RECORD_COUNT; ++i) {
      PortRecordInfo r;
      r.index = i;
      r.record = block.Port[i];
      const auto *raw = reinterpret_cast<const std::uint8_t *>(&block.Port[i]);
      r.zero = std::all_of(raw, raw + sizeof(KORA_PORT_RECORD), [](std::uint8_t b) { return b == 0; });
      // Bytes 4 and 5 and those from 15 on are not tested, so a placeholder may hold anything
      // there.
      r.placeholder = raw[0] == 1 && raw[1] == 1 && raw[2] == 1 && raw[3] == 1 && raw[6] == 1 &&
                      std::all_of(raw + 7, raw + 15, [](std::uint8_t b) { return b == 0; });
      r.read_by_library = i < KORA_LIBRARY_PORT_COUNT;
      if (r.read_by_library) r.device_path = kDevices[i];
      // Records 0 to 15 are listed even when empty, later ones only when they hold data. Past 15
      // the position is therefore not the record number: if 17 is the only later one with data, it
      // stands at position 16, and r.index tells its number.
      if (r.read_by_library || !r.zero) info.records.push_back(r);
      if (!r.read_by_library && !r.zero) {
        // The port devices read records 0 to 15 only: no call reaches this port.
        info.unread_records.push_back("record " + std::to_string(i) + " (" + record_kind(r) + ", " +
                             hex(r.record.PciDev, 2).substr(2) + "." + hex(r.record.PciFun).substr(2) +
                             ") is read by no port device: they read records 0 to 15");
      }
    }
  }
  return info;
}

}  // namespace kora::cli
