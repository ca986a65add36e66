// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// PCD protocol with dynamic tokens.
#include "sim/pcd.h"

#include <array>
#include <string>
#include <utility>

#include "sim/platform.h"
#include "uefi/guids.h"

namespace kora::sim {
namespace {

// The position of a name is the index of its slot, so the order must follow the members of
// PCD_PROTOCOL. The array size comes from the structure: a surplus name does not compile, while a
// missing one would leave a null pointer at the end.
constexpr std::array<const char *, sizeof(PCD_PROTOCOL) / sizeof(VOID *)> kSlotNames = {
    "SetSku",    "Get8",      "Get16",     "Get32",        "Get64",         "GetPtr",
    "GetBool",   "GetSize",   "Get8Ex",    "Get16Ex",      "Get32Ex",       "Get64Ex",
    "GetPtrEx",  "GetBoolEx", "GetSizeEx", "Set8",         "Set16",         "Set32",
    "Set64",     "SetPtr",    "SetBool",   "Set8Ex",       "Set16Ex",       "Set32Ex",
    "Set64Ex",   "SetPtrEx",  "SetBoolEx", "CallbackOnSet", "CancelCallback", "GetNextToken",
    "GetNextTokenSpace"};

// The thunks receive no object pointer, so they find their database through the active platform,
// whichever platform's interface was called.
PcdDatabase &active_pcd() { return pcd(Platform::active()); }

UINT64 EFIAPI get64_thunk(UINTN token) { return active_pcd().get64(token); }
EFI_STATUS EFIAPI set64_thunk(UINTN token, UINT64 value) { return active_pcd().set64(token, value); }

// A slot the system never calls: recorded, and harmless whatever the
// caller's signature (nothing is read, zero is returned).
template <std::size_t Slot>
UINT64 EFIAPI unexpected_thunk() {
  Platform::active().violations().record(Platform::active().next_seq(), violation::service,
                                         std::string("unexpected PCD function ") + kSlotNames[Slot]);
  return 0;
}

template <std::size_t... Slots>
void fill_unexpected(PCD_PROTOCOL &interface, std::index_sequence<Slots...>) {
  // Treats the structure as an array of pointers, which needs every member to be one function
  // pointer wide. Each slot gets its own instantiation, so the recorded violation can name it.
  VOID **slots = reinterpret_cast<VOID **>(&interface);
  ((slots[Slots] = reinterpret_cast<VOID *>(&unexpected_thunk<Slots>)), ...);
}

}  // namespace

PcdDatabase::PcdDatabase(Platform &platform) : platform_(platform) {
  // Fills the whole table first; the two working functions must be assigned afterwards or they
  // would be overwritten.
  fill_unexpected(interface_, std::make_index_sequence<kSlotNames.size()>());
  interface_.Get64 = get64_thunk;
  interface_.Set64 = set64_thunk;
}

// Uses find rather than the index operator, so asking for an unset token yields 0 without creating
// an entry.
std::uint64_t PcdDatabase::get(UINTN token) const {
  auto it = tokens_.find(token);
  return it == tokens_.end() ? 0 : it->second;
}

std::vector<PcdAccess> PcdDatabase::writes(UINTN token) const {
  std::vector<PcdAccess> out;
  for (const auto &access : log_) {
    if (access.write && access.token == token) {
      out.push_back(access);
    }
  }
  return out;
}

std::uint64_t PcdDatabase::get64(UINTN token) {
  const auto hit = platform_.core().enter("Pcd.Get64", TPL_NOTIFY);
  PcdAccess access{platform_.next_seq(), token, false, 0, EFI_SUCCESS};
  // Get64 has no status: a read made to fail yields 0.
  if (hit) {
    // Any hit, Override included, leaves the value at 0; set64 does tell the modes apart.
    access.status = hit->status;
  } else {
    access.value = get(token);
  }
  log_.push_back(access);
  return access.value;
}

EFI_STATUS PcdDatabase::set64(UINTN token, std::uint64_t value) {
  const auto hit = platform_.core().enter("Pcd.Set64", TPL_NOTIFY);
  PcdAccess access{platform_.next_seq(), token, true, value, EFI_SUCCESS};
  // An Override hit stores the value and still reports the injected status: setting token 456 to 7
  // leaves 7 in the store although the caller sees the error. With other hits the old value stays,
  // but the log entry below still shows the value that was attempted.
  if (!hit || hit->mode == FaultMode::Override) {
    tokens_[token] = value;
  }
  if (hit) {
    access.status = hit->status;
  }
  log_.push_back(access);
  return access.status;
}

PcdDatabase &pcd(Platform &platform) { return platform.attach<PcdDatabase>(platform); }

PcdDatabase &install_pcd(Platform &platform) {
  PcdDatabase &database = pcd(platform);
  platform.install_protocol(gPcdProtocolGuid, database.interface());
  return database;
}

}  // namespace kora::sim
