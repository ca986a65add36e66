// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora table: writes the KORA table template, the table the driver carries,
// to a file and prints its header and a summary of its objects as ACPICA
// loads them, as text or JSON. The template is kora.aml (installed beside
// the driver, or this build's), which the build checked and embedded in the
// driver byte for byte.
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acpica/harness.h"
#include "acpica/process.h"
#include "tools/kora/command.h"
#include "tools/kora/files/files.h"
#include "tools/kora/files/output.h"
#include "tools/kora/formats/table_decode.h"
#include "tools/kora/render/names.h"
#include "tools/kora/render/report.h"

namespace kora::cli {
namespace {

// An empty out means that nothing is written; "-" sends the table to standard output in place of
// the report.
struct Options {
  std::string out;
  bool json = false;
};

// An object of \_SB_ as ACPICA loaded it; a container's children, a port
// device with what identifies it.
struct Object {
  std::string name;
  std::string type;
  // These optional fields stay empty when acpiexec gave no such value, and both outputs then leave
  // them out.
  std::optional<unsigned> args;
  std::optional<std::uint64_t> value;
  std::optional<std::size_t> buffer_bytes;
  std::string detail;  // of a region or field: acpiexec's words
  // A port device: its _UID, its record's offset in ADAT (AB12) and the
  // number of objects it holds.
  bool port_device = false;
  // Empty when the device has no such object or it has no value; the text then says so and the
  // JSON gives null.
  std::optional<std::uint64_t> uid;
  std::optional<std::uint64_t> record;
  // Counts everything below the device at any depth, not only its direct children.
  unsigned objects = 0;
  // Filled only for the direct objects of \_SB_; anything deeper than their children is folded
  // into the counts of port devices.
  std::vector<Object> children;
};

// Turns ACPICA's flat listing, in which depth 0 is an object directly in \_SB_, into a tree of two
// levels. Depths 0, 1, 2, 2, 1 give one top object with two children, and if the first child is a
// Device it is recorded as holding 2 objects. This relies on each object being followed at once by
// what it contains.
std::vector<Object> objects_of(const acpica::Bytes &table) {
  const auto entries = acpica::namespace_of(table, "\\_SB_", 3);
  std::vector<Object> top;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const acpica::NamespaceEntry &e = entries[i];
    // Deeper entries get no Object of their own; the look-ahead from their device below has
    // already counted them.
    if (e.depth > 1) continue;
    Object o;
    o.name = e.name;
    o.type = e.type;
    o.args = e.args;
    o.value = e.value;
    const auto length = e.detail.find("Len ");
    if (e.type == "Buffer" && length != std::string::npos) {
      // The length is hexadecimal: "Len 10" means 16 bytes. The 4 skips the label with its space.
      o.buffer_bytes = std::stoul(e.detail.substr(length + 4), nullptr, 16);
    } else if (e.type == "Region" || e.type == "RegionField" || e.type == "BankField") {
      o.detail = e.detail;
    }
    // Any Device one level down is taken for a port device; a Device directly in \_SB_ is an
    // ordinary container.
    if (e.depth == 1 && e.type == "Device") {
      o.port_device = true;
      // Looks ahead without moving i and stops at the next entry of depth 0 or 1, so that it never
      // counts objects of the following device.
      for (std::size_t j = i + 1; j < entries.size() && entries[j].depth > 1; ++j) {
        ++o.objects;
        if (entries[j].name == "_UID") o.uid = entries[j].value;
        if (entries[j].name == "AB12") o.record = entries[j].value;
      }
    }
    // The test for an empty top protects top.back() should the listing start with a depth 1 entry;
    // such an entry becomes a top object itself.
    if (e.depth == 0 || top.empty()) {
      top.push_back(std::move(o));
    } else {
      top.back().children.push_back(std::move(o));
    }
  }
  return top;
}

// Counts just the list it is given, so children are not included. The map sorts the kinds by name,
// which keeps the output order stable.
std::map<std::string, unsigned> kinds_of(const std::vector<Object> &objects) {
  std::map<std::string, unsigned> kinds;
  for (const Object &o : objects) ++kinds[o.type];
  return kinds;
}

void print_header(std::ostream &out, const TableInfo &info) {
  // The caller must have checked that a header was decoded; run returns an error before it gets
  // here otherwise.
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
  // The offset is where the name AGRB was found, and its value lies kAgrbValueOffset further on.
  // The name may be found without a value that could be decoded, and then only the name's offset
  // is printed.
  if (info.agrb_offset) {
    out << "  AGRB              name at " << hex(*info.agrb_offset, 4);
    if (info.agrb) out << ", value " << hex(*info.agrb, 8) << " at " << hex(*info.agrb_offset + acpica::kAgrbValueOffset, 4);
    out << "\n";
  }
  // The end shown is the last byte of the block, not the one after it: a block of 0x20 bytes at
  // 0x0100 would read "0x0100 to 0x011f".
  if (info.adat_offset && info.block_offset) {
    out << "  ADAT              name at " << hex(*info.adat_offset, 4) << ", port data at "
        << hex(*info.block_offset, 4) << " to " << hex(*info.block_offset + acpica::kAdatSize - 1, 4) << "\n";
  }
  for (const std::string &note : info.notes) out << "  note: " << note << "\n";
}

// An empty container marks a top object, indented by two spaces; a child is indented by six and
// prefixed with its container's name. A port device gets a summary line and returns early, since
// its contents were only counted.
void print_object(std::ostream &out, const Object &o, const std::string &container) {
  if (o.port_device) {
    out << "      " << container << "." << o.name << "  " << (o.uid ? "_UID " + hex(*o.uid) : "no _UID")
        << ", " << (o.record ? "record at ADAT+" + hex(*o.record) : "no AB12") << ", " << o.objects << " objects\n";
    return;
  }
  out << (container.empty() ? "  " + o.name : "      " + container + "." + o.name) << "  " << o.type;
  if (o.args) out << ", " << *o.args << (*o.args == 1 ? " argument" : " arguments");
  if (o.value) out << " " << hex(*o.value);
  if (o.buffer_bytes) out << ", " << *o.buffer_bytes << " bytes";
  if (!o.detail.empty()) out << "  " << o.detail;
  out << "\n";
}

// One line per object of \_SB_, with the port devices folded into their
// containers.
void print_objects(std::ostream &out, const std::vector<Object> &objects) {
  // The number in the title covers the top objects alone, so it equals the sum of the kinds
  // printed last.
  out << "Objects of \\_SB_ (" << objects.size() << ", in definition order)\n";
  for (const Object &o : objects) {
    print_object(out, o, "");
    for (const Object &child : o.children) print_object(out, child, o.name);
  }
  out << "Kinds:";
  for (const auto &[kind, count] : kinds_of(objects)) out << " " << count << " " << kind;
  out << "\n";
}

// Facts that an object does not have are left out, except that a port device always carries uid
// and record_offset, null when unknown. Values and uid are hex strings, while record_offset is a
// plain number.
Json object_json(const Object &o) {
  Json j = {{"name", o.name}, {"type", o.type}};
  if (o.args) j["arguments"] = *o.args;
  if (o.value) j["value"] = hex(*o.value);
  if (o.buffer_bytes) j["size"] = *o.buffer_bytes;
  if (!o.detail.empty()) j["detail"] = o.detail;
  if (o.port_device) {
    j["uid"] = o.uid ? Json(hex(*o.uid)) : Json(nullptr);
    j["record_offset"] = o.record ? Json(*o.record) : Json(nullptr);
    j["objects"] = o.objects;
  }
  if (!o.children.empty()) {
    j["children"] = Json::array();
    // The recursion ends after one step, as objects_of gives children no children.
    for (const Object &child : o.children) j["children"].push_back(object_json(child));
  }
  return j;
}

Json template_json(const std::filesystem::path &path, const TableInfo &info, const std::vector<Object> &objects,
                   const std::string &written) {
  Json j;
  j["file"] = path.string();
  j["table"] = table_json(info);
  j["objects"] = Json::array();
  for (const Object &o : objects) j["objects"].push_back(object_json(o));
  j["kinds"] = Json::object();
  for (const auto &[kind, count] : kinds_of(objects)) j["kinds"][kind] = count;
  // Names the file that --out wrote, or null without --out. run builds this only after the write,
  // so a path here means the file was written.
  j["written"] = written.empty() ? Json(nullptr) : Json(written);
  return j;
}

// Checks the options and the output path, reads and decodes the template, loads it on acpiexec,
// and only then writes and prints.
Result run(const Options &o) {
  const std::filesystem::path path = runtime_file(kTableTemplateFile);
  // The JSON text would otherwise mix with the table's raw bytes in one stream. Refused before any
  // file is touched.
  if (o.json && is_standard_output(o.out)) {
    return Error::bad_input("--out - and --json both write to standard output: give --out a file");
  }
  // The template is passed along as an input because --out pointing at it would have the command
  // write over the very file it reads.
  check_outputs_distinct({{"--out", o.out, {}}}, {{"the table template kora reads", path.string(), {}}});
  if (!o.out.empty()) check_output_file(o.out, "--out");
  const acpica::Bytes table = read_binary_file(path);
  const TableInfo info = decode_table(table);
  // Also guards print_header, which dereferences the header without asking.
  if (!info.header) return Error::not_good("table", path.string() + " holds no table");
  // Standard output carries the table itself, nothing else.
  if (is_standard_output(o.out)) {
    std::cout.write(reinterpret_cast<const char *>(table.data()), static_cast<std::streamsize>(table.size()));
    std::cout.flush();
    // The stream is tested after the flush, because a failed write of buffered bytes, for example
    // to a full disk, may only show then. This path returns before acpiexec is needed.
    if (!std::cout) return Error::bad_input("cannot write to standard output");
    return {};
  }
  std::vector<Object> objects;
  try {
    // The checkpoint stands inside the try, so that an interruption noticed here and one during
    // the load end in the same error.
    process::checkpoint("table:objects");
    objects = objects_of(table);
  } catch (const process::Interrupted &stop) {
    // Nothing is written: --out only after acpiexec's answer.
    return Error::interrupted("table", stop.signal(), "loading the template on acpiexec; nothing was written");
  }
  // Written from the bytes read above, not from anything ACPICA produced, so the file is an exact
  // copy of the template.
  if (!o.out.empty()) write_binary_file(o.out, table);
  if (o.json) {
    write_output("-", json_text(template_json(path, info, objects, o.out)) + "\n");
    return {};
  }
  std::cout << "KORA table template (" << table.size() << " bytes, " << path.string() << ")\n";
  print_header(std::cout, info);
  print_objects(std::cout, objects);
  if (!o.out.empty()) std::cout << "Written to " << o.out << "\n";
  return {};
}

Register command{{"table", "Show the KORA table template the driver carries; --out writes it to a file", [](CLI::App &app) {
                    // Shared with the action returned below, because parsing fills it only after
                    // this setup function has ended.
                    auto o = std::make_shared<Options>();
                    app.description(
                        "Print the header of the KORA table template (the table the driver carries "
                        "before it patches AGRB, ADAT and the OEM fields) and its objects as ACPICA "
                        "loads them, as text or with --json as JSON; with --out, also write the template to a "
                        "file.\n"
                        "Exit status: 0 when the template was shown (and written), 1 for a template file that holds "
                        "no table, 2 for bad input (an output that cannot be written), 128 + N when signal N ended "
                        "the run.");
                    app.footer(
                        "Examples:\n"
                        "  kora table                       header and objects of the template\n"
                        "  kora table --out template.aml    also write it, e.g. for kora decode or kora call --table\n"
                        "  kora table --out - | kora decode -  the bytes alone to standard output\n"
                        "  kora table --json                the same as JSON, for scripts");
                    // The type name FILE is also what makes kora completion offer file names after
                    // --out.
                    app.add_option("--out", o->out, "Write the template table to this file (- for standard output, "
                                   "which then carries the table alone)")->type_name("FILE");
                    app.add_flag("--json", o->json, "Print the header and the objects as JSON instead of text");
                    return [o] { return run(*o); };
                  }}};

}  // namespace
}  // namespace kora::cli
