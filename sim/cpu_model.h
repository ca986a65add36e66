// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated processor behind cpu/host_cpu.h: an MSR file, port I/O with
// the devices the firmware talks to (0x80 and 0xE0 are logged; the
// 0xCF8/0xCFC pair reaches a PCI configuration-space model), a CPUID table
// with the probe leaf's SI answer, and a virtual time-stamp counter that
// advances by fixed steps per RDTSC and per PAUSE, so timed loops run in
// no real time. Every access is logged with its position in the platform's
// order (seq) and the TSC at that moment. A test ends an endless firmware
// loop by throwing Halt from an observer; it propagates out of the image
// call, where the test catches it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu/host_cpu.h"
#include "lib/diag/fatal_stop.h"

namespace kora::sim {

class Platform;

// Thrown by an observer (or by the pause limit) to end a firmware loop
// that never returns on a real processor.
class Halt : public std::runtime_error {
 public:
  explicit Halt(const std::string &reason) : std::runtime_error(reason) {}
};

inline constexpr std::uint16_t kPostCodePort = POST_CODE_PORT;
inline constexpr std::uint16_t kDebugPort = FATAL_ANNOUNCE_PORT;
inline constexpr std::uint16_t kPciConfigAddressPort = 0xCF8;
inline constexpr std::uint16_t kPciConfigDataPort = 0xCFC;
inline constexpr std::uint32_t kProbeLeaf = FATAL_PROBE_LEAF;
// MSR 0xC001001F bit 46: extended configuration register bits 27:24 of
// 0xCF8 are honoured only while it is set, as on the processor.
inline constexpr std::uint32_t kMsrNbConfig = 0xC001001F;
inline constexpr std::uint64_t kNbConfigEnableCf8ExtCfg = 1ull << 46;

struct IoAccess {
  std::uint64_t seq = 0;
  std::uint64_t tsc = 0;
  std::uint16_t port = 0;
  std::uint8_t width = 0;  // bytes: 1, 2 or 4
  bool write = false;
  std::uint32_t value = 0;  // written, or returned by the read
};

struct MsrAccess {
  std::uint64_t seq = 0;
  std::uint64_t tsc = 0;
  std::uint32_t index = 0;
  bool write = false;
  std::uint64_t value = 0;
};

struct CpuidCall {
  std::uint64_t seq = 0;
  std::uint32_t leaf = 0;
  std::uint32_t ebx = 0;  // EBX and ECX as the caller set them
  std::uint32_t ecx = 0;
  CPUID_REGISTERS out{};
  std::uint16_t si = 0;  // SI after the instruction (the probe's answer)
};

struct TscRead {
  std::uint64_t seq = 0;
  std::uint64_t value = 0;
};

struct ConfigAccess {
  std::uint64_t seq = 0;
  std::uint8_t bus = 0, device = 0, function = 0;
  std::uint16_t reg = 0;  // byte offset, 0..0xFFF
  std::uint8_t width = 0;
  bool write = false;
  std::uint32_t value = 0;
};

// PCI configuration space of bus/device/function triples: 4 KiB each,
// present only once the test gives it a value; absent functions read as
// all ones and ignore writes.
class PciConfigSpace {
 public:
  void set32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t reg,
             std::uint32_t value);
  std::uint32_t get32(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                      std::uint16_t reg) const;
  bool present(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const;

  // Width-sized access as the data port performs it (logged by the Cpu).
  std::uint32_t read(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                     std::uint16_t reg, std::uint8_t width) const;
  void write(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t reg,
             std::uint8_t width, std::uint32_t value);

 private:
  static std::uint32_t key(std::uint8_t bus, std::uint8_t device, std::uint8_t function);
  std::map<std::uint32_t, std::array<std::uint8_t, 4096>> functions_;
};

class Cpu {
 public:
  explicit Cpu(Platform &platform);
  Cpu(const Cpu &) = delete;
  Cpu &operator=(const Cpu &) = delete;

  // The table bound to every image loaded into the platform.
  const KORA_HOST_CPU *host_table() const { return &table_; }

  // --- MSRs: a value per index; never-set indices read the default (0).
  void set_msr(std::uint32_t index, std::uint64_t value);
  std::uint64_t msr(std::uint32_t index) const;
  void set_msr_default(std::uint64_t value) { msr_default_ = value; }
  const std::vector<MsrAccess> &msr_log() const { return msr_log_; }
  std::vector<MsrAccess> msr_writes(std::optional<std::uint32_t> index = std::nullopt) const;

  // --- Port I/O. Reads of ports without a device return all ones.
  const std::vector<IoAccess> &io_log() const { return io_log_; }
  // Values written to one port, in order.
  std::vector<std::uint32_t> port_writes(std::uint16_t port) const;
  // Runs after each port write has been logged and carried out; may throw
  // Halt or change the platform (install a protocol at a chosen moment).
  void on_io_write(std::function<void(const IoAccess &)> observer);
  // Throws Halt at the count-th write to the port (counted from now).
  void halt_after_port_writes(std::uint16_t port, std::size_t count);
  // A device of the test's own on a port (reads return its value; the
  // logged access carries it).
  void set_port_reader(std::uint16_t port, std::function<std::uint32_t(std::uint8_t width)> reader);

  // --- PCI configuration space behind 0xCF8/0xCFC.
  PciConfigSpace &config() { return config_; }
  const std::vector<ConfigAccess> &config_log() const { return config_log_; }
  std::uint32_t config_address() const { return cf8_; }

  // --- CPUID. Unknown leaves return zeros; only the probe leaf writes SI.
  void set_cpuid(std::uint32_t leaf, CPUID_REGISTERS regs);
  void set_cpuid(std::uint32_t leaf, std::uint32_t subleaf, CPUID_REGISTERS regs);
  void set_probe_si(std::uint16_t si) { probe_si_ = si; }
  const std::vector<CpuidCall> &cpuid_log() const { return cpuid_log_; }

  // --- Time-stamp counter. RDTSC returns the counter and then advances it
  // by the RDTSC step; PAUSE advances it by the pause step.
  std::uint64_t tsc() const { return tsc_; }
  void set_tsc(std::uint64_t value) { tsc_ = value; }
  void advance_tsc(std::uint64_t ticks) { tsc_ += ticks; }
  void set_rdtsc_step(std::uint64_t ticks) { rdtsc_step_ = ticks; }
  void set_pause_step(std::uint64_t ticks) { pause_step_ = ticks; }
  const std::vector<TscRead> &tsc_reads() const { return tsc_reads_; }
  std::uint64_t pause_count() const { return pauses_; }
  void on_pause(std::function<void()> observer);
  // Safety net: Halt after this many PAUSEs in all (0 = no limit), so a
  // wait that never ends fails the test instead of hanging it.
  void set_pause_limit(std::uint64_t pauses) { pause_limit_ = pauses; }

  static constexpr std::uint64_t kDefaultRdtscStep = 16;
  static constexpr std::uint64_t kDefaultPauseStep = 1u << 24;
  static constexpr std::uint64_t kDefaultPauseLimit = 200'000;

  // --- The operations themselves (what the bound table calls).
  std::uint64_t read_msr(std::uint32_t index);
  void write_msr(std::uint32_t index, std::uint64_t value);
  void io_write(std::uint16_t port, std::uint32_t value, std::uint8_t width);
  std::uint32_t io_read(std::uint16_t port, std::uint8_t width);
  void cpuid(std::uint32_t leaf, std::uint32_t ebx, std::uint32_t ecx, CPUID_REGISTERS *out,
             std::uint16_t *si);
  std::uint64_t read_tsc();
  void pause();

 private:
  bool cf8_decode(std::uint16_t port, std::uint8_t width, std::uint8_t &bus, std::uint8_t &device,
                  std::uint8_t &function, std::uint16_t &reg) const;

  Platform &platform_;
  KORA_HOST_CPU table_{};
  std::map<std::uint32_t, std::uint64_t> msrs_;
  std::uint64_t msr_default_ = 0;
  std::vector<MsrAccess> msr_log_;
  std::vector<IoAccess> io_log_;
  std::vector<std::function<void(const IoAccess &)>> io_observers_;
  std::map<std::uint16_t, std::function<std::uint32_t(std::uint8_t)>> port_readers_;
  PciConfigSpace config_;
  std::vector<ConfigAccess> config_log_;
  std::uint32_t cf8_ = 0;
  std::map<std::uint64_t, CPUID_REGISTERS> cpuid_;  // key: leaf << 32 | subleaf
  std::map<std::uint32_t, CPUID_REGISTERS> cpuid_any_subleaf_;
  std::uint16_t probe_si_ = 0;
  std::vector<CpuidCall> cpuid_log_;
  std::uint64_t tsc_ = 0;
  std::uint64_t rdtsc_step_ = kDefaultRdtscStep;
  std::uint64_t pause_step_ = kDefaultPauseStep;
  std::uint64_t pauses_ = 0;
  std::uint64_t pause_limit_ = kDefaultPauseLimit;
  std::vector<TscRead> tsc_reads_;
  std::vector<std::function<void()>> pause_observers_;
};

}  // namespace kora::sim
