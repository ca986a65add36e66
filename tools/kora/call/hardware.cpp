// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/call/hardware.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tools/kora/files/input.h"
#include "tools/kora/render/names.h"

namespace kora::cli {
namespace {

// Turns a platform description into configuration space for the harness, parses the calls and
// trace filters a user writes, and renders calls, returned objects and recorded accesses as text.
// On the way in, command_line_calls gathers calls from the command line, the --then texts and a
// scenario file, and each reaches parse_argument through parse_call or parse_call_words. On the
// way out, trace_lines filters the recorded accesses and explains them with the help of locate,
// which ties a bus, device and function to a described port or function. No state is kept between
// calls, and malformed text is refused with std::invalid_argument.
std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Accepts one or two hex digits, so "0" passes as well as "00". parse_argument checks each buffer
// byte with it, and parse_call uses it to spot a stray byte after a buffer. The cast matters
// because std::isxdigit is undefined for a negative char.
bool is_hex_pair(const std::string &text) {
  return !text.empty() && text.size() <= 2 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}


// Byte offsets in a root port's configuration space. The two bus numbers are single bytes inside
// the dword at 0x18, which is why scenario_for clears that dword before it sets them.
constexpr std::uint16_t kSecondaryBus = 0x19;
constexpr std::uint16_t kSubordinateBus = 0x1A;
constexpr std::uint16_t kRootLinkControl = 0x68;
constexpr std::uint16_t kRootLinkStatus = 0x6A;
constexpr std::uint16_t kRootLinkControl2 = 0x88;
constexpr std::uint8_t kPcieCapability = 0x10;

// The fallback keeps an unlisted capability visible by its number, so a trace line still tells
// which header was touched.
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

// Both pointers stay null when nothing described sits at the location. They point into the
// description, which must outlive the result.
struct Located {
  const Engine *root = nullptr;                 // the root port at this location
  const DownstreamFunction *function = nullptr;  // or the function below a port
};

// Ports match on bus 0 by their own device and function; functions below a port match as device 0
// on its secondary bus. With a secondary bus of 1, location 01:00.1 finds the function numbered 1
// below that port.
Located locate(const acpica::ConfigLocation &at, const PlatformDescription &d) {
  Located found;
  for (const Engine *engine : d.engines()) {
    // A port without a hardware description has no secondary bus to compare and counts as not
    // modelled.
    if (!engine->hardware) continue;
    if (at.bus == 0 && at.device == engine->fields.pci_device && at.function == engine->fields.pci_function) {
      found.root = engine;
    }
    // The test for bus 0 keeps a port whose secondary bus is 0 from claiming the functions of the
    // root bus.
    if (at.device == 0 && at.bus == engine->hardware->secondary_bus && at.bus != 0) {
      for (const DownstreamFunction &f : engine->hardware->functions) {
        if (f.number == at.function) found.function = &f;
      }
    }
  }
  return found;
}

// One-digit widths get a second blank at the end, so " 8-bit  " and " 16-bit " are equally long
// and the columns of the trace line up.
std::string format_width(unsigned width) {
  std::string text = " " + std::to_string(width) + "-bit ";
  return width < 10 ? text + " " : text;
}

// One hex digit stands for four bits, so a 32-bit access asks for 8 digits and an 8-bit one for 2.
std::string trim_to_width(std::uint64_t value, unsigned width) {
  return hex(value, static_cast<int>(width / 4));
}

// What a write changes, in the register's own terms.
std::string write_meaning(const acpica::ConfigLocation &at, unsigned width, std::uint64_t value,
                          const PlatformDescription &d) {
  const Located located = locate(at, d);
  // Bus Master Enable is bit 2 of the Command register: a value of 0x0006 gives 1, and 0x0003
  // gives 0. This applies at any location, modelled or not; a byte write gets no text here.
  if (at.offset == 0x04 && width >= 16) {
    return "Bus Master Enable " + std::to_string((value >> 2) & 1);
  }
  // Any device on bus 0 is accepted at the Link Control offset, so a write to a port that the
  // description gives no hardware for is still explained. A byte value of 0x12 reads as ASPM
  // Control 2, Link Disable 1, Retrain Link 0.
  if (located.root != nullptr || (at.bus == 0 && at.offset == kRootLinkControl)) {
    if (at.offset == kRootLinkControl && width == 8) {
      return "ASPM Control " + std::to_string(value & 3) + ", Link Disable " + std::to_string((value >> 4) & 1) +
             ", Retrain Link " + std::to_string((value >> 5) & 1);
    }
  }
  if (located.function != nullptr) {
    for (const Capability &cap : located.function->capabilities) {
      // Below a port the register's place depends on the function's own capability list: Link
      // Control lies 0x10 past the PCI Express header, so a header at 0x70 puts it at 0x80.
      if (cap.id == kPcieCapability && at.offset == cap.offset + 0x10u && width == 32) {
        return "ASPM Control " + std::to_string(value & 3);
      }
    }
  }
  return "";
}

}  // namespace

// The root complex at 00:00.0 counts as modelled although no engine describes it; without that
// case trace_lines would mark its accesses as reaching no modelled function.
bool is_modelled(const acpica::ConfigLocation &at, const PlatformDescription &d) {
  const Located located = locate(at, d);
  const bool root_complex = at.bus == 0 && at.device == 0 && at.function == 0;
  return located.root != nullptr || located.function != nullptr || root_complex;
}

// Does not know the direction of the access: the text describes a write, so the caller has to
// check that first, as trace_lines does.
std::string access_meaning(const acpica::ConfigLocation &at, unsigned width, std::uint64_t value,
                           const PlatformDescription &d) {
  return write_meaning(at, width, value, d);
}

// Builds each function from the general to the specific: whole dwords are cleared, then the named
// fields are set, then the raw registers of the description are applied. The order matters, since
// a later step may cover bytes that an earlier one has set.
acpica::Scenario scenario_for(const std::vector<std::uint8_t> &table, const PlatformDescription &d) {
  acpica::Scenario scenario{acpica::Bytes(table)};
  // Bytes a description leaves out read 0 in the dwords it describes, as
  // on a real function; everything else reads as the harness leaves it.
  for (const Engine *engine : d.engines()) {
    if (!engine->hardware) continue;
    const PortHardware &hw = *engine->hardware;
    acpica::Function &root = scenario.function(0, engine->fields.pci_device, engine->fields.pci_function);
    // Clearing has to come before the byte and word settings below. Done afterwards, it would wipe
    // the bus numbers at 0x19 and 0x1A and the link control word at 0x68.
    root.dword(0x18, 0).dword(kRootLinkControl, 0);
    root.byte(kSecondaryBus, hw.secondary_bus);
    root.byte(kSubordinateBus, hw.subordinate_bus);
    root.word(kRootLinkControl, hw.link_control);
    // Raw registers come last, so a dword the description spells out wins over the fields set
    // above it.
    for (const auto &[offset, value] : hw.registers) root.dword(offset, value);
    for (const DownstreamFunction &f : hw.functions) {
      acpica::Function &fn = scenario.function(hw.secondary_bus, 0, f.number);
      // These dwords hold the header type and the capabilities pointer among other bytes; they
      // start at 0 so that the bytes the description does not give have a defined value.
      fn.dword(0x08, 0).dword(0x0C, 0).dword(0x34, 0);
      for (const Capability &cap : f.capabilities) fn.dword(cap.offset, 0);
      fn.ids(f.vendor, f.device).command(f.command).status(f.status).header_type(f.header_type);
      // The chain keeps the order in which the description lists the capabilities, and is handed
      // over only after each header dword has been cleared.
      std::vector<acpica::Capability> chain;
      for (const Capability &cap : f.capabilities) chain.push_back({cap.offset, cap.id});
      fn.capabilities(chain);
      for (const Capability &cap : f.capabilities) {
        // Link registers are set up just for a capability that carries link data; other
        // capabilities get their header alone, plus whatever the raw registers add.
        if (cap.link) fn.link(cap.offset, *cap.link);
      }
      for (const auto &[offset, value] : f.registers) fn.dword(offset, value);
    }
  }
  return scenario;
}

// Goes from the most specific meaning to the most general: the root complex's index and data
// registers, then the capabilities of a described function, then header offsets, then the fixed
// positions on bus 0. An empty result means that no name is known, and trace_lines then prints the
// location alone.
std::string register_name(const acpica::ConfigLocation &at, unsigned width, const PlatformDescription &d) {
  const unsigned o = at.offset;
  if (at.bus == 0 && at.device == 0 && at.function == 0) {
    // The index register is matched over all four of its bytes, so a partial write to it is named
    // too; the data register is matched at its first byte only.
    if (o >= acpica::kRootIndexOffset && o < acpica::kRootIndexOffset + 4) return "root-complex index";
    if (o == acpica::kRootDataOffset) return "root-complex data";
  }
  const Located located = locate(at, d);
  if (located.function != nullptr) {
    // Capability positions differ from function to function, so they are looked up in the
    // description before the fixed offsets are tried.
    for (const Capability &cap : located.function->capabilities) {
      if (o == cap.offset) return capability_name(cap.id) + " capability header";
      if (cap.id == kPcieCapability && o == cap.offset + 0x10u) return "Link Control / Link Status";
    }
  }
  switch (o) {
    case 0x00:
      // The width decides how much a name covers: a 32-bit access at offset 0 spans both
      // identifiers, a narrower one starts at the Vendor ID.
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
    // The second offset, 0x6B, is the upper byte of the 16-bit status register, which a byte
    // access can read on its own.
    if (o == kRootLinkStatus || o == kRootLinkStatus + 1u) return "Link Status";
    if (o == kRootLinkControl2) return "Link Control 2";
  }
  return "";
}

// True for a write that touches any of the four index bytes at 00:00.0. An address outside
// configuration space gives no location and so is no index write.
bool is_index_write(const acpica::Access &a, std::uint64_t ecam) {
  const auto where = acpica::config_location(a.address, ecam);
  return a.write && where && where->bus == 0 && where->device == 0 && where->function == 0 &&
         where->offset >= acpica::kRootIndexOffset && where->offset < acpica::kRootIndexOffset + 4;
}

// An empty list selects everything, even accesses outside configuration space; once a location is
// named, those are left out. A device or function that was not given matches any, so a filter of
// bus 2 alone takes in 02:00.0 and 02:00.1 alike.
bool TraceFilter::selects_location(const std::optional<acpica::ConfigLocation> &where) const {
  if (locations.empty()) return true;
  if (!where) return false;
  return std::any_of(locations.begin(), locations.end(), [&where](const Location &l) {
    return l.bus == where->bus && (!l.device || *l.device == where->device) &&
           (!l.function || *l.function == where->function);
  });
}

// Direction and location must both match, while the several locations of a filter are
// alternatives.
bool TraceFilter::selects(const acpica::Access &access, std::uint64_t ecam) const {
  if (access.write ? !writes : !reads) return false;
  return selects_location(acpica::config_location(access.address, ecam));
}

bool TraceFilter::everything() const { return reads && writes && locations.empty(); }

// Directions and locations may be mixed in any order: "writes,02:00" shows the writes to device 0
// on bus 2. Empty text and a stray comma, as in "writes,", are refused because they leave an empty
// item.
TraceFilter parse_trace_filter(const std::string &text) {
  TraceFilter filter;
  const std::string usage =
      " (--trace=writes, reads, all, BUS, BUS:DEV or BUS:DEV.FN in hex, several joined with commas)";
  bool direction_named = false;
  bool reads = false, writes = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string item = trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // Moving past the end after the last item ends the loop, while a trailing comma leaves start
    // equal to the size and gives one more round, which finds the empty item.
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (item == "true" && text == "true") continue;  // --trace without a filter
    if (item.empty()) throw std::invalid_argument("an empty filter in \"" + text + "\"" + usage);
    if (item == "writes" || item == "reads" || item == "all") {
      direction_named = true;
      // Directions add up: "reads,writes" sets both flags, just as "all" does, since "all" differs
      // from either word.
      reads = reads || item != "writes";
      writes = writes || item != "reads";
      continue;
    }
    // BB[:DD[.F]], the form the trace prints.
    const auto hex_digits = [](const std::string &part, std::size_t limit) {
      return !part.empty() && part.size() <= limit &&
             std::all_of(part.begin(), part.end(), [](char d) { return std::isxdigit(static_cast<unsigned char>(d)); });
    };
    const std::size_t colon = item.find(':');
    const std::size_t dot = item.find('.');
    // A missing separator is npos, the largest value, so the minimum picks whichever is there, or
    // the whole item if neither is. "02:00.1" splits into bus "02", device "00" and function "1".
    const std::string bus_text = item.substr(0, std::min(colon, dot));
    const std::string device_text =
        colon == std::string::npos ? "" : item.substr(colon + 1, dot == std::string::npos ? std::string::npos : dot - colon - 1);
    const std::string function_text = dot == std::string::npos ? "" : item.substr(dot + 1);
    // A function needs a device before it, so "02.1" is refused. Checking the digits here is what
    // lets the std::stoul calls below run without failing.
    const bool shape = hex_digits(bus_text, 2) && (colon == std::string::npos || hex_digits(device_text, 2)) &&
                       (dot == std::string::npos || (colon != std::string::npos && dot > colon && function_text.size() == 1 &&
                                                     function_text[0] >= '0' && function_text[0] <= '7'));
    if (!shape) throw std::invalid_argument("\"" + item + "\" selects no accesses" + usage);
    TraceFilter::Location location;
    location.bus = static_cast<unsigned>(std::stoul(bus_text, nullptr, 16));
    if (colon != std::string::npos) {
      const auto device = static_cast<unsigned>(std::stoul(device_text, nullptr, 16));
      // Two hex digits reach FF, but a PCI bus has device numbers up to 1F only.
      if (device > 31) throw std::invalid_argument("device " + device_text + " in \"" + item + "\" is above 1F" + usage);
      location.device = device;
    }
    if (dot != std::string::npos) location.function = static_cast<unsigned>(function_text[0] - '0');
    filter.locations.push_back(location);
  }
  // Without a direction word the filter's own defaults stay; with one, the flags replace both, so
  // "reads" also turns writes off.
  if (direction_named) {
    filter.reads = reads;
    filter.writes = writes;
  }
  return filter;
}

// Prints the accesses that pass the filter in the order they were made, then the mailbox messages
// decoded from the whole call.
std::vector<std::string> trace_lines(const acpica::CallResult &call, const PlatformDescription &d, std::uint64_t ecam,
                                     const TraceFilter &filter) {
  std::vector<std::string> lines;
  // Decoding works on the full list, before the filter. With a filter for reads only, a data read
  // still needs the index write before it to tell which register was meant.
  const auto indirect = acpica::decode_indirect(call.accesses, ecam);
  std::map<std::size_t, const acpica::IndirectAccess *> at_position;
  // Keyed by position in call.accesses, the same index the loop below counts, so each data access
  // finds its decoded form.
  for (const acpica::IndirectAccess &access : indirect) at_position[access.trace_position] = &access;

  for (std::size_t i = 0; i < call.accesses.size(); ++i) {
    const acpica::Access &a = call.accesses[i];
    if (!filter.selects(a, ecam)) continue;
    const char *direction = a.write ? "write" : "read ";
    const auto where = acpica::config_location(a.address, ecam);
    // With no configuration location there is no register to name, so the address space and the
    // raw address are printed.
    if (!where) {
      lines.push_back(std::string(direction) + format_width(a.width) + a.space + " " + hex(a.address) + " = " +
                      trim_to_width(a.value, a.width));
      continue;
    }
    if (is_index_write(a, ecam)) continue;  // folded into the data access that follows
    if (auto it = at_position.find(i); it != at_position.end()) {
      const acpica::IndirectAccess &x = *it->second;
      std::string name = "root-complex register ";
      // The index is missing when data was accessed before any index was written in the call; the
      // line then says so and makes up no register.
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
    std::string meaning = a.write ? write_meaning(*where, a.width, a.value, d) : "";
    // The note is added to reads as well as writes, and follows a meaning after a semicolon when
    // there is one.
    if (!is_modelled(*where, d)) meaning += std::string(meaning.empty() ? "" : "; ") + "no modelled function";
    if (!meaning.empty()) line += "  (" + meaning + ")";
    lines.push_back(line);
  }

  // Messages span several accesses, so they follow the location part of the filter alone: with
  // "reads" they still appear, but a filter that names only bus 2 hides them. The default location
  // stands for the root complex they pass through.
  const bool mailbox_shown = filter.selects_location(acpica::ConfigLocation{});
  for (const acpica::MailboxMessage &m : acpica::decode_mailbox(indirect)) {
    if (!mailbox_shown) break;
    std::string line = "mailbox message ";
    line += m.number ? hex(*m.number, 2) : "(message register never written)";
    line += ", arguments";
    // An argument register that the call did not write is shown as "-", which keeps the later
    // arguments in their places.
    for (const auto &argument : m.arguments) line += " " + (argument ? hex(*argument, 8) : std::string("-"));
    if (m.answered()) {
      // The last poll holds the answer, and the count covers every read up to it: three polls
      // print the third value "after 3 reads".
      line += ", response " + hex(m.answer_polls.back(), 8) + " after " + std::to_string(m.answer_polls.size()) +
              (m.answer_polls.size() == 1 ? " read" : " reads");
    } else if (m.number) {
      line += ", no response after " + std::to_string(m.answer_polls.size()) + " reads";
    }
    lines.push_back(line);
  }
  return lines;
}

namespace {

// The prefix decides the type: "buffer:" gives bytes, a quote gives a string, and anything else
// must be a hex or decimal integer. "10" is therefore ten, and "0x10" sixteen.
acpica::Argument parse_argument(const std::string &text) {
  if (text.empty()) throw std::invalid_argument("an empty argument");
  if (text.rfind("buffer:", 0) == 0) {
    const std::string body = text.substr(7);
    acpica::Bytes bytes;
    if (body.empty()) return acpica::Argument(std::move(bytes));  // an empty buffer
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = body.find(',', start);
      const std::string item = body.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      // Catches doubled and trailing commas. In "buffer:00,,01" one byte has been stored when the
      // gap is met, so the message names byte 2.
      if (item.empty()) {
        throw std::invalid_argument("byte " + std::to_string(bytes.size() + 1) + " of " + text +
                                    " is empty: the bytes of a buffer are one word, hex pairs separated by "
                                    "commas without spaces (buffer:00,00,01)");
      }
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
    // The size check is needed for a lone quote, which is both first and last character and would
    // otherwise pass as a closed string.
    if (text.size() < 2 || text.back() != '"') throw std::invalid_argument("unterminated string " + text);
    return acpica::Argument::string(text.substr(1, text.size() - 2));
  }
  // A bare "0x" is too short to count as hex and is refused below as a decimal, because of its x.
  const bool is_hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = is_hex ? text.substr(2) : text;
  const bool valid = !digits.empty() && std::all_of(digits.begin(), digits.end(), [is_hex](char c) {
    return is_hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
  });
  // 16 hex digits fill 64 bits exactly, and 20 decimal digits are the length of the largest 64-bit
  // value. A 20-digit number may still be too large: 18446744073709551616 passes here and is
  // refused by the catch below.
  if (!valid || digits.size() > (is_hex ? 16u : 20u)) {
    throw std::invalid_argument("\"" + text + "\" is not an integer, buffer:HH,... or \"string\"");
  }
  try {
    return acpica::Argument(static_cast<std::uint64_t>(std::stoull(digits, nullptr, is_hex ? 16 : 10)));
  } catch (const std::out_of_range &) {
    throw std::invalid_argument("\"" + text + "\" does not fit in 64 bits");
  }
}

// The path as written, with a relative one taken below \_SB_ (and _SB_
// itself taken from the root).
std::string absolute_path(const std::string &written) {
  std::string path = trim(written);
  if (path.empty()) throw std::invalid_argument("no method or object named");
  // "_SB_.KORA" becomes "\_SB_.KORA", and plain "KORA" ends up the same through the branch below.
  // The dot in the prefix test keeps a name that merely begins with _SB_ from being taken for the
  // scope. Paths starting with a backslash or ^ are left as written.
  if (path == "_SB_" || path.rfind("_SB_.", 0) == 0) {
    path = "\\" + path;
  } else if (path.front() != '\\' && path.front() != '^') {
    path = "\\_SB_." + path;
  }
  // Checks the characters only, not the length of the name segments or whether the object exists.
  const bool valid = std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '\\' || c == '^';
  });
  if (!valid) {
    throw std::invalid_argument("\"" + path + "\" is not an ACPI name path (upper-case names such as \\_SB_.KORA)");
  }
  return path;
}

// Words split at blanks, a "string" kept whole.
std::vector<std::string> split_words(const std::string &text) {
  std::vector<std::string> words;
  std::string current;
  bool in_string = false;
  for (char c : text) {
    // The quotes stay in the word, since parse_argument tells a string by them.
    if (c == '"') in_string = !in_string;
    if (!in_string && (c == ' ' || c == '\t')) {
      // Skipping empty words lets runs of blanks count as one separator.
      if (!current.empty()) words.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) words.push_back(current);
  return words;
}

// Formats the half-open range from `from` up to but not including `to`; the caller must keep `to`
// within the buffer. The four characters hold a blank, two digits and the terminating zero.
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

acpica::Call parse_call_words(const std::vector<std::string> &words) {
  if (words.empty()) throw std::invalid_argument("no method or object named");
  const std::string path = absolute_path(words.front());
  std::vector<acpica::Argument> args;
  for (std::size_t i = 1; i < words.size(); ++i) {
    try {
      args.push_back(parse_argument(words[i]));
    } catch (const std::invalid_argument &e) {
      // The method is word 0, so the index is also the argument's number as a user counts it.
      throw std::invalid_argument("argument " + std::to_string(i) + ": " + e.what());
    }
  }
  if (args.size() > 7) throw std::invalid_argument("an ACPI method takes at most 7 arguments");
  return acpica::Call(path, std::move(args));
}

// Takes both written forms, METHOD ARG ... and PATH(ARG, ...), and tells them apart by the
// parenthesis. Both resolve the path with absolute_path and the arguments with parse_argument, so
// they accept the same values.
acpica::Call parse_call(const std::string &written) {
  const std::string text = trim(written);
  const std::size_t open = text.find('(');
  if (open == std::string::npos) {
    // METHOD ARG ..., the form the command line takes as separate words.
    const std::vector<std::string> words = split_words(text);
    if (words.empty()) throw std::invalid_argument("no method or object named in \"" + written + "\"");
    return parse_call_words(words);
  }
  const std::string path_text = trim(text.substr(0, open));
  if (path_text.empty()) throw std::invalid_argument("no method or object named in \"" + written + "\"");
  const std::string path = absolute_path(path_text);
  std::vector<acpica::Argument> args;
  if (text.back() != ')') throw std::invalid_argument("missing ')' at the end of \"" + written + "\"");
  const std::string inner = text.substr(open + 1, text.size() - open - 2);
  // Arguments end at a comma outside a string; inside buffer:... a comma
  // continues the bytes unless a blank follows it. A byte-like word right
  // after a buffer is refused: it is most likely a byte that a blank cut
  // off, and a further integer argument is better written with 0x.
  std::string current;
  std::size_t current_start = 0;  // of `current` in `text`
  bool in_string = false;
  bool after_buffer = false;
  // Ends one argument, where `end` is the position in `text` of the comma that closed it. The new
  // start lies just after that comma, which keeps the reported columns true to the text.
  auto take = [&](std::size_t end) {
    const std::string word = trim(current);
    if (after_buffer && is_hex_pair(word)) {
      // For "M(buffer:00, 01)" the comma is at index 11, so the next argument starts at 12. One
      // blank is skipped and counting from 1 adds one more, which gives column 14 for "01".
      const std::size_t column = current_start + current.find_first_not_of(" \t") + 1;
      throw std::invalid_argument("\"" + word + "\" at column " + std::to_string(column) + " of \"" + text +
                                  "\" follows a buffer after a comma and a blank: write the buffer's bytes "
                                  "without blanks (buffer:00,00,01), or a further integer with 0x (0x" +
                                  word + ")");
    }
    args.push_back(parse_argument(word));
    after_buffer = word.rfind("buffer:", 0) == 0;
    current.clear();
    current_start = end + 1;
  };
  current_start = open + 1;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '"') in_string = !in_string;
    // The text is trimmed because a blank after the previous comma is still in front of the
    // argument.
    const bool in_buffer = trim(current).rfind("buffer:", 0) == 0;
    const bool next_is_space = i + 1 < inner.size() && (inner[i + 1] == ' ' || inner[i + 1] == '\t');
    // In "buffer:00,01, 0x2" the first comma stays with the bytes, while the second, followed by a
    // blank, ends the buffer.
    if (c == ',' && !in_string && (!in_buffer || next_is_space)) {
      take(open + 1 + i);
    } else {
      current += c;
    }
  }
  if (in_string) throw std::invalid_argument("unterminated string in \"" + written + "\"");
  // "M()" gives no arguments. After at least one argument the rest is taken even if blank, so that
  // "M(1,)" is refused for its empty argument.
  if (!trim(current).empty() || !args.empty()) take(text.size());
  if (args.size() > 7) throw std::invalid_argument("an ACPI method takes at most 7 arguments");
  return acpica::Call(path, std::move(args));
}

std::vector<acpica::Call> parse_scenario(const std::string &text, const std::string &source) {
  std::vector<acpica::Call> calls;
  std::istringstream in(text);
  std::string line;
  // Blank and comment lines are counted too, so the number in an error is that of the line in the
  // file.
  for (unsigned number = 1; std::getline(in, line); ++number) {
    // A # outside a "string" starts a comment, at the start of the line or
    // after a call.
    bool in_string = false;
    // Quotes are followed so that a # inside a string argument stays part of the call.
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') in_string = !in_string;
      if (line[i] == '#' && !in_string) {
        line.resize(i);
        break;
      }
    }
    const std::string content = trim(line);
    if (content.empty()) continue;
    try {
      calls.push_back(parse_call(content));
    } catch (const std::invalid_argument &e) {
      throw std::invalid_argument(source + ":" + std::to_string(number) + ": " + e.what());
    }
  }
  if (calls.empty()) throw std::invalid_argument(source + ": no calls in the scenario");
  return calls;
}

namespace {

// The most a scenario file may hold.
constexpr InputLimit kScenarioLimit{16u << 20, "a scenario"};

// The first call as the command line gives it: the method, then its
// arguments as separate words, or the whole call in the PATH(ARG, ...) form.
std::optional<acpica::Call> command_line_call(const std::vector<std::string> &words) {
  // No words is no error here: the calls may all come from --then or a scenario.
  if (words.empty()) return std::nullopt;
  if (words.front().find('(') != std::string::npos) {
    if (words.size() > 1) {
      throw std::invalid_argument("arguments after \"" + words.front() +
                                  "\": give them either in the parentheses or as words after the method, and a "
                                  "further call with --then");
    }
    return parse_call(words.front());
  }
  return parse_call_words(words);
}

}  // namespace

// Collects the calls in the order the options were given, since they run one after another in one
// namespace and an earlier call can affect a later one.
std::vector<acpica::Call> command_line_calls(const CommandLineCalls &o) {
  std::vector<acpica::Call> calls;
  std::size_t then = 0;
  bool first_done = false;
  std::vector<std::string> order = o.order;
  // Sources the parse order does not name (a caller that set none) come in
  // the order call, then, scenario.
  if (order.empty()) {
    if (!o.words.empty()) order.push_back("call");
    order.insert(order.end(), o.then.size(), "then");
    if (!o.scenario.empty()) order.push_back("scenario");
  }
  for (const std::string &source : order) {
    if (source == "call" && !first_done) {
      first_done = true;
      if (auto first = command_line_call(o.words)) calls.push_back(std::move(*first));
    } else if (source == "then" && then < o.then.size()) {
      const std::string &text = o.then[then++];
      try {
        calls.push_back(parse_call(text));
      } catch (const std::invalid_argument &e) {
        throw std::invalid_argument("--then " + text + ": " + e.what());
      }
    } else if (source == "scenario" && !o.scenario.empty()) {
      const std::string text = read_input(o.scenario, kScenarioLimit);
      for (acpica::Call &call : parse_scenario(text, input_name(o.scenario))) calls.push_back(std::move(call));
    }
  }
  return calls;
}

// Writes the PATH(ARG, ...) form that parse_call reads. Buffer bytes are joined by bare commas
// while arguments are parted by a comma and a blank, which is how the parser tells the two apart.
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

// Each type starts with the label; a package calls this again for its elements, with a deeper
// indent as their label, so nested packages step further to the right.
std::string object_text(const acpica::Object &object, const std::string &label) {
  // Lines after the first line up under it, not under the label.
  const std::string indent(label.size(), ' ');
  switch (object.type) {
    case acpica::Object::Type::None:
      return label + "no object returned";
    case acpica::Object::Type::Integer:
      return label + "Integer " + hex(object.integer);
    case acpica::Object::Type::String: {
      // A string's bytes: what is no printable ASCII as \xNN, so that
      // the text shows every byte the method returned.
      std::string text = label + "String \"";
      for (const char c : object.string) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
          // Quotes and backslashes are escaped so that they can't be mistaken for the closing
          // quote or a \x code. The substr drops the 0x prefix, so byte 0x07 is shown as \x07.
          text += c == '"' ? "\\\"" : c == '\\' ? "\\\\" : "\\x" + hex(byte, 2).substr(2);
        } else {
          text += c;
        }
      }
      return text + "\"";
    }
    case acpica::Object::Type::Buffer: {
      const acpica::Bytes &b = object.buffer;
      // Result buffers are zero-padded: show the bytes up to the last
      // non-zero one, at least eight, and count the zeros after them.
      std::size_t used = b.size();
      while (used > 0 && b[used - 1] == 0) --used;
      // Up to 16 bytes are shown whole. A 256-byte buffer whose last non-zero byte is at index 3
      // has 4 used bytes, so 8 are shown and "then 248 zero bytes" follows.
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
      // The indent matches the width of the label, and two more blanks set the elements apart from
      // the package's own line.
      for (const acpica::Object &element : object.elements) text += "\n" + object_text(element, indent + "  ");
      return text;
    }
    case acpica::Object::Type::Other:
      // For a type without a form of its own, the text in the object's string is shown as it is.
      return label + object.string;
  }
  return label;
}

}  // namespace kora::cli
