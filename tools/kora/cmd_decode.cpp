// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora decode FILE: the header, checksum, AGRB and port data block of any
// table built to the KORA format (the template, what a boot installed, or a
// table cut down to its header), and its body compared with the template
// byte for byte outside the fields the driver patches. FILE is a table, a
// table of /sys/firmware/acpi/tables or that folder, or acpidump's text.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/kora/command.h"
#include "tools/kora/files/files.h"
#include "tools/kora/files/input.h"
#include "tools/kora/files/output.h"
#include "tools/kora/files/table_input.h"
#include "tools/kora/formats/table_decode.h"
#include "tools/kora/formats/template_match.h"
#include "tools/kora/render/names.h"
#include "tools/kora/render/report.h"

namespace kora::cli {
namespace {

// Doubles as the version of the first known template and as the text shown for it in lists and
// JSON. template_name recognises this build's template by comparing with it, so no earlier
// template may be named like this.
constexpr const char *kThisBuild = "this build's";
// Differing runs shown one by one; the rest are counted.
constexpr std::size_t kRangesShown = 8;
// Limits the bytes printed per run in the readable report; the JSON passes no such limit.
constexpr std::size_t kBytesShown = 8;

// What the command line fills in. choice only matters when the input holds several tables.
struct Options {
  std::string file;
  bool json = false;
  TableChoice choice;
};

// This build's template first, then the earlier ones, named by their file.
std::vector<KnownTemplate> known_templates(std::string &why_none) {
  // The order is a contract: body_report and body_json take the front element to be this build's
  // template.
  std::vector<KnownTemplate> templates;
  try {
    const std::string bytes = read_input(runtime_file(kTableTemplateFile).string(), kTableInputLimit);
    templates.push_back({kThisBuild, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  } catch (const InputError &e) {
    // Giving up with an empty list keeps that contract; going on would put an earlier template in
    // front and have it reported as this build's. The reason travels back through why_none.
    why_none = std::string("this build's template cannot be read: ") + e.what();
    return templates;
  }
  for (const std::string &name : runtime_files_in("templates/")) {
    try {
      const std::string bytes = read_input(runtime_file(name).string(), kTableInputLimit);
      // The version is the file name without folder and extension: "templates/old.aml" becomes
      // "old".
      templates.push_back({std::filesystem::path(name).stem().string(),
                           std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    } catch (const InputError &) {
      // An earlier template that is not installed only narrows what can be named.
    }
  }
  return templates;
}

std::string template_name(const std::string &version) {
  return version == kThisBuild ? "this build's template" : "the earlier template " + version;
}

std::string known_list(const std::vector<KnownTemplate> &templates) {
  std::string list;
  for (const KnownTemplate &t : templates) list += (list.empty() ? "" : ", ") + t.version;
  return list;
}

// A run may reach past the end of one of the two tables, and subspan does not check, so the size
// is cut first. With 10 bytes, a run at offset 8 of size 4 gives the last 2 bytes; a run at offset
// 10 gives "(none)".
std::string bytes_at(std::span<const std::uint8_t> bytes, const ByteRange &r) {
  if (r.offset >= bytes.size()) return "(none)";
  return hex_bytes(bytes.subspan(r.offset, std::min(r.size, bytes.size() - r.offset)), kBytesShown);
}

// The lines of the readable report, and the problem when the body is no
// known template's.
struct BodyReport {
  std::vector<std::string> lines;
  // Set only when no known template matches. run adds it to the table's problems, which makes the
  // command fail.
  std::optional<std::string> problem;
};

// Goes from the best outcome to the worst and returns at the first that fits: not compared, this
// build's template, an earlier one, none. Once compared is true, templates must not be empty,
// because its front is read without a check.
BodyReport body_report(const BodyCheck &c, std::span<const std::uint8_t> table,
                       const std::vector<KnownTemplate> &templates) {
  BodyReport r;
  // A body that was not compared is stated but is no problem, so by itself it does not change the
  // exit status.
  if (!c.compared) {
    r.lines.push_back("body: not compared with a template: " + c.why_not);
    return r;
  }
  if (c.matches_first) {
    r.lines.push_back("body: " + template_name(templates.front().version) +
                      ", byte for byte outside the fields the driver patches");
    return r;
  }
  // Matching an earlier template is likewise no problem: the line names it and gives both lengths,
  // and the table can still pass as sound.
  if (c.matching_version) {
    r.lines.push_back("body: " + template_name(*c.matching_version) + " (" + std::to_string(c.length) +
                      " bytes), byte for byte outside the fields the driver patches; not this build's (" +
                      std::to_string(c.template_length) + " bytes)");
    return r;
  }
  const std::span<const std::uint8_t> templ = templates.front().bytes;
  if (!c.differences.empty()) {
    std::size_t bytes = 0;
    // The total covers every run, including those beyond kRangesShown that are not listed.
    for (const ByteRange &d : c.differences) bytes += d.size;
    r.lines.push_back("body: differs from this build's template outside the fields the driver patches, in " +
                      std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " at " +
                      std::to_string(c.differences.size()) + (c.differences.size() == 1 ? " place:" : " places:"));
    for (std::size_t i = 0; i < c.differences.size() && i < kRangesShown; ++i) {
      const ByteRange &d = c.differences[i];
      // The space after "byte" makes it as wide as "bytes", which keeps the columns in line.
      r.lines.push_back("  " + hex(d.offset, 4) + "  " + std::to_string(d.size) + (d.size == 1 ? " byte " : " bytes") +
                        "  here " + bytes_at(table, d) + ", template " + bytes_at(templ, d));
    }
    if (c.differences.size() > kRangesShown) {
      // With 11 runs, 8 are listed and this line says "and 3 more places".
      r.lines.push_back("  and " + std::to_string(c.differences.size() - kRangesShown) + " more places");
    }
  } else {
    // Without a list of differences the report falls back on a single offset, so first_difference
    // must be set here; it is dereferenced again for the problem below.
    r.lines.push_back("body: " + std::to_string(c.length) + " bytes, this build's template " +
                      std::to_string(c.template_length) + "; apart from the Length and the patched fields they first differ at " +
                      hex(*c.first_difference, 4));
  }
  r.lines.push_back("body: matches no template this kora knows (" + known_list(templates) + ")");
  r.problem = "the body differs from this build's template at " +
              hex(c.differences.empty() ? *c.first_difference : c.differences.front().offset, 4) +
              " and matches no template this kora knows (" + known_list(templates) + ")";
  return r;
}

// The JSON counterpart of body_report. The first three keys are there in both cases; the others,
// from "length" on, appear only when the body was compared, so a reader should test "compared"
// first.
Json body_json(const BodyCheck &c, std::span<const std::uint8_t> table, const std::vector<KnownTemplate> &templates,
               const std::string &why_none) {
  Json j;
  j["compared"] = c.compared;
  // Null when compared; otherwise the check's own reason, or the failure to read this build's
  // template when the check gave none.
  j["not_compared"] = c.compared ? Json(nullptr) : Json(c.why_not.empty() ? why_none : c.why_not);
  Json known = Json::array();
  for (const KnownTemplate &t : templates) known.push_back(t.version);
  j["known_templates"] = known;
  if (!c.compared) return j;
  j["length"] = c.length;
  j["template_length"] = c.template_length;
  j["matches_this_build"] = c.matches_first;
  j["matching_template"] = c.matching_version ? Json(*c.matching_version) : Json(nullptr);
  j["differences"] = Json::array();
  for (const ByteRange &d : c.differences) {
    // Lists every run with all its bytes, unlike the readable report. Nothing is clamped here, so
    // each run must lie within both the table and this build's template.
    j["differences"].push_back({{"offset", d.offset},
                                {"size", d.size},
                                {"bytes", hex_bytes(table.subspan(d.offset, d.size))},
                                {"template_bytes", hex_bytes(std::span(templates.front().bytes).subspan(d.offset, d.size))}});
  }
  j["first_difference"] = c.first_difference ? Json(*c.first_difference) : Json(nullptr);
  return j;
}

// Reads, decodes and compares first, then prints, and only then decides the result. A table with
// problems is therefore still shown in full before the command reports failure.
Result run(const Options &o) {
  const TableInput input = read_table_input(o.file, o.choice);
  const std::vector<std::uint8_t> &bytes = input.bytes;
  TableInfo info = decode_table(bytes);
  std::string why_none;
  const std::vector<KnownTemplate> templates = known_templates(why_none);
  BodyCheck body = check_body(bytes, info, templates);
  // With no template loaded, the useful reason is why this build's file could not be read, so it
  // replaces whatever check_body said.
  if (!body.compared && templates.empty()) body.why_not = why_none;
  const BodyReport report = body_report(body, bytes, templates);
  // This has to come before the output: the JSON, the printed table and the final status all take
  // their problems from info.
  if (report.problem) info.problems.push_back(*report.problem);

  if (o.json) {
    Json j = table_json(info);
    j["file"] = o.file;
    j["input"] = {{"form", input.form},
                  {"tables", input.tables},
                  {"picked", input.picked.empty() ? Json(nullptr) : Json(input.picked)}};
    // Input that is no ACPI table has no body to speak of, so the key is left out instead of being
    // null; the text output skips its body lines in the same way.
    if (!info.not_a_table) j["body"] = body_json(body, bytes, templates, why_none);
    std::cout << json_text(j) << "\n";
  } else {
    std::cout << printable(input.source()) << ": " << bytes.size() << " bytes\n";
    print_table(std::cout, info, "  ");
    if (!info.not_a_table) {
      for (const std::string &line : report.lines) std::cout << "  " << line << "\n";
    }
  }
  std::cout.flush();
  const std::string name = printable(input.source());
  // Tested before the problems, so that a file that is no table gets that one reason and not a
  // list of what a KORA table would need.
  if (info.not_a_table) return Error::not_good("decode", name + " is not an ACPI table: " + *info.not_a_table);
  if (!info.problems.empty()) return Error::not_good("decode", name + " is no sound KORA table", info.problems);
  return {};
}

Register command{{"decode", "Decode a KORA table: header, checksum, AGRB, port records and its template",
                  [](CLI::App &app) {
                    // CLI11 stores references to these fields and writes them while parsing, after
                    // this function has returned. The shared pointer copied into the returned
                    // action keeps them alive until run reads them.
                    auto o = std::make_shared<Options>();
                    app.description(
                        "Decode a table built to the KORA format: the ACPI header with a check of its "
                        "checksum, AGRB (the configuration base the driver patched in), the port data block "
                        "in ADAT with one line per port record, and the body compared byte for byte with "
                        "this build's template outside the fields the driver patches (the checksum, the OEM "
                        "IDs, AGRB's value and ADAT's data); a table that is not this build's is named by the "
                        "earlier template it matches, if any. A table cut down to its header says so.\n"
                        "FILE is a table file (as kora boot --out writes it, or a file of "
                        "/sys/firmware/acpi/tables), that folder itself, or acpidump's text output; - reads "
                        "a table or acpidump's text from standard input. Of several tables the SSDT whose OEM "
                        "table ID holds KORA is taken; --signature and --oem-table-id name another.\n"
                        "Exit status: 0 for a sound table, 1 for a file that is no whole ACPI table or a "
                        "table with a problem (a wrong checksum, AGRB or ADAT missing or not encoded where "
                        "and as the driver writes them, a signature other than SSDT, bytes beyond its "
                        "Length, a body that is no template's), 2 for bad input, 128 + N when signal N ended the "
                        "run.");
                    app.footer(
                        "Examples:\n"
                        "  kora boot --out out && kora decode out/kora.aml\n"
                        "  kora table --out template.aml && kora decode template.aml\n"
                        "  kora decode --json out/kora.aml\n"
                        "  kora table --out - | kora decode -     the template, through a pipe\n"
                        "  kora decode board.txt                  the KORA SSDT of acpidump's text (sudo acpidump "
                        "> board.txt)\n"
                        "  kora decode --signature SSDT1 board.txt  the first SSDT of the dump\n"
                        "  sudo kora decode /sys/firmware/acpi/tables  the running system's KORA SSDT");
                    // The name has no dashes, which makes it a positional in CLI11. It keeps the
                    // default type TEXT, and kora completion therefore offers files for it.
                    app.add_option("FILE", o->file,
                                   "The table: a table file, a folder of them such as /sys/firmware/acpi/tables, "
                                   "or acpidump's text; - for standard input")
                        ->required();
                    app.add_flag("--json", o->json, "Print the decoded table as JSON");
                    // The type name SIG, like ID below, is no file or folder type, so unless
                    // option_words lists words for the option, completion offers nothing for its
                    // value.
                    app.add_option("--signature", o->choice.signature,
                                   "Of several tables, the one with this signature (SSDT2: the second SSDT)")
                        ->type_name("SIG");
                    app.add_option("--oem-table-id", o->choice.oem_table_id,
                                   "Of several tables, the one with this OEM table ID")
                        ->type_name("ID");
                    return [o] { return run(*o); };
                  }}};

}  // namespace
}  // namespace kora::cli
