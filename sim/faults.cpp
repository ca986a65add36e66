// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fault injection by call name, n-th call and pool memory type.
#include "sim/faults.h"

namespace kora::sim {

// The new entry starts with its own count at zero, so calls made before arming don't bring it
// closer to its nth.
void FaultInjector::add(Fault fault) {
  ArmedFault armed;
  armed.fault = std::move(fault);
  armed_.push_back(std::move(armed));
}

void FaultInjector::fail(std::string call, unsigned nth, EFI_STATUS status) {
  add(Fault{std::move(call), nth, status, std::nullopt, FaultMode::Fail});
}

void FaultInjector::fail_every(std::string call, EFI_STATUS status) {
  add(Fault{std::move(call), 0, status, std::nullopt, FaultMode::Fail});
}

void FaultInjector::fail_pool(EFI_MEMORY_TYPE type, unsigned nth, EFI_STATUS status) {
  add(Fault{"AllocatePool", nth, status, type, FaultMode::Fail});
}

// Call numbers and the fired list survive, so a fault armed afterwards still reports numbers
// counted from the first call.
void FaultInjector::clear() { armed_.clear(); }

std::optional<FaultHit> FaultInjector::check(std::string_view call,
                                             std::optional<EFI_MEMORY_TYPE> pool_type) {
  auto it = calls_.find(call);
  if (it == calls_.end()) {
    it = calls_.emplace(std::string(call), 0u).first;
  }
  const unsigned number = ++it->second;

  std::optional<FaultHit> hit;
  ArmedFault *decides = nullptr;
  for (auto &armed : armed_) {
    const Fault &f = armed.fault;
    if (armed.spent || f.call != call) {
      continue;
    }
    // A fault limited to a pool type also skips calls that pass no type.
    if (f.pool_type && (!pool_type || *f.pool_type != *pool_type)) {
      continue;
    }
    // Counting goes on after an earlier fault has hit, so two faults armed together with nth 1 and
    // 2 fire on consecutive calls. Two with nth 1 both become spent on the same call, though the
    // second never fires.
    ++armed.seen;
    const bool fires = f.nth == 0 || armed.seen == f.nth;
    if (f.nth != 0 && armed.seen >= f.nth) {
      armed.spent = true;
    }
    if (fires && !hit) {
      hit = FaultHit{f.status, f.mode};
      decides = &armed;
    }
  }
  if (hit) {
    ++decides->fired;
    if (!decides->first_call) decides->first_call = number;
    fired_.push_back(std::string(call) + "#" + std::to_string(number));
  }
  return hit;
}

unsigned FaultInjector::calls(std::string_view call) const {
  auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

}  // namespace kora::sim
