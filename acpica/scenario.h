// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The modelled platform of a run and the run itself: the table with the
// values patched into AGRB and ADAT, the configuration space its regions
// reach, and the calls, evaluated in order in one acpiexec namespace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "acpica/acpiexec.h"
#include "acpica/objects.h"
#include "acpica/table.h"
#include "driver/port_data.h"

namespace kora::acpica {

// How a run goes beyond its calls.
struct RunOptions {
  Limits limits;
  // Called once call k has its result, before call k + 1 starts: calls to
  // make in between (each one debugger command, such as write32; their
  // results are not reported). acpiexec then gets one call at a time.
  std::function<std::vector<Call>(std::size_t, const CallResult &)> between;
  std::function<void(std::size_t)> progress;  // the calls done so far, after each
};

// ---------------------------------------------------------------------------
// The modelled platform

inline constexpr std::size_t kAdatSize = KORA_PORT_DATA_SIZE;
inline constexpr std::size_t kPortRecordBase = KORA_PORT_RECORD_FIRST;
inline constexpr std::size_t kPortRecordSize = sizeof(KORA_PORT_RECORD);
inline constexpr unsigned kPortCount = KORA_LIBRARY_PORT_COUNT;  // the records the port devices read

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
  // The dwords that hold a set byte, by offset, as they read: the bytes not
  // set are 0xFF.
  std::map<std::uint16_t, std::uint32_t> dwords() const;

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
  // The functions given with function(), by bus, device and function.
  const std::map<std::array<unsigned, 3>, Function> &functions() const { return functions_; }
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
  // Throws std::invalid_argument for a call no command or wrapper can make,
  // std::runtime_error when iasl cannot compile the fixture, and
  // process::Interrupted when a signal ended that compile. A signal or a
  // time-out during the run ends it with what it had (interrupted,
  // timed_out).
  RunResult run(const std::vector<Call> &calls, const RunOptions &options = {}) const;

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
