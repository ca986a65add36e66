// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora decode FILE.aml: the header, checksum, AGRB and port data block of any
// table built to the KORA format: the template, what a boot installed, or a
// table cut down to its header.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/kora/command.h"
#include "tools/kora/render/names.h"
#include "tools/kora/files/output.h"
#include "tools/kora/render/report.h"
#include "tools/kora/formats/table_decode.h"

namespace kora::cli {
namespace {

struct Options {
  std::string file;
  bool json = false;
};

// The bytes of a file, or of standard input for "-".
std::vector<std::uint8_t> read_input(const std::string &file) {
  if (file != "-") return read_binary_file(file);
  std::ostringstream bytes;
  bytes << std::cin.rdbuf();
  const std::string text = bytes.str();
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

int run(const Options &o) {
  const std::vector<std::uint8_t> bytes = read_input(o.file);
  const std::string name = o.file == "-" ? "<standard input>" : o.file;
  const TableInfo info = decode_table(bytes);
  if (o.json) {
    Json j = table_json(info);
    j["file"] = o.file;
    std::cout << json_text(j) << "\n";
  } else {
    std::cout << printable(name) << ": " << bytes.size() << " bytes\n";
    print_table(std::cout, info, "  ");
  }
  std::cout.flush();
  if (info.not_a_table) {
    std::cerr << "kora decode: " << printable(name) << " is not an ACPI table: " << *info.not_a_table << "\n";
    return 1;
  }
  if (!info.problems.empty()) {
    std::cerr << "kora decode: " << printable(name) << " is no sound KORA table:\n";
    for (const std::string &problem : info.problems) std::cerr << "  " << printable(problem) << "\n";
    return 1;
  }
  return 0;
}

Register command{{"decode", "Decode a KORA table file: header, checksum, AGRB and port records",
                  [](CLI::App &app) {
                    auto o = std::make_shared<Options>();
                    app.description(
                        "Decode a table built to the KORA format: the ACPI header with a check of its "
                        "checksum, AGRB (the configuration base the driver patched in) and the port "
                        "data block in ADAT with one line per port record. A table cut down to its "
                        "header says so. FILE - reads the table from standard input.\n"
                        "Exit status: 0 for a sound table, 1 for a file that is no whole ACPI table or a "
                        "table with a problem (a wrong checksum, AGRB or ADAT missing or not encoded where "
                        "and as the driver writes them, a signature other than SSDT, bytes beyond its "
                        "Length), 2 for bad input.");
                    app.footer(
                        "Examples:\n"
                        "  kora boot --out out && kora decode out/kora.aml\n"
                        "  kora table --out template.aml && kora decode template.aml\n"
                        "  kora decode --json out/kora.aml\n"
                        "  kora table --out - | kora decode -     the template, through a pipe");
                    app.add_option("FILE", o->file, "The table (.aml); - for standard input")->required();
                    app.add_flag("--json", o->json, "Print the decoded table as JSON");
                    return [o] { return run(*o); };
                  }}};

}  // namespace
}  // namespace kora::cli
