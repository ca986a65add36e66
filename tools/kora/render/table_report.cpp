// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/render/table_report.h"

#include <sstream>

#include "tools/kora/render/names.h"
#include "tools/kora/render/text.h"

namespace kora::cli {
namespace {

std::string lanes(std::uint8_t first, std::uint8_t last) { return format("%u-%u", first, last); }

// Prints one row per record under a header line. Both lines spell out the same column widths in
// separate format patterns, so a column changed in one has to change in the other.
void print_records(std::ostream &out, const TableInfo &t, const std::string &indent) {
  out << indent
      << format("%3s  %-15s  %-4s  %-11s %3s %3s %3s %3s %3s %3s %5s  %-5s  %-5s  %2s  %s\n", "rec", "device", "pci",
                "kind", "max", "ac", "dc", "cur", "ctl", "ovr", "speed", "phy", "core", "id", "hotplug");
  for (std::size_t i = 0; i < t.records.size(); ++i) {
    const PortRecordInfo &r = t.records[i];
    if (r.zero) {
      // A run of records no port wrote is one line.
      std::size_t last = i;
      // The run grows only while the next record is zero and its index follows directly. Zero
      // records 3, 4, 5 and 7 give one line "3 to 5", and 7 starts afresh. A zero record that
      // stands alone is not folded but falls through to the full row below.
      while (last + 1 < t.records.size() && t.records[last + 1].zero && t.records[last + 1].index == t.records[last].index + 1) {
        ++last;
      }
      if (last > i) {
        out << indent << format("%3u  to %u: empty: all 20 bytes 0, no record written\n",
                                r.index, t.records[last].index);
        // The loop's own increment then moves on to the first record after the run.
        i = last;
        continue;
      }
    }
    const KORA_PORT_RECORD &p = r.record;
    // Kept in a named string because its characters are passed to format below. A record the
    // library did not read has no device path to show.
    const std::string device = r.read_by_library ? r.device_path : "(no device)";
    out << indent
        << format("%3u  %-15s  %02X.%X  %-11s %3u %3u %3u %3u %3u %3u %5u  %-5s  %-5s  %2u  %u\n", r.index,
                  device.c_str(), p.PciDev, p.PciFun, record_kind(r).c_str(), p.PciePortMaxSpeed, p.PciePortAcSpeed,
                  p.PciePortDcSpeed, p.PciePortCurSpeed, p.PortControlFlag, p.OverrideFlag, p.OverrideSpeed,
                  lanes(p.StartPhyLane, p.EndPhyLane).c_str(), lanes(p.StartCoreLane, p.EndCoreLane).c_str(),
                  p.PortId, p.LinkHotplug);
  }
}

// The same fields as a text row, but a missing device is null here rather than a placeholder text,
// and zero records are not folded: each gets its own object.
Json record_json(const PortRecordInfo &r) {
  const KORA_PORT_RECORD &p = r.record;
  Json j;
  j["index"] = r.index;
  j["device_path"] = r.read_by_library ? Json(r.device_path) : Json(nullptr);
  j["kind"] = record_kind(r);
  j["pci_device"] = p.PciDev;
  j["pci_function"] = p.PciFun;
  j["max_speed"] = p.PciePortMaxSpeed;
  j["ac_speed"] = p.PciePortAcSpeed;
  j["dc_speed"] = p.PciePortDcSpeed;
  j["current_speed"] = p.PciePortCurSpeed;
  j["control_flag"] = p.PortControlFlag;
  j["override_flag"] = p.OverrideFlag;
  j["override_speed"] = p.OverrideSpeed;
  j["phy_lanes"] = {p.StartPhyLane, p.EndPhyLane};
  j["core_lanes"] = {p.StartCoreLane, p.EndCoreLane};
  j["port_id"] = p.PortId;
  j["hotplug"] = p.LinkHotplug;
  const auto *raw = reinterpret_cast<const std::uint8_t *>(&p);
  // The record's raw bytes go along with the decoded fields, so a reader can check the decoding
  // against them.
  j["bytes"] = hex_bytes({raw, sizeof p});
  return j;
}

}  // namespace

// Writes lines of any length. The parts follow what the decoder found: a reason alone for bytes
// that are no table, then the header, then AGRB and the port data where they are present, and the
// notes last.
void write_table(std::ostream &out, const TableInfo &t, const std::string &indent) {
  // Fields of bytes that are no whole table would be guesses: only the reason.
  if (t.not_a_table) {
    out << indent << "not an ACPI table: " << printable(*t.not_a_table) << "\n";
    return;
  }
  // Relies on the decoder having filled the header whenever not_a_table is empty; table_json
  // relies on the same.
  const TableHeader &h = *t.header;
  // The checksum byte is right when all bytes of the table sum to 0 modulo 256. With a checksum
  // byte of 0x40 and a sum of 0x05, the byte needed is 0x40 - 0x05 = 0x3B. The string of the inner
  // format call lives until the outer call has returned, so its c_str() stays valid.
  out << indent
      << format("%s  length %u  revision %u  checksum 0x%02X (%s)\n", h.signature.c_str(), h.length, h.revision,
                h.checksum,
                t.checksum_ok ? "the bytes sum to 0: correct"
                              : format("the bytes sum to 0x%02X: wrong, it should be 0x%02X", t.sum,
                                       t.checksum_needed)
                                    .c_str());
  out << indent
      << format("OEM ID \"%s\" (%s)  OEM table ID \"%s\"  OEM revision %u\n", h.oem_id.c_str(),
                hex_bytes({h.oem_id_bytes.data(), 6}).c_str(), h.oem_table_id.c_str(), h.oem_revision);
  out << indent << format("creator \"%s\" %s\n", h.creator_id.c_str(), hex(h.creator_revision, 8).c_str());
  if (t.header_only) {
    out << indent << "header only: the table holds no namespace, so neither AGRB nor the port data\n";
  } else {
    // A table without this name prints no line for it. The offset is read without a test of its
    // own, so it has to be set whenever the value is.
    if (t.agrb) {
      out << indent
          << format("AGRB = %s%s (name at %s)\n", hex(*t.agrb, 8).c_str(),
                    *t.agrb == 0xFFFFFFFF ? ", the template's value: not patched" : "",
                    hex(*t.agrb_offset).c_str());
    }
    if (t.block_offset) {
      out << indent
          << format("ADAT port data block at %s: PsppPolicy %u\n", hex(*t.block_offset).c_str(), t.pspp_policy);
      print_records(out, t, indent);
    }
  }
  for (const std::string &note : t.notes) out << indent << "note: " << printable(note) << "\n";
  for (const std::string &note : t.unread_records) out << indent << "note: " << note << "\n";
}

// Collects the whole text first, because fit_lines needs complete lines to find where to break
// them.
void print_table(std::ostream &out, const TableInfo &t, const std::string &indent) {
  std::ostringstream text;
  write_table(text, t, indent);
  out << fit_lines(text.str(), kReportWidth);
}

// The keys up to port_data_offset are there for every input, null or false where nothing was
// decoded, so a consumer need not test for them. Only pspp_policy and records depend on a port
// data block having been found.
Json table_json(const TableInfo &t) {
  Json j;
  j["size"] = t.file_size;
  j["is_table"] = !t.not_a_table;
  j["not_a_table"] = t.not_a_table ? Json(*t.not_a_table) : Json(nullptr);
  if (t.not_a_table) {
    j["header"] = nullptr;
    j["checksum_ok"] = false;
    j["checksum_should_be"] = nullptr;
    j["header_only"] = false;
    j["agrb"] = nullptr;
    j["port_data_offset"] = nullptr;
  } else {
    const TableHeader &h = *t.header;
    // The text fields with their bytes beside them: the text escapes what
    // is no printable character, the bytes are what the header holds.
    j["header"] = {{"signature", h.signature},
                   {"signature_bytes", hex_bytes(h.signature_bytes)},
                   {"length", h.length},
                   {"revision", h.revision},
                   {"checksum", hex(h.checksum, 2)},
                   {"oem_id", h.oem_id},
                   {"oem_id_bytes", hex_bytes(h.oem_id_bytes)},
                   {"oem_table_id", h.oem_table_id},
                   {"oem_table_id_bytes", hex_bytes(h.oem_table_id_bytes)},
                   {"oem_revision", h.oem_revision},
                   {"creator_id", h.creator_id},
                   {"creator_id_bytes", hex_bytes(h.creator_id_bytes)},
                   {"creator_revision", hex(h.creator_revision, 8)}};
    j["checksum_ok"] = t.checksum_ok;
    // Null when the checksum is already right, so a value here means a correction is needed.
    j["checksum_should_be"] = t.checksum_ok ? Json(nullptr) : Json(hex(t.checksum_needed, 2));
    j["header_only"] = t.header_only;
    j["agrb"] = t.agrb ? Json(hex(*t.agrb, 8)) : Json(nullptr);
    j["port_data_offset"] = t.block_offset ? Json(*t.block_offset) : Json(nullptr);
    if (t.block_offset) {
      j["pspp_policy"] = t.pspp_policy;
      j["records"] = Json::array();
      for (const PortRecordInfo &r : t.records) j["records"].push_back(record_json(r));
    }
  }
  // Of bytes that are no whole table, only why.
  Json notes = t.not_a_table ? t.problems : t.notes;
  // Records that could not be read join the notes, in the order the text form prints them. For
  // bytes that are no table, notes and problems hold the same list.
  if (!t.not_a_table) {
    for (const std::string &note : t.unread_records) notes.push_back(note);
  }
  j["notes"] = notes;
  j["problems"] = t.problems;
  return j;
}

// The library's default error handler throws on invalid UTF-8, hence the explicit replace. The
// text has no newline at its end.
std::string json_text(const Json &json) {
  // Paths and names may hold bytes that are no UTF-8; the report stays valid JSON.
  return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kora::cli
