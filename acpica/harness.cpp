// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "acpica/harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "acpica/process.h"
#include "acpica/transcript.h"
#include "driver/table_layout.h"

namespace kora::acpica {
namespace {

// The debugger reads each command into a 512-byte line buffer and cuts what
// does not fit.
constexpr std::size_t kMaxCommandLength = 500;

// The length of the standard ACPI table header, which holds the table's length at offset 4 and its
// checksum at offset 9. Scenario refuses a shorter table.
constexpr std::size_t kHeaderSize = 36;
// Both offsets count from the first letter of the object's name, which is the position find_name
// returns, to the first byte of its data.
constexpr std::size_t kAgrbValueOffset = KORA_AGRB_VALUE_OFFSET;
constexpr std::size_t kAdatDataOffset = KORA_ADAT_DATA_OFFSET;

// The longest result is "0x" with 16 digits and a terminator, 19 characters, so the buffer cannot
// cut a value.
std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Throws std::invalid_argument when the text starts with no hex digit and std::out_of_range beyond
// 64 bits.
std::uint64_t parse_hex(const std::string &text) { return std::stoull(text, nullptr, 16); }

// Guards nopause_path. The getter returns a copy made under the lock, so a caller never holds a
// reference that a later set could change.
std::mutex nopause_mutex;
std::filesystem::path nopause_path{KORA_ACPIEXEC_NOPAUSE};

// Runs acpiexec with the library that takes out its pauses, when there is one.
detail::ProcessResult run_acpiexec(const std::vector<std::string> &args, const std::filesystem::path &scratch,
                                   const std::filesystem::path &input) {
  std::vector<std::string> argv{KORA_ACPIEXEC};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment;
  const std::filesystem::path library = nopause_library();
  std::error_code error;
  if (!library.empty() && std::filesystem::is_regular_file(library, error)) {
    std::string preload = "LD_PRELOAD=" + library.string();
    // Libraries already named in LD_PRELOAD stay in the list, after this one and separated by a
    // colon.
    if (const char *others = std::getenv("LD_PRELOAD"); others != nullptr && *others != '\0') {
      preload += std::string(":") + others;
    }
    environment.push_back(preload);
  }
  return detail::run_process(argv, scratch, input, environment);
}

// Paths are pasted into debugger commands, the values file and ASL, where a space or line end
// would split them. Only the characters are checked here, not the structure: "A..B" passes and is
// refused later by canonical_path.
void check_path(const std::string &path) {
  const bool valid = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '\\' || c == '^';
  });
  if (!valid) {
    throw std::invalid_argument("not an ACPI name path: \"" + path + "\"");
  }
}

std::string argument_text(const Argument &arg) {
  switch (arg.type()) {
    case Argument::Type::Integer:
      return hex(arg.integer());
    case Argument::Type::Buffer: {
      std::string text = "(";
      char byte[4];
      for (std::size_t i = 0; i < arg.buffer().size(); ++i) {
        std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", arg.buffer()[i]);
        text += byte;
      }
      return text + ")";
    }
    case Argument::Type::String:
      return "\"" + arg.text() + "\"";
  }
  return {};
}

void check_call(const Call &call) {
  check_path(call.path);
  // parse_transcript finds the calls by counting the evaluations of \FXMK, so a call to it would
  // look like a marker.
  if (call.path == "\\FXMK") {
    throw std::invalid_argument("\\FXMK marks the calls of a run and cannot be called");
  }
}

// The debugger command that makes the call, or none when it would be longer
// than the debugger takes.
std::optional<std::string> direct_command(const Call &call) {
  check_call(call);
  // write32(0xE0000000, 0x12) becomes "execute \FXWR 0xE0000000 0x12".
  std::string command = "execute " + call.path;
  for (const Argument &arg : call.args) {
    command += " " + argument_text(arg);
    // Tested after each argument, so a large buffer ends the work early. A command of exactly the
    // limit still goes to the debugger.
    if (command.size() > kMaxCommandLength) {
      return std::nullopt;
    }
  }
  return command;
}

// Line ends are removed, with or without a carriage return, and empty lines are kept. A final line
// end yields no extra empty line.
std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

// Gives npos for a line that is empty or all spaces; callers must test for that before they
// compare indents.
std::size_t indent_of(const std::string &line) { return line.find_first_not_of(' '); }

// Parses one object of acpiexec's external-object dump starting at lines[at];
// advances `at` past it.
Object parse_object(const std::vector<std::string> &lines, std::size_t &at) {
  // The patterns are static because building a std::regex is costly and this function runs once
  // for every object and every package element.
  static const std::regex integer(R"(^\s*\[Integer\] = ([0-9A-Fa-f]+)\s*$)");
  static const std::regex string(R"re(^\s*\[String\] Length [0-9A-Fa-f]+ = "(.*)"\s*$)re");
  static const std::regex buffer(R"(^\s*\[Buffer\] Length ([0-9A-Fa-f]+) =(.*)$)");
  static const std::regex package(R"(^\s*\[Package\] Contains ([0-9]+) Elements:\s*$)");
  static const std::regex dump_row(R"(^\s*[0-9A-Fa-f]{4}: (.*)$)");

  Object object;
  const std::string &line = lines.at(at);
  // The indent of this first line later separates a package's elements, which lie deeper, from
  // whatever follows the package.
  const std::size_t indent = indent_of(line);
  std::smatch match;
  // Moved on before the line is matched, so each call consumes at least one line and the loop over
  // package elements always advances.
  ++at;
  if (std::regex_match(line, match, integer)) {
    object.type = Object::Type::Integer;
    object.integer = parse_hex(match[1]);
  } else if (std::regex_match(line, match, string)) {
    object.type = Object::Type::String;
    object.string = match[1];
  } else if (std::regex_match(line, match, buffer)) {
    object.type = Object::Type::Buffer;
    // The length is printed in hex, so "Length 10" means 16 bytes. The element count of a package,
    // read further down, is decimal.
    const std::size_t length = parse_hex(match[1]);
    std::string rest = match[2];
    // Adds the bytes of one dump row. It stops at the promised length or at "//", which opens the
    // column of readable characters, so that text is not read as hex.
    auto take_row = [&object, length](const std::string &row) {
      std::istringstream tokens(row);
      std::string token;
      while (object.buffer.size() < length && tokens >> token && token != "//") {
        object.buffer.push_back(static_cast<std::uint8_t>(parse_hex(token)));
      }
    };
    std::smatch row;
    // The first row may stand on the same line as the length; further rows follow on lines of
    // their own. A buffer of length 0 takes none.
    if (std::regex_match(rest, row, dump_row)) {
      take_row(row[1]);
    }
    while (object.buffer.size() < length && at < lines.size() &&
           std::regex_match(lines[at], row, dump_row)) {
      take_row(row[1]);
      ++at;
    }
    // A dump that ends early is refused, so that a result never holds a silently shortened buffer.
    if (object.buffer.size() != length) {
      throw std::runtime_error("acpiexec printed a buffer of " + std::to_string(length) +
                               " bytes but only " + std::to_string(object.buffer.size()) +
                               " could be read");
    }
  } else if (std::regex_match(line, match, package)) {
    object.type = Object::Type::Package;
    const std::size_t count = std::stoul(match[1]);
    // Each element is parsed by recursion, which moves `at` past all its lines, nested packages
    // included. The loop ends at the count, at the end of the lines, or at a line that is not
    // indented deeper than the package itself.
    while (object.elements.size() < count && at < lines.size() &&
           indent_of(lines[at]) != std::string::npos && indent_of(lines[at]) > indent) {
      object.elements.push_back(parse_object(lines, at));
    }
  } else {
    // A form that none of the patterns knows keeps its text without the indent, so it can still be
    // shown and compared.
    object.type = Object::Type::Other;
    object.string = line.substr(indent == std::string::npos ? 0 : indent);
  }
  return object;
}

std::optional<Access> parse_access(const std::string &line) {
  // "AcpiExec: SystemMemory Write: Val 01 Addr E0000004 BitWidth 10" gives a write of 1 at
  // 0xE0000004 with a width of 16, because the width is printed in hex as well.
  static const std::regex access(
      R"(^AcpiExec: (\S+) (Read|Write)\s*: Val ([0-9A-Fa-f]+) Addr ([0-9A-Fa-f]+) BitWidth ([0-9A-Fa-f]+))"
      R"((?: \[REGION: BaseAddr ([0-9A-Fa-f]+) Len ([0-9A-Fa-f]+)\])?.*$)");
  std::smatch match;
  if (!std::regex_match(line, match, access)) {
    return std::nullopt;
  }
  Access result;
  result.space = match[1];
  result.write = match[2] == "Write";
  result.value = parse_hex(match[3]);
  result.address = parse_hex(match[4]);
  result.width = static_cast<unsigned>(parse_hex(match[5]));
  // The region part is optional in the line; without it the region's base and length keep their
  // initial values.
  if (match[6].matched) {
    result.region_base = parse_hex(match[6]);
    result.region_length = parse_hex(match[7]);
  }
  return result;
}

// How acpiexec says that an evaluation ended.
enum class Ending { None, Failed, NoObject, Returned };

Ending ending_of(const std::string &line, std::string &status) {
  static const std::regex returned(R"(^Evaluation of \S+ returned object .*$)");
  static const std::regex failed(R"(^Evaluation of \S+ failed with status (\S+).*$)");
  static const std::regex none(R"(^No object was returned from evaluation of .*$)");
  std::smatch match;
  // `status` is written only for a failure. The other endings leave it as the caller passed it,
  // and any line that ends no evaluation gives None.
  if (std::regex_match(line, match, failed)) {
    status = match[1];
    return Ending::Failed;
  }
  if (std::regex_match(line, none)) {
    return Ending::NoObject;
  }
  return std::regex_match(line, returned) ? Ending::Returned : Ending::None;
}

// The interpreter's messages among a call's lines, and for a failing call
// where it stopped.
void read_messages(const std::vector<std::string> &lines, CallResult &result) {
  // The lazy second group lets the optional tail, acpiexec's build number and source position in
  // parentheses, fall outside the message. The text therefore does not change with the acpiexec
  // build.
  static const std::regex message(
      R"(^((?:ACPI|Firmware|ACPI BIOS) (?:Error|Warning|Exception)(?: \((?:ACPI|bug)\))?|ACPI): (.*?)(?: \([0-9]{8}/[A-Za-z0-9_]+-[0-9]+\))?$)");
  static const std::regex status_prefix(R"(^AE_[A-Z0-9_]+, (.*)$)");
  static const std::regex failed_at(R"(^Failed at AML Offset ([0-9A-Fa-f]+), Opcode [0-9A-Fa-f]+: (.*)$)");
  static const std::regex aborting(R"(^Aborting method (\S+) due to previous error.*$)");
  // Messages are collected for every call, but failure details only for one that ended with an
  // error status. A call without a result has no status of its own to explain.
  const bool failed = result.status != "AE_OK" && result.status != "HARNESS_NO_RESULT";
  Failure failure;
  std::smatch match;
  for (const std::string &line : lines) {
    if (std::regex_match(line, match, failed_at)) {
      // The first offset wins. The interpreter reports a failure where it arose and then once more
      // for each calling method it unwinds, so later lines describe the callers.
      if (!failure.aml_offset) {
        failure.aml_offset = static_cast<std::uint32_t>(parse_hex(match[1]));
        failure.operation = match[2];
      }
      continue;
    }
    if (!std::regex_match(line, match, message)) {
      continue;
    }
    const std::string kind = match[1];
    const std::string text = match[2];
    result.messages.push_back(kind + ": " + text);
    if (!failed) {
      continue;
    }
    std::smatch part;
    if (std::regex_match(text, part, aborting)) {
      // Here too the first line names the innermost method, and the lines after it name its
      // callers.
      if (failure.method.empty()) {
        failure.method = part[1];
      }
    } else if (failure.message.empty() && kind.find("Warning") == std::string::npos && kind != "ACPI" &&
               text.find(" from AML Debugger") == std::string::npos) {
      // Only the first real error is kept: warnings, plain "ACPI" notes and the debugger's own
      // report are passed over. A leading status is cut, as the result already has it:
      // "AE_NOT_FOUND, No such name" becomes "No such name".
      failure.message = std::regex_match(text, part, status_prefix) ? std::string(part[1]) : text;
    }
  }
  if (failed) {
    result.failure = failure;
  }
}

// The lines acpiexec printed for one call: its evaluation, region accesses
// and messages, and the line that says how it ended.
CallResult parse_call(const std::string &path, const std::vector<std::string> &lines) {
  // Goes through the lines once. A line may be a region access or an ending; each is also copied
  // to `output`, so nothing acpiexec printed for the call is lost.
  CallResult result;
  result.path = path;
  bool finished = false;
  for (std::size_t at = 0; at < lines.size();) {
    const std::string &line = lines[at++];
    result.output += line + "\n";
    std::string status;
    const Ending ending = ending_of(line, status);
    if (auto access = parse_access(line)) {
      result.accesses.push_back(*access);
    } else if (ending != Ending::None && finished) {
      // Two results between the same two markers: the output is not what
      // the harness asked for, and neither result can be taken as this call's.
      throw std::runtime_error("acpiexec printed two results for one call of " + path + ":\n" +
                               result.output);
    } else if (ending != Ending::None) {
      finished = true;
      // An evaluation that returned no object counts as finished and leaves status and value as
      // they were constructed.
      if (ending == Ending::Failed) {
        result.status = status;
      } else if (ending == Ending::Returned && at < lines.size()) {
        // The object starts on the line after the ending. parse_object moves `at` past it, so its
        // lines are copied to the output separately here.
        const std::size_t first = at;
        result.value = parse_object(lines, at);
        for (std::size_t i = first; i < at; ++i) {
          result.output += lines[i] + "\n";
        }
      }
    }
  }
  // Must be settled before read_messages runs, which decides by the status whether to fill in a
  // failure.
  if (!finished) {
    result.status = "HARNESS_NO_RESULT";
  }
  read_messages(lines, result);
  return result;
}

std::uint32_t effective_ecam(const Bytes &table, const std::optional<std::uint32_t> &ecam,
                             bool from_template) {
  // The order of precedence is: a base set by the caller, the default for the template, the value
  // in the table's own AGRB, and the default again when the table has none.
  if (ecam) {
    return *ecam;
  }
  if (from_template) {
    return Scenario::kDefaultEcamBase;
  }
  const std::size_t agrb = find_name(table, "AGRB");
  // The npos test comes first, since adding an offset to npos would wrap round. The second test
  // refuses a name so near the end that its value would lie outside the table.
  if (agrb == std::string::npos || agrb + kAgrbValueOffset + 4 > table.size()) {
    return Scenario::kDefaultEcamBase;
  }
  return read_u32(table, agrb + kAgrbValueOffset);
}

// The fixture table: module-level code that writes the modelled pages while
// the table loads, FXRD and FXWR, which read and write a dword later, and
// FXMK, which returns its argument to mark where each call's output begins.
// acpiexec backs each address range with one buffer, made at the first
// access for the whole region that made it, and serves every later access
// inside that range from it; declaring each page as one 4 KiB region and
// writing it first makes the table's windows and its 4-byte configuration
// regions over that page all see the modelled bytes.
std::filesystem::path compile_fixture(
    const std::map<std::uint64_t, std::map<std::uint16_t, std::uint8_t>> &pages, const std::string &calls,
    const std::filesystem::path &dir) {
  // Region and field names are one letter and three hex digits, which allows 4096 of each: X000 to
  // XFFF and Y000 to YFFF.
  constexpr std::size_t kMaxNames = 0x1000;
  if (pages.size() > kMaxNames) {
    throw std::length_error("the fixture can model at most 4096 pages");
  }
  std::ostringstream asl;
  std::ostringstream stores;
  asl << "DefinitionBlock (\"\", \"SSDT\", 2, \"KORA\", \"FIXTURE\", 1)\n{\n";
  // The region is declared inside the method because its address is only known from Arg0.
  // Serialized keeps two evaluations from creating the same names at once.
  asl << "    Method (FXRD, 1, Serialized)\n    {\n"
         "        OperationRegion (FXDW, SystemMemory, Arg0, 4)\n"
         "        Field (FXDW, DWordAcc, NoLock, Preserve) { FXD0, 32 }\n"
         "        Return (FXD0)\n    }\n";
  asl << "    Method (FXMK, 1, NotSerialized)\n    {\n        Return (Arg0)\n    }\n";
  asl << "    Method (FXWR, 2, Serialized)\n    {\n"
         "        OperationRegion (FXDW, SystemMemory, Arg0, 4)\n"
         "        Field (FXDW, DWordAcc, NoLock, Preserve) { FXD0, 32 }\n"
         "        FXD0 = Arg1\n    }\n";
  std::size_t page_number = 0;
  std::size_t dword_number = 0;
  char name[8];
  for (const auto &[page, bytes] : pages) {
    // Gathers single bytes into aligned little-endian dwords. Bytes that were not set read as
    // 0xFF: with only 0x19 = 0x01 and 0x1A = 0x03, the dword at 0x18 goes from 0xFFFFFFFF to
    // 0xFFFF01FF and then to 0xFF0301FF.
    std::map<std::uint16_t, std::uint32_t> dwords;
    for (const auto &[offset, value] : bytes) {
      const std::uint16_t aligned = offset & 0xFFFC;
      // Leaves an existing dword alone, so a second byte of the same dword adds to the first
      // instead of resetting it.
      auto slot = dwords.try_emplace(aligned, 0xFFFFFFFFu).first;
      const unsigned shift = 8 * (offset - aligned);
      slot->second = (slot->second & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(value) << shift);
    }
    std::snprintf(name, sizeof name, "X%03zX", page_number++);
    asl << "    OperationRegion (" << name << ", SystemMemory, " << hex(page) << ", 0x1000)\n";
    asl << "    Field (" << name << ", DWordAcc, NoLock, Preserve)\n    {\n";
    bool first = true;
    for (const auto &[offset, value] : dwords) {
      if (dword_number >= kMaxNames) {
        throw std::length_error("the fixture can model at most 4096 dwords");
      }
      std::snprintf(name, sizeof name, "Y%03zX", dword_number++);
      asl << (first ? "" : ",\n") << "        Offset (" << hex(offset) << "), " << name << ", 32";
      // Kept back until every region and field is declared; the stores then stand at module level
      // and run as the table loads.
      stores << "    " << name << " = " << hex(value) << "\n";
      first = false;
    }
    asl << "\n    }\n";
  }
  asl << calls << stores.str() << "}\n";

  const auto source = dir / "fixture.asl";
  {
    // The stream has to be closed before iasl reads the file, hence the block around it.
    std::ofstream out(source);
    out << asl.str();
  }
  const auto result = detail::run_process(
      {KORA_IASL, "-vs", "-we", "-vw", "2173", "-p", (dir / "fixture").string(), source.string()}, dir);
  const auto aml = dir / "fixture.aml";
  // Both the exit status and the output file are tested, and the error carries the generated
  // source so that iasl's messages can be followed.
  if (result.exit_status != 0 || !std::filesystem::exists(aml)) {
    throw std::runtime_error("iasl could not compile the fixture:\n" + result.output + "\n" + asl.str());
  }
  return aml;
}


// ASL for an argument, as a wrapper method passes it.
std::string asl_literal(const Argument &arg) {
  switch (arg.type()) {
    case Argument::Type::Integer:
      return hex(arg.integer());
    case Argument::Type::Buffer: {
      std::string text = "Buffer (" + hex(arg.buffer().size()) + ")\n            {";
      char byte[8];
      for (std::size_t i = 0; i < arg.buffer().size(); ++i) {
        std::snprintf(byte, sizeof byte, "0x%02X", arg.buffer()[i]);
        text += std::string(i % 16 == 0 ? "\n                " : " ") + byte + (i + 1 < arg.buffer().size() ? "," : "");
      }
      return text + "\n            }";
    }
    case Argument::Type::String: {
      std::string text = "\"";
      for (char c : arg.text()) {
        // ASL treats a backslash as the start of an escape, so each one is doubled. Quotes and
        // control characters cannot occur, since Argument::string refuses them.
        text += c == '\\' ? std::string("\\\\") : std::string(1, c);
      }
      return text + "\"";
    }
  }
  return {};
}

// Calls too long for a debugger command, made instead by methods of the
// fixture (Z000, Z001, ...) that pass the arguments on as AML. A method
// call in AML carries as many arguments as the method defines, so such a
// call must name a method of the table and give exactly its arguments.
class FixtureCalls {
 public:
  // Only a reference to the table is kept, so the table must outlive this object. Scenario::run
  // declares its copy first for that reason to hold.
  explicit FixtureCalls(const Bytes &table) : table_(table) {}

  // The debugger command that makes the call through a new wrapper.
  std::string add(const Call &call) {
    constexpr std::size_t kMaxWrappers = 0x1000;
    if (count_ >= kMaxWrappers) {
      throw std::length_error("a run can make at most 4096 calls whose arguments are too long for a command");
    }
    // The methods are listed by a separate acpiexec run, so this waits for the first long call and
    // the answer is kept for the rest.
    if (!methods_) {
      methods_ = method_arguments(table_);
    }
    // The table's methods are stored under canonical paths, so "\_SB.AWR0" and "\_SB_.AWR0" must
    // be brought to one spelling before the lookup.
    const std::string path = canonical_path(call.path);
    const auto method = methods_->find(path);
    if (method == methods_->end()) {
      throw std::invalid_argument(call.path + " is not a method of the table: arguments too long for a debugger "
                                  "command (at most " + std::to_string(kMaxCommandLength) +
                                  " characters) can only be passed to a method");
    }
    // AML has no argument count in a method call; the parser takes as many as the method declares.
    // A wrong count would make it read the wrapper's following bytes as arguments.
    if (method->second != call.args.size()) {
      throw std::invalid_argument(call.path + " takes " + std::to_string(method->second) + " argument" +
                                  (method->second == 1 ? "" : "s") + ", not " + std::to_string(call.args.size()) +
                                  ": a call whose arguments are too long for a debugger command must give exactly "
                                  "the method's arguments");
    }
    char name[8];
    // The number is raised only now, after every check, so names run without gaps and a refused
    // call uses none.
    std::snprintf(name, sizeof name, "Z%03zX", count_++);
    if (externals_.insert(path).second) {
      asl_ << "    External (" << path << ", MethodObj)\n";
    }
    asl_ << "    Method (" << name << ", 0, NotSerialized)\n    {\n        Return (" << path << " (";
    for (std::size_t i = 0; i < call.args.size(); ++i) {
      asl_ << (i == 0 ? "" : ", ") << asl_literal(call.args[i]);
    }
    asl_ << "))\n    }\n";
    // The command names just the wrapper, so it fits whatever the size of the arguments behind it.
    return std::string("execute \\") + name;
  }

  std::string asl() const { return asl_.str(); }

 private:
  const Bytes &table_;
  std::optional<std::map<std::string, unsigned>> methods_;
  std::set<std::string> externals_;
  std::ostringstream asl_;
  std::size_t count_ = 0;
};

// What acpiexec's load output says about the run's table.
TableLoad table_load_of(const Bytes &table, const Bytes &fixture, const std::string &load_output) {
  // Differs from the pattern for calls in leaving out plain "ACPI:" lines, which during loading
  // are the listing of tables and not problems.
  static const std::regex problem(
      R"(^((?:ACPI|Firmware|ACPI BIOS) (?:Error|Warning|Exception)(?: \((?:ACPI|bug)\))?): (.*?)(?: \([0-9]{8}/[A-Za-z0-9_]+-[0-9]+\))?$)");
  TableLoad load;
  // acpiexec lists every table it installed by signature and length.
  auto listing = [](const Bytes &bytes) {
    // Builds the two fragments that identify a table in the listing. An SSDT of 0x1A2C bytes is
    // looked for as "ACPI: SSDT 0x" at the start of a line and " 001A2C (v" further on.
    char text[48];
    std::snprintf(text, sizeof text, " %06X (v", bytes.size() >= 8 ? read_u32(bytes, 4) : 0u);
    return std::make_pair("ACPI: " + std::string(bytes.begin(), bytes.begin() + 4) + " 0x", std::string(text));
  };
  const auto [head, length] = listing(table);
  const auto fixture_listing = listing(fixture);
  std::size_t listed = 0;
  std::smatch match;
  for (const std::string &line : split_lines(load_output)) {
    if (line.rfind(head, 0) == 0 && line.find(length) != std::string::npos) {
      ++listed;
    } else if (std::regex_match(line, match, problem)) {
      load.messages.push_back(std::string(match[1]) + ": " + std::string(match[2]));
    }
  }
  // When the fixture has the same signature and length, the two listing lines cannot be told
  // apart, so both must be there before the table counts as loaded.
  const std::size_t expected = 1 + (fixture_listing.first == head && fixture_listing.second == length ? 1 : 0);
  load.loaded = listed >= expected;
  // For a table whose bytes do not sum to zero, this reports the checksum that would make them do
  // so. With byte 9 at 0x10 and a sum of 0x03 it is 0x0D.
  if (table_sum(table) != 0) {
    load.checksum = static_cast<std::uint8_t>(table[9] - table_sum(table));
  }
  return load;
}
}  // namespace

// ---------------------------------------------------------------------------
// Tables

void set_nopause_library(std::filesystem::path path) {
  const std::lock_guard<std::mutex> lock(nopause_mutex);
  nopause_path = std::move(path);
}

std::filesystem::path nopause_library() {
  const std::lock_guard<std::mutex> lock(nopause_mutex);
  return nopause_path;
}

const std::filesystem::path &template_table_path() {
  static const std::filesystem::path path{KORA_TABLE_AML};
  return path;
}

const Bytes &template_table() {
  // Read at the first call and shared from then on. If reading throws, the static stays
  // uninitialised and the next call tries again.
  static const Bytes table = read_file(template_table_path());
  return table;
}

Bytes read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  // Only a file that cannot be opened throws; an empty one gives empty bytes, which the users of
  // the table must check for size.
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// The parameter type admits only literals of four letters, and the search leaves out their
// terminator. The result is the offset of the first match, or npos.
std::size_t find_name(const Bytes &table, const char (&name)[5]) {
  const auto at = std::search(table.begin(), table.end(), name, name + 4);
  return at == table.end() ? std::string::npos : static_cast<std::size_t>(at - table.begin());
}

// Assembles a little-endian value without regard to alignment: 78 56 34 12 gives 0x12345678.
std::uint32_t read_u32(const Bytes &bytes, std::size_t offset) {
  if (offset + 4 > bytes.size()) {
    throw std::out_of_range("read_u32 beyond the end of the bytes");
  }
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Adds the bytes modulo 256, up to the length in the header but never past the real end. A correct
// table gives 0. Fewer than 8 bytes have no length field, and read_u32 throws.
std::uint8_t table_sum(const Bytes &table) {
  const std::size_t length = std::min<std::size_t>(read_u32(table, 4), table.size());
  unsigned sum = 0;
  for (std::size_t i = 0; i < length; ++i) {
    sum += table[i];
  }
  return static_cast<std::uint8_t>(sum);
}

void fix_checksum(Bytes &table) {
  // The old checksum is cleared first so that it does not count in the sum. A sum of 0x3C then
  // gives 0xC4, and a sum of 0 gives 0x100, which the cast brings back to 0.
  table.at(9) = 0;
  table[9] = static_cast<std::uint8_t>(0x100 - table_sum(table));
}

std::string disassemble(const Bytes &table) {
  detail::TempDir dir;
  write_file(dir.path() / "table.aml", table);
  const auto result = detail::run_process(
      {KORA_IASL, "-vs", "-p", (dir.path() / "table").string(), "-d", (dir.path() / "table.aml").string()},
      dir.path());
  std::ifstream in(dir.path() / "table.dsl");
  // iasl must both report success and leave the .dsl file; its output goes into the error because
  // it holds the reason.
  if (result.exit_status != 0 || !in) {
    throw std::runtime_error("iasl -d failed:\n" + result.output);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string canonical_path(const std::string &path) {
  check_path(path);
  // Leading "\" and "^" are dropped and the result always starts at the root. The root alone stays
  // "\".
  std::size_t at = path.find_first_not_of("\\^");
  std::string canonical = "\\";
  while (at != std::string::npos && at < path.size()) {
    const std::size_t dot = path.find('.', at);
    std::string segment = path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    if (segment.empty() || segment.size() > 4) {
      throw std::invalid_argument("not an ACPI name path: \"" + path + "\"");
    }
    // ACPI stores names in four characters filled up with underscores, so "\_SB.AWR0" becomes
    // "\_SB_.AWR0". An empty segment or one over four characters was refused just above.
    segment.resize(4, '_');
    canonical += (canonical.size() > 1 ? "." : "") + segment;
    at = dot == std::string::npos ? dot : dot + 1;
  }
  return canonical;
}

// Loads the table alone in acpiexec, asks the debugger for its list of methods and reads path and
// argument count from each line that matches. Lines of any other form are skipped, so a table
// without methods gives an empty map.
std::map<std::string, unsigned> method_arguments(const Bytes &table) {
  detail::TempDir dir;
  write_file(dir.path() / "table.aml", table);
  const auto input = dir.path() / "commands.txt";
  {
    std::ofstream out(input);
    out << "methods\nquit\n";
  }
  const auto result = run_acpiexec({(dir.path() / "table.aml").string()}, dir.path(), input);
  static const std::regex method(R"(^\s*(\\\S*) Method\s+0x[0-9A-Fa-f]+ [0-9A-Fa-f]+ Args ([0-9]+) .*$)");
  std::map<std::string, unsigned> methods;
  std::smatch match;
  for (const std::string &line : split_lines(result.output)) {
    if (std::regex_match(line, match, method)) {
      // Stored in canonical form, which is the form callers have to look up.
      methods[canonical_path(match[1])] = static_cast<unsigned>(std::stoul(match[2]));
    }
  }
  return methods;
}

std::vector<NamespaceEntry> namespace_of(const Bytes &table, const std::string &scope,
                                         unsigned depth) {
  // The scope becomes part of a debugger command, so it is checked before any file is written or
  // process started.
  check_path(scope);
  detail::TempDir dir;
  write_file(dir.path() / "table.aml", table);
  const auto input = dir.path() / "commands.txt";
  {
    std::ofstream out(input);
    out << "namespace " << scope << " " << depth << "\nquit\n";
  }
  const auto result = run_acpiexec({(dir.path() / "table.aml").string()}, dir.path(), input);
  // One line of the dump: depth, four-character name, type, address and owner, then a remainder
  // whose form depends on the type.
  static const std::regex entry(R"(^\s*([0-9]+)\s+(\S{4}) (\S+)\s+0x[0-9A-Fa-f]+ [0-9A-Fa-f]{3}(.*)$)");
  static const std::regex args(R"(Args ([0-9]+))");
  static const std::regex value(R"(^\s*= ([0-9A-Fa-f]+)\s*$)");
  std::vector<NamespaceEntry> entries;
  bool in_dump = false;
  for (const std::string &line : split_lines(result.output)) {
    // Everything before this heading comes from loading the tables and is ignored, even where a
    // line happens to look like an entry.
    if (line.rfind("ACPI Namespace", 0) == 0) {
      in_dump = true;
      continue;
    }
    std::smatch match;
    if (!in_dump || !std::regex_match(line, match, entry)) {
      continue;
    }
    NamespaceEntry e;
    e.depth = static_cast<unsigned>(std::stoul(match[1]));
    e.name = match[2];
    e.type = match[3];
    e.detail = match[4];
    const std::size_t start = e.detail.find_first_not_of(' ');
    e.detail = start == std::string::npos ? "" : e.detail.substr(start);
    std::smatch part;
    if (e.type == "Method" && std::regex_search(e.detail, part, args)) {
      e.args = static_cast<unsigned>(std::stoul(part[1]));
    }
    const std::string detail = " " + e.detail;
    // An integer's value is taken only when the whole remainder is "= " and hex digits; otherwise
    // the entry keeps the text in `detail` alone.
    if (e.type == "Integer" && std::regex_match(detail, part, value)) {
      e.value = parse_hex(part[1]);
    }
    entries.push_back(std::move(e));
  }
  // Even a scope without children should list something, so an empty result is reported as an
  // error together with acpiexec's output.
  if (entries.empty()) {
    throw std::runtime_error("acpiexec printed no namespace for " + scope + ":\n" + result.output);
  }
  return entries;
}

// ---------------------------------------------------------------------------
// Arguments and results

Argument::Argument(Bytes buffer) : type_(Type::Buffer), buffer_(std::move(buffer)) {
  // The debugger drops an empty buffer argument instead of passing it.
  if (buffer_.empty()) {
    throw std::invalid_argument("acpiexec cannot pass an empty buffer argument");
  }
}

Argument Argument::string(std::string text) {
  // The debugger reads one command per line and ends a string at '"'.
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    // The cast keeps bytes from 0x80 up, which may be negative as plain char, from being taken for
    // control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (control || text.find_first_of("\";") != std::string::npos) {
    throw std::invalid_argument("a string argument cannot hold '\"', ';' or a control character");
  }
  Argument arg;
  arg.type_ = Type::String;
  arg.text_ = std::move(text);
  return arg;
}

// The text form used in error messages. Packages print their elements by recursion, so an integer
// inside one reads "Package {Integer 0x10}".
std::ostream &operator<<(std::ostream &out, const Object &object) {
  switch (object.type) {
    case Object::Type::None:
      return out << "(no object)";
    case Object::Type::Integer:
      return out << "Integer " << hex(object.integer);
    case Object::Type::String:
      return out << "String \"" << object.string << "\"";
    case Object::Type::Buffer: {
      out << "Buffer(" << object.buffer.size() << ") {";
      for (std::size_t i = 0; i < object.buffer.size(); ++i) {
        out << (i == 0 ? "" : " ") << std::hex << std::setw(2) << std::setfill('0')
            << static_cast<unsigned>(object.buffer[i]) << std::dec;
      }
      return out << "}";
    }
    case Object::Type::Package: {
      out << "Package {";
      for (std::size_t i = 0; i < object.elements.size(); ++i) {
        out << (i == 0 ? "" : ", ") << object.elements[i];
      }
      return out << "}";
    }
    case Object::Type::Other:
      return out << object.string;
  }
  return out;
}

Access Access::read(std::uint64_t address, unsigned width, std::uint64_t value) {
  Access access;
  access.address = address;
  access.width = width;
  access.value = value;
  return access;
}

// Same as a read with the direction turned round; the address space keeps its default in both.
Access Access::write_of(std::uint64_t address, unsigned width, std::uint64_t value) {
  Access access = read(address, width, value);
  access.write = true;
  return access;
}

bool operator==(const Access &a, const Access &b) {
  // The region's base and length are left out of the comparison, so an expected access built by
  // read() or write_of() can equal one parsed from a line that names its region.
  return a.space == b.space && a.write == b.write && a.address == b.address && a.width == b.width &&
         a.value == b.value;
}

std::ostream &operator<<(std::ostream &out, const Access &access) {
  return out << access.space << (access.write ? " write " : " read ") << access.width << "-bit at "
             << hex(access.address) << " = " << hex(access.value);
}

std::uint64_t CallResult::integer() const {
  // Asking for the wrong type, or for the value of a failed call, throws with the path, status and
  // actual object, so a test cannot go on with a meaningless 0.
  if (!ok() || value.type != Object::Type::Integer) {
    std::ostringstream text;
    text << path << " gave " << status << " " << value << ", not an Integer";
    throw std::logic_error(text.str());
  }
  return value.integer;
}

// Returns a reference into this result, so the CallResult has to stay alive while the bytes are
// used.
const Bytes &CallResult::buffer() const {
  if (!ok() || value.type != Object::Type::Buffer) {
    std::ostringstream text;
    text << path << " gave " << status << " " << value << ", not a Buffer";
    throw std::logic_error(text.str());
  }
  return value.buffer;
}

// Keeps the order in which acpiexec printed the accesses, as writes() does.
std::vector<Access> CallResult::reads() const {
  std::vector<Access> list;
  std::copy_if(accesses.begin(), accesses.end(), std::back_inserter(list),
               [](const Access &a) { return !a.write; });
  return list;
}

std::vector<Access> CallResult::writes() const {
  std::vector<Access> list;
  std::copy_if(accesses.begin(), accesses.end(), std::back_inserter(list),
               [](const Access &a) { return a.write; });
  return list;
}

Call::Call(std::string path_, std::vector<Argument> args_) : path(std::move(path_)), args(std::move(args_)) {}

// Goes through the fixture's FXRD, so it sees what earlier calls of the same run wrote, and its
// own access is recorded like that of any other call.
Call read32(std::uint64_t address) { return Call{"\\FXRD", {address}}; }

Call write32(std::uint64_t address, std::uint32_t value) { return Call{"\\FXWR", {address, value}}; }

// ---------------------------------------------------------------------------
// The modelled platform

std::array<std::uint8_t, kPortRecordSize> PortRecord::bytes() const {
  // The order is the record's layout in the table. root_address depends on it: it takes the device
  // from byte 13 and the function from byte 14.
  return {max_speed,     ac_speed,     dc_speed,        current_speed, control_flag,
          override_flag, override_speed, start_phy_lane, end_phy_lane,  start_core_lane,
          end_core_lane, port_id,      link_hotplug,    pci_dev,       pci_fun,
          spare[0],      spare[1],     spare[2],        spare[3],      spare[4]};
}

Function &Function::byte(std::uint16_t offset, std::uint8_t value) {
  // Every setter ends here, so this one test keeps all of them within the 4 KiB of a function's
  // configuration space.
  if (offset >= 0x1000) {
    throw std::out_of_range("configuration offset " + hex(offset) + " beyond 4 KiB");
  }
  bytes_[offset] = value;
  return *this;
}

// Low byte first, as PCI configuration space is little-endian; dword() builds on this in the same
// way.
Function &Function::word(std::uint16_t offset, std::uint16_t value) {
  byte(offset, static_cast<std::uint8_t>(value));
  return byte(static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(value >> 8));
}

Function &Function::dword(std::uint16_t offset, std::uint32_t value) {
  word(offset, static_cast<std::uint16_t>(value));
  return word(static_cast<std::uint16_t>(offset + 2), static_cast<std::uint16_t>(value >> 16));
}

Function &Function::ids(std::uint16_t vendor, std::uint16_t device) {
  // Vendor 0x1234 and device 0x5678 give 0x56781234, stored as 34 12 78 56.
  return dword(0x00, static_cast<std::uint32_t>(device) << 16 | vendor);
}

Function &Function::command(std::uint16_t value) { return word(0x04, value); }
Function &Function::status(std::uint16_t value) { return word(0x06, value); }
Function &Function::header_type(std::uint8_t value) { return byte(0x0E, value); }
Function &Function::capability_pointer(std::uint8_t value) { return byte(0x34, value); }

Function &Function::capabilities(const std::vector<Capability> &list) {
  // Links the capabilities in the order given. Entries at 0x50 and 0x58 set the pointer at 0x34 to
  // 0x50, the next byte at 0x51 to 0x58 and the one at 0x59 to 0, which ends the chain. The status
  // register is not touched here.
  capability_pointer(list.empty() ? 0 : list.front().offset);
  for (std::size_t i = 0; i < list.size(); ++i) {
    capability_entry(list[i].offset, list[i].id, i + 1 < list.size() ? list[i + 1].offset : 0);
  }
  return *this;
}

Function &Function::capability_entry(std::uint8_t offset, std::uint8_t id, std::uint8_t next) {
  // Writes one entry with any next pointer, so a test can also build a chain that capabilities()
  // would not, such as one that leads back to itself.
  byte(offset, id);
  return byte(static_cast<std::uint16_t>(offset + 1), next);
}

Function &Function::link(std::uint8_t capability, std::uint32_t control_status) {
  // Offset 0x10 of the PCI Express capability holds Link Control in the low 16 bits and Link
  // Status in the high 16.
  return dword(static_cast<std::uint16_t>(capability + 0x10), control_status);
}

Port &Port::record(const PortRecord &record) { return record_bytes(record.bytes()); }

Port &Port::record_bytes(const std::array<std::uint8_t, kPortRecordSize> &bytes) {
  record_ = bytes;
  return *this;
}

Port &Port::bus_range(std::uint8_t secondary, std::uint8_t subordinate) {
  // The secondary bus number written here also decides where downstream_address places the
  // functions behind the port.
  root_.byte(0x19, secondary);
  root_.byte(0x1A, subordinate);
  return *this;
}

Port &Port::link_control(std::uint16_t value) {
  root_.word(0x68, value);
  return *this;
}

Function &Port::downstream(unsigned function) {
  // The function comes into being at its first use, and run() models only those that exist. An
  // index outside the array throws std::out_of_range.
  auto &slot = downstream_.at(function);
  if (!slot) {
    slot.emplace();
  }
  return *slot;
}

Scenario::Scenario() : table_(template_table()) {}

Scenario::Scenario(Bytes table) : table_(std::move(table)), from_template_(false) {
  // With a whole header present, later code can read the signature, length and checksum without
  // testing the size again.
  if (table_.size() < kHeaderSize) {
    throw std::invalid_argument("a table of " + std::to_string(table_.size()) + " bytes has no header");
  }
}

Scenario &Scenario::ecam_base(std::uint32_t base) {
  ecam_ = base;
  return *this;
}

Scenario &Scenario::policy(std::uint8_t value) {
  // Shares the map that adat() fills, so a later call that covers offset 0 replaces this value.
  adat_[0] = value;
  return *this;
}

Scenario &Scenario::adat(std::size_t offset, const Bytes &bytes) {
  // Checked as a whole before the first byte is stored, so a refused call changes nothing.
  if (offset + bytes.size() > kAdatSize) {
    throw std::out_of_range("ADAT holds " + std::to_string(kAdatSize) + " bytes");
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    adat_[offset + i] = bytes[i];
  }
  return *this;
}

Port &Scenario::port(unsigned index) { return ports_.at(index); }

Function &Scenario::function(unsigned bus, unsigned device, unsigned function) {
  if (bus > 0xFF || device > 31 || function > 7) {
    throw std::out_of_range("no PCI function " + std::to_string(bus) + ":" + std::to_string(device) +
                            "." + std::to_string(function));
  }
  // Asking for the same function again returns the same object, so its registers can be set in
  // several steps.
  return functions_[{bus, device, function}];
}

Scenario &Scenario::set(const std::string &path, std::uint64_t value) {
  check_path(path);
  // The path is checked because run() writes each pair as one line of a file, in the order they
  // were set.
  overrides_.emplace_back(path, value);
  return *this;
}

Scenario &Scenario::acpiexec_options(std::vector<std::string> options) {
  options_ = std::move(options);
  return *this;
}

std::uint32_t Scenario::ecam() const { return effective_ecam(table_, ecam_, from_template_); }

std::uint64_t Scenario::config_address(unsigned bus, unsigned device, unsigned function,
                                       unsigned offset) const {
  // The usual ECAM layout: 1 MiB per bus, 32 KiB per device, 4 KiB per function. With a base of
  // 0xE0000000, function 1:2.3 at offset 0x10 lies at 0xE0113010. The sum is made in 64 bits, so
  // it does not wrap at 4 GiB.
  return static_cast<std::uint64_t>(ecam()) + (static_cast<std::uint64_t>(bus) << 20) +
         (static_cast<std::uint64_t>(device) << 15) + (static_cast<std::uint64_t>(function) << 12) + offset;
}

std::uint64_t Scenario::root_address(unsigned port, unsigned offset) const {
  // A root port lies on bus 0. Device 3, function 1 gives 0x19000 above the base; a port without a
  // record counts as device 0, function 0.
  const auto &record = ports_.at(port).record_data();
  const unsigned device = record ? (*record)[13] : 0;
  const unsigned function = record ? (*record)[14] : 0;
  // The window is placed from the record's bytes as they are, as the table does.
  return static_cast<std::uint64_t>(ecam()) + ((static_cast<std::uint64_t>(device) << 15) |
                                               (static_cast<std::uint64_t>(function) << 12)) +
         offset;
}

std::uint64_t Scenario::downstream_address(unsigned port, unsigned function, unsigned offset) const {
  const auto &root = ports_.at(port).root().bytes();
  const auto secondary = root.find(0x19);
  // An unset secondary bus counts as 0xFF because compile_fixture fills unset bytes with that
  // value, so the table under test would read the same number.
  const unsigned bus = secondary == root.end() ? 0xFF : secondary->second;
  return config_address(bus, 0, function, offset);
}

Bytes Scenario::table() const {
  // Works on copies, so the Scenario can be changed and run again without traces of an earlier
  // patch.
  Bytes table = table_;
  std::map<std::size_t, std::uint8_t> adat = adat_;
  for (unsigned i = 0; i < kPortCount; ++i) {
    if (const auto &record = ports_[i].record_data()) {
      for (std::size_t k = 0; k < kPortRecordSize; ++k) {
        // The port records are laid over the bytes from adat(), so a record wins wherever both set
        // the same offset.
        adat[kPortRecordBase + kPortRecordSize * i + k] = (*record)[k];
      }
    }
  }
  // A table without AGRB (not one of ours) only places the modelled spaces.
  const std::size_t agrb = find_name(table, "AGRB");
  const bool has_agrb = agrb != std::string::npos && agrb + kAgrbValueOffset + 4 <= table.size();
  if (from_template_ && !has_agrb) {
    throw std::runtime_error("the template has no AGRB to patch");
  }
  // A table given by the caller keeps its own base unless ecam_base() was called; the template is
  // always patched.
  const bool patch_agrb = has_agrb && (from_template_ || ecam_.has_value());
  if (patch_agrb) {
    const std::uint32_t base = ecam();
    for (unsigned k = 0; k < 4; ++k) {
      table[agrb + kAgrbValueOffset + k] = static_cast<std::uint8_t>(base >> (8 * k));
    }
  }
  if (!adat.empty()) {
    const std::size_t name = find_name(table, "ADAT");
    // The whole data area must lie inside the table, so no offset accepted by adat() can write
    // past its end.
    if (name == std::string::npos || name + kAdatDataOffset + kAdatSize > table.size()) {
      throw std::runtime_error("the table has no ADAT to fill");
    }
    for (const auto &[offset, value] : adat) {
      table[name + kAdatDataOffset + offset] = value;
    }
  }
  // A table that was not changed keeps its checksum even when it is wrong, so that table_load_of
  // can report it.
  if (patch_agrb || !adat.empty()) {
    fix_checksum(table);
  }
  return table;
}

CallResult Scenario::call(const std::string &path, std::vector<Argument> args) const {
  // Each call() is a run of its own in a new acpiexec. Nothing one call changes is seen by the
  // next; calls that depend on each other belong in one run().
  return run({Call{path, std::move(args)}}).calls.at(0);
}

RunResult Scenario::run(const std::vector<Call> &calls) const {
  // The modelled spaces, one 4 KiB page each. Ports come first and explicit
  // functions last, so an explicit function wins where both describe the
  // same page.
  std::map<std::uint64_t, std::map<std::uint16_t, std::uint8_t>> pages;
  // Merges byte by byte: a later function replaces only the offsets it sets, and the other bytes
  // of the page stay.
  auto add = [&pages](std::uint64_t page, const Function &function) {
    auto &bytes = pages[page];
    for (const auto &[offset, value] : function.bytes()) {
      bytes[offset] = value;
    }
  };
  for (unsigned i = 0; i < kPortCount; ++i) {
    const Port &port = ports_[i];
    if (!port.root().bytes().empty()) {
      add(root_address(i), port.root());
    }
    for (unsigned f = 0; f < port.downstream_functions().size(); ++f) {
      if (const auto &function = port.downstream_functions()[f]) {
        add(downstream_address(i, f), *function);
      }
    }
  }
  for (const auto &[location, function] : functions_) {
    add(config_address(location[0], location[1], location[2], 0), function);
  }

  // The patched table is made once; the method lookup, the file acpiexec loads and the check of
  // the load all use these same bytes.
  const Bytes loaded = table();
  std::vector<std::string> commands;
  FixtureCalls wrapped(loaded);
  for (const Call &call : calls) {
    auto command = direct_command(call);
    // Every call has to be turned into a command before the fixture is compiled, since a long one
    // adds its wrapper to the fixture's ASL.
    commands.push_back(command ? *command : wrapped.add(call));
  }

  detail::TempDir dir;
  const auto fixture = compile_fixture(pages, wrapped.asl(), dir.path());
  const auto table_path = dir.path() / "table.aml";
  write_file(table_path, loaded);
  const auto input = dir.path() / "commands.txt";
  {
    std::ofstream out(input);
    for (std::size_t i = 0; i < commands.size(); ++i) {
      // Marker i stands before command i and one more follows the last, so n calls have n + 1
      // markers and the output of call i lies between markers i and i + 1.
      out << detail::marker_command(i) << "\n" << commands[i] << "\n";
    }
    out << detail::marker_command(commands.size()) << "\nquit\n";
  }
  std::vector<std::string> argv{"-fv", "0xFF", "-vr"};
  if (!overrides_.empty()) {
    const auto values = dir.path() / "values.txt";
    // The stream closes at the end of this block, before acpiexec starts and reads the values.
    std::ofstream out(values);
    for (const auto &[path, value] : overrides_) {
      out << path << " " << hex(value) << "\n";
    }
    argv.insert(argv.end(), {"-fi", values.string()});
  }
  argv.insert(argv.end(), options_.begin(), options_.end());
  argv.insert(argv.end(), {fixture.string(), table_path.string()});
  const auto process = run_acpiexec(argv, dir.path(), input);

  RunResult run = detail::parse_transcript(calls, commands, process.output, process.exit_status,
                                            process.signal);
  // Filled in here because parse_transcript knows only the calls and the output, not the tables
  // that were loaded.
  run.table = table_load_of(loaded, read_file(fixture), run.load_output);
  return run;
}

// ---------------------------------------------------------------------------
// The transcript of a run

namespace detail {

namespace {

// A marker's value: "KORA" in the high dword, the marker's number below.
constexpr std::uint64_t kMarkerTag = 0x4B4F524100000000ull;
constexpr std::uint64_t kMarkerNumberMask = 0xFFFFFFFFull;

// A range of line numbers; `end` is the first line after it.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The number of lines of the echo of `command` that end just before line
// `at` (and not before `from`): the prompt and the command on one line, or on
// two when the debugger's thread printed a newline between them.
std::size_t echo_before(const std::vector<std::string> &lines, std::size_t from, std::size_t at,
                        const std::string &command) {
  // The tests against `from` come first, so the lines of the marker before are never claimed, nor
  // is an index below zero read.
  if (at >= from + 1 && lines[at - 1] == "- " + command) {
    return 1;
  }
  if (at >= from + 2 && lines[at - 1] == command && lines[at - 2] == "- ") {
    return 2;
  }
  return 0;
}

// The number of lines of the echo of `command` that begin at line `at`.
std::size_t echo_after(const std::vector<std::string> &lines, std::size_t at, std::size_t end,
                       const std::string &command) {
  // The same two forms as in echo_before, looked for forwards and never past `end`.
  if (at + 1 <= end && lines[at] == "- " + command) {
    return 1;
  }
  if (at + 2 <= end && lines[at] == "- " && lines[at + 1] == command) {
    return 2;
  }
  return 0;
}

}  // namespace

std::string marker_command(std::size_t number) {
  // Marker 3 is the value 0x4B4F524100000003: the tag tells it from an ordinary integer, and the
  // low dword gives its place.
  return "execute \\FXMK " + hex(kMarkerTag | (number & kMarkerNumberMask));
}

RunResult parse_transcript(const std::vector<Call> &calls, const std::vector<std::string> &commands,
                           const std::string &output, int exit_status, int signal) {
  static const std::regex marker_value(R"(^\s*\[Integer\] = ([0-9A-Fa-f]+)\s*$)");
  const auto lines = split_lines(output);

  // The markers' evaluations, in order. Each is printed whole by the thread
  // that runs the commands, so no other output can split it; the echo of a
  // command, printed by another thread, is never relied on.
  std::vector<Span> markers;
  std::size_t from = 0;
  // Stops once the last expected marker is found, and needs one line beyond `i` because the value
  // is printed on the line after the evaluation.
  for (std::size_t i = 0; i + 1 < lines.size() && markers.size() <= calls.size(); ++i) {
    std::smatch match;
    if (lines[i].rfind("Evaluation of \\FXMK returned object", 0) != 0 ||
        !std::regex_match(lines[i + 1], match, marker_value)) {
      continue;
    }
    const std::uint64_t value = parse_hex(match[1]);
    if ((value & ~kMarkerNumberMask) != kMarkerTag) {
      continue;
    }
    // Markers have to come in sequence without gaps; otherwise the output of one call would be
    // credited to another, so the run is refused.
    if ((value & kMarkerNumberMask) != markers.size()) {
      throw std::runtime_error("acpiexec's output holds marker " + std::to_string(value & kMarkerNumberMask) +
                               " where marker " + std::to_string(markers.size()) + " was due:\n" + output);
    }
    Span span{i, i + 2};
    while (span.begin > from && lines[span.begin] != "Evaluating \\FXMK") {
      --span.begin;
    }
    // Takes the marker's own echo into the span, so that it does not end up in the output of the
    // call before.
    span.begin -= echo_before(lines, from, span.begin, marker_command(markers.size()));
    if (span.end < lines.size() && lines[span.end].empty()) {
      ++span.end;
    }
    markers.push_back(span);
    from = span.end;
    // The loop's own increment then lands on the first line after the marker.
    i = span.end - 1;
  }

  RunResult run;
  run.output = output;
  // The load output ends at the first marker or at the first prompt before it, whichever comes
  // first. With neither, all lines belong to it.
  std::size_t load_end = markers.empty() ? lines.size() : markers.front().begin;
  for (std::size_t i = 0; i < load_end; ++i) {
    if (lines[i].rfind("- ", 0) == 0) {
      load_end = i;
      break;
    }
  }
  for (std::size_t i = 0; i < load_end; ++i) {
    run.load_output += lines[i] + "\n";
  }

  for (std::size_t c = 0; c < calls.size(); ++c) {
    // This call never started. With markers 0, 1 and 2 of a run of five calls, calls 0 and 1 are
    // complete, call 2 has only what was printed before the stop, and calls 3 and 4 land here.
    if (c >= markers.size()) {
      CallResult missing;
      missing.path = calls[c].path;
      missing.status = "HARNESS_NO_RESULT";
      run.calls.push_back(missing);
      continue;
    }
    std::size_t begin = markers[c].end;
    std::size_t end = lines.size();
    if (c + 1 < markers.size()) {
      end = markers[c + 1].begin;
    } else {
      // The run stopped within this call: its output reaches to the end, or
      // to the quit that follows when only the last marker is missing.
      for (std::size_t i = begin; i < lines.size(); ++i) {
        if (lines[i] == "- quit") {
          end = i;
          break;
        }
      }
    }
    // The echo of the call's own command, where it directly follows the marker, is not part of the
    // call's output.
    begin += echo_after(lines, begin, end, c < commands.size() ? commands[c] : std::string());
    const std::vector<std::string> segment(lines.begin() + static_cast<std::ptrdiff_t>(begin),
                                           lines.begin() + static_cast<std::ptrdiff_t>(end));
    run.calls.push_back(parse_call(calls[c].path, segment));
  }

  run.exit_status = exit_status;
  run.signal = signal;
  // With every marker present `stopped` stays empty, whatever the exit status, because all calls
  // then ran to their end.
  if (markers.size() < calls.size() + 1) {
    std::string what = signal != 0        ? "acpiexec was ended by signal " + std::to_string(signal)
                       : exit_status != 0 ? "acpiexec ended with exit status " + std::to_string(exit_status)
                                          : "acpiexec's output ends";
    // Each marker after the first closes one call, so three markers mean two finished calls.
    const std::size_t done = markers.empty() ? 0 : markers.size() - 1;
    what += done == 0 ? " before the first call" : " after " + std::to_string(done) + " of " +
                                                      std::to_string(calls.size()) + " calls";
    constexpr std::size_t kLastLines = 10;
    std::size_t last = lines.size();
    // Trailing empty lines are dropped first, so the ten lines quoted end with the last thing
    // acpiexec really said.
    while (last > 0 && lines[last - 1].empty()) {
      --last;
    }
    const std::size_t first = last > kLastLines ? last - kLastLines : 0;
    what += first == last ? "; it printed nothing" : "; its last output:";
    for (std::size_t i = first; i < last; ++i) {
      what += "\n  " + lines[i];
    }
    run.stopped = what;
  }
  return run;
}

}  // namespace detail

}  // namespace kora::acpica
