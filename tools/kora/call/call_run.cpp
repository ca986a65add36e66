// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/call/call_run.h"

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "acpica/catalogue.h"
#include "acpica/fixture.h"
#include "acpica/process.h"
#include "acpica/transcript.h"
#include "driver/port_data.h"
#include "tools/kora/render/names.h"

namespace kora::cli {
namespace {

// Runs a list of ACPI method calls on a table in the interpreter, with the platform's hardware
// simulated, and turns what comes back into text or JSON reports. check_arguments can turn down
// calls before a run; run_calls then builds the scenario, runs it and gathers each call's result,
// decoded fields, messages and notes in a CallRun. While the run goes on, a LinkModel sees each
// result between two calls and answers with writes that take devices off the bus or bring them
// back. print_calls and calls_json only read the finished CallRun, and apply the trace filter at
// that point, so one run can be shown in several ways.
constexpr unsigned kLibraryPorts = KORA_LIBRARY_PORT_COUNT;  // port devices \_SB_.AWR0.ABR0 to \_SB_.AWR1.ABRF
// Byte offset in a root port's configuration space. LinkModel looks for writes that cover this
// byte and takes kLinkDisable, bit 4, from it.
constexpr std::uint16_t kRootLinkControl = 0x68;
constexpr unsigned kLinkDisable = 0x10;

// Indexes 0 to 7 lie under AWR0 and 8 to 15 under AWR1, but the last digit counts on over both:
// index 10 gives \_SB_.AWR1.ABRA, not ABR2. The index must be below 16, since the mask would turn
// 16 into \_SB_.AWR1.ABR0.
std::string port_device(unsigned index) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string(index < 8 ? "\\_SB_.AWR0.ABR" : "\\_SB_.AWR1.ABR") + digits[index & 0xF];
}

// The bus is fixed at 00, so device 2, function 1 gives "00:02.1". reach_notes cuts off the first
// three characters to get "02.1", so the prefix must keep that length.
std::string devfn_text(unsigned device, unsigned function) {
  char text[16];
  std::snprintf(text, sizeof text, "00:%02X.%u", device, function);
  return text;
}

// Packs device and function the way function 6 gets them in its buffer: device 2, function 1 gives
// (2 << 3) | 1 = 0x11. reach_notes takes the number apart again with >> 3 and & 7.
unsigned devfn_of(const KORA_PORT_RECORD &r) { return (static_cast<unsigned>(r.PciDev) << 3) | r.PciFun; }

const Engine *engine_at(const PlatformDescription &d, unsigned device, unsigned function) {
  for (const Engine *engine : d.engines()) {
    if (engine->fields.pci_device == device && engine->fields.pci_function == function) return engine;
  }
  return nullptr;
}

bool any_hardware(const PlatformDescription &d) {
  const std::vector<const Engine *> engines = d.engines();
  return std::any_of(engines.begin(), engines.end(), [](const Engine *e) { return e->hardware.has_value(); });
}

// Carries its own leading blank and is empty for a port without a named engine, so callers can
// append it straight after a number.
std::string port_name(const PlatformDescription &d, const KORA_PORT_RECORD &r) {
  const Engine *engine = engine_at(d, r.PciDev, r.PciFun);
  return engine != nullptr && !engine->name.empty() ? " (" + engine->name + ")" : "";
}

// Null stands both for an argument the call doesn't give and for one of another type, so callers
// need a single test before they read the value.
const acpica::Argument *arg(const acpica::Call &call, std::size_t i, acpica::Argument::Type type) {
  return i < call.args.size() && call.args[i].type() == type ? &call.args[i] : nullptr;
}

// What the hardware below a port the call operates on answers.
void hardware_notes(const KORA_PORT_RECORD &r, unsigned index, const PlatformDescription &d,
                    std::vector<std::string> &notes) {
  const std::string root = devfn_text(r.PciDev, r.PciFun);
  // This case comes first because it holds for the whole description: without it, every port would
  // be reported as a single port that lacks hardware.
  if (!any_hardware(d)) {
    notes.push_back("no hardware is modelled: every configuration read of port " + std::to_string(index) + " (" +
                    root + ") and of the device below it returns all ones, so the values traced are no device's");
    return;
  }
  const Engine *engine = engine_at(d, r.PciDev, r.PciFun);
  // Two gaps are told apart: a root port that is itself not modelled, and a modelled one with
  // nothing below it. A port with functions below it gets no note, as its reads have modelled
  // values behind them.
  if (engine == nullptr || !engine->hardware) {
    notes.push_back("the root port " + root + " of port " + std::to_string(index) +
                    " has no modelled hardware: its configuration reads, and those of any device below it, "
                    "return all ones");
  } else if (engine->hardware->functions.empty()) {
    notes.push_back("nothing is modelled below the root port " + root + " (secondary bus " +
                    hex(engine->hardware->secondary_bus, 2) +
                    "): every configuration read of the device below returns all ones");
  }
}

// What the table's build knows about the method a call names, or none.
const acpica::CatalogueEntry *catalogue_entry(const acpica::Call &call) {
  try {
    // A path that can't be made canonical counts as unknown to the catalogue. The null lets
    // reach_notes go on to its other checks and leaves the complaint about the path to the
    // interpreter.
    return acpica::catalogued(acpica::canonical_path(call.path));
  } catch (const std::invalid_argument &) {
    return nullptr;
  }
}

// Notes for a call that reaches no port device, or a port without
// modelled hardware: of a fan-out or a port device's method that reaches
// the hardware (as the table's catalogue says), and of function 6.
std::vector<std::string> reach_notes(const acpica::Call &call, const acpica::CallResult &result, const TableInfo &info,
                                     const PlatformDescription &d) {
  std::vector<std::string> notes;
  // Searches by the record's own index, not by its position in info.records, and gives null for an
  // index without a record, for which port_notes then says nothing.
  const auto record_of = [&info](unsigned index) -> const PortRecordInfo * {
    for (const PortRecordInfo &r : info.records) {
      if (r.index == index) return &r;
    }
    return nullptr;
  };
  const acpica::CatalogueEntry *method = catalogue_entry(call);
  const auto port_notes = [&](unsigned index) {
    if (const PortRecordInfo *r = record_of(index)) {
      // An all-zero record has to be caught before hardware_notes, which would read its zeros as a
      // real root port at 00:00.0 and look for an engine there.
      if (r->zero) {
        notes.push_back("record " + std::to_string(index) + " is all zero: no port of the board is behind " +
                        port_device(index) + ", whose registers lie at 00:00.0 then");
      } else {
        hardware_notes(r->record, r->index, d, notes);
      }
    }
  };
  // A method that belongs to one port device has its port in the catalogue, so the arguments don't
  // matter. A port below 0 means that the method belongs to none, and the checks further down
  // decide.
  if (method != nullptr && method->port >= 0 && method->hardware) {
    port_notes(static_cast<unsigned>(method->port));
    return notes;
  }
  if (method != nullptr && *method->fanout != '\0') {
    // For a fan-out method the first argument is the port index. Index 16 gets the note that no
    // port method ran, while index 3 leads to the notes for port 3, if the catalogue says the
    // method reaches the hardware. A missing argument, or one that isn't an Integer, gives no
    // note.
    if (const auto *index = arg(call, 0, acpica::Argument::Type::Integer); index && index->integer() >= kLibraryPorts) {
      std::string note = "port index " + std::to_string(index->integer()) + " is above 15: " + call.path +
                         " reaches no port device (the table has them for indexes 0 to 15), so no port method ran";
      // What the result was is the result's line; the note only says it
      // is the one the table gives for every such index.
      if (result.returned() && result.value.type == acpica::Object::Type::Integer && result.value.integer == 0) {
        note += "; Integer 0 is what the table returns for an index without a port";
      }
      notes.push_back(note);
    } else if (index && method->hardware) {
      port_notes(static_cast<unsigned>(index->integer()));
    }
    return notes;
  }
  const auto *code = arg(call, 0, acpica::Argument::Type::Integer);
  const auto *buffer = arg(call, 1, acpica::Argument::Type::Buffer);
  // Only function 6 of this method is left to explain. The size test also covers the read of byte
  // 2 below, and without a block offset there is no note.
  if (call.path != "\\_SB_.KORA" || !code || code->integer() != 6 || !buffer || buffer->buffer().size() < 5 ||
      !info.block_offset) {
    return notes;
  }
  // Byte 2 of the caller's buffer holds device and function in one number: 0x11 is shown with
  // "02.1", from 0x11 >> 3 = 2 and 0x11 & 7 = 1.
  const unsigned devfn = buffer->buffer()[2];
  const std::string asked = "device/function number " + hex(devfn, 2) + " (" +
                            devfn_text(devfn >> 3, devfn & 7).substr(3) + ")";
  // Looks first for a port the call does reach: a record that a port device reads, marked
  // hot-plug, with the number asked for. This pass must be complete before the next one, because a
  // record that doesn't qualify may carry the same number and come earlier in the table.
  for (const PortRecordInfo &r : info.records) {
    if (r.index < kLibraryPorts && r.record.LinkHotplug == 1 && devfn_of(r.record) == devfn) {
      hardware_notes(r.record, r.index, d, notes);
      return notes;
    }
  }
  std::string hotplug;
  for (const PortRecordInfo &r : info.records) {
    // Here the number belongs to a record but the call reached no port, and the note gives the
    // reason. Zero records are left out, or a request for number 0 would match each unused record.
    if (devfn_of(r.record) != devfn || r.zero) continue;
    if (r.index >= kLibraryPorts) {
      notes.push_back(asked + " is that of record " + std::to_string(r.index) + port_name(d, r.record) +
                      ", which no port device reads (they read records 0 to 15, up to " +
                      port_device(kLibraryPorts - 1) + "): the call reached no port");
      return notes;
    }
    if (r.record.LinkHotplug != 1) {
      notes.push_back(asked + " is that of port " + std::to_string(r.index) + port_name(d, r.record) +
                      ", which is not a hot-plug port (LinkHotplug " + std::to_string(r.record.LinkHotplug) +
                      "): the call reached no port");
      return notes;
    }
  }
  // No record has the number, so the note lists the numbers that would have worked, each with its
  // port.
  for (const PortRecordInfo &r : info.records) {
    if (r.index < kLibraryPorts && r.record.LinkHotplug == 1) {
      hotplug += (hotplug.empty() ? "" : ", ") + hex(devfn_of(r.record), 2) + " at port " + std::to_string(r.index) +
                 port_name(d, r.record);
    }
  }
  notes.push_back(asked + " matches no hot-plug port of the table (" +
                  (hotplug.empty() ? std::string("it has none") : "hot-plug ports: " + hotplug) +
                  "): the call reached no port");
  return notes;
}

// Puts the lowest byte first: the bytes 34 12 give 0x1234. Reading stops at the end of the buffer,
// so missing bytes count as zero. The count must not exceed 8, the bytes the result can hold.
std::uint64_t bytes_le(const acpica::Bytes &b, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count && at + i < b.size(); ++i) value |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return value;
}

// The fields of a result structure, by the method and function that built it.
std::vector<ResultField> result_fields(const acpica::Call &call, const acpica::CallResult &result) {
  std::vector<ResultField> fields;
  // Only a buffer from a call that succeeded is decoded; for other results the list stays empty
  // and the reports show no fields.
  if (!result.ok() || result.value.type != acpica::Object::Type::Buffer) return fields;
  const acpica::Bytes &b = result.value.buffer;
  const auto *code = arg(call, 0, acpica::Argument::Type::Integer);
  // Reads b[2] without a test of its own, so each use below must first make sure that the buffer
  // has at least 3 bytes. The size is given with 0 digits, which makes it decimal in the reports,
  // and the status with 2, which makes it hexadecimal.
  const auto size_and_status = [&](const char *status_meaning) {
    fields.push_back({"size", bytes_le(b, 0, 2), 0, "bytes that carry the structure"});
    fields.push_back({"status", b[2], 2, status_meaning});
  };
  if (call.path == "\\_SB_.KORA" && code) {
    switch (code->integer()) {
      case 0:
        // A buffer too short for the structure yields no fields at all, not a partial list. For
        // the other functions below, too, the length is tested before a byte is read.
        if (b.size() < 8) break;
        fields.push_back({"bytes 0-1", bytes_le(b, 0, 2), 4, "as the caller gave them"});
        fields.push_back({"bytes 2-3", bytes_le(b, 2, 2), 4, "as the caller gave them"});
        fields.push_back({"capability dword", bytes_le(b, 4, 4), 8, "bits 31:4 as the caller gave them"});
        // The low four bits of the capability dword are shown a second time on their own: a dword
        // of 0x1F gives policy bits 0xF. A value other than 0xF or 1 gets an empty meaning, which
        // fields_line leaves out.
        fields.push_back({"policy bits 3:0", b[4] & 0xFu, 1,
                          (b[4] & 0xF) == 0xF ? "1111b: PsppPolicy is above 0"
                          : (b[4] & 0xF) == 1 ? "0001b: PsppPolicy is 0"
                                              : ""});
        break;
      case 2:
      case 3:
        if (b.size() >= 3) size_and_status("");
        break;
      case 6:
        if (b.size() < 4) break;
        size_and_status("");
        fields.push_back({"link operation result", b[3], 2, "0 as well when no port matched"});
        break;
      default:
        break;
    }
  } else if (call.path == "\\_SB_.A018" && b.size() >= 3) {
    size_and_status(b[2] == 2 ? "2: applied, or PsppPolicy is 1" : b[2] == 1 ? "1: not applied" : "");
  } else if (call.path == "\\_SB_.A025" && b.size() >= 3) {
    size_and_status("");
  }
  return fields;
}

// A message of the interpreter without the object addresses it names,
// which differ from run to run.
std::string strip_message(const std::string &message) {
  // Static, so the expression is compiled once and not for each message.
  static const std::regex node(R"( at node 0x[0-9A-Fa-f]+)");
  return printable(std::regex_replace(message, node, ""));
}

// Lines made safe to print, their line ends kept.
std::string printable_lines(const std::string &text) {
  std::string out;
  std::istringstream lines(text);
  // The text is split before printable sees it, so that the line ends are put back here and don't
  // pass through it. A line end after the last line is not kept.
  for (std::string line; std::getline(lines, line);) out += (out.empty() ? "" : "\n") + printable(line);
  return out;
}

// The links of the root ports with a device below them, followed call by
// call: a call that sets a port's Link Disable takes the device below off
// the bus (it reads all ones and takes no writes from the next call on), one
// that clears it brings the device back as after a reset (the configuration
// space the description gives). Each change is made between two calls by
// writes of the simulated memory.
class LinkModel {
 public:
  // Takes two scenarios: `described` has the devices below every port and supplies the values to
  // bring back, while `running` is the one the interpreter works on and supplies the addresses to
  // write to. One list of notes is set up per call, so notes() can be asked about any call,
  // including one that changed nothing.
  LinkModel(const PlatformDescription &d, const acpica::Scenario &described, const acpica::Scenario &running,
            std::size_t calls)
      : running_(running), ecam_(running.ecam()), notes_(calls) {
    for (const Engine *engine : d.engines()) {
      // A port with nothing below it has nothing to take away or bring back. Secondary bus 0 is
      // left out because after() takes bus 0 for the bus of the root ports themselves.
      if (!engine->hardware || engine->hardware->functions.empty() || engine->hardware->secondary_bus == 0) continue;
      Port port;
      port.engine = engine;
      // Has to agree with run_calls, which starts the run without the devices below exactly those
      // links that have this bit set.
      port.disabled = (engine->hardware->link_control & kLinkDisable) != 0;
      const unsigned bus = engine->hardware->secondary_bus;
      for (const auto &[location, function] : described.functions()) {
        // A location is bus, device and function. Only device 0 of the secondary bus is followed,
        // so function and dword offset are enough as the key.
        if (location[0] != bus || location[1] != 0) continue;
        for (const auto &[offset, value] : function.dwords()) port.described[{location[2], offset}] = value;
      }
      ports_.push_back(std::move(port));
    }
  }

  bool follows_any() const { return !ports_.empty(); }
  const std::vector<std::string> &notes(std::size_t call) const { return notes_.at(call); }

  // The writes to make after call k, from what it wrote.
  std::vector<acpica::Call> after(std::size_t k, const acpica::CallResult &result) {
    // Must be called once per call and in call order, since each port's link state and its set of
    // written dwords carry over from one call to the next.
    std::vector<acpica::Call> writes;
    const std::vector<acpica::Access> written = result.writes();
    for (Port &p : ports_) {
      const Engine &engine = *p.engine;
      const unsigned bus = engine.hardware->secondary_bus;
      bool now = p.disabled;
      std::set<std::pair<unsigned, std::uint16_t>> below;  // dwords this call wrote below the port
      for (const acpica::Access &a : written) {
        const auto where = acpica::config_location(a.address, ecam_);
        if (!where) continue;
        if (where->bus == bus && where->device == 0) {
          // Rounds the offset down to its dword, the unit in which values are described and put
          // back: a write at 0x6A is kept as 0x68.
          below.insert({where->function, static_cast<std::uint16_t>(where->offset & 0xFFC)});
        } else if (where->bus == 0 && where->device == engine.fields.pci_device &&
                   where->function == engine.fields.pci_function) {
          const unsigned first = where->offset, last = where->offset + a.width / 8;
          // The access covers the bytes from first up to, but not including, last. The shift
          // brings the byte at 0x68 to the bottom: a 32-bit write at 0x66 covers 0x66 to 0x69, so
          // its value moves down by 16 bits. With several such writes in one call, the last one
          // decides.
          if (first <= kRootLinkControl && kRootLinkControl < last) {
            now = ((a.value >> (8 * (kRootLinkControl - first))) & kLinkDisable) != 0;
          }
        }
      }
      // Added before the link change is handled, so that what this very call wrote below the port
      // is covered too.
      p.written.insert(below.begin(), below.end());
      // Compares the state before and after the whole call: one that sets the bit and clears it
      // again counts as no change, with no note and no writes.
      if (now != p.disabled) {
        notes_.at(k).push_back(change_note(engine, now));
        // Whatever a call wrote below the port goes too.
        std::set<std::pair<unsigned, std::uint16_t>> dwords = p.written;
        for (const auto &[where, value] : p.described) dwords.insert(where);
        for (const auto &[f, offset] : dwords) {
          const auto it = p.described.find({f, offset});
          // A link that goes down makes each known dword all ones. When it comes back, described
          // dwords get their described value again, and a dword that only a call had written goes
          // to all ones, since the description has no value for it.
          const std::uint32_t value = now || it == p.described.end() ? 0xFFFFFFFFu : it->second;
          writes.push_back(acpica::write32(running_.config_address(bus, 0, f, offset), value));
        }
        p.disabled = now;
      } else if (p.disabled) {
        // A device off its link takes no writes.
        for (const auto &[f, offset] : below) {
          writes.push_back(acpica::write32(running_.config_address(bus, 0, f, offset), 0xFFFFFFFFu));
        }
      }
    }
    return writes;
  }

 private:
  // What is known of one followed root port. `described` is filled once by the constructor.
  // `written` only grows, so a dword written many calls before the link goes down is still
  // overwritten then.
  struct Port {
    const Engine *engine = nullptr;
    bool disabled = false;
    std::map<std::pair<unsigned, std::uint16_t>, std::uint32_t> described;  // (function, dword) -> value
    std::set<std::pair<unsigned, std::uint16_t>> written;                    // by any call so far
  };

  static std::string change_note(const Engine &engine, bool disabled) {
    const std::string root = devfn_text(engine.fields.pci_device, engine.fields.pci_function);
    const std::string name = engine.name.empty() ? "" : " (" + engine.name + ")";
    return disabled ? "Link Disable of the root port " + root + name +
                          " is now set: from the next call on, the device below it (bus " +
                          hex(engine.hardware->secondary_bus, 2) + ") reads all ones and takes no writes"
                    : "Link Disable of the root port " + root + name +
                          " is now clear: from the next call on, the device below it answers again, with the "
                          "configuration space the description gives (as after a reset)";
  }

  // Held by reference, so the scenario must outlive the model.
  const acpica::Scenario &running_;
  std::uint64_t ecam_;
  std::vector<Port> ports_;
  std::vector<std::vector<std::string>> notes_;
};

}  // namespace

// Each call asked for must have a report and a result that is ok; the comparison with `asked`
// catches a run that ended early even if all the calls it did finish went well. A run of no calls
// is ok if the table loaded.
bool CallRun::ok() const {
  if (!loaded || stopped || interrupted || calls.size() != asked) return false;
  return std::all_of(calls.begin(), calls.end(), [](const CallReport &c) { return c.result.ok(); });
}

void check_arguments(const std::vector<acpica::Call> &calls, const std::vector<std::uint8_t> &table) {
  // Without any argument there is nothing to check, which saves reading the namespace.
  if (std::none_of(calls.begin(), calls.end(), [](const acpica::Call &c) { return !c.args.empty(); })) return;
  std::vector<acpica::NamespaceEntry> entries;
  try {
    entries = acpica::namespace_of(table, "\\", 8);
  } catch (const process::Interrupted &) {
    // An interrupt has to reach the caller. The handler below returns quietly instead, and the
    // calls would then go on to run.
    throw;
  } catch (const std::exception &) {
    return;  // the run says what is wrong with the table
  }
  // Full paths from the dump's depths.
  std::map<std::string, const acpica::NamespaceEntry *> by_path;
  std::vector<std::string> scope;
  // Relies on each parent coming before its children. The scope is cut to the entry's depth before
  // its path is built and then takes the entry's name: after \_SB_.AWR0.ABR0, an AWR1 at depth 1
  // cuts the scope back to _SB_ and becomes \_SB_.AWR1. The map points into `entries`, which must
  // not change from here on.
  for (const acpica::NamespaceEntry &e : entries) {
    scope.resize(e.depth);
    std::string path = "\\";
    for (const std::string &name : scope) path += name + ".";
    by_path[path + e.name] = &e;
    scope.push_back(e.name);
  }
  for (const acpica::Call &call : calls) {
    if (call.args.empty()) continue;
    std::string path;
    try {
      path = acpica::canonical_path(call.path);
    } catch (const std::invalid_argument &) {
      continue;  // the interpreter says what is wrong with it
    }
    const auto it = by_path.find(path);
    if (it == by_path.end()) continue;  // the interpreter says it is not found
    const acpica::NamespaceEntry &e = *it->second;
    const std::string given = std::to_string(call.args.size()) + (call.args.size() == 1 ? " argument" : " arguments");
    if (e.type != "Method") {
      throw std::invalid_argument(call.path + " is " + (e.type == "Integer" ? "an " : "a ") + e.type +
                                  ", not a method: it takes no arguments, and the call gives " + given);
    }
    // Only too many arguments are turned down here, and only where the argument count is known. A
    // call with too few passes on to the interpreter.
    if (e.args && call.args.size() > *e.args) {
      throw std::invalid_argument(call.path + " takes " + std::to_string(*e.args) +
                                  (*e.args == 1 ? " argument" : " arguments") + " and the call gives " + given +
                                  ": " + call_text(call));
    }
  }
}

CallRun run_calls(const std::vector<std::uint8_t> &table, const TableInfo &info, const PlatformDescription &d,
                  const std::vector<acpica::Call> &calls, const CallOptions &options) {
  // The run starts without the devices below a link that starts disabled.
  PlatformDescription start = d;
  // Only the copy loses its devices. The caller's description stays whole, because the link model
  // and the notes need to know what belongs below a link that starts disabled.
  for (Instance &instance : start.pcie.instances) {
    for (Engine &engine : instance.engines) {
      if (engine.hardware && (engine.hardware->link_control & kLinkDisable) != 0) engine.hardware->functions.clear();
    }
  }
  const acpica::Scenario scenario = scenario_for(table, start);
  const std::uint64_t ecam = scenario.ecam();
  // Gets a second scenario built from the whole description, so that it has the values of devices
  // the running scenario starts without. Both the model and the scenario have to stay alive
  // through run(), as the hook below holds a reference to the model.
  LinkModel links(d, scenario_for(table, d), scenario, calls.size());

  acpica::RunOptions run_options;
  run_options.limits = options.limits;
  if (options.progress) {
    run_options.progress = [&options, &calls](std::size_t done) { options.progress(done, calls.size()); };
  }
  // Without a port to follow, the hook is left unset and nothing is written between calls.
  if (links.follows_any()) {
    run_options.between = [&links](std::size_t k, const acpica::CallResult &result) { return links.after(k, result); };
  }
  const acpica::RunResult run = scenario.run(calls, run_options);

  CallRun out;
  out.asked = calls.size();
  out.ecam = ecam;
  out.load_output = run.load_output;
  // Before revision 2, a definition block's integers are 32 bits wide, so 8 hex digits show them
  // in full. Without a header the wider form is used.
  out.integer_digits = info.header && info.header->revision < 2 ? 8 : 16;
  out.interrupted = run.interrupted;
  // A load cut short by kora may have lost the output that lists the
  // table: then what stopped it is the news, not the load.
  const bool load_cut = run.interrupted != 0 || (run.timed_out && !run.timed_out->call) ||
                        (run.too_much_output && !run.too_much_output->call);
  // Also true when the run was stopped or interrupted. Otherwise print_calls would return early
  // with its line about a table that didn't load and never show the real cause.
  out.loaded = run.table.loaded || run.stopped.has_value() || run.interrupted != 0;
  if (!load_cut || run.finished() > 0) {
    for (const std::string &message : run.table.messages) out.load_messages.push_back(strip_message(message));
  }
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const acpica::CallResult &result = run[k];
    // The first call without a result ends the loop, so out.calls holds the first calls of the
    // list in order, without gaps. An interrupt leaves `stopped` unset because it has a field of
    // its own.
    if (result.status == acpica::kNoResult) {
      if (run.interrupted != 0) break;
      // The causes are tried in turn: the output limit, then the time limit, then an end of
      // acpiexec itself. For both limits, the presence of a call in the record tells a stop during
      // that call from one during the load, when no call ran.
      if (run.too_much_output && run.too_much_output->call) {
        out.stopped = "acpiexec printed more than " + acpica::bytes_text(run.too_much_output->limit) +
                      " for call " + std::to_string(k + 1) + ", " + call_text(calls[k]) + ", so kora ended it";
      } else if (run.too_much_output) {
        out.stopped = "acpiexec printed more than " + acpica::bytes_text(run.too_much_output->limit) +
                      " while it loaded the table, so kora ended it and no call ran";
      } else if (run.timed_out && run.timed_out->call) {
        out.stopped = "acpiexec did not finish call " + std::to_string(k + 1) + ", " + call_text(calls[k]) +
                      ", within " + acpica::seconds_text(run.timed_out->limit) +
                      ", so kora ended it (--timeout SECONDS sets the limit)";
      } else if (run.timed_out) {
        out.stopped = "acpiexec did not load the table within " + acpica::seconds_text(run.timed_out->limit) +
                      ", so kora ended it and no call ran (--timeout SECONDS sets the limit)";
      } else {
        // One line for what became of acpiexec, then its last output.
        out.stopped = acpica::detail::acpiexec_ending(run.exit_status, run.signal) + " before call " +
                      std::to_string(k + 1) + ", " + call_text(calls[k]) + ", had a result";
        if (run.stopped) {
          *out.stopped += printable_lines(acpica::detail::last_output(acpica::detail::split_lines(run.output)));
        }
      }
      break;
    }
    CallReport report{calls[k], result, {}, {}, {}};
    // The interpreter's messages are kept only for a call that failed, without the lines that come
    // from its debugger. Where the failure has an AML offset, a last line gives the method, the
    // offset and the operation.
    if (!result.ok()) {
      for (const std::string &message : result.messages) {
        if (message.find(" from AML Debugger") == std::string::npos) report.messages.push_back(strip_message(message));
      }
      if (result.failure && result.failure->aml_offset) {
        report.messages.push_back("stopped in " + result.failure->method + " at AML offset " +
                                  hex(*result.failure->aml_offset) + ": " + result.failure->operation);
      }
    }
    report.fields = result_fields(calls[k], result);
    // Gets the whole description and not `start`: for a link that begins disabled, `start` would
    // make the note claim that nothing is modelled below the port.
    report.notes = reach_notes(calls[k], result, info, d);
    const std::vector<std::string> &changes = links.notes(k);
    report.notes.insert(report.notes.end(), changes.begin(), changes.end());
    out.calls.push_back(std::move(report));
  }
  return out;
}

namespace {

std::string field_value(const ResultField &f) {
  // Zero digits mean a decimal value, any other number the width in hex digits. calls_json follows
  // the same rule, giving a JSON number or a hex string.
  return f.digits == 0 ? std::to_string(f.value) : hex(f.value, f.digits);
}

std::string fields_line(const std::vector<ResultField> &fields) {
  std::string line;
  for (const ResultField &f : fields) {
    line += (line.empty() ? "" : ", ") + f.name + " " + field_value(f);
    if (!f.meaning.empty()) line += " (" + f.meaning + ")";
  }
  return line;
}

}  // namespace

// Turns an argument into the type used for results, so that object_json can write both in the same
// form.
acpica::Object argument_object(const acpica::Argument &a) {
  acpica::Object o;
  switch (a.type()) {
    case acpica::Argument::Type::Integer:
      o.type = acpica::Object::Type::Integer;
      o.integer = a.integer();
      break;
    case acpica::Argument::Type::Buffer:
      o.type = acpica::Object::Type::Buffer;
      o.buffer = a.buffer();
      break;
    case acpica::Argument::Type::String:
      o.type = acpica::Object::Type::String;
      o.string = a.text();
      break;
  }
  return o;
}

std::string interpreter_output(const CallRun &run) {
  std::string text = run.load_output;
  for (const CallReport &c : run.calls) {
    // A call that can't be written as a single interpreter command has no text of its own here, so
    // a line with its path stands in and says how the arguments were passed.
    const auto command = acpica::detail::direct_command(c.call);
    text += "- " + (command ? *command : "execute " + c.call.path + " (its arguments passed by the fixture)") + "\n";
    text += c.result.output;
  }
  return text;
}

// Breaks text to kReportWidth; the first line starts with `lead`, later ones with `indent` blanks.
// If the width were 20, lead "note: " and text "alpha beta gamma delta" would leave room for 14
// characters. The last blank within that is at 10, so the first line is "note: alpha beta" and
// "gamma delta" goes below.
std::string report_lines(const std::string &lead, const std::string &text, std::size_t indent) {
  const std::string margin(indent, ' ');
  std::string out;
  std::string rest = text;
  std::string start = lead;
  while (start.size() + rest.size() > kReportWidth) {
    // At least 1, so that each pass takes some text even where the start fills the whole line.
    const std::size_t room = kReportWidth > start.size() ? kReportWidth - start.size() : 1;
    // The last blank that leaves the line within the width (the blanks
    // there are dropped), else the last comma, else where the width ends.
    std::size_t cut = rest.rfind(' ', room);
    // Columns apart by two blanks (a trace line's meaning) part first.
    const std::size_t columns = rest.rfind("  ", room > 0 ? room - 1 : 0);
    // A gap between columns wins over a later single blank, but only beyond a third of the room,
    // so the line doesn't end too short. With room for 60, a gap at 30 is used and one at 15 is
    // not.
    if (columns != std::string::npos && columns > room / 3) cut = columns + 1;
    // Keeps the place of the break before the loop below moves `cut` back over blanks. The line
    // then ends without blanks, and the next one starts at the first character after them.
    std::size_t next = cut;
    while (cut != std::string::npos && cut > 0 && rest[cut - 1] == ' ') --cut;
    if (cut == std::string::npos || cut == 0) {
      // The comma stays on the line, so it's looked for one position earlier than a blank, which
      // would be dropped. With no comma either, the text is cut hard at the width.
      const std::size_t comma = room >= 2 ? rest.rfind(',', room - 1) : std::string::npos;
      cut = comma == std::string::npos ? room : comma + 1;
      next = cut;
    } else {
      next = rest.find_first_not_of(' ', next);
      if (next == std::string::npos) next = rest.size();
    }
    out += start + rest.substr(0, cut) + "\n";
    rest.erase(0, next);
    start = margin;
  }
  return out + start + rest;
}

namespace {

// Each line of `text` kept to the width, continued under its own indent.
std::string report_block(const std::string &text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The line's own leading blanks become the lead, and continued lines go two blanks deeper. A
    // line of blanks only is its own lead.
    const std::size_t start = line.find_first_not_of(' ');
    const std::string lead = start == std::string::npos ? line : line.substr(0, start);
    out += (out.empty() ? "" : "\n") +
           (line.size() <= kReportWidth ? line : report_lines(lead, line.substr(lead.size()), lead.size() + 2));
  }
  return out;
}

// Continued lines align under the text after a short lead and use 4 blanks after a long one: "
// note: " has 8 characters and gives 8, while "acpiexec (table load): " has 23 and gives 4.
void item(std::ostream &out, const std::string &lead, const std::string &text) {
  out << report_lines(lead, text, lead.size() <= 12 ? lead.size() : 4) << "\n";
}

}  // namespace

void print_calls(std::ostream &out, const CallRun &run, const PlatformDescription &d, bool trace,
                 const TraceFilter &filter) {
  // Load messages come before the test of `loaded`, so a table that fails to load still shows what
  // the interpreter said about it.
  for (const std::string &message : run.load_messages) item(out, "acpiexec (table load): ", message);
  if (!run.loaded) {
    out << "acpiexec did not load the table, so no call ran\n";
    return;
  }
  for (const CallReport &c : run.calls) {
    const acpica::CallResult &result = c.result;
    out << "\n" << report_lines("", call_text(c.call), 4) << "\n";
    if (result.ok()) {
      out << report_block(object_text(result.value, "  result: ")) << "\n";
    } else {
      item(out, "  failed: ", result.status);
    }
    for (const std::string &message : c.messages) item(out, "  acpiexec: ", message);
    if (!c.fields.empty()) item(out, "  fields: ", fields_line(c.fields));
    for (const std::string &note : c.notes) item(out, "  note: ", note);
    if (trace) {
      const auto lines = trace_lines(result, d, run.ecam, filter);
      const std::size_t count = result.accesses.size();
      const bool folded = std::any_of(result.accesses.begin(), result.accesses.end(),
                                      [&](const acpica::Access &a) { return is_index_write(a, run.ecam); });
      // The count covers all accesses of the call, whatever the filter; the number selected is
      // added only when the filter leaves something out of consideration.
      std::string head = count == 0 ? "no region access"
                                    : std::to_string(count) + (count == 1 ? " region access" : " region accesses");
      if (count != 0 && !filter.everything()) {
        const auto selected = std::count_if(result.accesses.begin(), result.accesses.end(),
                                            [&](const acpica::Access &a) { return filter.selects(a, run.ecam); });
        head += ", " + std::to_string(selected) + " selected by the filter";
      }
      // Index writes are looked for among all accesses, so the remark is made only when there are
      // trace lines for it to explain.
      if (folded && !lines.empty()) {
        head += " (the byte writes of the root-complex index are shown with the register access they select)";
      }
      item(out, "  trace: ", head);
      for (const std::string &line : lines) out << report_lines("    ", line, 6) << "\n";
    }
  }
  if (run.stopped) out << "\n" << report_block(*run.stopped) << "\n";
  if (run.interrupted) {
    out << "\ninterrupted: " << run.calls.size() << " of " << run.asked << " calls ran\n";
  }
}

// Integers become hex strings, not JSON numbers, so that a 64-bit value keeps all its digits in
// readers that hold numbers as doubles. Packages recurse with the same digit count, and an object
// of type None becomes null.
nlohmann::json object_json(const acpica::Object &object, int integer_digits) {
  using nlohmann::json;
  switch (object.type) {
    case acpica::Object::Type::None:
      return nullptr;
    case acpica::Object::Type::Integer:
      return {{"type", "Integer"}, {"value", hex(object.integer, integer_digits)}};
    case acpica::Object::Type::String: {
      // The bytes go out beside the text, and the length is counted in bytes, not in characters.
      const acpica::Bytes bytes(object.string.begin(), object.string.end());
      return {{"type", "String"}, {"value", object.string}, {"length", bytes.size()}, {"bytes", hex_bytes(bytes)}};
    }
    case acpica::Object::Type::Buffer:
      return {{"type", "Buffer"}, {"length", object.buffer.size()}, {"bytes", hex_bytes(object.buffer)}};
    case acpica::Object::Type::Package: {
      json elements = json::array();
      for (const acpica::Object &e : object.elements) elements.push_back(object_json(e, integer_digits));
      return {{"type", "Package"}, {"elements", elements}};
    }
    case acpica::Object::Type::Other:
      return {{"type", "Other"}, {"value", object.string}};
  }
  return nullptr;
}

nlohmann::json calls_json(const CallRun &run, const PlatformDescription &d, const TraceFilter &filter) {
  using nlohmann::json;
  json calls = json::array();
  for (const CallReport &c : run.calls) {
    json args = json::array();
    for (const acpica::Argument &a : c.call.args) args.push_back(object_json(argument_object(a), run.integer_digits));
    json fields = json::array();
    for (const ResultField &f : c.fields) {
      json value = f.digits == 0 ? json(f.value) : json(hex(f.value, f.digits));
      fields.push_back({{"name", f.name}, {"value", value}, {"meaning", f.meaning}});
    }
    json accesses = json::array();
    for (const acpica::Access &a : c.result.accesses) {
      if (!filter.selects(a, run.ecam)) continue;
      const auto where = acpica::config_location(a.address, run.ecam);
      // Addresses above 4 GiB get 16 digits, others 8. The value's digits follow from the width in
      // bits, rounded up: 8 bits give 2 digits and 32 give 8.
      const int address_digits = a.address > 0xFFFFFFFFu ? 16 : 8;
      json access{{"write", a.write},  {"space", a.space},        {"address", hex(a.address, address_digits)},
                  {"width", a.width},  {"value", hex(a.value, static_cast<int>((a.width + 3) / 4))},
                  {"location", nullptr},
                  {"register", ""},    {"meaning", ""},           {"modelled", false}};
      // An access outside the configuration window keeps the defaults set above, so each entry has
      // the same keys. Only a write gets a meaning.
      if (where) {
        access["location"] = acpica::to_string(*where);
        access["modelled"] = is_modelled(*where, d);
        access["register"] = register_name(*where, a.width, d);
        if (a.write) access["meaning"] = access_meaning(*where, a.width, a.value, d);
      }
      accesses.push_back(access);
    }
    json mailbox = json::array();
    if (filter.selects_location(acpica::ConfigLocation{})) {
      // Decodes from all the call's accesses, not the filtered ones, because a message is pieced
      // together from several of them. The filter only decides, by the test above, whether the
      // mailbox is shown at all.
      for (const acpica::MailboxMessage &m : acpica::decode_mailbox(c.result.accesses, run.ecam)) {
        json arguments = json::array();
        for (const auto &argument : m.arguments) arguments.push_back(argument ? json(hex(*argument, 8)) : json(nullptr));
        // A message number or argument that wasn't decoded becomes null. The last answer read is
        // the response, and it's taken only when the message was answered.
        mailbox.push_back({{"message", m.number ? json(hex(*m.number, 8)) : json(nullptr)},
                           {"arguments", arguments},
                           {"ready_reads", m.ready_polls.size()},
                           {"answer_reads", m.answer_polls.size()},
                           {"answered", m.answered()},
                           {"response", m.answered() ? json(hex(m.answer_polls.back(), 8)) : json(nullptr)}});
      }
    }
    calls.push_back({{"call", call_text(c.call)},
                     {"path", c.call.path},
                     {"arguments", args},
                     {"status", c.result.status},
                     {"ok", c.result.ok()},
                     {"result", c.result.ok() ? object_json(c.result.value, run.integer_digits) : json(nullptr)},
                     {"fields", fields},
                     {"messages", c.messages},
                     {"notes", c.notes},
                     {"accesses", accesses},
                     {"mailbox", mailbox}});
  }
  // `calls_given` may exceed the length of `calls` when the run ended early; `stopped`,
  // `interrupted` and `signal` then tell why.
  return {{"loaded", run.loaded},
          {"load_messages", run.load_messages},
          {"calls", calls},
          {"calls_given", run.asked},
          {"stopped", run.stopped ? json(*run.stopped) : json(nullptr)},
          {"interrupted", run.interrupted != 0},
          {"signal", run.interrupted != 0 ? json(run.interrupted) : json(nullptr)},
          {"ok", run.ok()}};
}

}  // namespace kora::cli
