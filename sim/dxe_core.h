// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated DXE core: EFI_BOOT_SERVICES with EFIAPI thunks into this
// object. Pool allocation by memory type (every block tracked; new blocks
// filled with 0xAF, freed blocks filled with 0xDF, kept out of reuse and
// poisoned under AddressSanitizer until the platform ends), the protocol
// database, events with groups and protocol notifications, and the TPL
// with faithful dispatch: a signalled notification runs as soon as the
// current TPL is below its own, at its own TPL, so a TPL_CALLBACK
// notification signalled at TPL_APPLICATION runs before SignalEvent (or
// InstallProtocolInterface) returns, and one signalled from inside a
// notification of the same TPL runs after that one returns.
//
// Parameters are checked as a DXE core checks them; misuse that a real
// core would not survive is also recorded as a violation. Slots the system
// never calls record "unexpected boot service <name>" and return
// EFI_UNSUPPORTED. Every call consults the platform's fault injector
// under its slot name.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/faults.h"
#include "uefi/boot_services.h"

namespace kora::sim {

class Platform;

inline constexpr std::uint8_t kNewPoolFill = 0xAF;
inline constexpr std::uint8_t kFreedPoolFill = 0xDF;

struct PoolBlock {
  std::uint64_t seq = 0;
  void *address = nullptr;
  std::size_t size = 0;
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  bool freed = false;
  bool by_host = false;  // allocated by a test or fixture, not through AllocatePool
};

struct ProtocolEntry {
  std::uint64_t seq = 0;
  EFI_HANDLE handle = nullptr;
  EFI_GUID guid{};
  void *interface = nullptr;
};

// One boot-service or platform-protocol call, as the core saw it enter.
struct CallRecord {
  std::uint64_t seq = 0;
  std::string service;  // slot or "<Protocol>.<Function>" name, as faults name it
  unsigned number = 0;  // among the calls of this service since the platform started, from 1
  bool faulted = false;  // an injected fault decided its result
  // What the call is about, where its service takes it: the protocol (or
  // event group) GUID, the pool's memory type.
  std::optional<EFI_GUID> guid;
  std::optional<EFI_MEMORY_TYPE> pool_type;
};

struct EventInfo {
  EFI_EVENT event = nullptr;
  std::uint32_t type = 0;
  EFI_TPL tpl = 0;
  EFI_EVENT_NOTIFY notify = nullptr;
  void *context = nullptr;
  std::optional<EFI_GUID> group;
  std::vector<EFI_GUID> registered_for;  // RegisterProtocolNotify GUIDs
  bool closed = false;
  std::uint64_t notifications = 0;  // times its notification function ran
};

class DxeCore {
 public:
  explicit DxeCore(Platform &platform);
  ~DxeCore();
  DxeCore(const DxeCore &) = delete;
  DxeCore &operator=(const DxeCore &) = delete;

  EFI_BOOT_SERVICES *table() { return &table_; }
  EFI_TPL tpl() const { return tpl_; }

  // --- Pool.
  // Every block ever allocated, in order (freed ones included).
  std::vector<PoolBlock> pool_blocks() const;
  std::vector<PoolBlock> live_pool_blocks(std::optional<EFI_MEMORY_TYPE> type = std::nullopt) const;
  // The block that contains the address (start or inside), freed or not.
  std::optional<PoolBlock> pool_block(const void *address) const;
  // A pool block for a test or fixture (e.g. a table that the firmware
  // later frees): no boot-service call, no fault injection.
  void *allocate_pool(EFI_MEMORY_TYPE type, std::size_t size);

  // --- Protocols.
  // Installs as InstallProtocolInterface does (notifications included) on
  // a new handle or the given one, but as the platform's own act: not a
  // firmware call, so neither faults nor call observers apply. Throws
  // std::runtime_error when refused.
  EFI_HANDLE install_protocol(const EFI_GUID &guid, void *interface, EFI_HANDLE handle = nullptr);
  bool has_protocol(const EFI_GUID &guid) const;
  // The first interface installed for the GUID (may be null for marker
  // protocols); nullopt when there is none.
  std::optional<void *> find_protocol(const EFI_GUID &guid) const;
  std::vector<ProtocolEntry> protocols() const;
  // A new handle without protocols (image handles).
  EFI_HANDLE create_handle();

  // --- Events.
  std::vector<EventInfo> events() const;  // every event ever created, in order
  std::optional<EventInfo> event(EFI_EVENT event) const;
  std::vector<EventInfo> live_events() const;
  // Signals an event group as the core does itself (e.g. ready to boot):
  // a member event is created, signalled and closed.
  void signal_group(const EFI_GUID &group);

  // --- Observation.
  // Runs at the start of every boot-service call with its slot name,
  // before the call does anything (e.g. to install a protocol at a chosen
  // moment). May throw Halt.
  void on_call(std::function<void(std::string_view service)> observer);
  // Every call entered so far, in order: what a fault can be aimed at
  // ("AllocatePool" number 3 is --fail AllocatePool:3 from the start).
  const std::vector<CallRecord> &calls() const { return calls_; }

  // --- The services (what the thunks call).
  EFI_TPL raise_tpl(EFI_TPL new_tpl);
  void restore_tpl(EFI_TPL old_tpl);
  EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer);
  EFI_STATUS free_pool(VOID *buffer);
  EFI_STATUS create_event(std::uint32_t type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const void *context,
                          const EFI_GUID *group, EFI_EVENT *event, bool ex);
  EFI_STATUS signal_event(EFI_EVENT event);
  EFI_STATUS close_event(EFI_EVENT event);
  EFI_STATUS install_protocol_interface(EFI_HANDLE *handle, const EFI_GUID *guid,
                                        EFI_INTERFACE_TYPE type, void *interface);
  EFI_STATUS register_protocol_notify(const EFI_GUID *guid, EFI_EVENT event, VOID **registration);
  EFI_STATUS locate_protocol(const EFI_GUID *guid, VOID *registration, VOID **interface);
  void unexpected(const char *service);

  // For the thunks and the platform's protocols, at the start of each
  // call: runs the call observers, checks the call's TPL limit, counts the
  // call and returns the fault to inject, if any.
  std::optional<FaultHit> enter(std::string_view service, EFI_TPL max_tpl,
                                std::optional<EFI_MEMORY_TYPE> pool_type = std::nullopt);

 private:
  struct Event;
  struct Handle;
  struct Registration;
  struct Block;

  Event *find_event(EFI_EVENT event) const;
  Handle *find_handle(EFI_HANDLE handle) const;
  void queue(Event &event);
  void signal(Event &event);
  EFI_STATUS install(EFI_HANDLE &handle, const EFI_GUID &guid, void *interface);
  void dispatch_above(EFI_TPL tpl);
  void run_notification(Event &event);
  EventInfo info(const Event &event) const;
  void record(std::string_view kind, std::string message);

  Platform &platform_;
  EFI_BOOT_SERVICES table_{};
  EFI_TPL tpl_ = TPL_APPLICATION;
  std::vector<std::unique_ptr<Event>> events_;
  std::vector<std::unique_ptr<Handle>> handles_;
  std::vector<std::unique_ptr<Registration>> registrations_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::map<const void *, Block *> live_blocks_;
  std::vector<ProtocolEntry> protocols_;  // in installation order
  std::map<EFI_TPL, std::deque<Event *>> queues_;
  std::vector<std::function<void(std::string_view)>> call_observers_;
  std::vector<CallRecord> calls_;
};

}  // namespace kora::sim
