// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "acpica/scenario.h"

#include <algorithm>
#include <stdexcept>

#include "acpica/fixture.h"
#include "acpica/process.h"
#include "acpica/transcript.h"

namespace kora::acpica {
namespace {

std::uint32_t effective_ecam(const Bytes &table, const std::optional<std::uint32_t> &ecam,
                             bool from_template) {
  if (ecam) {
    return *ecam;
  }
  if (from_template) {
    return Scenario::kDefaultEcamBase;
  }
  const std::size_t agrb = find_name(table, "AGRB");
  if (agrb == std::string::npos || agrb + kAgrbValueOffset + 4 > table.size()) {
    return Scenario::kDefaultEcamBase;
  }
  return read_u32(table, agrb + kAgrbValueOffset);
}

// Replaces every occurrence of `from` in `text`.
void replace_all(std::string &text, const std::string &from, const std::string &to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// A call made through a wrapper reads as if it had been made directly: the
// wrapper's own frame is left out of its messages.
void unwrap(CallResult &result, const std::string &wrapper, const std::string &path) {
  std::vector<std::string> messages;
  for (std::string &message : result.messages) {
    if (message.find("Aborting method " + wrapper + " ") != std::string::npos) continue;
    replace_all(message, wrapper, path);
    messages.push_back(message);
  }
  result.messages = std::move(messages);
  if (result.failure && result.failure->method == wrapper) result.failure->method = path;
  replace_all(result.output, wrapper, path);
}

}  // namespace

std::array<std::uint8_t, kPortRecordSize> PortRecord::bytes() const {
  return {max_speed,     ac_speed,     dc_speed,        current_speed, control_flag,
          override_flag, override_speed, start_phy_lane, end_phy_lane,  start_core_lane,
          end_core_lane, port_id,      link_hotplug,    pci_dev,       pci_fun,
          spare[0],      spare[1],     spare[2],        spare[3],      spare[4]};
}

Function &Function::byte(std::uint16_t offset, std::uint8_t value) {
  if (offset >= 0x1000) {
    throw std::out_of_range("configuration offset " + hex(offset) + " beyond 4 KiB");
  }
  bytes_[offset] = value;
  return *this;
}

Function &Function::word(std::uint16_t offset, std::uint16_t value) {
  byte(offset, static_cast<std::uint8_t>(value));
  return byte(static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(value >> 8));
}

Function &Function::dword(std::uint16_t offset, std::uint32_t value) {
  word(offset, static_cast<std::uint16_t>(value));
  return word(static_cast<std::uint16_t>(offset + 2), static_cast<std::uint16_t>(value >> 16));
}

std::map<std::uint16_t, std::uint32_t> Function::dwords() const {
  std::map<std::uint16_t, std::uint32_t> dwords;
  for (const auto &[offset, value] : bytes_) {
    const auto aligned = static_cast<std::uint16_t>(offset & ~3u);
    auto slot = dwords.try_emplace(aligned, 0xFFFFFFFFu).first;
    const unsigned shift = 8 * (offset - aligned);
    slot->second = (slot->second & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(value) << shift);
  }
  return dwords;
}

Function &Function::ids(std::uint16_t vendor, std::uint16_t device) {
  return dword(0x00, static_cast<std::uint32_t>(device) << 16 | vendor);
}

Function &Function::command(std::uint16_t value) { return word(0x04, value); }
Function &Function::status(std::uint16_t value) { return word(0x06, value); }
Function &Function::header_type(std::uint8_t value) { return byte(0x0E, value); }
Function &Function::capability_pointer(std::uint8_t value) { return byte(0x34, value); }

Function &Function::capabilities(const std::vector<Capability> &list) {
  capability_pointer(list.empty() ? 0 : list.front().offset);
  for (std::size_t i = 0; i < list.size(); ++i) {
    capability_entry(list[i].offset, list[i].id, i + 1 < list.size() ? list[i + 1].offset : 0);
  }
  return *this;
}

Function &Function::capability_entry(std::uint8_t offset, std::uint8_t id, std::uint8_t next) {
  byte(offset, id);
  return byte(static_cast<std::uint16_t>(offset + 1), next);
}

Function &Function::link(std::uint8_t capability, std::uint32_t control_status) {
  return dword(static_cast<std::uint16_t>(capability + 0x10), control_status);
}

Port &Port::record(const PortRecord &record) { return record_bytes(record.bytes()); }

Port &Port::record_bytes(const std::array<std::uint8_t, kPortRecordSize> &bytes) {
  record_ = bytes;
  return *this;
}

Port &Port::bus_range(std::uint8_t secondary, std::uint8_t subordinate) {
  root_.byte(0x19, secondary);
  root_.byte(0x1A, subordinate);
  return *this;
}

Port &Port::link_control(std::uint16_t value) {
  root_.word(0x68, value);
  return *this;
}

Function &Port::downstream(unsigned function) {
  auto &slot = downstream_.at(function);
  if (!slot) {
    slot.emplace();
  }
  return *slot;
}

Scenario::Scenario() : table_(template_table()) {}

Scenario::Scenario(Bytes table) : table_(std::move(table)), from_template_(false) {
  if (table_.size() < kHeaderSize) {
    throw std::invalid_argument("a table of " + std::to_string(table_.size()) + " bytes has no header");
  }
}

Scenario &Scenario::ecam_base(std::uint32_t base) {
  ecam_ = base;
  return *this;
}

Scenario &Scenario::policy(std::uint8_t value) {
  adat_[0] = value;
  return *this;
}

Scenario &Scenario::adat(std::size_t offset, const Bytes &bytes) {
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
  return functions_[{bus, device, function}];
}

Scenario &Scenario::set(const std::string &path, std::uint64_t value) {
  check_path(path);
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
  return static_cast<std::uint64_t>(ecam()) + (static_cast<std::uint64_t>(bus) << 20) +
         (static_cast<std::uint64_t>(device) << 15) + (static_cast<std::uint64_t>(function) << 12) + offset;
}

std::uint64_t Scenario::root_address(unsigned port, unsigned offset) const {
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
  const unsigned bus = secondary == root.end() ? 0xFF : secondary->second;
  return config_address(bus, 0, function, offset);
}

Bytes Scenario::table() const {
  Bytes table = table_;
  std::map<std::size_t, std::uint8_t> adat = adat_;
  for (unsigned i = 0; i < kPortCount; ++i) {
    if (const auto &record = ports_[i].record_data()) {
      for (std::size_t k = 0; k < kPortRecordSize; ++k) {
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
  const bool patch_agrb = has_agrb && (from_template_ || ecam_.has_value());
  if (patch_agrb) {
    const std::uint32_t base = ecam();
    for (unsigned k = 0; k < 4; ++k) {
      table[agrb + kAgrbValueOffset + k] = static_cast<std::uint8_t>(base >> (8 * k));
    }
  }
  if (!adat.empty()) {
    const std::size_t name = find_name(table, "ADAT");
    if (name == std::string::npos || name + kAdatDataOffset + kAdatSize > table.size()) {
      throw std::runtime_error("the table has no ADAT to fill");
    }
    for (const auto &[offset, value] : adat) {
      table[name + kAdatDataOffset + offset] = value;
    }
  }
  if (patch_agrb || !adat.empty()) {
    fix_checksum(table);
  }
  return table;
}

CallResult Scenario::call(const std::string &path, std::vector<Argument> args) const {
  return run({Call{path, std::move(args)}}).calls.at(0);
}

RunResult Scenario::run(const std::vector<Call> &calls, const RunOptions &options) const {
  // The modelled spaces, one 4 KiB page each. Ports come first and explicit
  // functions last, so an explicit function wins where both describe the
  // same page.
  detail::Pages pages;
  auto add = [&pages](std::uint64_t page, const Function &function) {
    Function &merged = pages[page];
    for (const auto &[offset, value] : function.bytes()) {
      merged.byte(offset, value);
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

  const Bytes loaded = table();
  detail::Batch batch;
  detail::FixtureCalls wrapped(loaded);
  for (const Call &call : calls) {
    auto command = detail::direct_command(call);
    batch.commands.push_back(command ? *command : wrapped.add(call));
    batch.paths.push_back(call.path);
  }
  const Bytes fixture = detail::compile_fixture(pages, wrapped.asl());

  const process::MemoryFile fixture_file("fixture.aml", std::string(fixture.begin(), fixture.end()));
  const process::MemoryFile table_file("table.aml", std::string(loaded.begin(), loaded.end()));
  std::string values;
  for (const auto &[path, value] : overrides_) values += path + " " + hex(value) + "\n";
  const process::MemoryFile values_file("values.txt", values);
  batch.files = {&fixture_file, &table_file};
  batch.args = {"-fv", "0xFF", "-vr"};
  if (!overrides_.empty()) {
    batch.files.push_back(&values_file);
    batch.args.insert(batch.args.end(), {"-fi", process::child_file_path(2)});
  }
  batch.args.insert(batch.args.end(), options_.begin(), options_.end());
  batch.args.insert(batch.args.end(), {process::child_file_path(0), process::child_file_path(1)});
  batch.limits = options.limits;
  batch.progress = options.progress;
  if (options.between) {
    batch.between = [&options](std::size_t index, const CallResult &result) {
      std::vector<std::string> commands;
      for (const Call &call : options.between(index, result)) {
        auto command = detail::direct_command(call);
        if (!command) throw std::invalid_argument(call.path + ": a call between calls must fit in one command");
        commands.push_back(*command);
      }
      return commands;
    };
  }

  RunResult run = detail::run_batch(batch);
  for (std::size_t c = 0; c < calls.size(); ++c) {
    const std::string &command = batch.commands[c];
    const auto wrapper = wrapped.wrapped().find(command.substr(command.find(' ') + 1));
    if (wrapper != wrapped.wrapped().end()) unwrap(run.calls[c], wrapper->first, wrapper->second);
  }
  run.table = detail::table_load_of(loaded, fixture, run.load_output);
  return run;
}

}  // namespace kora::acpica
