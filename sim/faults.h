// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fault injection: any boot service or platform protocol call can be made
// to fail with a chosen status, on its n-th call from the moment the fault
// is armed or on every call; AllocatePool faults can also be restricted to
// one memory type. Services consult the injector at each call by name:
// boot services by their EFI_BOOT_SERVICES slot name ("AllocatePool",
// "LocateProtocol", ...), platform protocols as "<Protocol>.<Function>"
// ("AcpiTable.InstallAcpiTable", "DebugPrint.Print"; fixtures added to
// sim/ name theirs the same way, e.g. "Pcd.Get64").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/boot_services.h"

namespace kora::sim {

enum class FaultMode {
  Fail,      // the call does nothing and returns the status (outputs untouched)
  Override,  // the call is carried out, then returns the status instead of its own
};

struct Fault {
  std::string call;                          // service name, see above
  unsigned nth = 1;                          // 1 = the next matching call; 0 = every call
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;  // what the call returns
  std::optional<EFI_MEMORY_TYPE> pool_type;  // AllocatePool only: count and match this type only
  FaultMode mode = FaultMode::Fail;
};

struct FaultHit {
  EFI_STATUS status;
  FaultMode mode;
};

// An armed fault and what became of it.
struct ArmedFault {
  Fault fault;
  unsigned seen = 0;                  // matching calls counted since it was armed
  unsigned fired = 0;                 // times it made a call fail
  std::optional<unsigned> first_call;  // the call number (as in fired()) of its first firing
  bool spent = false;
};

class FaultInjector {
 public:
  void add(Fault fault);
  // Shorthands: the nth call from now (1 = next), every call, the nth pool
  // allocation of one memory type.
  void fail(std::string call, unsigned nth, EFI_STATUS status);
  void fail_every(std::string call, EFI_STATUS status);
  void fail_pool(EFI_MEMORY_TYPE type, unsigned nth, EFI_STATUS status = EFI_OUT_OF_RESOURCES);
  void clear();

  // For service implementations: counts the call and says whether it must
  // fail. Each armed fault counts only the calls it matches; the first
  // armed fault that fires decides.
  std::optional<FaultHit> check(std::string_view call,
                                std::optional<EFI_MEMORY_TYPE> pool_type = std::nullopt);

  // Calls seen of one service since the platform started.
  unsigned calls(std::string_view call) const;
  // The calls that were made to fail, in order ("AllocatePool#3").
  const std::vector<std::string> &fired() const { return fired_; }
  // Every fault armed, in the order armed, with what it did.
  const std::vector<ArmedFault> &armed() const { return armed_; }

 private:
  std::vector<ArmedFault> armed_;
  std::map<std::string, unsigned, std::less<>> calls_;
  std::vector<std::string> fired_;
};

}  // namespace kora::sim
