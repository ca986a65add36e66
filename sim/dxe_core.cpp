// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated DXE core: boot services, pool, protocol database, events
// and TPL dispatch.
#include "sim/dxe_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/platform.h"
#include "uefi/status.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Under AddressSanitizer a poisoned range traps on any instrumented access, which exposes use of
// pool memory after FreePool.
#define KORA_POISON(address, size) __asan_poison_memory_region((address), (size))
#define KORA_UNPOISON(address, size) __asan_unpoison_memory_region((address), (size))
#else
// Without the sanitizer the arguments are still evaluated and discarded, so callers compile
// without unused-value warnings.
#define KORA_POISON(address, size) ((void)(address), (void)(size))
#define KORA_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace kora::sim {

// The address of this object is the EFI_EVENT given to the firmware. Closed events stay in
// events_, so a stale handle can be told from an unknown one.
struct DxeCore::Event {
  std::uint64_t seq = 0;
  std::uint32_t type = 0;
  EFI_TPL tpl = 0;
  EFI_EVENT_NOTIFY notify = nullptr;
  void *context = nullptr;
  std::optional<EFI_GUID> group;
  bool closed = false;
  // True while the event sits in a queue; it keeps repeated signals from adding a second entry.
  bool queued = false;
  bool signalled = false;  // state of an event without a notification to queue
  std::uint64_t notifications = 0;
};

// Its address serves as the EFI_HANDLE; the protocols themselves are held in protocols_ and refer
// back to it.
struct DxeCore::Handle {
  std::uint64_t seq = 0;
};

// Its address is the registration value the firmware passes back to LocateProtocol.
struct DxeCore::Registration {
  Event *event = nullptr;
  EFI_GUID guid{};
  std::deque<void *> pending;  // interfaces installed since, for LocateProtocol
  // Cleared when the event is closed, after which new installations no longer queue interfaces
  // here or signal it.
  bool live = true;
};

// Holds the memory together with its description. A freed block keeps both until the core is
// destroyed.
struct DxeCore::Block {
  PoolBlock info;
  std::unique_ptr<std::uint8_t[]> memory;
};

namespace {

// Larger requests fail as a real pool would, instead of exhausting the host.
constexpr UINTN kMaxPoolRequest = UINTN{1} << 30;

// Boot services carry no context argument, so the thunks find their core through the active
// platform.
DxeCore &core() { return Platform::active().core(); }

std::string guid_text(const EFI_GUID &g) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buffer;
}

std::string pointer_text(const void *p) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}

// Bytewise comparison works because the GUID's fields, 4, 2, 2 and 8 bytes, leave no padding
// between them.
bool same_guid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Checks the type with the runtime bit removed, so each listed combination is accepted with or
// without it. Asking for both wait and signal notification matches no case and is refused.
bool valid_event_type(std::uint32_t type) {
  const std::uint32_t base = type & ~EVT_RUNTIME;
  switch (base) {
    case 0:
    case EVT_TIMER:
    case EVT_TIMER | EVT_NOTIFY_SIGNAL:
    case EVT_TIMER | EVT_NOTIFY_WAIT:
    case EVT_NOTIFY_WAIT:
    case EVT_NOTIFY_SIGNAL:
    case EVT_SIGNAL_EXIT_BOOT_SERVICES:
      return true;
    default:
      // The virtual address change type contains the runtime bit itself, so it has to be compared
      // before that bit is stripped.
      return type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  }
}

// Does nothing; signal_group needs a notification function for the temporary event it puts into
// the group.
VOID EFIAPI group_member_notify(EFI_EVENT, VOID *) {}

// --- Thunks: the firmware's calls arrive here in the Microsoft convention.
EFI_TPL EFIAPI raise_tpl_thunk(EFI_TPL new_tpl) { return core().raise_tpl(new_tpl); }
VOID EFIAPI restore_tpl_thunk(EFI_TPL old_tpl) { core().restore_tpl(old_tpl); }
EFI_STATUS EFIAPI allocate_pool_thunk(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  return core().allocate_pool(type, size, buffer);
}
EFI_STATUS EFIAPI free_pool_thunk(VOID *buffer) { return core().free_pool(buffer); }
EFI_STATUS EFIAPI create_event_thunk(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                                     VOID *context, EFI_EVENT *event) {
  // The last argument selects the service name used for faults, logs and violations; both creation
  // services share one implementation.
  return core().create_event(type, tpl, notify, context, nullptr, event, false);
}
EFI_STATUS EFIAPI create_event_ex_thunk(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                                        CONST VOID *context, CONST EFI_GUID *group,
                                        EFI_EVENT *event) {
  return core().create_event(type, tpl, notify, context, group, event, true);
}
EFI_STATUS EFIAPI signal_event_thunk(EFI_EVENT event) { return core().signal_event(event); }
EFI_STATUS EFIAPI close_event_thunk(EFI_EVENT event) { return core().close_event(event); }
EFI_STATUS EFIAPI install_protocol_interface_thunk(EFI_HANDLE *handle, EFI_GUID *guid,
                                                   EFI_INTERFACE_TYPE type, VOID *interface) {
  return core().install_protocol_interface(handle, guid, type, interface);
}
EFI_STATUS EFIAPI register_protocol_notify_thunk(EFI_GUID *guid, EFI_EVENT event,
                                                 VOID **registration) {
  return core().register_protocol_notify(guid, event, registration);
}
EFI_STATUS EFIAPI locate_protocol_thunk(EFI_GUID *guid, VOID *registration, VOID **interface) {
  return core().locate_protocol(guid, registration, interface);
}

// Wraps a string literal in a type usable as a template argument, so that a name can select a
// function at compile time.
template <std::size_t N>
struct SlotName {
  char text[N];
  constexpr SlotName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// Each slot name yields its own function, so the pointer called identifies the service. It
// declares no parameters: in the x64 calling convention the caller cleans up the arguments, so one
// signature serves every slot.
template <SlotName name>
EFI_STATUS EFIAPI unexpected_thunk() {
  core().unexpected(name.text);
  return EFI_UNSUPPORTED;
}

}  // namespace

// The field name is also turned into the string, so the slot and the name it reports cannot drift
// apart.
#define KORA_UNEXPECTED_SLOT(slot) table_.slot = reinterpret_cast<void *>(&unexpected_thunk<#slot>)

DxeCore::DxeCore(Platform &platform) : platform_(platform) {
  table_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  // The major revision is in the upper 16 bits and the minor in the lower, in tenths and
  // hundredths: 0x00020046 is UEFI 2.70.
  table_.Hdr.Revision = (2u << 16) | 70u;
  table_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  table_.RaiseTPL = raise_tpl_thunk;
  table_.RestoreTPL = restore_tpl_thunk;
  table_.AllocatePool = allocate_pool_thunk;
  table_.FreePool = free_pool_thunk;
  table_.CreateEvent = create_event_thunk;
  table_.SignalEvent = signal_event_thunk;
  table_.CloseEvent = close_event_thunk;
  table_.InstallProtocolInterface = install_protocol_interface_thunk;
  table_.RegisterProtocolNotify = register_protocol_notify_thunk;
  table_.LocateProtocol = locate_protocol_thunk;
  table_.CreateEventEx = create_event_ex_thunk;
  table_.Reserved = nullptr;
  // The services without an implementation get a reporting function, so a call to one is recorded
  // and returns EFI_UNSUPPORTED where a null slot would crash.
  KORA_UNEXPECTED_SLOT(AllocatePages);
  KORA_UNEXPECTED_SLOT(FreePages);
  KORA_UNEXPECTED_SLOT(GetMemoryMap);
  KORA_UNEXPECTED_SLOT(SetTimer);
  KORA_UNEXPECTED_SLOT(WaitForEvent);
  KORA_UNEXPECTED_SLOT(CheckEvent);
  KORA_UNEXPECTED_SLOT(ReinstallProtocolInterface);
  KORA_UNEXPECTED_SLOT(UninstallProtocolInterface);
  KORA_UNEXPECTED_SLOT(HandleProtocol);
  KORA_UNEXPECTED_SLOT(LocateHandle);
  KORA_UNEXPECTED_SLOT(LocateDevicePath);
  KORA_UNEXPECTED_SLOT(InstallConfigurationTable);
  KORA_UNEXPECTED_SLOT(LoadImage);
  KORA_UNEXPECTED_SLOT(StartImage);
  KORA_UNEXPECTED_SLOT(Exit);
  KORA_UNEXPECTED_SLOT(UnloadImage);
  KORA_UNEXPECTED_SLOT(ExitBootServices);
  KORA_UNEXPECTED_SLOT(GetNextMonotonicCount);
  KORA_UNEXPECTED_SLOT(Stall);
  KORA_UNEXPECTED_SLOT(SetWatchdogTimer);
  KORA_UNEXPECTED_SLOT(ConnectController);
  KORA_UNEXPECTED_SLOT(DisconnectController);
  KORA_UNEXPECTED_SLOT(OpenProtocol);
  KORA_UNEXPECTED_SLOT(CloseProtocol);
  KORA_UNEXPECTED_SLOT(OpenProtocolInformation);
  KORA_UNEXPECTED_SLOT(ProtocolsPerHandle);
  KORA_UNEXPECTED_SLOT(LocateHandleBuffer);
  KORA_UNEXPECTED_SLOT(InstallMultipleProtocolInterfaces);
  KORA_UNEXPECTED_SLOT(UninstallMultipleProtocolInterfaces);
  KORA_UNEXPECTED_SLOT(CalculateCrc32);
  KORA_UNEXPECTED_SLOT(CopyMem);
  KORA_UNEXPECTED_SLOT(SetMem);
}

#undef KORA_UNEXPECTED_SLOT

DxeCore::~DxeCore() {
  // Members are destroyed after this body. Freed blocks are still poisoned, and the mark has to go
  // before their memory returns to the host's allocator, which may hand it out again.
  for (auto &block : blocks_) {
    if (block->info.freed) {
      KORA_UNPOISON(block->memory.get(), block->info.size);
    }
  }
}

void DxeCore::record(std::string_view kind, std::string message) {
  platform_.record(kind, std::move(message));
}

// The common entry of the services: it runs the observers, checks the TPL, looks up a fault and
// logs the call. A returned hit is for the service to act on: Fail mode returns before any work,
// other modes do the work and replace the status.
std::optional<FaultHit> DxeCore::enter(std::string_view service, EFI_TPL max_tpl,
                                       std::optional<EFI_MEMORY_TYPE> pool_type) {
  // A copy, because an observer may register another while the loop runs.
  const auto observers = call_observers_;
  for (const auto &observer : observers) {
    observer(service);
  }
  // A TPL above the limit is recorded but does not stop the call, so the firmware goes on and the
  // test sees the violation.
  if (tpl_ > max_tpl) {
    record(violation::tpl, std::string(service) + " called at TPL " + std::to_string(tpl_) +
                               ", above its limit " + std::to_string(max_tpl));
  }
  auto hit = platform_.faults().check(service, pool_type);
  // The GUID is left empty here. Services that have one fill it in through calls_.back() right
  // after enter returns, before other work can add an entry.
  calls_.push_back({platform_.next_seq(), std::string(service), platform_.faults().calls(service), hit.has_value(),
                    std::nullopt, pool_type});
  return hit;
}

void DxeCore::on_call(std::function<void(std::string_view)> observer) {
  call_observers_.push_back(std::move(observer));
}

void DxeCore::unexpected(const char *service) {
  // The highest limit is passed, so a call to an unimplemented service is reported as such without
  // a TPL complaint at any legal level.
  enter(service, TPL_HIGH_LEVEL);
  record(violation::service, std::string("unexpected boot service ") + service);
}

// --- TPL ------------------------------------------------------------------------

EFI_TPL DxeCore::raise_tpl(EFI_TPL new_tpl) {
  enter("RaiseTPL", TPL_HIGH_LEVEL);
  const EFI_TPL old = tpl_;
  if (new_tpl < old) {
    record(violation::tpl, "RaiseTPL to " + std::to_string(new_tpl) + " below the current TPL " +
                               std::to_string(old));
  }
  if (new_tpl > TPL_HIGH_LEVEL) {
    record(violation::tpl, "RaiseTPL to " + std::to_string(new_tpl) + " above TPL_HIGH_LEVEL");
  }
  // The new level is taken even after a violation, and nothing is dispatched, since raising cannot
  // make a waiting event eligible.
  tpl_ = new_tpl;
  return old;
}

void DxeCore::restore_tpl(EFI_TPL old_tpl) {
  enter("RestoreTPL", TPL_HIGH_LEVEL);
  if (old_tpl > tpl_) {
    record(violation::tpl, "RestoreTPL to " + std::to_string(old_tpl) + " above the current TPL " +
                               std::to_string(tpl_));
  }
  // The TPL is not assigned here: dispatch_above leaves it at old_tpl once the notifications that
  // were held back have run.
  dispatch_above(old_tpl);
}

// Marks an event as signalled without running anything; dispatch_above does that later. Closed
// events are ignored.
void DxeCore::queue(Event &event) {
  if (event.closed) {
    return;
  }
  // Events without signal notification, including those of the wait kind, just latch the state.
  if ((event.type & EVT_NOTIFY_SIGNAL) == 0) {
    event.signalled = true;
    return;
  }
  // Several signals before the dispatch collapse into one notification.
  if (!event.queued) {
    event.queued = true;
    queues_[event.tpl].push_back(&event);
  }
}

// Runs queued notifications with a TPL strictly above floor, highest first and in signal order
// within a level, then leaves the TPL at floor. With floor 4 and events waiting at 8 and 16, the
// one at 16 runs first; with floor 8, the one at 8 keeps waiting.
void DxeCore::dispatch_above(EFI_TPL floor) {
  // The destructor sets the TPL on every way out, including an exception such as Halt thrown from
  // within a notification.
  struct Restore {
    EFI_TPL &tpl;
    EFI_TPL value;
    ~Restore() { tpl = value; }
  } restore{tpl_, floor};
  for (;;) {
    Event *next = nullptr;
    // The search starts again from the highest TPL each round, because the notification just run
    // may have queued something more urgent.
    for (auto it = queues_.rbegin(); it != queues_.rend() && it->first > floor; ++it) {
      if (!it->second.empty()) {
        next = it->second.front();
        it->second.pop_front();
        break;
      }
    }
    if (next == nullptr) {
      break;
    }
    // Cleared before the call so that a notification can signal its own event again. That entry
    // waits for a later round, since a nested dispatch runs only what is above the current TPL.
    next->queued = false;
    // The notification runs at its event's TPL, which is also the floor for any dispatch it
    // triggers through SignalEvent.
    tpl_ = next->tpl;
    run_notification(*next);
  }
}

void DxeCore::run_notification(Event &event) {
  // CloseEvent removes its event from the queue, but the temporary event of signal_group can be
  // closed while still queued; this test drops it.
  if (event.closed || event.notify == nullptr) {
    return;
  }
  // An image may be unloaded with its event still open. The call is then recorded as a violation
  // and skipped, since the function pointer leads into code that is gone.
  if (const Image *image =
          platform_.unloaded_image_containing(reinterpret_cast<const void *>(event.notify))) {
    record(violation::event, "notification of event " + pointer_text(&event) +
                                 " would run in unloaded image " + image->name());
    return;
  }
  // Counted before the call, so a notification that ends in an exception is included.
  ++event.notifications;
  event.notify(static_cast<EFI_EVENT>(&event), event.context);
}

// --- Pool -----------------------------------------------------------------------

void *DxeCore::allocate_pool(EFI_MEMORY_TYPE type, std::size_t size) {
  auto block = std::make_unique<Block>();
  // A size of 0 still yields a distinct non-null address, so empty allocations can be tracked and
  // freed like others.
  block->memory.reset(new std::uint8_t[size]);
  // A fixed fill makes a read of uninitialised pool memory give the same result in each run.
  std::memset(block->memory.get(), kNewPoolFill, size);
  // Marked as the host's own; the AllocatePool service clears the mark for blocks the firmware
  // requests.
  block->info = PoolBlock{platform_.next_seq(), block->memory.get(), size, type, false, true};
  void *address = block->memory.get();
  live_blocks_[address] = block.get();
  blocks_.push_back(std::move(block));
  return address;
}

EFI_STATUS DxeCore::allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  const auto fault = enter("AllocatePool", TPL_NOTIFY, type);
  if (fault && fault->mode == FaultMode::Fail) {
    return fault->status;
  }
  if (buffer == nullptr) {
    record(violation::parameter, "AllocatePool with a null Buffer");
    return EFI_INVALID_PARAMETER;
  }
  const auto raw = static_cast<std::uint32_t>(type);
  // Refuses the gap between the defined types and 0x70000000, where the ranges for OEM and OS
  // loader types begin, and three defined types that pool memory may not have.
  if ((raw >= EfiMaxMemoryType && raw < 0x70000000u) || type == EfiConventionalMemory ||
      type == EfiPersistentMemory || type == EfiUnacceptedMemoryType) {
    return EFI_INVALID_PARAMETER;
  }
  // A request of exactly 1 GiB still passes; one byte more fails without touching the host's heap.
  if (size > kMaxPoolRequest) {
    return EFI_OUT_OF_RESOURCES;
  }
  void *address = allocate_pool(type, static_cast<std::size_t>(size));
  live_blocks_[address]->info.by_host = false;
  *buffer = address;
  // A fault that is not in Fail mode gets here with the memory allocated and the buffer set, and
  // changes the returned status alone.
  return fault ? fault->status : EFI_SUCCESS;
}

EFI_STATUS DxeCore::free_pool(VOID *buffer) {
  const auto fault = enter("FreePool", TPL_NOTIFY);
  if (fault && fault->mode == FaultMode::Fail) {
    return fault->status;
  }
  if (buffer == nullptr) {
    record(violation::pool, "FreePool of a null pointer");
    return EFI_INVALID_PARAMETER;
  }
  // The map holds live blocks by start address, so a hit means a valid free; the rest of the
  // function works out what went wrong with a miss.
  if (auto it = live_blocks_.find(buffer); it != live_blocks_.end()) {
    Block &block = *it->second;
    // The fill must come before the poisoning, as writing to the block afterwards would trip the
    // sanitizer.
    std::memset(block.memory.get(), kFreedPoolFill, block.info.size);
    KORA_POISON(block.memory.get(), block.info.size);
    block.info.freed = true;
    // The entry leaves the map but the block stays in blocks_ with its memory. The host therefore
    // cannot reuse the address, and a second free is recognised.
    live_blocks_.erase(it);
    return fault ? fault->status : EFI_SUCCESS;
  }
  const auto found = pool_block(buffer);
  // Live blocks were handled above, so a match on the start address here is a block freed earlier;
  // a match elsewhere in a block is an interior pointer, whether that block is live or freed.
  if (found && found->address == buffer) {
    record(violation::pool, "FreePool of block " + pointer_text(buffer) +
                                " that was already freed (" + std::to_string(found->size) +
                                " bytes)");
  } else if (found) {
    record(violation::pool, "FreePool of " + pointer_text(buffer) + ", inside block " +
                                pointer_text(found->address) + " (" + std::to_string(found->size) +
                                " bytes)");
  } else {
    record(violation::pool, "FreePool of unknown block " + pointer_text(buffer));
  }
  return EFI_INVALID_PARAMETER;
}

// Includes freed blocks, in allocation order; the copies are snapshots that later frees do not
// update.
std::vector<PoolBlock> DxeCore::pool_blocks() const {
  std::vector<PoolBlock> out;
  for (const auto &block : blocks_) {
    out.push_back(block->info);
  }
  return out;
}

std::vector<PoolBlock> DxeCore::live_pool_blocks(std::optional<EFI_MEMORY_TYPE> type) const {
  std::vector<PoolBlock> out;
  for (const auto &block : blocks_) {
    if (!block->info.freed && (!type || block->info.type == *type)) {
      out.push_back(block->info);
    }
  }
  return out;
}

std::optional<PoolBlock> DxeCore::pool_block(const void *address) const {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  for (const auto &block : blocks_) {
    const auto begin = reinterpret_cast<std::uintptr_t>(block->memory.get());
    // The start is compared separately so that a zero-sized block can be found. A 16-byte block at
    // 0x1000 matches 0x1000 to 0x100F, and 0x1010 is outside.
    if (a == begin || (a > begin && a < begin + block->info.size)) {
      return block->info;
    }
  }
  return std::nullopt;
}

// --- Events ---------------------------------------------------------------------

DxeCore::Event *DxeCore::find_event(EFI_EVENT event) const {
  // Compares addresses without dereferencing the handle, so a garbage value from the firmware
  // gives null. Closed events are found too, and callers test for that.
  for (const auto &e : events_) {
    if (static_cast<EFI_EVENT>(e.get()) == event) {
      return e.get();
    }
  }
  return nullptr;
}

EFI_STATUS DxeCore::create_event(std::uint32_t type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                                 const void *context, const EFI_GUID *group, EFI_EVENT *event,
                                 bool ex) {
  const auto fault = enter(ex ? "CreateEventEx" : "CreateEvent", TPL_NOTIFY);
  // Set before the fault check so that a call made to fail still shows its GUID in the log.
  if (group != nullptr) calls_.back().guid = *group;
  if (fault && fault->mode == FaultMode::Fail) {
    return fault->status;
  }
  if (event == nullptr) {
    record(violation::parameter, std::string(ex ? "CreateEventEx" : "CreateEvent") +
                                     " with a null Event");
    return EFI_INVALID_PARAMETER;
  }
  if (!valid_event_type(type)) {
    return EFI_INVALID_PARAMETER;
  }
  // These two types stand for groups of their own, so naming another group with them is refused.
  if (group != nullptr &&
      (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
    // A notification TPL must lie strictly between TPL_APPLICATION and TPL_HIGH_LEVEL. Events
    // without a notification skip the test, and their TPL and function are stored unchecked.
    if (notify == nullptr || tpl <= TPL_APPLICATION || tpl >= TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  auto e = std::make_unique<Event>();
  e->seq = platform_.next_seq();
  e->type = type;
  e->tpl = tpl;
  e->notify = notify;
  e->context = const_cast<void *>(context);
  if (group != nullptr) {
    e->group = *group;
  }
  *event = static_cast<EFI_EVENT>(e.get());
  // The vector holds pointers, so its growth does not move the event and the handle just returned
  // stays valid.
  events_.push_back(std::move(e));
  return fault ? fault->status : EFI_SUCCESS;
}

EFI_STATUS DxeCore::signal_event(EFI_EVENT event) {
  const auto fault = enter("SignalEvent", TPL_HIGH_LEVEL);
  if (fault && fault->mode == FaultMode::Fail) {
    return fault->status;
  }
  Event *e = find_event(event);
  if (e == nullptr || e->closed) {
    record(violation::event, std::string("SignalEvent of ") + (e ? "closed" : "unknown") +
                                 " event " + pointer_text(event));
    return EFI_INVALID_PARAMETER;
  }
  signal(*e);
  // Events above the caller's TPL run before SignalEvent returns; those at or below it wait until
  // the TPL is lowered.
  dispatch_above(tpl_);
  return fault ? fault->status : EFI_SUCCESS;
}

// Signals the event or, if it belongs to a group, each open member of that group. It queues
// without running anything, so events_ cannot change under the loop, and the later dispatch orders
// the members by TPL.
void DxeCore::signal(Event &event) {
  if (!event.group) {
    queue(event);
    return;
  }
  const EFI_GUID group = *event.group;
  for (auto &member : events_) {
    if (member->group && same_guid(*member->group, group)) {
      queue(*member);
    }
  }
}

EFI_STATUS DxeCore::close_event(EFI_EVENT event) {
  const auto fault = enter("CloseEvent", TPL_NOTIFY);
  if (fault && fault->mode == FaultMode::Fail) {
    return fault->status;
  }
  Event *e = find_event(event);
  if (e == nullptr || e->closed) {
    record(violation::event, std::string("CloseEvent of ") + (e ? "closed" : "unknown") +
                                 " event " + pointer_text(event));
    return EFI_INVALID_PARAMETER;
  }
  // The event is flagged and not erased, so later use of the handle can be reported as a closed
  // event.
  e->closed = true;
  if (e->queued) {
    auto &q = queues_[e->tpl];
    // A notification that was queued but has not run is cancelled by the close.
    q.erase(std::remove(q.begin(), q.end(), e), q.end());
    e->queued = false;
  }
  // The registration objects stay, so LocateProtocol still knows their values, but it finds
  // nothing pending and returns EFI_NOT_FOUND.
  for (auto &r : registrations_) {
    if (r->event == e) {
      r->live = false;
      r->pending.clear();
    }
  }
  return fault ? fault->status : EFI_SUCCESS;
}

EventInfo DxeCore::info(const Event &e) const {
  EventInfo out;
  out.event = const_cast<Event *>(&e);
  out.type = e.type;
  out.tpl = e.tpl;
  out.notify = e.notify;
  out.context = e.context;
  out.group = e.group;
  out.closed = e.closed;
  out.notifications = e.notifications;
  // The GUIDs come from live registrations, so a closed event lists none, even if it was
  // registered before.
  for (const auto &r : registrations_) {
    if (r->event == &e && r->live) {
      out.registered_for.push_back(r->guid);
    }
  }
  return out;
}

std::vector<EventInfo> DxeCore::events() const {
  std::vector<EventInfo> out;
  for (const auto &e : events_) {
    out.push_back(info(*e));
  }
  return out;
}

std::vector<EventInfo> DxeCore::live_events() const {
  std::vector<EventInfo> out;
  for (const auto &e : events_) {
    if (!e->closed) {
      out.push_back(info(*e));
    }
  }
  return out;
}

// Also describes closed events; nullopt means that the handle was not issued by this core.
std::optional<EventInfo> DxeCore::event(EFI_EVENT event) const {
  if (const Event *e = find_event(event)) {
    return info(*e);
  }
  return std::nullopt;
}

// Signals a group as the platform would: it adds a short-lived member with an empty notification
// and signals that. It bypasses enter, so no call is logged and no fault applies.
void DxeCore::signal_group(const EFI_GUID &group) {
  auto e = std::make_unique<Event>();
  e->seq = platform_.next_seq();
  e->type = EVT_NOTIFY_SIGNAL;
  e->tpl = TPL_CALLBACK;
  e->notify = group_member_notify;
  e->group = group;
  Event *member = e.get();
  events_.push_back(std::move(e));
  signal(*member);
  dispatch_above(tpl_);
  // At TPL_CALLBACK or above the member is still queued here, and the closed flag makes
  // run_notification skip it later. It remains visible in events() as a closed event.
  member->closed = true;
}

// --- Protocols ------------------------------------------------------------------

DxeCore::Handle *DxeCore::find_handle(EFI_HANDLE handle) const {
  // Like find_event, it compares addresses without dereferencing the value given.
  for (const auto &h : handles_) {
    if (static_cast<EFI_HANDLE>(h.get()) == handle) {
      return h.get();
    }
  }
  return nullptr;
}

EFI_HANDLE DxeCore::create_handle() {
  auto h = std::make_unique<Handle>();
  h->seq = platform_.next_seq();
  EFI_HANDLE handle = static_cast<EFI_HANDLE>(h.get());
  handles_.push_back(std::move(h));
  return handle;
}

EFI_STATUS DxeCore::install_protocol_interface(EFI_HANDLE *handle, const EFI_GUID *guid,
                                               EFI_INTERFACE_TYPE type, void *interface) {
  const auto fault = enter("InstallProtocolInterface", TPL_NOTIFY);
  if (guid != nullptr) calls_.back().guid = *guid;
  if (fault && fault->mode == FaultMode::Fail) {
    return fault->status;
  }
  if (handle == nullptr || guid == nullptr) {
    record(violation::parameter, "InstallProtocolInterface with a null Handle or Protocol");
    return EFI_INVALID_PARAMETER;
  }
  if (type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  // install writes the new handle through this reference when the caller passed a null one.
  const EFI_STATUS status = install(*handle, *guid, interface);
  return fault ? fault->status : status;
}

// Shared by the firmware's service and the test's install_protocol. It adds the entry, queues the
// matching registrations, then dispatches. On refusal the handle and the database are unchanged.
EFI_STATUS DxeCore::install(EFI_HANDLE &handle, const EFI_GUID &guid, void *interface) {
  if (handle != nullptr) {
    if (find_handle(handle) == nullptr) {
      record(violation::protocol,
             "InstallProtocolInterface on unknown handle " + pointer_text(handle));
      return EFI_INVALID_PARAMETER;
    }
    // A handle can carry a given GUID once; the same GUID on another handle is accepted.
    for (const auto &p : protocols_) {
      if (p.handle == handle && same_guid(p.guid, guid)) {
        return EFI_INVALID_PARAMETER;
      }
    }
  } else {
    handle = create_handle();
  }
  // Entered before any notification runs, so a handler that looks the protocol up by GUID already
  // finds it.
  protocols_.push_back(ProtocolEntry{platform_.next_seq(), handle, guid, interface});
  for (auto &r : registrations_) {
    if (r->live && same_guid(r->guid, guid)) {
      // Each installation adds an interface, while repeated signals merge into one notification:
      // three installations at a high TPL give one call and three pending interfaces. A handler
      // therefore has to call LocateProtocol until it returns EFI_NOT_FOUND.
      r->pending.push_back(interface);
      signal(*r->event);
    }
  }
  // Dispatch waits until the loop is done, because a notification may register or install more and
  // so change the vectors being walked.
  dispatch_above(tpl_);
  return EFI_SUCCESS;
}

EFI_HANDLE DxeCore::install_protocol(const EFI_GUID &guid, void *interface, EFI_HANDLE handle) {
  // As another driver of the platform would, with the notifications the
  // installation signals; not counted as a call of the firmware, so no
  // fault or observer applies to it.
  if (EFI_ERROR(install(handle, guid, interface))) {
    // Reached when the handle is unknown or already carries this GUID.
    throw std::runtime_error("installing protocol " + guid_text(guid) + " was refused");
  }
  return handle;
}

EFI_STATUS DxeCore::register_protocol_notify(const EFI_GUID *guid, EFI_EVENT event,
                                             VOID **registration) {
  const auto fault = enter("RegisterProtocolNotify", TPL_NOTIFY);
  if (guid != nullptr) calls_.back().guid = *guid;
  if (fault && fault->mode == FaultMode::Fail) {
    return fault->status;
  }
  if (guid == nullptr || registration == nullptr) {
    record(violation::parameter, "RegisterProtocolNotify with a null Protocol or Registration");
    return EFI_INVALID_PARAMETER;
  }
  Event *e = find_event(event);
  if (e == nullptr || e->closed) {
    record(violation::event, std::string("RegisterProtocolNotify with ") +
                                 (e ? "closed" : "unknown") + " event " + pointer_text(event));
    return EFI_INVALID_PARAMETER;
  }
  // The pending list starts empty: protocols installed before the registration are not reported
  // through it and have to be looked up by GUID.
  auto r = std::make_unique<Registration>();
  r->event = e;
  r->guid = *guid;
  *registration = r.get();
  registrations_.push_back(std::move(r));
  return fault ? fault->status : EFI_SUCCESS;
}

EFI_STATUS DxeCore::locate_protocol(const EFI_GUID *guid, VOID *registration, VOID **interface) {
  const auto fault = enter("LocateProtocol", TPL_NOTIFY);
  if (guid != nullptr) calls_.back().guid = *guid;
  if (fault && fault->mode == FaultMode::Fail) {
    return fault->status;
  }
  if (interface == nullptr) {
    record(violation::parameter, "LocateProtocol with a null Interface");
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS status = EFI_NOT_FOUND;
  *interface = nullptr;
  // With a registration the GUID is not consulted and may be null; the registration's own GUID
  // decided what was queued.
  if (registration != nullptr) {
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [registration](const auto &r) { return r.get() == registration; });
    if (it == registrations_.end()) {
      record(violation::protocol, "LocateProtocol with unknown registration " +
                                      pointer_text(registration));
      return EFI_INVALID_PARAMETER;
    }
    Registration &r = **it;
    // Hands out the oldest pending interface and removes it, so each installation is returned once
    // per registration.
    if (!r.pending.empty()) {
      *interface = r.pending.front();
      r.pending.pop_front();
      status = EFI_SUCCESS;
    }
  } else {
    if (guid == nullptr) {
      record(violation::parameter, "LocateProtocol with a null Protocol");
      return EFI_INVALID_PARAMETER;
    }
    // With several instances of a GUID, the one installed first is returned.
    for (const auto &p : protocols_) {
      if (same_guid(p.guid, *guid)) {
        *interface = p.interface;
        status = EFI_SUCCESS;
        break;
      }
    }
  }
  // Under a fault that is not in Fail mode the lookup has taken effect, a pending interface
  // included, though the caller sees the fault's status.
  return fault ? fault->status : status;
}

bool DxeCore::has_protocol(const EFI_GUID &guid) const { return find_protocol(guid).has_value(); }

// The optional keeps a protocol installed with a null interface apart from one that is not
// installed.
std::optional<void *> DxeCore::find_protocol(const EFI_GUID &guid) const {
  for (const auto &p : protocols_) {
    if (same_guid(p.guid, guid)) {
      return p.interface;
    }
  }
  return std::nullopt;
}

std::vector<ProtocolEntry> DxeCore::protocols() const { return protocols_; }

}  // namespace kora::sim
