// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "acpica/transcript.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace kora::acpica::detail {
namespace {

// No line acpiexec prints is longer (a String of 255 bytes, each as \xFFFFFFNN,
// is 2 KiB); what lies beyond is cut, so that no pattern runs over more.
constexpr std::size_t kMaxLine = 4096;
// Packages nest no deeper in what the harness reads.
constexpr unsigned kMaxNesting = 32;

// A marker's value: "KORA" in the high dword, the marker's number below.
constexpr std::uint64_t kMarkerTag = 0x4B4F524100000000ull;
constexpr std::uint64_t kMarkerNumberMask = 0xFFFFFFFFull;

// How acpiexec starts a message, and the source position that ends one.
const char *const kMessageKind =
    R"((?:(?:ACPI|Firmware|ACPI BIOS) (?:Error|Warning|Exception)(?: \((?:ACPI|bug)\))?|ACPI))";
const char *const kSourcePosition = R"(\([0-9]{8}/[A-Za-z0-9_]+-[0-9]+\))";

const std::regex &message_line() {
  static const std::regex re(std::string("^(") + kMessageKind + "): (.*?)(?: " + kSourcePosition + ")?$");
  return re;
}

std::uint64_t parse_hex(const std::string &text) { return std::stoull(text, nullptr, 16); }

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

std::size_t indent_of(const std::string &line) { return line.find_first_not_of(' '); }

// The bytes of a string as acpiexec prints it between its quotes: \\, \",
// \', the C escapes of control characters, and \xNN for any other byte it
// cannot print, which it sign-extends (\xFFFFFFE9 for 0xE9). Nothing when
// the text is no such string.
std::optional<std::string> string_bytes(const std::string &text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case 'a': bytes += '\a'; break;
      case 'b': bytes += '\b'; break;
      case 'f': bytes += '\f'; break;
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 't': bytes += '\t'; break;
      case 'v': bytes += '\v'; break;
      case '\\':
      case '"':
      case '\'':
        bytes += text[i];
        break;
      case 'x': {
        // Two digits below 0x80; eight (FFFFFF and the byte) from 0x80 on.
        const std::size_t digits = i + 1 < text.size() && text[i + 1] >= '8' && hex_digit(text[i + 1]) ? 8 : 2;
        if (i + digits >= text.size()) return std::nullopt;
        const std::string number = text.substr(i + 1, digits);
        if (number.size() != digits || !std::all_of(number.begin(), number.end(), hex_digit)) return std::nullopt;
        if (digits == 8 && number.compare(0, 6, "FFFFFF") != 0) return std::nullopt;
        bytes += static_cast<char>(parse_hex(number.substr(digits - 2)));
        i += digits;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return bytes;
}

// Parses one object of acpiexec's external-object dump starting at lines[at];
// advances `at` past it.
Object parse_object(const std::vector<std::string> &lines, std::size_t &at, unsigned depth = 0) {
  static const std::regex integer(R"(^\s*\[Integer\] = ([0-9A-Fa-f]+)\s*$)");
  static const std::regex string(R"re(^\s*\[String\] Length ([0-9A-Fa-f]+) = "(.*)"\s*$)re");
  static const std::regex buffer(R"(^\s*\[Buffer\] Length ([0-9A-Fa-f]+) =(.*)$)");
  static const std::regex package(R"(^\s*\[Package\] Contains ([0-9]+) Elements:\s*$)");
  static const std::regex dump_row(R"(^\s*[0-9A-Fa-f]{4}: (.*)$)");

  Object object;
  const std::string &line = lines.at(at);
  const std::size_t indent = indent_of(line);
  std::smatch match;
  ++at;
  const auto other = [&] {
    object.type = Object::Type::Other;
    object.string = line.substr(indent == std::string::npos ? 0 : indent);
  };
  if (std::regex_match(line, match, integer) && match[1].length() <= 16) {
    object.type = Object::Type::Integer;
    object.integer = parse_hex(match[1]);
  } else if (std::regex_match(line, match, string) && match[1].length() <= 8) {
    // A string acpiexec cut (it prints 255 characters and "...") does not
    // match; one whose bytes do not add up to its length is no String.
    const auto bytes = string_bytes(match[2]);
    if (bytes && bytes->size() == parse_hex(match[1])) {
      object.type = Object::Type::String;
      object.string = *bytes;
    } else {
      other();
    }
  } else if (std::regex_match(line, match, buffer) && match[1].length() <= 8) {
    object.type = Object::Type::Buffer;
    const std::size_t length = parse_hex(match[1]);
    std::string rest = match[2];
    auto take_row = [&object, length](const std::string &row) {
      std::istringstream tokens(row);
      std::string token;
      while (object.buffer.size() < length && tokens >> token && token != "//") {
        if (token.size() > 2 || !std::all_of(token.begin(), token.end(), hex_digit)) break;
        object.buffer.push_back(static_cast<std::uint8_t>(parse_hex(token)));
      }
    };
    std::smatch row;
    if (std::regex_match(rest, row, dump_row)) {
      take_row(row[1]);
    }
    while (object.buffer.size() < length && at < lines.size() && std::regex_match(lines[at], row, dump_row)) {
      take_row(row[1]);
      ++at;
    }
    if (object.buffer.size() != length) {
      throw std::runtime_error("acpiexec printed a buffer of " + std::to_string(length) + " bytes but only " +
                               std::to_string(object.buffer.size()) + " could be read");
    }
  } else if (depth < kMaxNesting && std::regex_match(line, match, package) && match[1].length() <= 9) {
    object.type = Object::Type::Package;
    const std::size_t count = std::stoul(match[1]);
    while (object.elements.size() < count && at < lines.size() && indent_of(lines[at]) != std::string::npos &&
           indent_of(lines[at]) > indent) {
      object.elements.push_back(parse_object(lines, at, depth + 1));
    }
  } else {
    other();
  }
  return object;
}

std::optional<Access> parse_access(const std::string &line) {
  static const std::regex access(
      R"(^AcpiExec: (\S+) (Read|Write)\s*: Val ([0-9A-Fa-f]{1,16}) Addr ([0-9A-Fa-f]{1,16}) BitWidth ([0-9A-Fa-f]{1,4}))"
      R"((?: \[REGION: BaseAddr ([0-9A-Fa-f]{1,16}) Len ([0-9A-Fa-f]{1,16})\])?.*$)");
  if (line.rfind("AcpiExec: ", 0) != 0) return std::nullopt;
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
  if (line.rfind("Evaluation of ", 0) == 0) {
    if (std::regex_match(line, match, failed)) {
      status = match[1];
      return Ending::Failed;
    }
    return std::regex_match(line, returned) ? Ending::Returned : Ending::None;
  }
  return line.rfind("No object was returned", 0) == 0 && std::regex_match(line, none) ? Ending::NoObject
                                                                                     : Ending::None;
}

// The interpreter's messages among a call's lines, and for a failing call
// where it stopped.
void read_messages(const std::vector<std::string> &lines, CallResult &result) {
  static const std::regex status_prefix(R"(^AE_[A-Z0-9_]+, (.*)$)");
  static const std::regex failed_at(R"(^Failed at AML Offset ([0-9A-Fa-f]{1,8}), Opcode [0-9A-Fa-f]+: (.*)$)");
  static const std::regex aborting(R"(^Aborting method (\S+) due to previous error.*$)");
  const bool failed = result.status != "AE_OK" && result.status != kNoResult;
  Failure failure;
  std::smatch match;
  for (const std::string &line : lines) {
    if (line.rfind("Failed at AML Offset ", 0) == 0 && std::regex_match(line, match, failed_at)) {
      if (!failure.aml_offset) {
        failure.aml_offset = static_cast<std::uint32_t>(parse_hex(match[1]));
        failure.operation = match[2];
      }
      continue;
    }
    if ((line.rfind("ACPI", 0) != 0 && line.rfind("Firmware", 0) != 0) ||
        !std::regex_match(line, match, message_line())) {
      continue;
    }
    const std::string kind = match[1];
    const std::string text = match[2];
    if (text.empty()) continue;  // a prefix whose text was lost is no message
    result.messages.push_back(kind + ": " + text);
    if (!failed) {
      continue;
    }
    std::smatch part;
    if (std::regex_match(text, part, aborting)) {
      if (failure.method.empty()) {
        failure.method = part[1];
      }
    } else if (failure.message.empty() && kind.find("Warning") == std::string::npos && kind != "ACPI" &&
               text.find(" from AML Debugger") == std::string::npos) {
      failure.message = std::regex_match(text, part, status_prefix) ? std::string(part[1]) : text;
    }
  }
  if (failed) {
    result.failure = failure;
  }
}

// The lines acpiexec printed for one call: its evaluation, region accesses
// and messages, and the line that says how it ended.
CallResult parse_call(const std::string &path, const std::vector<std::string> &raw) {
  CallResult result;
  result.path = path;
  for (const std::string &line : raw) result.output += line + "\n";
  const std::vector<std::string> lines = reassemble(raw);
  bool finished = false;
  for (std::size_t at = 0; at < lines.size();) {
    const std::string &line = lines[at++];
    std::string status;
    const Ending ending = ending_of(line, status);
    if (auto access = parse_access(line)) {
      result.accesses.push_back(*access);
    } else if (ending != Ending::None && finished) {
      // Two results between the same two markers: the output is not what
      // the harness asked for, and neither result can be taken as this call's.
      throw std::runtime_error("acpiexec printed two results for one call of " + path + ":\n" + result.output);
    } else if (ending != Ending::None) {
      finished = true;
      if (ending == Ending::Failed) {
        result.status = status;
      } else if (ending == Ending::Returned && at < lines.size()) {
        result.value = parse_object(lines, at);
      }
    }
  }
  if (!finished) {
    result.status = kNoResult;
  }
  read_messages(lines, result);
  return result;
}

// The number of lines of the echo of `command` that end just before line
// `at` (and not before `from`): the prompt and the command on one line, or on
// two when the debugger's thread printed a newline between them.
std::size_t echo_before(const std::vector<std::string> &lines, std::size_t from, std::size_t at,
                        const std::string &command) {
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
  char text[48];
  std::snprintf(text, sizeof text, "execute \\FXMK 0x%llX",
                static_cast<unsigned long long>(kMarkerTag | (number & kMarkerNumberMask)));
  return text;
}

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> reassemble(const std::vector<std::string> &input) {
  static const std::regex bare_prefix(std::string("^") + kMessageKind + ": ?$");
  static const std::regex nested(std::string("^(") + kMessageKind + ": )(" + kMessageKind + ": .*)$");
  static const std::regex lone_position(std::string(R"(^\s*)") + kSourcePosition + R"(\s*$)");
  static const std::regex has_position(std::string(".* ") + kSourcePosition + "$");
  const auto may_start_message = [](const std::string &line) {
    return line.rfind("ACPI", 0) == 0 || line.rfind("Firmware", 0) == 0;
  };
  // A message whose text made the interpreter print another message (a
  // name it had to repair, say) holds that one right after its prefix: the
  // inner message is a line of its own, and the outer one's text follows.
  std::vector<std::string> lines;
  lines.reserve(input.size());
  std::smatch match;
  for (const std::string &line : input) {
    if (may_start_message(line) && std::regex_match(line, match, nested)) {
      lines.push_back(match[1]);
      lines.push_back(match[2]);
    } else {
      lines.push_back(line);
    }
  }
  // Lines that belong to the run's own structure, never to a message.
  const auto structural = [](const std::string &line) {
    const std::size_t first = line.find_first_not_of(' ');
    return line.rfind("Evaluat", 0) == 0 || line.rfind("AcpiExec: ", 0) == 0 || line.rfind("No object", 0) == 0 ||
           (first != std::string::npos && line[first] == '[') || std::regex_match(line, message_line());
  };
  const auto skipped = [](const std::string &line) {
    return line.empty() || line == "-" || line.rfind("- ", 0) == 0 ||
           (std::regex_match(line, message_line()) && std::regex_match(line, has_position));
  };
  std::vector<std::string> out;
  std::vector<bool> taken(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (taken[i]) continue;
    const std::string &line = lines[i];
    if (may_start_message(line) && line.size() < 40 && std::regex_match(line, bare_prefix)) {
      // Its text is the next line that is no prompt, no blank and no
      // message of its own.
      std::size_t j = i + 1;
      while (j < lines.size() && skipped(lines[j])) ++j;
      if (j < lines.size() && !structural(lines[j])) {
        out.push_back(line + (line.back() == ' ' ? "" : " ") + lines[j]);
        taken[j] = true;
        continue;
      }
    } else if (line.find('(') != std::string::npos && std::regex_match(line, lone_position)) {
      // Ends the last message that has none yet.
      for (std::size_t k = out.size(); k-- > 0;) {
        if (std::regex_match(out[k], message_line())) {
          if (!std::regex_match(out[k], has_position)) {
            const std::size_t start = line.find_first_not_of(' ');
            out[k] += " " + line.substr(start, line.find_last_not_of(' ') + 1 - start);
          }
          break;
        }
        if (!out[k].empty()) break;
      }
      continue;
    }
    out.push_back(line);
  }
  return out;
}

TableLoad table_load_of(const Bytes &table, const Bytes &fixture, const std::string &load_output) {
  TableLoad load;
  // acpiexec lists every table it installed by signature and length.
  auto listing = [](const Bytes &bytes) {
    char text[48];
    std::snprintf(text, sizeof text, " %06X (v", bytes.size() >= 8 ? read_u32(bytes, 4) : 0u);
    const std::string signature = bytes.size() >= 4 ? std::string(bytes.begin(), bytes.begin() + 4) : "????";
    return std::make_pair("ACPI: " + signature + " 0x", std::string(text));
  };
  const auto [head, length] = listing(table);
  const auto fixture_listing = listing(fixture);
  std::size_t listed = 0;
  std::smatch match;
  for (const std::string &line : reassemble(split_lines(load_output))) {
    if (line.rfind(head, 0) == 0 && line.find(length) != std::string::npos) {
      ++listed;
    } else if (std::regex_match(line, match, message_line()) && match[1] != "ACPI" && match[2].length() > 0) {
      load.messages.push_back(std::string(match[1]) + ": " + std::string(match[2]));
    }
  }
  const std::size_t expected = 1 + (fixture_listing.first == head && fixture_listing.second == length ? 1 : 0);
  load.loaded = listed >= expected;
  if (table.size() >= 10 && table_sum(table) != 0) {
    load.checksum = static_cast<std::uint8_t>(table[9] - table_sum(table));
  }
  return load;
}

// ---------------------------------------------------------------------------
// Transcript

void Transcript::expect(std::string command) { commands_.push_back(std::move(command)); }

void Transcript::add(std::string_view output) {
  text_.append(output);
  partial_.append(output);
  std::size_t start = 0;
  for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = partial_.substr(start, std::min(end - start, kMaxLine + 1));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    lines_.push_back(std::move(line));
  }
  partial_.erase(0, start);
  if (partial_.size() > 2 * kMaxLine) partial_.resize(kMaxLine + 1);  // the rest of that line is cut anyway
  scan();
}

void Transcript::scan() {
  static const std::regex marker_value(R"(^\s*\[Integer\] = ([0-9A-Fa-f]{1,16})\s*$)");
  for (; scanned_ + 1 < lines_.size(); ++scanned_) {
    const std::size_t i = scanned_;
    std::smatch match;
    if (lines_[i].rfind("Evaluation of \\FXMK returned object", 0) != 0 ||
        !std::regex_match(lines_[i + 1], match, marker_value)) {
      continue;
    }
    const std::uint64_t value = parse_hex(match[1]);
    if ((value & ~kMarkerNumberMask) != kMarkerTag) {
      continue;
    }
    if ((value & kMarkerNumberMask) != markers_.size() || markers_.size() > commands_.size()) {
      throw std::runtime_error("acpiexec's output holds marker " + std::to_string(value & kMarkerNumberMask) +
                               " where marker " + std::to_string(markers_.size()) + " was due:\n" + text_);
    }
    const std::size_t from = markers_.empty() ? 0 : markers_.back().value + 1;
    Marker marker{i, i + 1};
    while (marker.begin > from && lines_[marker.begin] != "Evaluating \\FXMK") {
      --marker.begin;
    }
    marker.begin -= echo_before(lines_, from, marker.begin, marker_command(markers_.size()));
    markers_.push_back(marker);
    scanned_ = i + 1;
  }
}

std::size_t Transcript::after(std::size_t marker) const {
  std::size_t line = markers_[marker].value + 1;
  if (line < lines_.size() && lines_[line].empty()) ++line;
  return line;
}

std::string Transcript::load_output() const {
  std::size_t end = markers_.empty() ? lines_.size() : markers_.front().begin;
  for (std::size_t i = 0; i < end; ++i) {
    if (lines_[i].rfind("- ", 0) == 0) {
      end = i;
      break;
    }
  }
  std::string text;
  for (std::size_t i = 0; i < end; ++i) text += lines_[i] + "\n";
  return text;
}

CallResult Transcript::result(std::size_t index, const std::string &path, bool ended) const {
  const bool complete = index + 1 < markers_.size();
  if (index >= markers_.size() || (!complete && !ended)) {
    CallResult missing;
    missing.path = path;
    missing.status = kNoResult;
    return missing;
  }
  std::size_t begin = after(index);
  std::size_t end = lines_.size();
  if (complete) {
    end = markers_[index + 1].begin;
  } else {
    for (std::size_t i = begin; i < lines_.size(); ++i) {
      if (lines_[i] == "- quit") {
        end = i;
        break;
      }
    }
  }
  begin = std::min(begin, end);
  begin += echo_after(lines_, begin, end, index < commands_.size() ? commands_[index] : std::string());
  const std::vector<std::string> segment(lines_.begin() + static_cast<std::ptrdiff_t>(begin),
                                         lines_.begin() + static_cast<std::ptrdiff_t>(end));
  return parse_call(path, segment);
}

std::string acpiexec_ending(int exit_status, int signal) {
  return signal != 0        ? "acpiexec was ended by signal " + std::to_string(signal)
         : exit_status != 0 ? "acpiexec ended with exit status " + std::to_string(exit_status)
                            : "acpiexec's output ends";
}

std::string last_output(const std::vector<std::string> &lines) {
  constexpr std::size_t kLastLines = 10;
  std::size_t last = lines.size();
  while (last > 0 && lines[last - 1].empty()) {
    --last;
  }
  const std::size_t first = last > kLastLines ? last - kLastLines : 0;
  std::string text = first == last ? "; it printed nothing" : "; its last output:";
  for (std::size_t i = first; i < last; ++i) {
    text += "\n  " + lines[i];
  }
  return text;
}

std::string stop_report(const std::vector<std::string> &lines, std::size_t done, std::size_t total,
                        int exit_status, int signal) {
  return acpiexec_ending(exit_status, signal) +
         (done == 0 ? " before the first call"
                    : " after " + std::to_string(done) + " of " + std::to_string(total) + " calls") +
         last_output(lines);
}

RunResult parse_transcript(const std::vector<Call> &calls, const std::vector<std::string> &commands,
                           const std::string &output, int exit_status, int signal) {
  Transcript transcript;
  for (const std::string &command : commands) transcript.expect(command);
  transcript.add(output);
  if (!output.empty() && output.back() != '\n') transcript.add("\n");
  RunResult run;
  run.output = output;
  run.load_output = transcript.load_output();
  for (std::size_t c = 0; c < calls.size(); ++c) run.calls.push_back(transcript.result(c, calls[c].path));
  run.exit_status = exit_status;
  run.signal = signal;
  if (transcript.markers() < calls.size() + 1) {
    const std::size_t done = transcript.markers() == 0 ? 0 : transcript.markers() - 1;
    run.stopped = stop_report(transcript.lines(), done, calls.size(), exit_status, signal);
  }
  return run;
}

}  // namespace kora::acpica::detail
