// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// ACPICA harness: runs methods of the KORA table on ACPICA's acpiexec, the
// interpreter core an operating system runs, against modelled PCIe hardware.
//
// A Scenario describes one platform: the table (the built template, or any
// other table such as the one the driver installed in the simulation), the
// values patched into AGRB and ADAT, and the configuration space that the
// table's regions reach. Each run starts one acpiexec process that loads the
// table and a fixture table, writes the modelled configuration space into
// simulated memory (everything else reads as all ones, like an absent PCI
// function), then evaluates the given calls in order in the same namespace.
// Every call yields the object it returned (or its failure status) and the
// region accesses it made, as acpiexec's region trace shows them. Runs are
// independent of each other.
//
// Each call is one debugger command, framed by two evaluations of the
// fixture's marker method; a call's output is what lies between its
// markers. A call whose arguments do not fit in one command (acpiexec takes
// at most 500 characters) is made by a fixture method that passes them as
// AML, so it must name a method of the table and give exactly the
// arguments the method defines. acpiexec cuts a returned String after 255
// characters; such a result is an Object of type Other, never a shorter
// String.
//
//   Scenario s;
//   s.port(0).record({.max_speed = 3, .pci_dev = 1, .pci_fun = 1}).bus_range(2, 2);
//   s.port(0).downstream(0).ids(0x1022, 0x1234).capabilities({{0x50, 0x10}});
//   CallResult r = s.call("\\_SB_.A036", {0, 2});
//   RunResult run = s.run({{"\\_SB_.A036", {0, 2}}, {"\\_SB_.AWR0.ABR0.AB02"}});
//   EXPECT_EQ(run[1].integer(), 2u);
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kora::acpica {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// acpiexec

// The library the harness loads into every acpiexec it runs to take out the
// debugger's 10 ms pause after each command (nopause.cpp): this build's copy
// unless set. When the file is missing acpiexec runs as it is, with the
// same results, only slower. The kora command sets its installed copy.
void set_nopause_library(std::filesystem::path path);
std::filesystem::path nopause_library();

// ---------------------------------------------------------------------------
// Tables

// The template table as the build wrote it (kora.aml).
const std::filesystem::path &template_table_path();
const Bytes &template_table();

Bytes read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const Bytes &bytes);

// Position of the first occurrence of a four-character name, or npos.
std::size_t find_name(const Bytes &table, const char (&name)[5]);
// Sets byte 9 so that the first Length bytes of the table sum to 0.
void fix_checksum(Bytes &table);
// Sum of the first Length bytes of the table, modulo 256.
std::uint8_t table_sum(const Bytes &table);
std::uint32_t read_u32(const Bytes &bytes, std::size_t offset);

// iasl's disassembly (-d) of a table, as text.
std::string disassemble(const Bytes &table);

// A name path as the namespace spells it: absolute, every segment four
// characters ("\\_SB.KORA" and "_SB_.KORA" are "\\_SB_.KORA"). A path without
// a leading backslash is taken from the root, as the debugger does.
std::string canonical_path(const std::string &path);

// Every method of the table as acpiexec loads it, by canonical path, with
// the number of arguments it defines.
std::map<std::string, unsigned> method_arguments(const Bytes &table);

// One line of acpiexec's namespace dump, in the namespace's own order.
struct NamespaceEntry {
  unsigned depth = 0;      // 0 for the children of the dumped scope
  std::string name;        // four characters
  std::string type;        // as acpiexec names it: Integer, Buffer, Method, Device, ...
  std::string detail;      // the rest of the line: value, "Args 2 ...", "[SystemMemory] Addr ..."
  std::optional<unsigned> args;       // methods
  std::optional<std::uint64_t> value;  // integers
};
// The namespace below `scope` (e.g. "\\_SB_") down to `depth` levels, as
// acpiexec loads the table.
std::vector<NamespaceEntry> namespace_of(const Bytes &table, const std::string &scope,
                                         unsigned depth);

// ---------------------------------------------------------------------------
// Arguments and results

class Argument {
 public:
  enum class Type { Integer, Buffer, String };
  template <std::integral T>
  Argument(T value) : type_(Type::Integer), integer_(static_cast<std::uint64_t>(value)) {}  // NOLINT
  Argument(Bytes buffer);  // NOLINT: a buffer of at least one byte
  static Argument string(std::string text);

  Type type() const { return type_; }
  std::uint64_t integer() const { return integer_; }
  const Bytes &buffer() const { return buffer_; }
  const std::string &text() const { return text_; }

 private:
  Argument() = default;
  Type type_ = Type::Integer;
  std::uint64_t integer_ = 0;
  Bytes buffer_;
  std::string text_;
};

// An object a call returned.
struct Object {
  enum class Type { None, Integer, Buffer, String, Package, Other };
  Type type = Type::None;
  std::uint64_t integer = 0;
  Bytes buffer;
  std::string string;            // a String's text; for Other, acpiexec's text of it
  std::vector<Object> elements;  // a Package's elements
};
std::ostream &operator<<(std::ostream &out, const Object &object);

// One access of an operation region, from acpiexec's region trace.
// Addresses are exact below 4 GiB (acpiexec prints their low 32 bits).
struct Access {
  std::string space = "SystemMemory";
  bool write = false;
  std::uint64_t address = 0;
  unsigned width = 0;  // bits
  std::uint64_t value = 0;
  std::uint64_t region_base = 0;  // the region the access went through
  std::uint64_t region_length = 0;

  static Access read(std::uint64_t address, unsigned width, std::uint64_t value);
  static Access write_of(std::uint64_t address, unsigned width, std::uint64_t value);
};
// Compares space, direction, address, width and value; not the region.
bool operator==(const Access &a, const Access &b);
std::ostream &operator<<(std::ostream &out, const Access &access);

// Where and why the interpreter stopped a failing call, as it said it.
struct Failure {
  // Its first error message, without the status and the interpreter's
  // source location, e.g. "Index (0x000000002) is beyond end of object
  // (length 0x2)".
  std::string message;
  std::string method;                       // the innermost method aborted, e.g. "\\_SB_.A036"
  std::optional<std::uint32_t> aml_offset;  // of the failing operation, from the start of that method's AML
  std::string operation;                    // that operation as the interpreter shows it, e.g. "Index (Arg0, Arg1)"
};

struct CallResult {
  std::string path;
  std::string status = "AE_OK";  // or the failure, e.g. "AE_AML_BUFFER_LIMIT"
  Object value;                  // None when the call returned no object
  std::vector<Access> accesses;  // in the order they happened
  std::string output;            // acpiexec's text for this call
  // The interpreter's warnings and errors during the call, in order, each
  // without its source location, e.g. "ACPI Warning: \\PIDX: Insufficient
  // arguments - Caller passed 1, method requires 2". A call that succeeds
  // can have some too (excess arguments).
  std::vector<std::string> messages;
  std::optional<Failure> failure;  // set when the call failed in the interpreter

  bool ok() const { return status == "AE_OK"; }
  bool returned() const { return ok() && value.type != Object::Type::None; }
  // The returned Integer or Buffer; throw std::logic_error for anything else.
  std::uint64_t integer() const;
  const Bytes &buffer() const;
  std::vector<Access> reads() const;
  std::vector<Access> writes() const;
};

// A method to evaluate, or a named object to read (by absolute path).
struct Call {
  std::string path;
  std::vector<Argument> args;
  Call(std::string path, std::vector<Argument> args = {});  // NOLINT
};
// Reads a dword of simulated memory (through the fixture), e.g. a register
// after the calls before it.
Call read32(std::uint64_t address);
// Writes a dword of simulated memory between calls, as other software or the
// hardware would.
Call write32(std::uint64_t address, std::uint32_t value);

// What the interpreter made of the run's table before any call.
struct TableLoad {
  bool loaded = true;  // false when acpiexec refused to install it (its calls then find nothing)
  // The checksum byte (offset 9) the table should have, when the one it has
  // leaves the sum of its Length bytes other than 0. acpiexec refuses such
  // a table.
  std::optional<std::uint8_t> checksum;
  // acpiexec's warnings and errors while it loaded the tables, each without
  // its source location, e.g. "Firmware Warning (ACPI): Incorrect checksum
  // in table [SSDT] - 0xF8, should be 0xF9".
  std::vector<std::string> messages;
};

struct RunResult {
  std::vector<CallResult> calls;  // one per Call, in order
  TableLoad table;
  std::string load_output;        // table load and _INI
  std::string output;             // all of acpiexec's output, for a user who wants to see it whole
  int exit_status = 0;            // acpiexec's: exit code, or 128 + signal number
  int signal = 0;                 // the signal that ended acpiexec, or 0
  // Set when acpiexec stopped before it had run every call (it crashed, was
  // killed, or refused to start): what happened and the last lines it
  // printed. The calls it did not finish have the status HARNESS_NO_RESULT.
  std::optional<std::string> stopped;
  const CallResult &operator[](std::size_t index) const { return calls.at(index); }
  std::size_t size() const { return calls.size(); }
};

// ---------------------------------------------------------------------------
// The modelled platform

inline constexpr std::size_t kAdatSize = 0x520;
inline constexpr std::size_t kPortRecordBase = 0x20;
inline constexpr std::size_t kPortRecordSize = 20;
inline constexpr unsigned kPortCount = 16;

// A 20-byte port record of ADAT.
struct PortRecord {
  std::uint8_t max_speed = 0;       // 0
  std::uint8_t ac_speed = 0;        // 1
  std::uint8_t dc_speed = 0;        // 2
  std::uint8_t current_speed = 0;   // 3
  std::uint8_t control_flag = 0;    // 4
  std::uint8_t override_flag = 0;   // 5
  std::uint8_t override_speed = 0;  // 6
  std::uint8_t start_phy_lane = 0;  // 7
  std::uint8_t end_phy_lane = 0;    // 8
  std::uint8_t start_core_lane = 0; // 9
  std::uint8_t end_core_lane = 0;   // 10
  std::uint8_t port_id = 0;         // 11
  std::uint8_t link_hotplug = 0;    // 12
  std::uint8_t pci_dev = 0;         // 13
  std::uint8_t pci_fun = 0;         // 14
  std::array<std::uint8_t, 5> spare{};  // 15 to 19

  std::array<std::uint8_t, kPortRecordSize> bytes() const;
};

struct Capability {
  std::uint8_t offset;
  std::uint8_t id;
};

// The 4 KiB configuration space of one PCI function. Bytes that are not set
// read 0xFF; a function whose dword 0 is not set therefore reads as absent.
class Function {
 public:
  Function &byte(std::uint16_t offset, std::uint8_t value);
  Function &word(std::uint16_t offset, std::uint16_t value);
  Function &dword(std::uint16_t offset, std::uint32_t value);
  Function &ids(std::uint16_t vendor, std::uint16_t device);  // dword 0x00
  Function &command(std::uint16_t value);                      // word 0x04
  Function &status(std::uint16_t value);                       // word 0x06
  Function &header_type(std::uint8_t value);                   // byte 0x0E
  // Writes a capability list: the pointer at 0x34 and each entry's ID and
  // next pointer, chained in the given order, the last one's next being 0.
  Function &capabilities(const std::vector<Capability> &list);
  // One raw entry, for lists that a chain cannot express (circles).
  Function &capability_entry(std::uint8_t offset, std::uint8_t id, std::uint8_t next);
  Function &capability_pointer(std::uint8_t value);  // byte 0x34
  // The Link Control/Link Status dword of the PCI Express Capability at
  // `capability`, i.e. dword capability + 0x10.
  Function &link(std::uint8_t capability, std::uint32_t control_status);

  const std::map<std::uint16_t, std::uint8_t> &bytes() const { return bytes_; }

 private:
  std::map<std::uint16_t, std::uint8_t> bytes_;
};

// One of the sixteen root ports of the table: its record in ADAT and the
// hardware around it.
class Port {
 public:
  Port &record(const PortRecord &record);
  Port &record_bytes(const std::array<std::uint8_t, kPortRecordSize> &bytes);
  // The root port's own configuration space (bus 0, the record's PciDev and
  // PciFun), which the port device's window covers.
  Function &root() { return root_; }
  Port &bus_range(std::uint8_t secondary, std::uint8_t subordinate);  // bytes 0x19, 0x1A
  Port &link_control(std::uint16_t value);  // word 0x68: ASPM Control 1:0, Link Disable 4
  // Function `function` of device 0 on the root port's secondary bus (the
  // bus is taken from the root space when the scenario runs).
  Function &downstream(unsigned function = 0);

  const std::optional<std::array<std::uint8_t, kPortRecordSize>> &record_data() const {
    return record_;
  }
  const std::array<std::optional<Function>, 8> &downstream_functions() const { return downstream_; }
  const Function &root() const { return root_; }

 private:
  std::optional<std::array<std::uint8_t, kPortRecordSize>> record_;
  Function root_;
  std::array<std::optional<Function>, 8> downstream_;
};

class Scenario {
 public:
  static constexpr std::uint32_t kDefaultEcamBase = 0xE0000000;

  // The built template, with AGRB set to kDefaultEcamBase.
  Scenario();
  // Another table; AGRB keeps the table's value unless ecam_base() is given,
  // and ADAT changes only where policy(), adat() or a port record says.
  explicit Scenario(Bytes table);

  Scenario &ecam_base(std::uint32_t base);  // written into AGRB
  Scenario &policy(std::uint8_t value);     // ADAT byte 0, PsppPolicy
  Scenario &adat(std::size_t offset, const Bytes &bytes);
  Port &port(unsigned index);
  Function &function(unsigned bus, unsigned device, unsigned function);
  // The value of an Integer object once the tables are loaded, before any
  // _INI runs (so _INI may still overwrite it), e.g. set("\\_SB_.AP05", 1).
  Scenario &set(const std::string &path, std::uint64_t value);
  // Extra acpiexec options, e.g. {"-to", "1"}.
  Scenario &acpiexec_options(std::vector<std::string> options);

  std::uint32_t ecam() const;  // the ECAM base the run's AGRB holds
  std::uint64_t config_address(unsigned bus, unsigned device, unsigned function,
                               unsigned offset) const;
  // Address of a port's root configuration space (from its record).
  std::uint64_t root_address(unsigned port, unsigned offset = 0) const;
  // Address of function `function` below a port (from its modelled bus range).
  std::uint64_t downstream_address(unsigned port, unsigned function, unsigned offset = 0) const;

  // The table as a run loads it: patched, checksum fixed.
  Bytes table() const;

  CallResult call(const std::string &path, std::vector<Argument> args = {}) const;
  RunResult run(const std::vector<Call> &calls) const;

 private:
  Bytes table_;
  bool from_template_ = true;
  std::optional<std::uint32_t> ecam_;
  std::map<std::size_t, std::uint8_t> adat_;
  std::array<Port, kPortCount> ports_;
  std::map<std::array<unsigned, 3>, Function> functions_;
  std::vector<std::pair<std::string, std::uint64_t>> overrides_;
  std::vector<std::string> options_;
};

}  // namespace kora::acpica
