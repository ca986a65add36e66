// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/model/judge.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "tools/kora/formats/table_decode.h"
#include "tools/kora/render/names.h"
#include "uefi/status.h"

namespace kora::model {
namespace {

using cli::hex;
using cli::status_name;

// published_and_kept finds the driver's copy of the table by this handle. Its messages spell
// 0xD007 out as text, so a new value has to be changed there too.
constexpr std::uint32_t kTableHeapHandle = 0xD007;

// Adds at most one problem per step, in boot order. Unobserved steps are a problem in themselves,
// so such an outcome never counts as good.
void judge_steps(const Outcome &o, std::vector<std::string> &problems) {
  const std::vector<Step> *steps = o.steps.if_observed();
  if (steps == nullptr) {
    problems.push_back("the boot's steps were not observed: " + o.steps.why_not());
    return;
  }
  for (const Step &s : *steps) {
    const std::uint64_t *load = s.load_status.if_observed();
    // A refused load is reported here and the step is then left, so that one failure does not also
    // appear as an entry result. An unobserved load status falls through to the result below.
    if (s.kind == StepKind::StartImage && load != nullptr && EFI_ERROR(*load)) {
      problems.push_back(s.what + ": OVMF could not load the image (" + status_name(*load) + ")");
      continue;
    }
    const std::optional<std::uint64_t> *result = s.result.if_observed();
    // Three cases pass without a problem: a result the run could not observe, an action that never
    // returned (observed as none), and a status that is not an error.
    if (result == nullptr || !*result || !EFI_ERROR(**result)) continue;
    // Only image starts and installs are judged by their status; an error from a RecordS3Table or
    // ReadyToBoot step adds nothing here.
    if (s.kind == StepKind::StartImage) {
      problems.push_back(s.what + " returned " + status_name(**result));
    } else if (s.kind == StepKind::Install) {
      problems.push_back(s.what + ": the test application could not install it (" + status_name(**result) + ")");
    }
  }
}

// The description serves only to explain an empty list; the tables themselves are judged by their
// decoded info alone.
void judge_tables(const Outcome &o, const cli::PlatformDescription &d, std::vector<std::string> &problems) {
  const std::vector<Table> *tables = o.tables.if_observed();
  if (tables == nullptr) {
    problems.push_back("the installed tables were not observed: " + o.tables.why_not());
    return;
  }
  if (tables->empty()) {
    std::string why = "no table was installed";
    if (!d.protocols.acpi_table.present()) why += " (the platform has no ACPI table protocol)";
    problems.push_back(why);
  }
  for (std::size_t i = 0; i < tables->size(); ++i) {
    const TableInfo &info = (*tables)[i].info;
    const std::string which = tables->size() > 1 ? "installed table " + std::to_string(i + 1) : "the installed table";
    // Tested first, so a header-only table is not reported a second time for lacking a port data
    // block.
    if (info.header_only) {
      problems.push_back(which + " is only its 36-byte header: it carries no port data");
    } else if (!info.block_offset) {
      problems.push_back(which + " has no port data block");
    }
    // Independent of the branch above: one table can give both a content problem and a checksum
    // problem.
    if (!info.checksum_ok) problems.push_back(which + "'s checksum does not add up to 0");
  }
}

// _UID as the kernel shows it: an integer _UID is printed in decimal.
std::optional<unsigned long> uid_value(const std::string &uid) {
  // An empty string has to be caught here: strtoul would stop at its terminator, and the end test
  // below would accept it as 0.
  if (uid.empty() || uid == "-") return std::nullopt;
  char *end = nullptr;
  // Base 0 takes the base from the prefix, so "144" and "0x90" both give 144, while a leading 0
  // means octal. Trailing text, as in "12ab", leaves end short of the terminator and gives no
  // value.
  const unsigned long value = std::strtoul(uid.c_str(), &end, 0);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return value;
}

// The devices the table defines, with their _UID.
std::vector<std::pair<std::string, unsigned long>> expected_devices() {
  std::vector<std::pair<std::string, unsigned long>> list = {{"\\_SB_.AWR0", 0x90}, {"\\_SB_.AWR1", 0x91}};
  const char *digits = "0123456789ABCDEF";
  for (unsigned port = 0; port < 16; ++port) {
    // Ports 0 to 7 go under AWR0 and 8 to 15 under AWR1. Port 10, for example, gives
    // \_SB_.AWR1.ABRA with _UID 0x8A.
    list.push_back({std::string("\\_SB_.AWR") + (port < 8 ? "0" : "1") + ".ABR" + digits[port], 0x80 + port});
  }
  return list;
}

}  // namespace

// Absence is reported only for a section the report showed whole, but a wrong value in a device
// that was seen is reported even from a cut report. The lines are returned, and o.problems is left
// alone.
std::vector<std::string> linux_load_problems(const Outcome &o) {
  std::vector<std::string> out;
  const LinuxLoad *load = o.linux_load.if_observed();
  if (load == nullptr) {
    out.push_back("Linux did not report (" + o.linux_load.why_not() + ")");
    return out;
  }
  // What a report cut short did not show is not said to be missing.
  if (!load->ended) {
    // The conditions follow the order in which the report sends its sections, so the first one not
    // whole also implies the later ones. With all three whole, the message has no suffix.
    out.push_back(std::string("Linux's report was cut before its end") +
                  (!load->kernel_lines_whole ? ", before its kernel lines, devices and tables were all seen"
                   : !load->devices_whole    ? ", before its devices and tables were all seen"
                   : !load->tables_whole     ? ", before its tables were all seen"
                                             : ""));
  }
  for (const std::string &error : load->errors) out.push_back("Linux: " + cli::printable(error));
  for (const std::string &line : load->garbled) out.push_back("Linux's report has a garbled " + cli::printable(line));
  if (!load->kora_table && load->tables_whole) out.push_back("Linux holds no SSDT whose OEM table ID holds \"KORA\"");
  for (const auto &[path, uid] : expected_devices()) {
    const LinuxDevice *found = nullptr;
    for (const LinuxDevice &d : load->devices) {
      // There is no break, so if a path is listed twice the last entry is the one checked.
      if (d.path == path) found = &d;
    }
    if (found == nullptr) {
      if (load->devices_whole) out.push_back("Linux has no device " + path + " in /sys/bus/acpi/devices");
    } else if (found->hid != "PNP0C02") {
      // A device with a wrong _HID gets this line only; its _UID is not looked at.
      out.push_back("Linux's " + path + " has _HID " + cli::printable(found->hid) + ", expected PNP0C02");
    } else if (uid_value(found->uid) != uid) {
      // A _UID that cannot be read as a number compares unequal to every expected value, so "-" is
      // reported here as well.
      out.push_back("Linux's " + path + " has _UID " + cli::printable(found->uid) + ", expected " + hex(uid, 2));
    }
  }
  const std::vector<Table> *tables = o.tables.if_observed();
  // Bytes of a report cut within the table are not the table Linux holds.
  const std::vector<std::uint8_t> &held = load->kora_table_bytes;
  const std::optional<cli::TableHeader> header = cli::decode_table(held).header;
  // The table's own header says how long it should be. Without a decodable header, or with fewer
  // bytes than that length, the comparison below is skipped.
  const bool held_whole = header && held.size() >= header->length;
  if (load->kora_table && held_whole && tables != nullptr && !tables->empty() && held != tables->front().bytes) {
    out.push_back("the KORA table Linux holds differs from the one OVMF published");
  }
  return out;
}

std::vector<std::string> published_and_kept(const Outcome &o) {
  std::vector<std::string> lines;
  const std::vector<Table> *tables = o.tables.if_observed();
  if (tables == nullptr) return lines;
  const HeapBuffer *kept = nullptr;
  if (const HeapList *heap = o.heap.if_observed()) {
    for (const HeapBuffer &b : heap->buffers) {
      // The first buffer in list order with the handle wins; later ones are ignored.
      if (b.handle == kTableHeapHandle && kept == nullptr) kept = &b;
    }
  }
  for (std::size_t i = 0; i < tables->size(); ++i) {
    const std::vector<std::uint8_t> &published = (*tables)[i].bytes;
    const std::string which = "the table OVMF published" + (tables->size() > 1 ? " (" + std::to_string(i + 1) + ")" : "");
    if (kept == nullptr) {
      lines.push_back(which + " has no copy in heap buffer 0xD007");
      continue;
    }
    const std::vector<std::uint8_t> &copy = kept->contents;
    // The driver's buffer may be longer than the table it holds; every
    // byte of the published table must be in it.
    const std::size_t common = std::min(published.size(), copy.size());
    // The common length bounds the search because this form of std::mismatch does not check the
    // end of the copy. With 100 published bytes and a matching 120-byte copy, first is 100 and
    // nothing is reported. With a matching copy of only 80 bytes, first is 80, which is below 100,
    // so a difference at offset 0x50 is reported.
    const std::size_t first =
        static_cast<std::size_t>(std::mismatch(published.begin(), published.begin() + common, copy.begin()).first -
                                 published.begin());
    if (first < published.size()) {
      lines.push_back(which + " differs from the driver's copy in heap buffer 0xD007 (" +
                      std::to_string(published.size()) + " and " + std::to_string(copy.size()) +
                      " bytes, first difference at offset " + hex(first) + ")");
    }
  }
  return lines;
}

std::vector<std::string> machine_problems(const MachineRun &m) {
  std::vector<std::string> problems;
  if (m.timed_out) {
    // What the machine showed last, and nothing it did not show.
    std::string seen = m.last_seen.empty() ? "" : "last seen: " + m.last_seen;
    if (!m.last_console.empty()) {
      // Joins the two hints with "; " only when a last stage was recorded. A console that is named
      // but has no last line is reported as having shown nothing.
      seen += (seen.empty() ? "" : "; ") +
              (m.last_console_line.empty() ? "nothing on " + m.last_console
                                           : "the last line on " + m.last_console + ": \"" +
                                                 cli::printable(m.last_console_line) + "\"");
    }
    problems.push_back("the VM did not power off within " + std::to_string(m.time_limit_seconds) + " s" +
                       (seen.empty() ? "" : " (" + seen + ")") + "; QEMU was stopped");
  }
  // After a time-out the exit status is not consulted, so a run gives one cause at most.
  if (!m.timed_out && m.exit_status) problems.push_back(m.failure);
  return problems;
}

void judge(Outcome &o, const cli::PlatformDescription &d) {
  // A reference into the outcome: clearing it first lets judge run again on the same outcome
  // without doubling lines, and the order of the rules below is the order of the verdict's lines.
  std::vector<std::string> &problems = o.problems;
  problems.clear();
  // How the machine's run ended explains whatever else is missing, so it comes first.
  if (o.machine) problems = machine_problems(*o.machine);
  judge_steps(o, problems);
  if (const auto *stops = o.fatal_stops.if_observed()) {
    for (const FatalStop &stop : *stops) {
      const cli::PostCode meaning = cli::post_code(stop.code);
      problems.push_back("fatal error " + hex(stop.code, 8) + (meaning.meaning.empty() ? "" : " (" + meaning.meaning + ")"));
    }
  } else {
    problems.push_back("the fatal-error stops were not observed: " + o.fatal_stops.why_not());
  }
  // Two levels to unwrap: the pointer is null when the part was not observed, and the optional is
  // empty when the boot did not end early. Neither adds a problem.
  if (const auto *early = o.ended_early.if_observed(); early != nullptr && *early) {
    problems.push_back("the boot ended early: " + **early);
  }
  judge_tables(o, d, problems);
  // Only the number of violations enters the verdict; their texts stay in o.violations.
  if (const auto *violations = o.violations.if_observed(); violations != nullptr && !violations->empty()) {
    problems.push_back("the platform recorded " + std::to_string(violations->size()) +
                       (violations->size() == 1 ? " violation" : " violations"));
  }
  // The published table is compared with the driver's copy only when a machine's run is recorded;
  // other outcomes are not judged on it.
  if (o.machine) {
    for (const std::string &failure : o.machine->failures) problems.push_back("the test application failed: " + failure);
    const std::vector<std::string> kept = published_and_kept(o);
    problems.insert(problems.end(), kept.begin(), kept.end());
  }
}

}  // namespace kora::model
