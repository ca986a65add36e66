// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated processor: MSRs, port I/O and its devices, CPUID, TSC.
#include "sim/cpu_model.h"

#include <cstring>

#include "sim/platform.h"

namespace kora::sim {
namespace {

// Builds a mask for the low width bytes: 1 gives 0xFF, 2 gives 0xFFFF. Widths of 4 and up take
// their own branch because shifting a 32-bit value by 32 is undefined. It also supplies the
// all-ones answer for reads that nothing claims.
std::uint32_t width_mask(std::uint8_t width) {
  return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// The context is the Cpu address that the constructor stored in the table, so each host function
// below can forward to its object.
Cpu &self(VOID *context) { return *static_cast<Cpu *>(context); }

UINT64 host_read_msr(VOID *c, UINT32 index) { return self(c).read_msr(index); }
VOID host_write_msr(VOID *c, UINT32 index, UINT64 value) { self(c).write_msr(index, value); }
VOID host_io_write(VOID *c, UINT16 port, UINT32 value, UINT8 width) {
  self(c).io_write(port, value, width);
}
UINT32 host_io_read(VOID *c, UINT16 port, UINT8 width) { return self(c).io_read(port, width); }
VOID host_cpuid(VOID *c, UINT32 leaf, UINT32 ebx, UINT32 ecx, CPUID_REGISTERS *out, UINT16 *si) {
  self(c).cpuid(leaf, ebx, ecx, out, si);
}
UINT64 host_read_tsc(VOID *c) { return self(c).read_tsc(); }
VOID host_pause(VOID *c) { self(c).pause(); }

}  // namespace

// --- PCI configuration space ---------------------------------------------

std::uint32_t PciConfigSpace::key(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
  // Packs the triple into a map key with function in bits 2:0, device in 7:3 and bus above: bus 1,
  // device 2, function 3 gives 0x113. Out-of-range inputs are masked, so device 0x21 lands on
  // device 1.
  return (std::uint32_t{bus} << 8) | (std::uint32_t{device & 0x1Fu} << 3) | (function & 0x7u);
}

void PciConfigSpace::set32(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                           std::uint16_t reg, std::uint32_t value) {
  // The first value set for a function creates its page filled with zeros; later calls keep the
  // bytes already there. This is what makes present() true, since write() does not create pages.
  auto &space = functions_.try_emplace(key(bus, device, function)).first->second;
  // The mask rounds the offset down to a dword and keeps it inside the page: 0xFFF becomes 0xFFC,
  // so the four bytes end at the last one.
  std::memcpy(space.data() + (reg & 0xFFCu), &value, 4);
}

std::uint32_t PciConfigSpace::get32(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                    std::uint16_t reg) const {
  return read(bus, device, function, static_cast<std::uint16_t>(reg & ~3u), 4);
}

bool PciConfigSpace::present(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const {
  return functions_.count(key(bus, device, function)) != 0;
}

std::uint32_t PciConfigSpace::read(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                   std::uint16_t reg, std::uint8_t width) const {
  auto it = functions_.find(key(bus, device, function));
  // An absent function answers ones of the access width, 0xFF for a byte and 0xFFFF for a word.
  if (it == functions_.end()) {
    return width_mask(width);
  }
  std::uint32_t value = 0;
  for (std::uint8_t i = 0; i < width; i++) {
    // Offsets wrap within the 4 KiB page, so four bytes at 0xFFE come from 0xFFE, 0xFFF, 0 and 1.
    // The lowest address supplies the lowest byte.
    const unsigned at = (reg + i) & 0xFFFu;
    value |= std::uint32_t{it->second[at]} << (8 * i);
  }
  return value;
}

void PciConfigSpace::write(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                           std::uint16_t reg, std::uint8_t width, std::uint32_t value) {
  auto it = functions_.find(key(bus, device, function));
  if (it == functions_.end()) {
    return;
  }
  for (std::uint8_t i = 0; i < width; i++) {
    it->second[(reg + i) & 0xFFFu] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// --- Processor ---------------------------------------------------------------

Cpu::Cpu(Platform &platform) : platform_(platform) {
  // The table carries this object's address, which is why the class forbids copying: a copied
  // table would still drive the first Cpu.
  table_.Context = this;
  table_.ReadMsr = host_read_msr;
  table_.WriteMsr = host_write_msr;
  table_.IoWrite = host_io_write;
  table_.IoRead = host_io_read;
  table_.Cpuid = host_cpuid;
  table_.ReadTsc = host_read_tsc;
  table_.Pause = host_pause;
}

// Sets the value without a log entry, so test setup does not show up among the firmware's writes.
void Cpu::set_msr(std::uint32_t index, std::uint64_t value) { msrs_[index] = value; }

std::uint64_t Cpu::msr(std::uint32_t index) const {
  auto it = msrs_.find(index);
  // The default is applied at lookup and not stored, so changing it later also changes what unset
  // indices read.
  return it == msrs_.end() ? msr_default_ : it->second;
}

// Without an index the writes to all MSRs are returned, in log order.
std::vector<MsrAccess> Cpu::msr_writes(std::optional<std::uint32_t> index) const {
  std::vector<MsrAccess> out;
  for (const auto &a : msr_log_) {
    if (a.write && (!index || a.index == *index)) {
      out.push_back(a);
    }
  }
  return out;
}

std::uint64_t Cpu::read_msr(std::uint32_t index) {
  const std::uint64_t value = msr(index);
  msr_log_.push_back(MsrAccess{platform_.next_seq(), tsc_, index, false, value});
  return value;
}

void Cpu::write_msr(std::uint32_t index, std::uint64_t value) {
  msrs_[index] = value;
  msr_log_.push_back(MsrAccess{platform_.next_seq(), tsc_, index, true, value});
}

std::vector<std::uint32_t> Cpu::port_writes(std::uint16_t port) const {
  std::vector<std::uint32_t> out;
  for (const auto &a : io_log_) {
    if (a.write && a.port == port) {
      out.push_back(a.value);
    }
  }
  return out;
}

// Observers run in the order they were added.
void Cpu::on_io_write(std::function<void(const IoAccess &)> observer) {
  io_observers_.push_back(std::move(observer));
}

void Cpu::halt_after_port_writes(std::uint16_t port, std::size_t count) {
  // The counter lives behind a shared pointer because io_write runs copies of the observers; a
  // counter held by value would start again at each write.
  auto seen = std::make_shared<std::size_t>(0);
  on_io_write([port, count, seen](const IoAccess &a) {
    // A count of 0 or 1 halts at the first write to the port. The observer stays registered, so
    // after a caught Halt the next write to the port throws again.
    if (a.port == port && ++*seen >= count) {
      throw Halt("halted at write " + std::to_string(*seen) + " to port " + std::to_string(port));
    }
  });
}

void Cpu::set_port_reader(std::uint16_t port,
                          std::function<std::uint32_t(std::uint8_t width)> reader) {
  port_readers_[port] = std::move(reader);
}

bool Cpu::cf8_decode(std::uint16_t port, std::uint8_t width, std::uint8_t &bus,
                     std::uint8_t &device, std::uint8_t &function, std::uint16_t &reg) const {
  // The access must lie wholly within 0xCFC to 0xCFF with bit 31 of the address set. Two bytes at
  // 0xCFE end at 0xCFF and pass; four bytes there do not.
  if (port < kPciConfigDataPort || port > kPciConfigDataPort + 3 ||
      port + width > kPciConfigDataPort + 4 || (cf8_ & 0x80000000u) == 0) {
    return false;
  }
  bus = static_cast<std::uint8_t>(cf8_ >> 16);
  device = (cf8_ >> 11) & 0x1F;
  function = (cf8_ >> 8) & 0x7;
  // With cf8_ at 0x80011A40, the bus is 1, the device 3, the function 2 and the register 0x40; an
  // access at port 0xCFE then reaches 0x42.
  std::uint16_t r = cf8_ & 0xFC;
  // Uses the unlogged lookup, so decoding leaves no MSR read in the log. With the bit set, address
  // bits 27:24 become register bits 11:8: a 3 there adds 0x300.
  if (msr(kMsrNbConfig) & kNbConfigEnableCf8ExtCfg) {
    r |= static_cast<std::uint16_t>(((cf8_ >> 24) & 0xF) << 8);
  }
  reg = static_cast<std::uint16_t>(r + (port - kPciConfigDataPort));
  return true;
}

void Cpu::io_write(std::uint16_t port, std::uint32_t value, std::uint8_t width) {
  value &= width_mask(width);
  const IoAccess access{platform_.next_seq(), tsc_, port, width, true, value};
  // Logged before it is carried out, so the entry exists even when an observer throws.
  io_log_.push_back(access);
  std::uint8_t bus, device, function;
  std::uint16_t reg;
  // A narrower write to the address port leaves cf8_ as it was: the decoder refuses that port too,
  // so the write is merely logged.
  if (port == kPciConfigAddressPort && width == 4) {
    cf8_ = value;
  } else if (cf8_decode(port, width, bus, device, function, reg)) {
    config_.write(bus, device, function, reg, width, value);
    // Carries the sequence number of the port access, so the two logs can be matched. Writes to
    // absent functions are logged as well.
    config_log_.push_back(
        ConfigAccess{access.seq, bus, device, function, reg, width, true, value});
  }
  // Iterates over a copy because an observer may add another one, which could reallocate the
  // vector. The newcomer first runs at the next write.
  const auto observers = io_observers_;
  for (const auto &observer : observers) {
    observer(access);
  }
}

std::uint32_t Cpu::io_read(std::uint16_t port, std::uint8_t width) {
  // Taken before a port reader runs, so whatever the reader itself causes to be numbered comes
  // after this read.
  const std::uint64_t seq = platform_.next_seq();
  std::uint32_t value = width_mask(width);
  std::uint8_t bus, device, function;
  std::uint16_t reg;
  // A test's reader goes before the built-in ports; placed on 0xCFC it replaces the configuration
  // access, and nothing enters config_log_.
  if (auto it = port_readers_.find(port); it != port_readers_.end()) {
    value = it->second(width) & width_mask(width);
  } else if (port == kPciConfigAddressPort && width == 4) {
    value = cf8_;
  } else if (cf8_decode(port, width, bus, device, function, reg)) {
    value = config_.read(bus, device, function, reg, width);
    config_log_.push_back(ConfigAccess{seq, bus, device, function, reg, width, false, value});
  }
  io_log_.push_back(IoAccess{seq, tsc_, port, width, false, value});
  return value;
}

void Cpu::set_cpuid(std::uint32_t leaf, CPUID_REGISTERS regs) { cpuid_any_subleaf_[leaf] = regs; }

void Cpu::set_cpuid(std::uint32_t leaf, std::uint32_t subleaf, CPUID_REGISTERS regs) {
  // The leaf is widened before the shift so that it survives in the upper half: leaf 7, subleaf 1
  // gives 0x700000001.
  cpuid_[(std::uint64_t{leaf} << 32) | subleaf] = regs;
}

void Cpu::cpuid(std::uint32_t leaf, std::uint32_t ebx, std::uint32_t ecx, CPUID_REGISTERS *out,
                std::uint16_t *si) {
  CPUID_REGISTERS regs{};
  // An exact leaf and subleaf match goes before the entry for the whole leaf; with neither, the
  // registers stay zero.
  if (auto it = cpuid_.find((std::uint64_t{leaf} << 32) | ecx); it != cpuid_.end()) {
    regs = it->second;
  } else if (auto any = cpuid_any_subleaf_.find(leaf); any != cpuid_any_subleaf_.end()) {
    regs = any->second;
  }
  // SI passes through unchanged except on the probe leaf. The log gets the resulting value even
  // when the caller gave no SI pointer.
  std::uint16_t si_after = si != nullptr ? *si : 0;
  if (leaf == kProbeLeaf) {
    si_after = probe_si_;
  }
  if (out != nullptr) {
    *out = regs;
  }
  if (si != nullptr) {
    *si = si_after;
  }
  cpuid_log_.push_back(CpuidCall{platform_.next_seq(), leaf, ebx, ecx, regs, si_after});
}

std::uint64_t Cpu::read_tsc() {
  // The caller gets the counter before the step: with the default step, two reads from 0 return 0
  // and 16.
  const std::uint64_t value = tsc_;
  tsc_ += rdtsc_step_;
  tsc_reads_.push_back(TscRead{platform_.next_seq(), value});
  return value;
}

void Cpu::on_pause(std::function<void()> observer) { pause_observers_.push_back(std::move(observer)); }

void Cpu::pause() {
  ++pauses_;
  tsc_ += pause_step_;
  // Checked before the observers and after the counters move, so the PAUSE that reaches the limit
  // is counted but no observer sees it.
  if (pause_limit_ != 0 && pauses_ >= pause_limit_) {
    throw Halt("pause limit of " + std::to_string(pause_limit_) + " reached");
  }
  const auto observers = pause_observers_;
  for (const auto &observer : observers) {
    observer();
  }
}

}  // namespace kora::sim
