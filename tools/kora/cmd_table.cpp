// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora table: writes the KORA table template, the table the driver carries,
// to a file and prints its header and a summary of its objects as ACPICA
// loads them. The template is kora.aml (installed beside the driver, or this
// build's), which the build checked and embedded in the driver byte for byte.
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acpica/harness.h"
#include "tools/kora/command.h"
#include "tools/kora/files/files.h"
#include "tools/kora/render/names.h"
#include "tools/kora/files/output.h"
#include "tools/kora/formats/table_decode.h"

namespace kora::cli {
namespace {

void print_header(std::ostream &out, const TableInfo &info) {
  const TableHeader &h = *info.header;
  out << "Header\n"
      << "  Signature         \"" << h.signature << "\"\n"
      << "  Length            " << h.length << " (" << hex(h.length) << ")"
      << (info.length_matches ? "" : ", not the file's size") << "\n"
      << "  Revision          " << unsigned{h.revision} << "\n"
      << "  Checksum          " << hex(h.checksum, 2) << (info.checksum_ok ? " (the table sums to 0)" : " (wrong)")
      << "\n"
      << "  OEM ID            \"" << h.oem_id << "\"\n"
      << "  OEM Table ID      \"" << h.oem_table_id << "\"\n"
      << "  OEM Revision      " << h.oem_revision << "\n"
      << "  Creator ID        \"" << h.creator_id << "\"\n"
      << "  Creator Revision  " << hex(h.creator_revision, 8) << "\n";
  out << "Patched by the driver\n";
  if (info.agrb_offset) {
    out << "  AGRB              name at " << hex(*info.agrb_offset, 4);
    if (info.agrb) out << ", value " << hex(*info.agrb, 8) << " at " << hex(*info.agrb_offset + 5, 4);
    out << "\n";
  }
  if (info.adat_offset && info.block_offset) {
    out << "  ADAT              name at " << hex(*info.adat_offset, 4) << ", port data at "
        << hex(*info.block_offset, 4) << " to " << hex(*info.block_offset + acpica::kAdatSize - 1, 4) << "\n";
  }
  for (const std::string &note : info.notes) out << "  note: " << note << "\n";
}

// One line per object of \_SB_, with the port devices folded into their
// containers.
void print_objects(std::ostream &out, const acpica::Bytes &table) {
  const auto entries = acpica::namespace_of(table, "\\_SB_", 3);
  std::vector<const acpica::NamespaceEntry *> top;
  std::map<std::string, unsigned> kinds;
  for (const auto &e : entries) {
    if (e.depth == 0) {
      top.push_back(&e);
      ++kinds[e.type];
    }
  }
  out << "Objects of \\_SB_ (" << top.size() << ", in definition order)\n";
  std::string container;
  std::string port;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const acpica::NamespaceEntry &e = entries[i];
    if (e.depth == 0) {
      container = e.name;
      out << "  " << e.name << "  " << e.type;
      if (e.args) out << ", " << *e.args << (*e.args == 1 ? " argument" : " arguments");
      if (e.value) out << " " << hex(*e.value);
      const auto length = e.detail.find("Len ");
      if (e.type == "Buffer" && length != std::string::npos) {
        out << ", " << std::stoul(e.detail.substr(length + 4), nullptr, 16) << " bytes";
      } else if (e.type == "Region" || e.type == "RegionField" || e.type == "BankField") {
        out << "  " << e.detail;
      }
      out << "\n";
    } else if (e.depth == 1 && e.type == "Device") {
      // A port device: its identity and how many objects it holds.
      unsigned objects = 0;
      std::optional<std::uint64_t> uid;
      std::optional<std::uint64_t> record;
      for (std::size_t j = i + 1; j < entries.size() && entries[j].depth > 1; ++j) {
        ++objects;
        if (entries[j].name == "_UID") uid = entries[j].value;
        if (entries[j].name == "AB12") record = entries[j].value;
      }
      out << "      " << container << "." << e.name << "  _UID " << (uid ? hex(*uid) : "?") << ", record at ADAT+"
          << (record ? hex(*record) : "?") << ", " << objects << " objects\n";
    } else if (e.depth == 1) {
      out << "      " << container << "." << e.name << "  " << e.type << (e.value ? " " + hex(*e.value) : "")
          << "\n";
    }
  }
  out << "Kinds:";
  for (const auto &[kind, count] : kinds) out << " " << count << " " << kind;
  out << "\n";
}

int run(const std::string &out_file) {
  const std::filesystem::path path = runtime_file(kTableTemplateFile);
  check_outputs_distinct({{"--out", out_file, {}}}, {{"the table template kora reads", path.string(), {}}});
  if (!out_file.empty()) check_output_file(out_file, "--out");
  const acpica::Bytes table = read_binary_file(path);
  const TableInfo info = decode_table(table);
  if (!info.header) {
    std::cerr << "kora table: " << path.string() << " holds no table\n";
    return 1;
  }
  // Standard output carries the table itself, nothing else.
  if (is_standard_output(out_file)) {
    std::cout.write(reinterpret_cast<const char *>(table.data()), static_cast<std::streamsize>(table.size()));
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  std::cout << "KORA table template (" << table.size() << " bytes, " << path.string() << ")\n";
  print_header(std::cout, info);
  print_objects(std::cout, table);
  if (!out_file.empty()) {
    write_binary_file(out_file, table);
    std::cout << "Written to " << out_file << "\n";
  }
  return 0;
}

Register command{{"table", "Show the KORA table template the driver carries; --out writes it to a file", [](CLI::App &app) {
                    auto out = std::make_shared<std::string>();
                    app.description(
                        "Print the header of the KORA table template (the table the driver carries "
                        "before it patches AGRB, ADAT and the OEM fields) and its objects as ACPICA "
                        "loads them; with --out, also write the template to a file.");
                    app.footer(
                        "Examples:\n"
                        "  kora table                       header and objects of the template\n"
                        "  kora table --out template.aml    also write it, e.g. for kora decode or kora call --table\n"
                        "  kora table --out - | kora decode -  the bytes alone to standard output");
                    app.add_option("--out", *out, "Write the template table to this file (- for standard output, "
                                   "which then carries the table alone)")->type_name("FILE");
                    return [out] { return run(*out); };
                  }}};

}  // namespace
}  // namespace kora::cli
