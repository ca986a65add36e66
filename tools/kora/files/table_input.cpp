// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/files/table_input.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "tools/kora/errors/error.h"
#include "tools/kora/files/input.h"
#include "tools/kora/formats/acpidump.h"
#include "tools/kora/formats/table_decode.h"

namespace kora::cli {
namespace {

// Enough to list a machine's tables by name; a folder holding more is no
// table folder.
constexpr std::size_t kMaxFolderTables = 256;

// Gets one ACPI table out of a path that may be a table file, acpidump text or a folder of tables.
// from_dump and from_folder turn the last two into candidates, and read_table_input keeps those
// that match the command line's choice or, without one, those holds_kora accepts; exactly one must
// remain. A lone table file is not held to that default, so it is taken whatever its OEM table ID.
// Choices are matched against both `signature` and `name`, so both have to be set before fits is
// called.
struct Candidate {
  std::string name;  // "SSDT2", or the file's name in a folder
  std::string signature;
  std::string where;  // "line 12", or the file's path
  std::vector<std::uint8_t> bytes;
};

std::string signature_of(const std::vector<std::uint8_t> &bytes) {
  // Bytes too short for a signature give an empty one instead of an error, so that a damaged file
  // can still be listed or handed on.
  return bytes.size() >= 4 ? header_field_text(std::span(bytes).first(4)) : std::string();
}

// The OEM table ID as the header holds it, trailing NULs left out; none
// for bytes too short to hold one.
std::optional<std::string> table_id_of(const std::vector<std::uint8_t> &bytes) {
  // The field starts at byte 16 and is 8 bytes long, so 24 bytes are the least that hold it.
  if (bytes.size() < 24) return std::nullopt;
  return header_field_text(std::span(bytes).subspan(16, 8));
}

std::string label(const Candidate &c) {
  const auto id = table_id_of(c.bytes);
  return c.name + (id ? " \"" + *id + "\"" : " (no OEM table ID)");
}

std::string describe(const Candidate &c) { return label(c) + ", " + c.where; }

std::vector<Candidate> from_dump(const std::string &text, const std::string &name) {
  std::vector<DumpedTable> tables;
  try {
    tables = read_acpidump(text);
  } catch (const AcpidumpError &e) {
    throw std::invalid_argument(name + " (acpidump text): " + e.what());
  }
  std::vector<Candidate> candidates;
  for (DumpedTable &t : tables) {
    Candidate c;
    c.signature = t.signature;
    c.where = "line " + std::to_string(t.line);
    c.bytes = std::move(t.bytes);
    candidates.push_back(std::move(c));
  }
  // Several tables of one signature are numbered from 1 in their order, as
  // acpixtract names its files (ssdt1.dat, ssdt2.dat).
  for (Candidate &c : candidates) {
    // Compares signatures, which this loop leaves alone; only `name` changes, so the counts stay
    // right while names are being given.
    const auto same = [&](const Candidate &o) { return o.signature == c.signature; };
    const auto count = std::count_if(candidates.begin(), candidates.end(), same);
    c.name = c.signature;
    if (count > 1) {
      // The pointer difference is the index of `c`, so this counts the earlier tables of its
      // signature: SSDT, DSDT, SSDT become SSDT1, DSDT, SSDT2.
      const auto before = std::count_if(candidates.begin(), candidates.begin() + (&c - candidates.data()), same);
      c.name += std::to_string(before + 1);
    }
  }
  return candidates;
}

// The table files of a folder such as /sys/firmware/acpi/tables, and those
// of its dynamic/ folder (tables an OS loaded at run time), by name.
std::vector<Candidate> from_folder(const std::filesystem::path &folder) {
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  for (const std::filesystem::path &dir : {folder, folder / "dynamic"}) {
    std::error_code error;
    // A missing dynamic/ is normal and skipped. `folder` itself is not skipped, so that a failure
    // to list it is reported below.
    if (dir != folder && !std::filesystem::is_directory(dir, error)) continue;
    std::filesystem::directory_iterator it(dir, error);
    if (error) throw InputError(dir.string(), "cannot list the folder: " + error.message());
    for (const auto &entry : it) {
      if (!entry.is_regular_file(error)) continue;
      const std::string name = (dir == folder ? "" : "dynamic/") + entry.path().filename().string();
      files.emplace_back(name, entry.path());
      // Counted over both folders while only names are collected, so an unsuitable folder is
      // refused at its 257th file, before any contents are read.
      if (files.size() > kMaxFolderTables) {
        throw InputError(folder.string(), "holds more than " + std::to_string(kMaxFolderTables) +
                                              " files: no folder of tables");
      }
    }
  }
  // Directories are listed in no fixed order; sorting makes messages repeatable. The order is that
  // of text, so SSDT10 comes before SSDT2.
  std::sort(files.begin(), files.end());
  std::vector<Candidate> candidates;
  for (const auto &[name, path] : files) {
    // The limit holds for each file, not for their sum. One file that cannot be read fails the
    // whole folder, even if another table was asked for.
    const std::string bytes = read_input(path.string(), kTableInputLimit);
    Candidate c;
    c.name = name;
    c.bytes.assign(bytes.begin(), bytes.end());
    c.signature = signature_of(c.bytes);
    c.where = path.string();
    candidates.push_back(std::move(c));
  }
  if (candidates.empty()) throw InputError(folder.string(), "is a folder without table files");
  return candidates;
}

bool holds_kora(const Candidate &c) {
  const auto id = table_id_of(c.bytes);
  return c.signature == "SSDT" && id && id->find("KORA") != std::string::npos;
}

bool fits(const Candidate &c, const TableChoice &choice) {
  // With two SSDTs in a dump, "SSDT" fits both by signature and "SSDT2" only the second, by name.
  // A file in dynamic/ has that folder in its name, so it is matched by its signature.
  if (!choice.signature.empty() && choice.signature != c.signature && choice.signature != c.name) return false;
  // A table too short for an ID yields an empty optional, which equals no string, so it never fits
  // a requested ID.
  if (!choice.oem_table_id.empty() && table_id_of(c.bytes) != choice.oem_table_id) return false;
  return true;
}

std::string what_was_asked(const TableChoice &choice) {
  if (!choice.given()) return "SSDT whose OEM table ID holds \"KORA\"";
  std::string text = choice.signature.empty() ? "table" : choice.signature;
  if (!choice.oem_table_id.empty()) text += " with the OEM table ID \"" + choice.oem_table_id + "\"";
  return text;
}

}  // namespace

void check_table_choice(const TableChoice &choice) {
  const std::string &s = choice.signature;
  if (!s.empty()) {
    // Four characters of signature and up to three digits: SSDT2 passes, while SSD is too short
    // and SSDTA has a letter where only a digit may stand.
    bool ok = s.size() >= 4 && s.size() <= 7;
    for (std::size_t i = 0; ok && i < s.size(); ++i) {
      const char c = s[i];
      ok = i < 4 ? (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' : c >= '0' && c <= '9';
    }
    if (!ok) {
      throw std::invalid_argument("--signature " + s +
                                  ": expected a table signature of four characters (A-Z, 0-9, _), such as SSDT, "
                                  "with an optional number for one of several: SSDT2");
    }
  }
  if (choice.oem_table_id.size() > 8) {
    throw std::invalid_argument("--oem-table-id " + choice.oem_table_id +
                                ": expected at most 8 characters, the size of the header's field");
  }
}

TableInput read_table_input(const std::string &path, const TableChoice &choice) {
  // Comes before any reading, so a mistyped option is reported without first waiting for standard
  // input.
  check_table_choice(choice);
  TableInput input;
  input.name = input_name(path);
  std::vector<Candidate> candidates;
  std::error_code error;
  if (!is_standard_input(path) && std::filesystem::is_directory(path, error)) {
    input.form = "folder";
    candidates = from_folder(path);
  } else {
    const std::string bytes = read_input(path, kTableInputLimit);
    if (looks_like_acpidump(bytes)) {
      input.form = "acpidump";
      candidates = from_dump(bytes, input.name);
    } else {
      // A table file is taken as it is: what is wrong with it is the
      // decoder's to say, unless the command line asked for another table.
      input.form = "table";
      Candidate c;
      c.bytes.assign(bytes.begin(), bytes.end());
      c.signature = signature_of(c.bytes);
      c.name = c.signature;
      c.where = input.name;
      // The name here is the bare signature, so a numbered choice such as SSDT2 does not fit a
      // lone SSDT file. Without a choice the table is taken unseen.
      if (choice.given() && !fits(c, choice)) {
        throw std::invalid_argument(input.name + " is one table, " + label(c) + ", not the " + what_was_asked(choice) +
                                    " asked for");
      }
      input.bytes = std::move(c.bytes);
      return input;
    }
  }
  input.tables = candidates.size();
  // Points into `candidates`, which must not grow or be reordered from here on.
  std::vector<const Candidate *> fitting;
  for (const Candidate &c : candidates) {
    if (choice.given() ? fits(c, choice) : holds_kora(c)) fitting.push_back(&c);
  }
  const std::string kind = input.form == "folder" ? " (a folder of tables)" : " (acpidump text)";
  // When none fits, every table is listed to choose from; when several do, only those, since the
  // choice has to be narrowed among them.
  if (fitting.size() != 1) {
    // The tables go on lines of their own after the message.
    std::string list = fitting.empty() ? "Its tables:" : "The tables that fit:";
    if (fitting.empty()) {
      for (const Candidate &c : candidates) list += "\n  " + describe(c);
    } else {
      for (const Candidate *c : fitting) list += "\n  " + describe(*c);
    }
    list += "\nName one with --signature (SSDT2 for the second SSDT) or --oem-table-id.";
    // The code below takes the front of `fitting`, so it relies on this call not returning.
    raise(Error::bad_input(input.name + kind + (fitting.empty() ? " holds no " : " holds more than one ") +
                               what_was_asked(choice),
                           list));
  }
  const Candidate &taken = *fitting.front();
  input.picked = describe(taken) + (input.form == "acpidump" ? " (" + std::to_string(candidates.size()) +
                                                                   (candidates.size() == 1 ? " table)" : " tables)")
                                                             : "");
  input.bytes = taken.bytes;
  return input;
}

}  // namespace kora::cli
