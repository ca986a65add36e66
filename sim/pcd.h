// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's PCD_PROTOCOL with dynamic tokens: each token holds a
// 64-bit value (0 until set). Get64 and Set64 work on that store and are
// logged; every other slot records an "unexpected PCD function" violation.
// Fault injection names: "Pcd.Get64" (a failing read yields 0) and
// "Pcd.Set64" (a failing write stores nothing and returns the status).
//
//   auto &pcd = kora::sim::install_pcd(platform);
//   pcd.set(456, comm_buffer_address);
//   ... pcd.get(455) ...
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "uefi/protocols/pcd.h"

namespace kora::sim {

class Platform;

struct PcdAccess {
  std::uint64_t seq = 0;
  UINTN token = 0;
  bool write = false;
  std::uint64_t value = 0;  // read or written
  EFI_STATUS status = EFI_SUCCESS;
};

class PcdDatabase {
 public:
  explicit PcdDatabase(Platform &platform);
  PcdDatabase(const PcdDatabase &) = delete;
  PcdDatabase &operator=(const PcdDatabase &) = delete;

  PCD_PROTOCOL *interface() { return &interface_; }

  // The store as the test sets and reads it (not logged, no faults).
  void set(UINTN token, std::uint64_t value) { tokens_[token] = value; }
  std::uint64_t get(UINTN token) const;

  // Every Get64 and Set64 the firmware made, in order.
  const std::vector<PcdAccess> &log() const { return log_; }
  std::vector<PcdAccess> writes(UINTN token) const;

  // What the protocol's functions do.
  std::uint64_t get64(UINTN token);
  EFI_STATUS set64(UINTN token, std::uint64_t value);

 private:
  Platform &platform_;
  PCD_PROTOCOL interface_{};
  std::map<UINTN, std::uint64_t> tokens_;
  std::vector<PcdAccess> log_;
};

// The platform's PCD database (created on first use).
PcdDatabase &pcd(Platform &platform);
// Installs the PCD protocol on a new handle; returns the database.
PcdDatabase &install_pcd(Platform &platform);

}  // namespace kora::sim
