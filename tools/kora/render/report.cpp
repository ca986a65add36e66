// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/render/report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "lib/diag/fatal_stop.h"
#include "tools/kora/render/names.h"

namespace kora::cli {
namespace {

// Readable reports fit in this many columns.
constexpr std::size_t kReportWidth = 100;

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...) {
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

std::string without_newline(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Lines longer than `width` are broken between words. The rest of a line
// stands under its last column (text after two spaces) when that column
// starts early enough, else four columns in from where the line began.
std::string fit_lines(const std::string &text, std::size_t width) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const std::size_t lead = line.find_first_not_of(' ');
    std::size_t column = std::min(lead, width / 2) + 4;
    if (line.size() > width) {
      const std::size_t gap = line.rfind("  ", width);
      if (gap != std::string::npos && gap > lead && gap + 2 <= width - 30) column = gap + 2;
    }
    const std::string indent(column, ' ');
    while (line.size() > width) {
      std::size_t cut = line.rfind(' ', width);
      if (cut == std::string::npos || cut < indent.size()) cut = line.find(' ', width);
      if (cut == std::string::npos) break;
      const std::size_t kept = line.find_last_not_of(' ', cut);
      out += line.substr(0, kept + 1) + "\n";
      const std::size_t next = line.find_first_not_of(' ', cut);
      line = next == std::string::npos ? std::string() : indent + line.substr(next);
    }
    out += line;
    if (end < text.size()) out += "\n";
    start = end + 1;
  }
  return out;
}

std::string step_name(const BootOutcome &boot, std::size_t step) {
  return step < boot.steps.size() ? boot.steps[step].what : "the boot";
}

std::string lanes(std::uint8_t first, std::uint8_t last) { return format("%u-%u", first, last); }

std::string port_meaning(const PortWrite &w, const BootOutcome &boot) {
  if (w.port == FATAL_ANNOUNCE_PORT) return w.value == FATAL_ANNOUNCE_VALUE ? "fatal-error stop announces a code" : "";
  for (const FatalStop &stop : boot.fatal_stops) {
    if (stop.seq == w.seq) return "fatal: " + post_code(stop.code).meaning;
    if (!stop.returned && w.seq > stop.seq && !stop.display.empty()) {
      auto it = std::find(stop.display.begin(), stop.display.end(), w.value);
      if (it != stop.display.end()) {
        return format("stop display of %s, step %zu of %u", hex(stop.code, 8).c_str(),
                      static_cast<std::size_t>(it - stop.display.begin()) % FATAL_STEPS_PER_CYCLE + 1,
                      FATAL_STEPS_PER_CYCLE);
      }
    }
  }
  const PostCode code = post_code(w.value);
  switch (code.kind) {
    case PostCode::Kind::Progress:
      return "progress: " + code.meaning;
    case PostCode::Kind::Fatal:
      return "fatal: " + code.meaning;
    case PostCode::Kind::Unknown:
      break;
  }
  return "";
}

void print_records(std::ostream &out, const TableInfo &t, const std::string &indent) {
  out << indent
      << format("%3s  %-15s  %-4s  %-11s %3s %3s %3s %3s %3s %3s %5s  %-5s  %-5s  %2s  %s\n", "rec", "device", "pci",
                "kind", "max", "ac", "dc", "cur", "ctl", "ovr", "speed", "phy", "core", "id", "hotplug");
  for (std::size_t i = 0; i < t.records.size(); ++i) {
    const PortRecordInfo &r = t.records[i];
    if (r.zero) {
      // A run of records no port wrote is one line.
      std::size_t last = i;
      while (last + 1 < t.records.size() && t.records[last + 1].zero && t.records[last + 1].index == t.records[last].index + 1) {
        ++last;
      }
      if (last > i) {
        out << indent << format("%3u  to %u: empty: all 20 bytes 0, no record written\n",
                                r.index, t.records[last].index);
        i = last;
        continue;
      }
    }
    const KORA_PORT_RECORD &p = r.record;
    const std::string device = r.read_by_library ? r.device_path : "(no device)";
    out << indent
        << format("%3u  %-15s  %02X.%X  %-11s %3u %3u %3u %3u %3u %3u %5u  %-5s  %-5s  %2u  %u\n", r.index,
                  device.c_str(), p.PciDev, p.PciFun, record_kind(r).c_str(), p.PciePortMaxSpeed, p.PciePortAcSpeed,
                  p.PciePortDcSpeed, p.PciePortCurSpeed, p.PortControlFlag, p.OverrideFlag, p.OverrideSpeed,
                  lanes(p.StartPhyLane, p.EndPhyLane).c_str(), lanes(p.StartCoreLane, p.EndCoreLane).c_str(),
                  p.PortId, p.LinkHotplug);
  }
}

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
  j["bytes"] = hex_bytes({raw, sizeof p});
  return j;
}

// The fault, then what it did on a line of its own.
std::string fault_line(const FaultOutcome &f) {
  std::string line = f.text + (f.from_command_line ? " (--fail)" : " (the description's faults)") + "\n      ";
  if (f.fired == 0) {
    return line + "never fired: " + std::to_string(f.matching_calls) + " matching " +
           (f.matching_calls == 1 ? "call" : "calls") + " after it was armed";
  }
  line += "fired at call " + std::to_string(*f.first_call);
  if (f.fired > 1) line += " and " + std::to_string(f.fired - 1) + " more";
  return line;
}

// The boot's records, merged by their sequence numbers.
struct TimelineEntry {
  std::uint64_t seq = 0;
  std::size_t step = 0;
  std::string kind;
  std::string text;
  Json fields;  // the same as JSON fields
};

std::vector<TimelineEntry> timeline(const BootOutcome &boot) {
  std::vector<TimelineEntry> entries;
  for (const CallEvent &c : boot.calls) {
    entries.push_back({c.seq, c.step, "call",
                       c.service + " #" + std::to_string(c.number) + (c.faulted ? "  (injected fault)" : ""),
                       {{"service", c.service}, {"number", c.number}, {"faulted", c.faulted}}});
  }
  for (const BootMessage &m : boot.messages) {
    entries.push_back({m.seq, m.step, "debug", format("%-7s  ", debug_level_name(m.level).c_str()) + without_newline(m.text),
                       {{"level", debug_level_name(m.level)}, {"text", m.text}}});
  }
  for (const PortWrite &w : boot.port_writes) {
    const std::string meaning = port_meaning(w, boot);
    entries.push_back({w.seq, w.step, "port",
                       format("0x%02X  %s", w.port, hex(w.value, w.width * 2).c_str()) +
                           (meaning.empty() ? "" : "  " + meaning),
                       {{"port", hex(w.port, 2)}, {"value", hex(w.value, w.width * 2)}, {"meaning", meaning}}});
  }
  for (const ProtocolRecord &p : boot.protocols) {
    entries.push_back({p.seq, p.step, "protocol", p.name + " installed by the " + (p.by_platform ? "platform" : "driver"),
                       {{"name", p.name}, {"installed_by", p.by_platform ? "platform" : "driver"}}});
  }
  for (std::size_t i = 0; i < boot.tables.size(); ++i) {
    const InstalledTable &t = boot.tables[i];
    entries.push_back({t.seq, t.step, "table",
                       "table " + std::to_string(i + 1) + " installed (key " + std::to_string(t.key) + ")",
                       {{"table", i + 1}}});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TimelineEntry &a, const TimelineEntry &b) { return a.seq < b.seq; });
  return entries;
}

void print_timeline(std::ostream &out, const BootOutcome &boot) {
  out << "\nTimeline (sequence number, kind, what; a call's #N is the N of --fail CALL:N)\n";
  std::size_t shown_step = SIZE_MAX;
  for (const TimelineEntry &e : timeline(boot)) {
    if (e.step != shown_step) {
      out << "  " << step_name(boot, e.step) << "\n";
      shown_step = e.step;
    }
    out << format("    %6llu  %-8s  %s\n", static_cast<unsigned long long>(e.seq), e.kind.c_str(), e.text.c_str());
  }
}

}  // namespace

static void write_table(std::ostream &out, const TableInfo &t, const std::string &indent) {
  // Fields of bytes that are no whole table would be guesses: only the reason.
  if (t.not_a_table) {
    out << indent << "not an ACPI table: " << printable(*t.not_a_table) << "\n";
    return;
  }
  const TableHeader &h = *t.header;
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

void print_table(std::ostream &out, const TableInfo &t, const std::string &indent) {
  std::ostringstream text;
  write_table(text, t, indent);
  out << fit_lines(text.str(), kReportWidth);
}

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
  if (!t.not_a_table) {
    for (const std::string &note : t.unread_records) notes.push_back(note);
  }
  j["notes"] = notes;
  j["problems"] = t.problems;
  return j;
}

std::string json_text(const Json &json) {
  // Paths and names may hold bytes that are no UTF-8; the report stays valid JSON.
  return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

static void write_boot_report(std::ostream &out, const BootOutcome &boot, const ReportOptions &options) {
  out << "kora boot: platform \"" << printable(boot.platform_name) << "\" from " << printable(boot.platform_source)
      << "\n";

  out << "\nBoot steps\n";
  for (std::size_t i = 0; i < boot.steps.size(); ++i) {
    const BootStep &s = boot.steps[i];
    out << format("  %2zu  %s", i + 1, s.what.c_str());
    if (s.status) out << ": returned " << status_name(*s.status);
    out << "\n";
  }
  if (boot.ended_early) out << "      the boot ended here: " << *boot.ended_early << "\n";

  out << "\nDriver images (shared state: the heap buffer list, the S3 private data)\n";
  for (const ImageRole &role : boot.images) {
    const BootStep &s = boot.steps[role.step];
    std::string entry = s.status ? "entry returned " + status_name(*s.status) : "entry did not return";
    std::string heap = role.published_heap_list ? "published the heap buffer list"
                       : role.adopted_heap_list ? "adopted the heap buffer list"
                       : role.own_heap_list     ? "kept a heap buffer list of its own, unpublished"
                                                : "no heap buffer list";
    std::string s3 = role.created_private_data ? "created the S3 private data"
                     : boot.s3.private_data     ? "adopted the S3 private data"
                                                : "no S3 private data";
    std::string tables = role.tables.empty() ? "no table installed during its entry"
                                             : "installed table " + std::to_string(role.tables[0] + 1) + " during its entry";
    out << format("  image %u: %s; %s; %s; %s\n", role.image, entry.c_str(), heap.c_str(), s3.c_str(), tables.c_str());
  }
  if (boot.images.empty()) out << "  none started\n";

  out << "\nDebug messages (level, text), by step\n";
  std::size_t shown_step = SIZE_MAX;
  for (const BootMessage &m : boot.messages) {
    if (m.step != shown_step) {
      out << "  " << step_name(boot, m.step) << "\n";
      shown_step = m.step;
    }
    out << format("    %-7s  %s\n", debug_level_name(m.level).c_str(), without_newline(m.text).c_str());
  }
  if (boot.messages.empty()) out << "  none\n";

  out << "\nPort 0x80 and 0xE0 writes (virtual time-stamp counter, port, value, meaning)\n";
  for (const PortWrite &w : boot.port_writes) {
    const std::string meaning = port_meaning(w, boot);
    out << format("  %14llu  0x%02X  %-10s  %s\n", static_cast<unsigned long long>(w.tsc), w.port,
                  hex(w.value, w.width * 2).c_str(), meaning.c_str());
  }
  if (boot.port_writes.empty()) out << "  none\n";

  out << "\nFatal errors\n";
  for (const FatalStop &stop : boot.fatal_stops) {
    out << format("  %s  %s\n", hex(stop.code, 8).c_str(), post_code(stop.code).meaning.c_str());
    out << "              during " << step_name(boot, stop.step) << "; ";
    if (!stop.probe_si) {
      out << "the stop never asked its probe\n";
    } else if (stop.returned) {
      out << "the stop returned: the platform's probe answered SI = " << hex(*stop.probe_si, 4) << "\n";
    } else {
      out << "the stop did not return: the platform's probe answered SI = 0x0000, so it holds the machine\n";
      std::string cycle;
      for (std::size_t i = 0; i < stop.display.size() && i < FATAL_STEPS_PER_CYCLE; ++i) {
        cycle += " " + hex(stop.display[i], 8);
      }
      out << "              display cycle:" << cycle << "\n";
    }
  }
  if (boot.fatal_stops.empty()) out << "  none\n";

  out << "\nProtocols installed\n";
  for (const ProtocolRecord &p : boot.protocols) {
    // A platform protocol's own step is named after it already.
    const std::string step = step_name(boot, p.step);
    out << format("  %-8s  %-34s  step %zu", p.by_platform ? "platform" : "driver", p.name.c_str(), p.step + 1)
        << (step.find(p.name) == std::string::npos ? ": " + step : "") << "\n";
  }

  out << "\nEvents of the driver images (notification TPL, times run, state)\n";
  for (const EventRecord &e : boot.events) {
    out << format("  image %u  %-48s  TPL %2llu  ran %llu  %s\n", e.image, e.what.c_str(),
                  static_cast<unsigned long long>(e.tpl), static_cast<unsigned long long>(e.notifications),
                  e.closed ? "closed" : "open");
  }
  if (boot.events.empty()) out << "  none\n";

  out << "\nHeap buffers (the HEAP_BUFFER_PROTOCOL list, in list order)\n";
  if (!boot.heap_protocol) {
    out << "  no HEAP_BUFFER_PROTOCOL is installed\n";
  } else {
    out << "  handle        size  persist  in use  memory type             step  contents\n";
    for (const HeapBuffer &b : boot.heap_buffers) {
      std::string contents = hex_bytes(b.contents, 8);
      for (const InstalledTable &t : boot.tables) {
        if (b.handle == 0xD007 && b.contents.size() >= t.bytes.size() &&
            std::equal(t.bytes.begin(), t.bytes.end(), b.contents.begin())) {
          contents = t.bytes.size() == b.contents.size() ? "(the installed table)" : "(the installed table, and more)";
          break;
        }
      }
      out << format("  %s  %6u  %7u  %6u  %-22s  %4s  %s\n", hex(b.handle, 8).c_str(), b.size, b.persist, b.in_use,
                    b.memory_type.c_str(), b.step ? std::to_string(*b.step + 1).c_str() : "-", contents.c_str());
    }
    if (boot.heap_buffers.empty()) out << "  the list is empty\n";
    if (boot.heap_list_broken) out << "  the list is broken: " << *boot.heap_list_broken << "\n";
  }
  for (const ImageRole &role : boot.images) {
    if (role.own_heap_list) {
      out << "  image " << role.image << " kept a list of its own that no protocol publishes; its buffers are not shown\n";
    }
  }

  out << "\nS3 save library\n";
  const S3State &s3 = boot.s3;
  if (!s3.private_data) {
    out << "  private data: none (PCD token 455 is 0)\n";
  } else {
    std::string creator = s3.preset ? "created by an earlier driver" : "created by the driver";
    for (const ImageRole &role : boot.images) {
      if (role.created_private_data) creator = "created by image " + std::to_string(role.image);
    }
    out << "  private data (PCD token 455): " << creator << "\n";
    out << format("    BootScriptLocked %u  TableClosed %u  Reserved %s  TableBase %s\n", s3.boot_script_locked,
                  s3.table_closed, hex_bytes(s3.reserved).c_str(),
                  s3.table_base_set ? (s3.table_closed ? "set (the table, since freed)" : "set (the S3 table)")
                                    : "0 (no table)");
  }
  if (s3.table_not_recorded) out << "  S3 table: not recorded: " << *s3.table_not_recorded << "\n";
  if (s3.table_recorded) {
    if (s3.table_freed) {
      out << "  S3 table: freed by the close\n";
    } else if (s3.table_after) {
      const std::vector<std::uint8_t> &t = *s3.table_after;
      out << "  S3 table: still allocated, first bytes " << hex_bytes(t, 8) << "\n";
      if (s3.boundary_offset <= t.size() && t.size() - s3.boundary_offset >= 4) {
        out << format("    boundary marker at %s: %s\n", hex(s3.boundary_offset).c_str(),
                      hex_bytes({t.data() + s3.boundary_offset, 4}).c_str());
      }
      if (s3.end_offset <= t.size() && t.size() - s3.end_offset >= 2) {
        const bool marked = t[s3.end_offset] == 0xFF && t[s3.end_offset + 1] == 0xFF;
        out << format("    at EndOffset %s: %s (%s)\n", hex(s3.end_offset).c_str(),
                      hex_bytes({t.data() + s3.end_offset, 2}).c_str(),
                      marked ? "the end marker" : "no end marker written");
      }
    }
  }
  for (const SmmClose &m : s3.messages) {
    out << format("  close-table message to SMM: %zu bytes (size %s), HeaderGuid %s, MessageLength %llu, Function %u%s, "
                  "Reserved %u, PrivateData %s\n",
                  m.bytes, m.size ? std::to_string(*m.size).c_str() : "none", m.header_guid.c_str(),
                  static_cast<unsigned long long>(m.message_length), m.function, m.function == 1 ? " (close table)" : "",
                  m.reserved, m.names_private_data ? "= the private data" : "is not the private data");
  }
  if (s3.messages.empty()) {
    out << "  close-table message: none sent";
    const bool signalled = std::any_of(boot.steps.begin(), boot.steps.end(),
                                       [](const BootStep &s) { return s.what.find("ready-to-boot") != std::string::npos; });
    const bool created = std::any_of(boot.images.begin(), boot.images.end(),
                                     [](const ImageRole &role) { return role.created_private_data; });
    if (boot.ended_early) {
      out << " (the boot ended before ready-to-boot)\n";
    } else if (!signalled) {
      out << " (ready-to-boot was not signalled; see --ready-to-boot)\n";
    } else if (s3.private_data && !created) {
      out << ": no image created the private data, so none awaits ready-to-boot\n";
    } else {
      out << "\n";
    }
  }

  out << "\nInstalled tables\n";
  for (std::size_t i = 0; i < boot.tables.size(); ++i) {
    const InstalledTable &t = boot.tables[i];
    out << format("  table %zu (key %llu), installed during %s\n", i + 1, static_cast<unsigned long long>(t.key),
                  step_name(boot, t.step).c_str());
    write_table(out, t.info, "    ");
  }
  if (boot.tables.empty()) out << "  none\n";

  if (!boot.violations.empty()) {
    out << "\nViolations (what a real platform would not have tolerated)\n";
    for (const std::string &v : boot.violations) out << "  " << v << "\n";
  }
  if (!boot.faults.empty()) {
    out << "\nInjected faults\n";
    for (const FaultOutcome &f : boot.faults) out << "  " << fault_line(f) << "\n";
  }
  if (options.timeline) print_timeline(out, boot);

  out << "\nVerdict\n";
  if (boot.good()) {
    out << "  good boot: the table was installed with its port data, and no fatal error occurred\n";
  } else {
    out << "  not a good boot:\n";
    for (const std::string &p : boot.problems) out << "    - " << p << "\n";
  }
}

void print_boot_report(std::ostream &out, const BootOutcome &boot, const ReportOptions &options) {
  std::ostringstream text;
  write_boot_report(text, boot, options);
  out << fit_lines(text.str(), kReportWidth);
}

Json boot_report_json(const BootOutcome &boot) {
  Json j;
  j["platform"] = {{"name", boot.platform_name}, {"source", boot.platform_source}};
  j["options"] = {{"ready_to_lock", boot.options.ready_to_lock}, {"ready_to_boot", boot.options.ready_to_boot}};
  j["steps"] = Json::array();
  for (const BootStep &s : boot.steps) {
    Json step = {{"what", s.what}};
    if (s.status) step["status"] = status_name(*s.status);
    j["steps"].push_back(step);
  }
  j["images"] = Json::array();
  for (const ImageRole &role : boot.images) {
    Json tables = Json::array();
    for (std::size_t t : role.tables) tables.push_back(t + 1);
    j["images"].push_back({{"image", role.image},
                           {"step", role.step + 1},
                           {"published_heap_list", role.published_heap_list},
                           {"heap_list", role.published_heap_list ? "published"
                                         : role.adopted_heap_list ? "adopted"
                                         : role.own_heap_list     ? "own"
                                                                  : "none"},
                           {"created_private_data", role.created_private_data},
                           {"tables", tables}});
  }
  j["ended_early"] = boot.ended_early ? Json(*boot.ended_early) : Json(nullptr);
  j["messages"] = Json::array();
  for (const BootMessage &m : boot.messages) {
    j["messages"].push_back({{"step", m.step + 1}, {"level", debug_level_name(m.level)}, {"text", m.text}});
  }
  j["port_writes"] = Json::array();
  for (const PortWrite &w : boot.port_writes) {
    j["port_writes"].push_back({{"tsc", w.tsc},
                                {"port", hex(w.port, 2)},
                                {"width", w.width},
                                {"value", hex(w.value, w.width * 2)},
                                {"meaning", port_meaning(w, boot)}});
  }
  j["fatal_errors"] = Json::array();
  for (const FatalStop &stop : boot.fatal_stops) {
    Json display = Json::array();
    for (std::uint32_t v : stop.display) display.push_back(hex(v, 8));
    j["fatal_errors"].push_back({{"code", hex(stop.code, 8)},
                                 {"meaning", post_code(stop.code).meaning},
                                 {"step", stop.step + 1},
                                 {"probe_si", stop.probe_si ? Json(hex(*stop.probe_si, 4)) : Json(nullptr)},
                                 {"returned", stop.returned},
                                 {"display", display}});
  }
  j["protocols"] = Json::array();
  for (const ProtocolRecord &p : boot.protocols) {
    j["protocols"].push_back({{"name", p.name},
                              {"guid", p.guid},
                              {"installed_by", p.by_platform ? "platform" : "driver"},
                              {"step", p.step + 1}});
  }
  j["events"] = Json::array();
  for (const EventRecord &e : boot.events) {
    j["events"].push_back({{"image", e.image},
                           {"what", e.what},
                           {"tpl", e.tpl},
                           {"notifications", e.notifications},
                           {"closed", e.closed}});
  }
  j["heap_protocol"] = boot.heap_protocol;
  j["heap_buffers"] = Json::array();
  for (const HeapBuffer &b : boot.heap_buffers) {
    j["heap_buffers"].push_back({{"handle", hex(b.handle, 8)},
                                 {"size", b.size},
                                 {"persist", b.persist},
                                 {"in_use", b.in_use},
                                 {"memory_type", b.memory_type},
                                 {"step", b.step ? Json(*b.step + 1) : Json(nullptr)},
                                 {"contents", hex_bytes(b.contents, 64)}});
  }
  j["heap_list_broken"] = boot.heap_list_broken ? Json(*boot.heap_list_broken) : Json(nullptr);
  const S3State &s3 = boot.s3;
  Json s3j;
  Json creator_image = nullptr;
  for (const ImageRole &role : boot.images) {
    if (role.created_private_data) creator_image = role.image;
  }
  if (s3.private_data) {
    s3j["private_data"] = {{"created_by", s3.preset ? "earlier driver" : "driver"},
                           {"created_by_image", creator_image},
                           {"boot_script_locked", s3.boot_script_locked},
                           {"table_closed", s3.table_closed},
                           {"reserved", hex_bytes(s3.reserved)},
                           {"table_base_set", s3.table_base_set}};
  } else {
    s3j["private_data"] = nullptr;
  }
  s3j["table_recorded"] = s3.table_recorded;
  s3j["table_freed"] = s3.table_freed;
  // While the table is still allocated: the two bytes at EndOffset.
  if (s3.table_after && s3.end_offset <= s3.table_after->size() && s3.table_after->size() - s3.end_offset >= 2) {
    s3j["end_offset_bytes"] = hex_bytes({s3.table_after->data() + s3.end_offset, 2});
  } else {
    s3j["end_offset_bytes"] = nullptr;
  }
  s3j["close_table_messages"] = Json::array();
  for (const SmmClose &m : s3.messages) {
    s3j["close_table_messages"].push_back({{"bytes", m.bytes},
                                           {"size", m.size ? Json(*m.size) : Json(nullptr)},
                                           {"header_guid", m.header_guid_text},
                                           {"header_guid_name", m.header_guid},
                                           {"message_length", m.message_length},
                                           {"function", m.function},
                                           {"reserved", m.reserved},
                                           {"private_data_matches", m.names_private_data}});
  }
  j["s3"] = s3j;
  j["tables"] = Json::array();
  for (const InstalledTable &t : boot.tables) {
    Json table = table_json(t.info);
    table["key"] = t.key;
    table["step"] = t.step + 1;
    j["tables"].push_back(table);
  }
  j["violations"] = boot.violations;
  j["faults_fired"] = boot.faults_fired;
  j["faults"] = Json::array();
  for (const FaultOutcome &f : boot.faults) {
    j["faults"].push_back({{"fault", f.text},
                           {"from_command_line", f.from_command_line},
                           {"matching_calls", f.matching_calls},
                           {"fired", f.fired},
                           {"first_call", f.first_call ? Json(*f.first_call) : Json(nullptr)}});
  }
  j["timeline"] = Json::array();
  for (const TimelineEntry &e : timeline(boot)) {
    Json entry = {{"seq", e.seq}, {"step", e.step + 1}, {"kind", e.kind}};
    entry.update(e.fields);
    j["timeline"].push_back(entry);
  }
  j["good"] = boot.good();
  j["problems"] = boot.problems;
  return j;
}

}  // namespace kora::cli
