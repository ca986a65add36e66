// kora decode FILE.aml: the header, checksum, AGRB and port data block of any
// table built to the KORA format: the template, what a boot installed, or a
// table cut down to its header.
#include <iostream>
#include <memory>
#include <string>

#include "tools/kora/command.h"
#include "tools/kora/platform/output.h"
#include "tools/kora/platform/report.h"
#include "tools/kora/platform/table_decode.h"

namespace kora::cli {
namespace {

struct Options {
  std::string file;
  bool json = false;
};

int run(const Options &o) {
  const std::vector<std::uint8_t> bytes = read_binary_file(o.file);
  const TableInfo info = decode_table(bytes);
  if (o.json) {
    Json j = table_json(info);
    j["file"] = o.file;
    std::cout << json_text(j) << "\n";
  } else {
    std::cout << o.file << ": " << bytes.size() << " bytes\n";
    print_table(std::cout, info, "  ");
  }
  if (info.not_a_table) {
    std::cerr << "kora decode: " << o.file << " is not an ACPI table: " << *info.not_a_table << "\n";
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
                        "header says so.\n"
                        "Exit status: 0 for an ACPI table, 1 for a file that is none, 2 for bad input.");
                    app.footer(
                        "Examples:\n"
                        "  kora boot --out out && kora decode out/kora.aml\n"
                        "  kora table --out template.aml && kora decode template.aml\n"
                        "  kora decode --json out/kora.aml");
                    app.add_option("FILE", o->file, "The table (.aml)")->required();
                    app.add_flag("--json", o->json, "Print the decoded table as JSON");
                    return [o] { return run(*o); };
                  }}};

}  // namespace
}  // namespace kora::cli
