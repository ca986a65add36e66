/*
 * Models the PCI hardware of a platform description for an ACPI table, runs method calls against
 * it and turns calls, results and register accesses into text. Written calls go through
 * parse_call, one by one or from a scenario text, and become the list that run_calls executes on
 * the scenario built by scenario_for. Results are printed by object_text and, on request, their
 * accesses by trace_lines. Modelling and naming read the same description and assume one layout: a
 * root port sits on bus 0, its functions on device 0 of its secondary bus. A change to that layout
 * must be made on both sides.
 */
#include "tools/kora/platform/hardware.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tools/kora/platform/names.h"

namespace kora::cli {
namespace {

// A bridge's bus numbers are single bytes inside the dword at 0x18, which scenario_for zeroes
// before it sets them.
constexpr std::uint16_t kSecondaryBus = 0x19;
constexpr std::uint16_t kSubordinateBus = 0x1A;
// Fixed positions in a root port's configuration space. Link Status is the upper half of the dword
// at 0x68, hence 0x6A, and Link Control 2 lies 0x20 after Link Control, the distance the PCI
// Express capability gives it.
constexpr std::uint16_t kRootLinkControl = 0x68;
constexpr std::uint16_t kRootLinkStatus = 0x6A;
constexpr std::uint16_t kRootLinkControl2 = 0x88;
constexpr std::uint8_t kPcieCapability = 0x10;

// An ID without a case still gets a readable name: 0x03 becomes "ID 0x03".
std::string capability_name(std::uint8_t id) {
  switch (id) {
    case 0x01:
      return "Power Management";
    case 0x05:
      return "MSI";
    case 0x09:
      return "Vendor Specific";
    case 0x0D:
      return "Bridge Subsystem Vendor ID";
    case 0x10:
      return "PCI Express";
    case 0x11:
      return "MSI-X";
    default:
      return "ID " + hex(id, 2);
  }
}

// Result of locate. Both pointers borrow from the description, which must outlive them, and both
// stay null for an address the description does not cover.
struct Located {
  const Engine *root = nullptr;                 // the root port at this location
  const DownstreamFunction *function = nullptr;  // or the function below a port
};

// Compares the address with every engine that has hardware and does not stop at a match, so of
// duplicate entries the last one wins. For a port at device 2, function 1 with secondary bus 3,
// the address 0:2.1 sets root, and 3:0.0 sets function if function 0 is described.
Located locate(const acpica::ConfigLocation &at, const PlatformDescription &d) {
  Located found;
  for (const Engine *engine : d.engines()) {
    // An engine without hardware has no bus numbers to compare, and the dereferences below depend
    // on this check.
    if (!engine->hardware) continue;
    if (at.bus == 0 && at.device == engine->fields.pci_device && at.function == engine->fields.pci_function) {
      found.root = engine;
    }
    // Without the test against bus 0, a port whose secondary bus is 0 would claim device 0 of the
    // root bus as a function below it.
    if (at.device == 0 && at.bus == engine->hardware->secondary_bus && at.bus != 0) {
      for (const DownstreamFunction &f : engine->hardware->functions) {
        if (f.number == at.function) found.function = &f;
      }
    }
  }
  return found;
}

// Pads one-digit widths with a second space so that the columns of a trace line up: " 8-bit  " is
// as long as " 16-bit ".
std::string format_width(unsigned width) {
  std::string text = " " + std::to_string(width) + "-bit ";
  return width < 10 ? text + " " : text;
}

// One hex digit stands for four bits, so the width sets the least number of digits: 5 in an 8-bit
// access prints as 0x05. A value with more digits than that is printed in full.
std::string trim_to_width(std::uint64_t value, unsigned width) {
  return hex(value, static_cast<int>(width / 4));
}

// What a write changes, in the register's own terms.
std::string write_meaning(const acpica::ConfigLocation &at, unsigned width, std::uint64_t value,
                          const PlatformDescription &d) {
  // The location picks the decoding. An empty result means that nothing is decoded for this write,
  // and trace_lines then leaves out the parentheses.
  const Located located = locate(at, d);
  // Bit 2 of the Command register is Bus Master Enable, so a write of 0x0006 gives 1. This test
  // comes before the location is looked at and therefore holds for functions the description does
  // not list.
  if (at.offset == 0x04 && width >= 16) {
    return "Bus Master Enable " + std::to_string((value >> 2) & 1);
  }
  // Link Control at 0x68 is decoded for ports on bus 0 even if the description has no engine
  // there.
  if (located.root != nullptr || (at.bus == 0 && at.offset == kRootLinkControl)) {
    if (at.offset == kRootLinkControl && width == 8) {
      // Decodes the low byte of Link Control: 0x23 reads as ASPM Control 3, Link Disable 0,
      // Retrain Link 1.
      return "ASPM Control " + std::to_string(value & 3) + ", Link Disable " + std::to_string((value >> 4) & 1) +
             ", Retrain Link " + std::to_string((value >> 5) & 1);
    }
  }
  if (located.function != nullptr) {
    for (const Capability &cap : located.function->capabilities) {
      // Below a port the PCI Express capability may lie anywhere, so Link Control is found
      // relative to it: a capability at 0x50 puts it at 0x60. The match is for dword writes, which
      // also cover Link Status in the upper half.
      if (cap.id == kPcieCapability && at.offset == cap.offset + 0x10u && width == 32) {
        return "ASPM Control " + std::to_string(value & 3);
      }
    }
  }
  return "";
}

}  // namespace

// Fills each described function from coarse to fine: whole dwords are zeroed, then the named
// fields are set inside them, then the description's raw registers are applied. Reversing the
// order would wipe out the finer values.
acpica::Scenario scenario_for(const std::vector<std::uint8_t> &table, const PlatformDescription &d) {
  acpica::Scenario scenario{acpica::Bytes(table)};
  // Bytes a description leaves out read 0 in the dwords it describes, as
  // on a real function; everything else reads as the harness leaves it.
  for (const Engine *engine : d.engines()) {
    if (!engine->hardware) continue;
    const PortHardware &hw = *engine->hardware;
    acpica::Function &root = scenario.function(0, engine->fields.pci_device, engine->fields.pci_function);
    // These two dwords hold the bus numbers and Link Control with Link Status, which the next
    // lines fill in part.
    root.dword(0x18, 0).dword(kRootLinkControl, 0);
    root.byte(kSecondaryBus, hw.secondary_bus);
    root.byte(kSubordinateBus, hw.subordinate_bus);
    root.word(kRootLinkControl, hw.link_control);
    // Raw registers come after the named fields, so that an explicit dword in the description has
    // the last word at its offset.
    for (const auto &[offset, value] : hw.registers) root.dword(offset, value);
    for (const DownstreamFunction &f : hw.functions) {
      // Functions below a port share device 0 of its secondary bus; locate looks for them in the
      // same place.
      acpica::Function &fn = scenario.function(hw.secondary_bus, 0, f.number);
      // Zeroes the dwords around the header type and the capabilities pointer before those fields
      // are set.
      fn.dword(0x08, 0).dword(0x0C, 0).dword(0x34, 0);
      for (const Capability &cap : f.capabilities) fn.dword(cap.offset, 0);
      fn.ids(f.vendor, f.device).command(f.command).status(f.status).header_type(f.header_type);
      // The harness has a capability type of its own that takes offset and ID. The chain keeps the
      // description's order, and link values are set separately below.
      std::vector<acpica::Capability> chain;
      for (const Capability &cap : f.capabilities) chain.push_back({cap.offset, cap.id});
      fn.capabilities(chain);
      for (const Capability &cap : f.capabilities) {
        // The link value is optional; a capability without one keeps what was set before.
        if (cap.link) fn.link(cap.offset, *cap.link);
      }
      for (const auto &[offset, value] : f.registers) fn.dword(offset, value);
    }
  }
  return scenario;
}

// Tries the root-complex index and data pair first, then capabilities of a described function,
// then offsets of the standard header, and last the fixed root-port positions. An empty string
// means no name, and the trace then shows the bare location.
std::string register_name(const acpica::ConfigLocation &at, unsigned width, const PlatformDescription &d) {
  const unsigned o = at.offset;
  if (at.bus == 0 && at.device == 0 && at.function == 0) {
    // The index register may be written byte by byte, so each of its four bytes carries the name;
    // the data register is matched at its first byte.
    if (o >= acpica::kRootIndexOffset && o < acpica::kRootIndexOffset + 4) return "root-complex index";
    if (o == acpica::kRootDataOffset) return "root-complex data";
  }
  const Located located = locate(at, d);
  if (located.function != nullptr) {
    for (const Capability &cap : located.function->capabilities) {
      if (o == cap.offset) return capability_name(cap.id) + " capability header";
      if (cap.id == kPcieCapability && o == cap.offset + 0x10u) return "Link Control / Link Status";
    }
  }
  // The width decides between two names where one dword holds two registers: a 32-bit access at
  // 0x04 covers Command and Status, a narrower one at that offset is called Command.
  switch (o) {
    case 0x00:
      return width == 32 ? "Vendor ID / Device ID" : "Vendor ID";
    case 0x04:
      return width == 32 ? "Command / Status" : "Command";
    case 0x0C:
      return width == 32 ? "Header Type dword" : "Cache Line Size";
    case 0x0E:
      return "Header Type";
    case kSecondaryBus:
      return "Secondary Bus Number";
    case kSubordinateBus:
      return "Subordinate Bus Number";
    case 0x34:
      return "Capabilities Pointer";
    default:
      break;
  }
  // The positions the port devices' windows use on every root port.
  if (at.bus == 0) {
    if (o == kRootLinkControl) return "Link Control";
    // Both bytes of the register are accepted, so that a byte read at 0x6B is named like one at
    // 0x6A.
    if (o == kRootLinkStatus || o == kRootLinkStatus + 1u) return "Link Status";
    if (o == kRootLinkControl2) return "Link Control 2";
  }
  return "";
}

namespace {

// Tells whether an access is a write to one of the four index bytes of function 0:0.0. Used by
// trace_lines to leave such writes out and by run_calls to explain why fewer lines appear than
// accesses were counted.
bool is_index_write(const acpica::Access &a, std::uint64_t ecam) {
  const auto where = acpica::config_location(a.address, ecam);
  return a.write && where && where->bus == 0 && where->device == 0 && where->function == 0 &&
         where->offset >= acpica::kRootIndexOffset && where->offset < acpica::kRootIndexOffset + 4;
}

}  // namespace

// Works in two stages: one pass over the raw accesses in order, then the mailbox messages decoded
// from the indirect ones. The ecam argument must be the base the scenario ran with, since it
// separates configuration accesses from others.
std::vector<std::string> trace_lines(const acpica::CallResult &call, const PlatformDescription &d, std::uint64_t ecam) {
  std::vector<std::string> lines;
  const auto indirect = acpica::decode_indirect(call.accesses, ecam);
  // Maps the position of a data access in the trace to its decoded form. The pointers refer into
  // the vector above, which must stay unchanged while the map is used.
  std::map<std::size_t, const acpica::IndirectAccess *> at_position;
  for (const acpica::IndirectAccess &access : indirect) at_position[access.trace_position] = &access;

  for (std::size_t i = 0; i < call.accesses.size(); ++i) {
    const acpica::Access &a = call.accesses[i];
    const char *direction = a.write ? "write" : "read ";
    const auto where = acpica::config_location(a.address, ecam);
    // An address outside configuration space is shown raw, with the name of its region space.
    if (!where) {
      lines.push_back(std::string(direction) + format_width(a.width) + a.space + " " + hex(a.address) + " = " +
                      trim_to_width(a.value, a.width));
      continue;
    }
    if (is_index_write(a, ecam)) continue;  // folded into the data access that follows
    if (auto it = at_position.find(i); it != at_position.end()) {
      const acpica::IndirectAccess &x = *it->second;
      std::string name = "root-complex register ";
      // The index is absent if the trace holds a data access with no index written before it; the
      // line then says so in place of a number.
      if (x.index) {
        name += hex(*x.index, 8);
        if (auto mailbox = acpica::mailbox_register_name(*x.index)) name += " (mailbox " + *mailbox + ")";
      } else {
        name += "(index never written)";
      }
      lines.push_back(std::string(direction) + " " + name + " = " + hex(x.value, 8));
      continue;
    }
    std::string line = std::string(direction) + format_width(a.width) + acpica::to_string(*where);
    const std::string name = register_name(*where, a.width, d);
    if (!name.empty()) line += "  " + name;
    line += " = " + trim_to_width(a.value, a.width);
    if (a.write) {
      const std::string meaning = write_meaning(*where, a.width, a.value, d);
      if (!meaning.empty()) line += "  (" + meaning + ")";
    }
    lines.push_back(line);
  }

  // Messages span several accesses, so they are listed after the single lines instead of between
  // them.
  for (const acpica::MailboxMessage &m : acpica::decode_mailbox(indirect)) {
    std::string line = "mailbox message ";
    line += m.number ? hex(*m.number, 2) : "(message register never written)";
    line += ", arguments";
    // A missing argument is printed as "-", which keeps the later ones in their positions.
    for (const auto &argument : m.arguments) line += " " + (argument ? hex(*argument, 8) : std::string("-"));
    if (m.answered()) {
      // The last poll supplies the response and the number of polls the reads: three polls end in
      // "after 3 reads".
      line += ", response " + hex(m.answer_polls.back(), 8) + " after " + std::to_string(m.answer_polls.size()) +
              (m.answer_polls.size() == 1 ? " read" : " reads");
    } else if (m.number) {
      // A message whose number was not seen gets neither ending.
      line += ", no response after " + std::to_string(m.answer_polls.size()) + " reads";
    }
    lines.push_back(line);
  }
  return lines;
}

namespace {

// Also drops a trailing carriage return, so that lines of a file with CRLF endings parse like
// others.
std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Accepts one or two digits, so "A" and "0A" both pass. The cast matters because isxdigit is
// undefined for negative char values.
bool is_hex_pair(const std::string &text) {
  return !text.empty() && text.size() <= 2 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Takes text that is already trimmed and decides by its start: the buffer prefix, then a quote,
// otherwise a number. Failures leave as std::invalid_argument, the type parse_scenario catches to
// add the line number.
acpica::Argument parse_argument(const std::string &text) {
  if (text.empty()) throw std::invalid_argument("an empty argument");
  if (text.rfind("buffer:", 0) == 0) {
    const std::string body = text.substr(7);
    if (body.empty()) throw std::invalid_argument("buffer: holds no bytes (buffer:HH,HH,...)");
    acpica::Bytes bytes;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = body.find(',', start);
      const std::string item = body.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      // An empty item, from two commas in a row or a trailing comma, fails this test too. What
      // passes has at most two digits, so the conversion below fits a byte.
      if (!is_hex_pair(item)) {
        throw std::invalid_argument("\"" + item + "\" in " + text + " is not a hex byte (buffer:HH,HH,...)");
      }
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(item, nullptr, 16)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return acpica::Argument(std::move(bytes));
  }
  if (text.front() == '"') {
    // The length test rejects a lone quote, whose first and last character are the same. The
    // content is taken as it stands, without escapes.
    if (text.size() < 2 || text.back() != '"') throw std::invalid_argument("unterminated string " + text);
    return acpica::Argument::string(text.substr(1, text.size() - 2));
  }
  // A bare "0x" is too short to count as hex and then fails the decimal check because of its x.
  const bool is_hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = is_hex ? text.substr(2) : text;
  const bool valid = !digits.empty() && std::all_of(digits.begin(), digits.end(), [is_hex](char c) {
    return is_hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
  });
  // Sixteen hex digits fit in 64 bits, but twenty decimal digits may not: 18446744073709551615
  // passes, while one more reaches the out_of_range handler below.
  if (!valid || digits.size() > (is_hex ? 16u : 20u)) {
    throw std::invalid_argument("\"" + text + "\" is not an integer, buffer:HH,... or \"string\"");
  }
  try {
    return acpica::Argument(static_cast<std::uint64_t>(std::stoull(digits, nullptr, is_hex ? 16 : 10)));
  } catch (const std::out_of_range &) {
    throw std::invalid_argument("\"" + text + "\" does not fit in 64 bits");
  }
}

// Formats the half-open range from..to. The four-character buffer is just enough for a space, two
// digits and the terminator.
std::string buffer_bytes(const acpica::Bytes &bytes, std::size_t from, std::size_t to) {
  std::string text;
  char byte[4];
  for (std::size_t i = from; i < to; ++i) {
    std::snprintf(byte, sizeof byte, "%s%02X", i == from ? "" : " ", bytes[i]);
    text += byte;
  }
  return text;
}

}  // namespace

// Splits the text at the first parenthesis into path and arguments. A path without parentheses is
// a call without arguments.
acpica::Call parse_call(const std::string &written) {
  const std::string text = trim(written);
  const std::size_t open = text.find('(');
  std::string path = trim(text.substr(0, open));
  if (path.empty()) throw std::invalid_argument("no method or object named in \"" + written + "\"");
  // The prefix is added before the characters are checked, so error messages show the full path.
  if (path.front() != '\\') path = "\\_SB_." + path;
  const bool valid = std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '\\' || c == '^';
  });
  if (!valid) {
    throw std::invalid_argument("\"" + path + "\" is not an ACPI name path (upper-case names such as \\_SB_.KORA)");
  }
  std::vector<acpica::Argument> args;
  if (open != std::string::npos) {
    if (text.back() != ')') throw std::invalid_argument("missing ')' at the end of \"" + written + "\"");
    // Leaves out both parentheses: in "A(1)" the opening one is at 1 and the size is 4, so one
    // character from position 2 remains.
    const std::string inner = text.substr(open + 1, text.size() - open - 2);
    // Arguments end at a comma outside a string; inside buffer:... a comma
    // continues the bytes unless a space follows it.
    std::string current;
    bool in_string = false;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      const char c = inner[i];
      if (c == '"') in_string = !in_string;
      // The text so far is trimmed first, since the space after the previous comma would otherwise
      // hide the prefix.
      const bool in_buffer = trim(current).rfind("buffer:", 0) == 0;
      const bool next_is_space = i + 1 < inner.size() && (inner[i + 1] == ' ' || inner[i + 1] == '\t');
      // With buffer:00,01, 0x6 the first comma stays in the buffer and the second, followed by a
      // space, ends it.
      if (c == ',' && !in_string && (!in_buffer || next_is_space)) {
        args.push_back(parse_argument(trim(current)));
        current.clear();
      } else {
        current += c;
      }
    }
    if (in_string) throw std::invalid_argument("unterminated string in \"" + written + "\"");
    // Empty parentheses give no argument, while a trailing comma as in "(1,)" leaves an empty last
    // one, which parse_argument rejects.
    if (!trim(current).empty() || !args.empty()) args.push_back(parse_argument(trim(current)));
  }
  if (args.size() > 7) throw std::invalid_argument("an ACPI method takes at most 7 arguments");
  return acpica::Call(path, std::move(args));
}

std::vector<acpica::Call> parse_scenario(const std::string &text, const std::string &source) {
  std::vector<acpica::Call> calls;
  std::istringstream in(text);
  std::string line;
  // Skipped lines are counted too, so the number in an error matches the line in the file.
  for (unsigned number = 1; std::getline(in, line); ++number) {
    const std::string content = trim(line);
    if (content.empty() || content.front() == '#') continue;
    try {
      calls.push_back(parse_call(content));
    } catch (const std::invalid_argument &e) {
      throw std::invalid_argument(source + ":" + std::to_string(number) + ": " + e.what());
    }
  }
  if (calls.empty()) throw std::invalid_argument(source + ": no calls in the scenario");
  return calls;
}

// Writes the syntax parse_call reads: bytes are joined by bare commas and arguments by a comma and
// a space, which is what ends a buffer.
std::string call_text(const acpica::Call &call) {
  std::string text = call.path;
  if (call.args.empty()) return text;
  text += "(";
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    const acpica::Argument &arg = call.args[i];
    text += i == 0 ? "" : ", ";
    switch (arg.type()) {
      case acpica::Argument::Type::Integer:
        text += hex(arg.integer());
        break;
      case acpica::Argument::Type::Buffer: {
        std::string bytes = buffer_bytes(arg.buffer(), 0, arg.buffer().size());
        for (char &c : bytes) c = c == ' ' ? ',' : c;
        text += "buffer:" + bytes;
        break;
      }
      case acpica::Argument::Type::String:
        text += "\"" + arg.text() + "\"";
        break;
    }
  }
  return text + ")";
}

// Calls itself for package elements, giving each the indent plus two spaces as its label, so
// nesting shows as depth.
std::string object_text(const acpica::Object &object, const std::string &label) {
  // Lines after the first line up under it, not under the label.
  const std::string indent(label.size(), ' ');
  switch (object.type) {
    case acpica::Object::Type::None:
      return label + "no object returned";
    case acpica::Object::Type::Integer:
      return label + "Integer " + hex(object.integer);
    case acpica::Object::Type::String:
      return label + "String \"" + printable(object.string) + "\"";
    case acpica::Object::Type::Buffer: {
      const acpica::Bytes &b = object.buffer;
      // Result buffers are zero-padded: show the bytes up to the last
      // non-zero one, at least eight, and count the zeros after them.
      std::size_t used = b.size();
      while (used > 0 && b[used - 1] == 0) --used;
      // Up to 16 bytes are shown whole. A buffer of 256 bytes whose last non-zero byte is the
      // third shows 8, followed by "... then 248 zero bytes".
      const std::size_t shown = b.size() <= 16 ? b.size() : std::max<std::size_t>(used, 8);
      std::string text = label + "Buffer (" + std::to_string(b.size()) + " bytes)";
      for (std::size_t row = 0; row < shown; row += 16) {
        text += (row == 0 ? " " : "\n" + indent + "  ") + buffer_bytes(b, row, std::min(shown, row + 16));
      }
      if (shown < b.size()) text += " ... then " + std::to_string(b.size() - shown) + " zero bytes";
      return text;
    }
    case acpica::Object::Type::Package: {
      std::string text = label + "Package (" + std::to_string(object.elements.size()) + " elements)";
      for (const acpica::Object &element : object.elements) text += "\n" + object_text(element, indent + "  ");
      return text;
    }
    case acpica::Object::Type::Other:
      return label + object.string;
  }
  return label;
}

// Runs the whole list first and prints afterwards. A failed call clears the return value but does
// not keep the later results from being printed.
bool run_calls(std::ostream &out, const std::vector<std::uint8_t> &table, const PlatformDescription &d,
               const std::vector<acpica::Call> &calls, bool trace) {
  const acpica::Scenario scenario = scenario_for(table, d);
  const acpica::RunResult run = scenario.run(calls);
  bool all_ok = true;
  // Result i is paired with call i, so the run must return results in call order.
  for (std::size_t i = 0; i < run.size(); ++i) {
    const acpica::CallResult &result = run[i];
    out << "\n" << call_text(calls[i]) << "\n";
    if (result.ok()) {
      out << object_text(result.value, "  result: ") << "\n";
    } else {
      all_ok = false;
      out << "  failed: " << result.status << "\n";
    }
    if (trace) {
      const auto lines = trace_lines(result, d, scenario.ecam());
      // Counts raw accesses: four index bytes and one data access are five accesses but a single
      // line, which the note about folding explains.
      const std::size_t count = result.accesses.size();
      const bool folded = std::any_of(result.accesses.begin(), result.accesses.end(),
                                      [&](const acpica::Access &a) { return is_index_write(a, scenario.ecam()); });
      out << "  trace: "
          << (count == 0 ? "no region access"
                         : std::to_string(count) + (count == 1 ? " region access" : " region accesses") +
                               (folded ? " (the byte writes of the root-complex index are shown with the "
                                         "register access they select)"
                                       : ""))
          << "\n";
      for (const std::string &line : lines) out << "    " << line << "\n";
    }
  }
  return all_ok;
}

}  // namespace kora::cli
