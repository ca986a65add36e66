// kora call: evaluates methods of a KORA table on ACPICA's acpiexec, as the
// operating system would, and prints what each returned; with --trace also
// every register access it made, decoded (configuration space by bus,
// device, function and offset; the root-complex mailbox as messages).
//
// The table is the template (kora table) unless --table or --boot names another.
// The hardware the table reaches is that of a platform description: the
// one a boot left in its directory, one given with --platform, or none, in
// which case every configuration register reads as all ones (no device).
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "acpica/harness.h"
#include "tools/kora/command.h"
#include "tools/kora/platform/description.h"
#include "tools/kora/platform/files.h"
#include "tools/kora/platform/hardware.h"
#include "tools/kora/platform/names.h"
#include "tools/kora/platform/output.h"
#include "tools/kora/platform/table_decode.h"

namespace kora::cli {
namespace {

struct Options {
  std::vector<std::string> call;  // METHOD [ARG ...], or METHOD(ARG, ...)
  std::vector<std::string> then;
  std::string scenario;
  std::string table;
  std::string boot;
  std::string platform;
  std::optional<std::uint32_t> ecam;
  std::optional<std::uint8_t> policy;
  bool trace = false;
};

// The first call as the command line gives it: the method, then its
// arguments as separate words, or the whole call in the PATH(ARG, ...) form.
std::optional<acpica::Call> command_line_call(const std::vector<std::string> &words) {
  if (words.empty()) return std::nullopt;
  if (words.front().find('(') != std::string::npos) {
    if (words.size() > 1) {
      throw std::invalid_argument("arguments after \"" + words.front() +
                                  "\": give them either in the parentheses or as words after the method, and a "
                                  "further call with --then");
    }
    return parse_call(words.front());
  }
  std::string text = words.front();
  if (words.size() > 1) {
    text += "(";
    for (std::size_t i = 1; i < words.size(); ++i) text += (i == 1 ? "" : ", ") + words[i];
    text += ")";
  }
  return parse_call(text);
}

std::vector<acpica::Call> calls_of(const Options &o) {
  std::vector<acpica::Call> calls;
  if (auto first = command_line_call(o.call)) calls.push_back(std::move(*first));
  for (const std::string &text : o.then) calls.push_back(parse_call(text));
  if (!o.scenario.empty()) {
    const std::vector<std::uint8_t> bytes = read_binary_file(o.scenario);
    for (acpica::Call &call : parse_scenario(std::string(bytes.begin(), bytes.end()), o.scenario)) {
      calls.push_back(std::move(call));
    }
  }
  if (calls.empty()) throw std::invalid_argument("no call given: name a method, or use --then or --scenario");
  return calls;
}

struct Target {
  acpica::Bytes table;
  std::string table_source;
  PlatformDescription description;
  std::string hardware_source;
};

Target target_of(const Options &o) {
  if (!o.boot.empty() && !o.table.empty()) throw std::invalid_argument("--boot and --table both name a table");
  Target t;
  if (!o.boot.empty()) {
    const std::filesystem::path dir = o.boot;
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) {
      throw std::invalid_argument(o.boot + ": no such directory (kora boot --out DIR writes one)");
    }
    if (!std::filesystem::exists(dir / kBootTableFile, error) && std::filesystem::exists(dir / kBootPlatformFile, error)) {
      throw std::invalid_argument(o.boot + " holds no " + kBootTableFile +
                                  ": the boot that wrote it installed no table");
    }
    t.table = read_binary_file(dir / kBootTableFile);
    t.table_source = (dir / kBootTableFile).string();
    if (o.platform.empty()) {
      t.description = load_description(dir / kBootPlatformFile);
      t.hardware_source = (dir / kBootPlatformFile).string();
    }
  } else if (!o.table.empty()) {
    t.table = read_binary_file(o.table);
    t.table_source = o.table;
  } else {
    const std::filesystem::path path = runtime_file(kTableTemplateFile);
    t.table = read_binary_file(path);
    t.table_source = "the template (" + path.string() + ")";
  }
  if (!o.platform.empty()) {
    t.description = load_description(o.platform);
    t.hardware_source = o.platform;
  }

  // The template's AGRB is the placeholder 0xFFFFFFFF, which is no base to
  // run at: it gets the harness's default unless --ecam says otherwise.
  std::optional<std::uint32_t> ecam = o.ecam;
  if (!ecam && o.boot.empty() && o.table.empty()) ecam = acpica::Scenario::kDefaultEcamBase;
  if (ecam || o.policy) {
    acpica::Scenario patch{t.table};
    if (ecam) patch.ecam_base(*ecam);
    if (o.policy) patch.policy(*o.policy);
    t.table = patch.table();
  }
  return t;
}

int run(const Options &o) {
  const std::vector<acpica::Call> calls = calls_of(o);
  const Target t = target_of(o);
  // What the interpreter is about to load, so a failing call has its reason.
  TableInfo info = decode_table(t.table);
  if (info.not_a_table) throw std::invalid_argument(t.table_source + " is not an ACPI table: " + *info.not_a_table);
  // As an operating system does, load the Length bytes the header claims
  // and nothing behind them.
  std::vector<std::uint8_t> table = t.table;
  const std::size_t trailing = table.size() - info.header->length;
  if (trailing != 0) {
    table.resize(info.header->length);
    info = decode_table(table);
  }
  std::cout << "Table: " << t.table_source;
  if (o.ecam) std::cout << ", AGRB set to " << hex(*o.ecam, 8);
  if (o.policy) std::cout << ", PsppPolicy set to " << static_cast<unsigned>(*o.policy);
  std::cout << "\n";
  if (trailing != 0) {
    std::cout << "note: the " << trailing << " bytes behind the header's Length " << info.header->length
              << " are not loaded\n";
  }
  if (info.header_only) std::cout << "note: the table is only its 36-byte header; it defines no object\n";
  if (info.agrb == 0xFFFFFFFF) {
    std::cout << "note: AGRB holds the template's 0xFFFFFFFF, so the table's configuration accesses reach no "
                 "modelled hardware; --ecam BASE sets a base\n";
  }
  for (const std::string &note : info.notes) std::cout << "note: " << note << "\n";
  std::cout << "Hardware: "
            << (t.hardware_source.empty() ? "none modelled (configuration space reads as all ones)"
                                          : t.hardware_source)
            << "\n";
  const bool ok = run_calls(std::cout, table, t.description, calls, o.trace);
  std::cout.flush();
  return ok ? 0 : 1;
}

Register command{{"call", "Evaluate methods of the KORA table on ACPICA and show their results and accesses",
                  [](CLI::App &app) {
                    auto o = std::make_shared<Options>();
                    app.description(
                        "Evaluate a method of a KORA table (or read a named object) on ACPICA's acpiexec, "
                        "the interpreter an operating system runs, and print the result. Further calls "
                        "given with --then or --scenario run after it in the same namespace, so each sees "
                        "what the ones before it left. With --trace every region access is shown decoded: "
                        "configuration registers by bus:device.function+offset, the root-complex "
                        "index/data pair as indirect register accesses and the mailbox as messages.\n"
                        "An argument is an integer (decimal, or hex with 0x), buffer:HH,HH,... (hex bytes; "
                        "a comma followed by a space ends the buffer) or a \"string\". A path without a leading backslash is taken below \\_SB_.\n"
                        "Exit status: 0 when every call succeeded, 1 when one failed in the interpreter, "
                        "2 for bad input.");
                    app.footer(
                        "Examples:\n"
                        "  kora call KORA 0 buffer:08,00,01,00,FF,FF,FF,FF --policy 2\n"
                        "  kora call 'KORA(0xC, buffer:0C,00,04,01,00,00,00,04,02,00,00,00)' --trace\n"
                        "  kora call KORA 1 buffer:00,00,01 --then AD00\n"
                        "  kora boot --out out && kora call --boot out KORA 6 buffer:00,00,09,00,00 --trace\n"
                        "  kora call --table my.aml --platform examples/two-drivers.json --scenario calls.txt\n");
                    app.add_option("call", o->call, "METHOD [ARG ...], or METHOD(ARG, ...) as one word")
                        ->type_name("METHOD [ARG...]");
                    app.add_option("--then", o->then, "A further call, PATH(ARG, ...), run after the first")
                        ->allow_extra_args(false)
                        ->type_name("CALL");
                    app.add_option("--scenario", o->scenario,
                                   "File of further calls, one per line (# starts a comment)")
                        ->type_name("FILE");
                    app.add_option("--table", o->table, "Table to run (default: the table template)")
                        ->type_name("FILE");
                    app.add_option("--boot", o->boot,
                                   "Directory written by kora boot --out: its table and its platform's hardware")
                        ->type_name("DIR");
                    app.add_option("--platform", o->platform,
                                   "Platform description whose hardware the table reaches")
                        ->type_name("FILE");
                    app.add_option_function<std::uint32_t>(
                           "--ecam", [o](const std::uint32_t &v) { o->ecam = v; },
                           "Write this configuration base into AGRB first (default for the template: "
                           "0xE0000000)")
                        ->type_name("BASE");
                    app.add_option_function<unsigned>(
                           "--policy", [o](const unsigned &v) { o->policy = static_cast<std::uint8_t>(v); },
                           "Write this PsppPolicy into ADAT byte 0 first")
                        ->check(CLI::Range(0u, 0xFFu))
                        ->type_name("BYTE");
                    app.add_flag("--trace", o->trace, "Show every region access of each call, decoded");
                    return [o] { return run(*o); };
                  }}};

}  // namespace
}  // namespace kora::cli
