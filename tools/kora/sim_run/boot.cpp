// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/sim_run/boot.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "lib/diag/fatal_stop.h"
#include "lib/diag/post_codes.h"
#include "lib/heap/heap_buffer.h"
#include "lib/s3save/s3save_data.h"
#include "sim/heap_view.h"
#include "sim/pcd.h"
#include "sim/platform.h"
#include "sim/s3_table.h"
#include "sim/smm.h"
#include "tools/kora/description/boot_plan.h"
#include "tools/kora/files/files.h"
#include "tools/kora/formats/shared_records.h"
#include "tools/kora/model/judge.h"
#include "tools/kora/render/names.h"
#include "uefi/guids.h"
#include "uefi/protocols/s3_save_state.h"
#include "uefi/status.h"

namespace kora::cli {
namespace {

// Ends the boot once a stop that will never return has shown its display
// for one cycle: on the processor it would hold the machine until reset.
// The processor copies its observers, so the state lives apart.
class StopWatch {
 public:
  // Starts the watch once, before the processor takes its copy. Only a pointer to the platform is
  // kept, so the platform has to outlive every copy.
  explicit StopWatch(sim::Platform &platform) : platform_(&platform), state_(std::make_shared<State>()) {
    FatalWatchStart(&state_->watch);
  }

  // Runs inside the driver's own port write. It brings the watch up to date and, after a full
  // display cycle of a stop that holds, throws sim::Halt. That exception unwinds out of the
  // driver's code and is caught in Boot::run.
  void operator()(const sim::IoAccess &access) {
    State &s = *state_;
    // The probes since the last write come first: they happened before it.
    const auto &calls = platform_->cpu().cpuid_log();
    // calls_seen is a cursor into the log: with 3 calls seen and 5 logged, entries 3 and 4 are
    // handed over now, and none is handed over twice.
    for (; s.calls_seen < calls.size(); ++s.calls_seen) {
      const sim::CpuidCall &call = calls[s.calls_seen];
      FatalWatchCpuid(&s.watch, call.leaf, call.ecx, call.si);
    }
    // The watch has to see every write, so its call stands left of the &&. With the step count
    // tested first, short-circuiting would keep writes from the watch and it would lose its place.
    if (FatalWatchPortWrite(&s.watch, access.port, access.value) == FatalWatchDisplayStep &&
        s.watch.DisplaySteps >= FATAL_STEPS_PER_CYCLE) {
      throw sim::Halt("the fatal-error stop for " + hex(s.watch.Code, 8) +
                      " holds the machine (the probe answered 0, so the stop never returns)");
    }
  }

 private:
  struct State {
    FATAL_STOP_WATCH watch;
    std::size_t calls_seen = 0;
  };
  sim::Platform *platform_;
  std::shared_ptr<State> state_;
};

// A fault as --fail writes it.
std::string fault_text(const sim::Fault &fault) {
  // A fault on the second AllocatePool call starts "AllocatePool:2:", followed by the status name.
  // The remarks in brackets are added only where the fault is limited to a pool type or lets the
  // call go through.
  std::string text = fault.call + ":" + std::to_string(fault.nth) + ":" + status_name(fault.status);
  if (fault.pool_type) text += " (" + memory_type_name(*fault.pool_type) + " only)";
  if (fault.mode == sim::FaultMode::Override) text += " (override: the call is carried out)";
  return text;
}

// One simulated boot, from description to outcome. set_up prepares the platform, boot carries out
// the plan step by step, and collect turns the platform's logs into the model. The logs share one
// sequence number, and that number is what ties each record to its step. An object serves for one
// run, since steps, handles and names pile up in its members.
class Boot {
 public:
  Boot(const PlatformDescription &d, const BootOptions &options) : d_(d), options_(options) {}

  model::Outcome run() {
    // Outside the try: a Halt ends the boot early, but an exception during preparation goes to the
    // caller.
    set_up();
    try {
      boot();
    } catch (const sim::Halt &halt) {
      // The step that was running owns everything up to the halt. Without steps there is nothing
      // to extend. collect runs either way, so a boot that was stopped still yields a full
      // outcome.
      if (!steps_.empty()) steps_.back().last_seq = platform_.seq();
      ended_early_ = halt.what();
    }
    return collect();
  }

 private:
  // Wraps a value as observed by a simulated run. It takes the value by copy or by move: callers
  // that still need theirs afterwards, as with the fatal stops, pass it without std::move.
  template <class T>
  static model::Part<T> seen(T value) {
    return model::Part<T>::observed(model::kSimulationRun, std::move(value));
  }

  // --- Steps: every record is placed in the step during which it happened.
  template <class F>
  void step(const PlanStep &plan, F &&action) {
    model::Step step;
    step.kind = plan.kind;
    step.what = plan.what;
    // With the sequence at 41, the step begins at 42. If its action records nothing, last_seq
    // stays 41, below first_seq, and the step is empty.
    step.first_seq = platform_.seq() + 1;
    // The simulated platform's installs and signals do not fail; only an
    // image's entry has a result of its own.
    if (plan.kind != model::Step::Kind::StartImage) {
      step.result = model::Part<std::optional<std::uint64_t>>::not_observed(
          model::kSimulationRun, "the simulated platform's own actions have no result");
    } else {
      // Observed but empty until the entry returns. A halt inside the image leaves it so, which
      // tells "did not return" apart from a status.
      step.result = seen(std::optional<std::uint64_t>());
    }
    step.load_status = model::Part<std::uint64_t>::not_observed(
        model::kSimulationRun, "the simulation links the image: there is no firmware loader to refuse it");
    steps_.push_back(std::move(step));
    const std::size_t index = steps_.size() - 1;
    // A destructor closes the step so that its end is recorded also when the action throws. It
    // goes by index, as does the call below, because the step has been moved into the vector.
    struct Close {
      Boot *boot;
      std::size_t index;
      ~Close() { boot->steps_[index].last_seq = boot->platform_.seq(); }
    } close{this, index};
    action(steps_[index]);
  }

  // Finds the first step that ends at or after seq. With steps ending at 10 and 25, record 11
  // belongs to the second. Records later than all steps count to the last one, and without steps
  // the answer is 0. The ends are complete only once the boot is over, so this is for collect and
  // what it calls.
  std::size_t step_of(std::uint64_t seq) const {
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      if (seq <= steps_[i].last_seq) return i;
    }
    return steps_.empty() ? 0 : steps_.size() - 1;
  }

  void set_up() {
    sim::Cpu &cpu = platform_.cpu();
    for (const auto &[index, value] : d_.msrs) cpu.set_msr(index, value);
    for (const CpuidLeaf &leaf : d_.cpuid) {
      const CPUID_REGISTERS regs{leaf.eax, leaf.ebx, leaf.ecx, leaf.edx};
      // Tests whether a subleaf was given, not its value: subleaf 0 is a subleaf like others,
      // while a leaf without one is set for the leaf as a whole.
      if (leaf.subleaf) {
        cpu.set_cpuid(leaf.leaf, *leaf.subleaf, regs);
      } else {
        cpu.set_cpuid(leaf.leaf, regs);
      }
    }
    cpu.set_probe_si(d_.probe_si);
    // Registered before the first step, so the watch follows the port writes of every image from
    // the start.
    cpu.on_io_write(StopWatch(platform_));
    // A closed event loses its registrations; remember them as it closes.
    platform_.core().on_call([this](std::string_view service) {
      if (service == "CloseEvent") remember_events();
    });

    if (d_.hobs.list) add_hob_list();

    sim::PcdDatabase &pcd = sim::pcd(platform_);
    if (d_.pcd.s3_private_data) {
      auto *data = static_cast<QelS3LibPrivateData *>(
          platform_.core().allocate_pool(EfiRuntimeServicesData, sizeof(QelS3LibPrivateData)));
      // Cleared so that an image finds all flags and the table address at zero. The PCD then
      // carries the block's address, and preset records that the platform, not an image, provided
      // it.
      std::memset(data, 0, sizeof *data);
      pcd.set(PCD_TOKEN_S3_LIB_PRIVATE_DATA, reinterpret_cast<std::uint64_t>(data));
      s3_.preset = true;
    }
    if (d_.pcd.smm_comm_buffer != 0) {
      // The description gives only a size; the buffer is allocated here, and its address is what
      // the PCD holds. Size 0 leaves the PCD alone.
      void *buffer = platform_.core().allocate_pool(EfiRuntimeServicesData, d_.pcd.smm_comm_buffer);
      std::memset(buffer, 0, d_.pcd.smm_comm_buffer);
      pcd.set(PCD_TOKEN_S3_LIB_SMM_COMM_BUFFER, reinterpret_cast<std::uint64_t>(buffer));
    }

    sim::PcieServices &pcie = sim::pcie_services(platform_);
    if (d_.pcie.topology) pcie.set_topology(build_topology(d_));
    // Set with or without a topology, so a description can have the service fail as well as
    // answer.
    pcie.set_status(d_.pcie.get_topology_status);

    // Only prepares the installs; boot runs each one when its plan step comes up. Going through
    // mark notes the handle as the platform's own, by which collect separates these protocols from
    // those the images install. A new protocol id needs an entry here, or the at() in boot throws.
    installs_ = {
        {PlatformProtocolId::DebugPrint, [this] { mark(platform_.install_debug_print()); }},
        {PlatformProtocolId::Pcd,
         [this] { mark(platform_.install_protocol(gPcdProtocolGuid, sim::pcd(platform_).interface())); }},
        {PlatformProtocolId::S3SaveState,
         [this] { mark(platform_.install_protocol(gEfiS3SaveStateProtocolGuid, &s3_save_state_)); }},
        {PlatformProtocolId::PcieServices,
         [this] {
           mark(platform_.install_protocol(gPcieServicesProtocolGuid, sim::pcie_services(platform_).interface()));
         }},
        {PlatformProtocolId::SmmCommunication,
         [this] {
           mark(platform_.install_protocol(gEfiSmmCommunicationProtocolGuid,
                                           sim::smm_communication(platform_).interface()));
         }},
        {PlatformProtocolId::ReadyToLock, [this] { mark(sim::install_dxe_smm_ready_to_lock(platform_)); }},
        {PlatformProtocolId::AcpiTable, [this] { mark(platform_.install_acpi_table()); }},
    };
  }

  // The handoff block holds the absolute address of the list's end, which is known only once the
  // platform has placed the list. The end offset is therefore added to the real address and
  // written in afterwards: a list at 0x10000 with end offset 0x80 gets 0x10080.
  void add_hob_list() {
    const HobList hobs = build_hob_list(d_);
    auto *list = static_cast<std::uint8_t *>(platform_.add_hob_list(hobs.hobs));
    const std::uint64_t end_address = reinterpret_cast<std::uint64_t>(list) + hobs.end_offset;
    std::memcpy(list + OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &end_address, sizeof end_address);
  }

  // The more specific answer wins: the general text gives way to a registered GUID, the last one
  // if there are several, and an event group overrides both.
  static std::string event_what(const sim::EventInfo &e) {
    std::string what = "notification event";
    for (const EFI_GUID &guid : e.registered_for) what = "notify on " + guid_name(guid);
    if (e.group) what = "member of " + guid_name(*e.group);
    return what;
  }

  // Takes all live events, not just the one being closed, since the hook is told only the
  // service's name. Later calls overwrite earlier texts, so an entry holds the state at the latest
  // CloseEvent that still saw the event.
  void remember_events() {
    for (const sim::EventInfo &e : platform_.core().live_events()) event_names_[e.event] = event_what(e);
  }

  void mark(EFI_HANDLE handle) { platform_handles_.insert(handle); }

  void boot() {
    // Faults are added once, at the first step that is not an install. Installs ahead of it run
    // undisturbed, while installs later in the plan can already meet a fault.
    bool faults_added = false;
    for (const PlanStep &p : boot_plan(d_, options_)) {
      // Faults are armed once the "before" protocols are in place.
      if (!faults_added && p.kind != PlanStep::Kind::Install) {
        for (const sim::Fault &fault : d_.faults) platform_.faults().add(fault);
        faults_added = true;
      }
      switch (p.kind) {
        case PlanStep::Kind::Install:
          step(p, [&](model::Step &) { installs_.at(p.protocol)(); });
          break;
        case PlanStep::Kind::StartImage:
          // Taken before step() appends, so this is the index the new step will get. It is also
          // kept when the image halts the boot, so collect still lists that image.
          image_steps_.push_back(steps_.size());
          step(p, [&](model::Step &s) {
            // Without a driver in the options, the driver file found among the runtime files is
            // loaded.
            sim::Image &image = platform_.load_image(options_.driver ? *options_.driver
                                                                     : runtime_file(kDriverImageFile));
            s.result = seen(std::optional<std::uint64_t>(image.start()));
          });
          break;
        case PlanStep::Kind::RecordS3Table:
          record_s3_table(p);
          break;
        case PlanStep::Kind::ReadyToBoot:
          step(p, [&](model::Step &) { sim::signal_ready_to_boot(platform_); });
          break;
      }
    }
    if (!faults_added) {
      // A plan of installs alone never reached the arming above; adding the faults here still lets
      // the outcome list them, as not fired.
      for (const sim::Fault &fault : d_.faults) platform_.faults().add(fault);
    }
  }

  // What another driver's save routine does once it has built the table.
  void record_s3_table(const PlanStep &plan) {
    step(plan, [&](model::Step &) {
      // The table's address is kept in the private data, so without that there is nowhere to
      // record it. The reason goes into the outcome and the step ends normally.
      if (sim::s3_private_data(platform_) == nullptr) {
        s3_.table_not_recorded = "token 455 names no S3 private data, so no driver can record a table";
        return;
      }
      const S3Table &t = *d_.s3_table;
      // The address is kept in a member as well, because collect_s3 later looks the block up to
      // see whether it was freed and what it holds.
      s3_table_ = s3_table_builder(t).place(platform_);
      sim::set_s3_table_base(platform_, s3_table_);
      s3_.table_recorded = true;
      s3_.end_offset = t.end_offset;
      s3_.boundary_offset = t.boundary_offset;
    });
  }

  // Runs after the boot has ended, whether it finished or halted, and only then are the step
  // ranges final. Protocols, tables and stops stay in local variables until the image roles, which
  // are worked out from them, are done; moving them into the outcome sooner would leave the roles
  // nothing to read.
  model::Outcome collect() {
    model::Outcome out(model::kSimulationRun);
    out.platform_name = d_.name;
    out.platform_source = d_.source;
    out.ready_to_lock = options_.ready_to_lock;
    out.ready_to_boot = options_.ready_to_boot;

    std::vector<model::Message> messages;
    for (const sim::DebugMessage &m : platform_.debug_print().messages()) {
      messages.push_back({m.seq, m.level, m.text, step_of(m.seq)});
    }
    out.messages = seen(std::move(messages));

    std::vector<model::PortWrite> writes;
    for (const sim::IoAccess &a : platform_.cpu().io_log()) {
      // Keeps writes to the two diagnostic ports only. The search for fatal stops below works on
      // the unfiltered log.
      if (!a.write || (a.port != sim::kPostCodePort && a.port != FATAL_ANNOUNCE_PORT)) continue;
      writes.push_back({a.seq, a.tsc, a.port, a.width, a.value, step_of(a.seq)});
    }
    out.port_writes = seen(std::move(writes));
    const std::vector<model::FatalStop> stops = find_fatal_stops(
        platform_.cpu().io_log(), platform_.cpu().cpuid_log(), [this](std::uint64_t seq) { return step_of(seq); });
    out.fatal_stops = seen(stops);

    std::vector<model::Protocol> protocols;
    for (const sim::ProtocolEntry &p : platform_.core().protocols()) {
      protocols.push_back({p.seq, guid_name(p.guid), guid_text(p.guid), platform_handles_.count(p.handle) != 0,
                           step_of(p.seq)});
    }

    std::vector<model::Event> events;
    const auto &images = platform_.images();
    for (const sim::EventInfo &e : platform_.core().events()) {
      for (std::size_t i = 0; i < images.size(); ++i) {
        // Events are attributed by where their notify function lies. One whose function lies in no
        // loaded image, such as the platform's own, is left out.
        if (!images[i]->contains(reinterpret_cast<const void *>(e.notify))) continue;
        model::Event r;
        r.image = static_cast<unsigned>(i + 1);
        r.what = event_what(e);
        // By now a closed event has lost its registrations, so the text remembered at closing
        // replaces the one just built.
        if (auto it = event_names_.find(e.event); e.closed && it != event_names_.end()) r.what = it->second;
        r.tpl = e.tpl;
        r.notifications = e.notifications;
        r.closed = e.closed;
        events.push_back(r);
      }
    }
    out.events = seen(std::move(events));

    const sim::HeapBufferList heap = sim::heap_buffers(platform_);
    model::HeapList list;
    list.protocol_installed = seen(heap.instance != nullptr);
    list.broken = heap.broken;
    for (const sim::HeapBufferInfo &b : heap.buffers) {
      const std::optional<HeapNodeRecord> node = decode_heap_node(b.header, b.contents);
      // A block that does not decode as a heap node is dropped from the list.
      if (!node) continue;
      model::HeapBuffer buffer = model::heap_buffer_of(*node);
      buffer.memory_type = seen(b.memory_type ? memory_type_name(*b.memory_type) : "not a live pool block");
      const auto block = platform_.core().pool_block(b.node);
      // The step in which the buffer's pool block was allocated, or empty if the node is in no
      // known block.
      buffer.step = seen(block ? std::optional<std::size_t>(step_of(block->seq)) : std::nullopt);
      list.buffers.push_back(std::move(buffer));
    }
    out.heap = seen(std::move(list));

    out.close_table_messages = seen(close_table_messages());
    collect_s3();
    out.s3 = seen(s3_);

    std::vector<model::Table> tables;
    for (const sim::InstalledAcpiTable &t : platform_.acpi_table().tables()) {
      // Only tables still installed at the end are reported; one that was removed again does not
      // appear.
      if (t.uninstalled) continue;
      model::Table table;
      table.seq = seen(t.seq);
      table.key = seen(static_cast<std::uint64_t>(t.key));
      table.bytes = t.bytes;
      table.info = decode_table(t.bytes);
      add_description_notes(table.info, d_);
      table.step = seen(step_of(t.seq));
      tables.push_back(std::move(table));
    }

    std::vector<model::Image> roles;
    // Images are numbered from 1 in the order they were started. What each one did is inferred
    // from the step its entry ran in.
    for (std::size_t i = 0; i < image_steps_.size(); ++i) {
      model::Image role;
      role.image = static_cast<unsigned>(i + 1);
      role.step = image_steps_[i];
      bool published = false, adopted = false, own = false, created = false;
      for (const model::Protocol &p : protocols) {
        if (p.name != guid_name(gHeapBufferProtocolGuid)) continue;
        // An install during the image's own step means it published the list; one in an earlier
        // step means it found a list to adopt. If the protocol appears in step 3, the image of
        // step 3 published it and the image of step 5 adopted it. If both hold, published wins
        // below.
        published |= p.step == role.step;
        adopted |= p.step < role.step;
      }
      // The service goes on with its own list when the install fails, and
      // says so with this stop; other images cannot see that list.
      for (const model::FatalStop &stop : stops) {
        own |= stop.code == HEAP_FATAL_INSTALL_FAILED && stop.step == role.step && !adopted;
      }
      role.heap_list = seen(published ? model::HeapListRole::Published
                            : adopted ? model::HeapListRole::Adopted
                            : own     ? model::HeapListRole::Own
                                      : model::HeapListRole::None);
      for (const sim::PcdAccess &a : sim::pcd(platform_).writes(PCD_TOKEN_S3_LIB_PRIVATE_DATA)) {
        // Counts successful writes only: a write of the PCD that was refused leaves the image
        // without data of its own.
        created |= step_of(a.seq) == role.step && a.status == EFI_SUCCESS;
      }
      role.created_private_data = seen(created);
      std::vector<std::size_t> during;
      for (std::size_t t = 0; t < tables.size(); ++t) {
        // Stores positions in the outcome's table list, so the order of that list must not change
        // afterwards.
        if (tables[t].step.value() == role.step) during.push_back(t);
      }
      role.tables = seen(std::move(during));
      roles.push_back(std::move(role));
    }
    out.images = seen(std::move(roles));
    out.protocols = seen(std::move(protocols));
    out.tables = seen(std::move(tables));

    std::vector<std::string> violations;
    for (const sim::Violation &v : platform_.violations().all()) violations.push_back(v.kind + ": " + v.message);
    out.violations = seen(std::move(violations));
    out.faults_fired = seen(platform_.faults().fired());
    std::vector<model::Fault> faults;
    const auto &armed = platform_.faults().armed();
    for (std::size_t i = 0; i < armed.size(); ++i) {
      model::Fault f;
      f.text = fault_text(armed[i].fault);
      // Faults from the command line are the last ones in the list. With 3 armed and 1 of them
      // from the command line, i = 2 gives 2 + 1 >= 3, true, and i = 1 gives 2 >= 3, false.
      f.from_command_line = i + options_.command_line_faults >= armed.size();
      f.matching_calls = armed[i].seen;
      f.fired = armed[i].fired;
      f.first_call = armed[i].first_call;
      faults.push_back(f);
    }
    out.faults = seen(std::move(faults));
    std::vector<model::Call> calls;
    for (const sim::CallRecord &c : platform_.core().calls()) {
      // The last field names what the call was about: its GUID if it has one, else its pool type,
      // else nothing.
      calls.push_back({c.seq, c.service, c.number, c.faulted, step_of(c.seq),
                       c.guid ? guid_name(*c.guid) : c.pool_type ? memory_type_name(*c.pool_type) : ""});
    }
    out.calls = seen(std::move(calls));
    out.steps = seen(steps_);
    out.ended_early = seen(ended_early_);
    out.linux_load = model::Part<model::LinuxLoad>::not_observed(out.run, "the simulation starts no operating system");
    // Last, because the judgement is drawn from the outcome, and every part has been filled by
    // now.
    model::judge(out, d_);
    return out;
  }

  // Completes s3_, which set_up and record_s3_table began, with the state at the end of the boot.
  // Without private data its fields keep their defaults.
  void collect_s3() {
    model::S3Data &s3 = s3_;
    const QelS3LibPrivateData *data = sim::s3_private_data(platform_);
    if (data != nullptr) {
      s3.private_data = true;
      s3.boot_script_locked = data->BootScriptLocked;
      s3.table_closed = data->TableClosed;
      std::copy(std::begin(data->Reserved), std::end(data->Reserved), s3.reserved.begin());
      s3.table_base_set = data->TableBase != 0;
    }
    bool freed = false;
    if (s3_table_ != nullptr) {
      const auto block = platform_.core().pool_block(s3_table_);
      freed = block && block->freed;
      // The bytes are copied only while the block is live; a freed table is reported as freed,
      // with no contents.
      if (block && !block->freed) {
        const auto *bytes = static_cast<const std::uint8_t *>(s3_table_);
        s3.table_after = std::vector<std::uint8_t>(bytes, bytes + block->size);
      }
    }
    s3.table_freed = seen(freed);
  }

  // Lists what was sent through the SMM communication service, and nothing if the platform has
  // none attached.
  std::vector<model::CloseTableMessage> close_table_messages() {
    std::vector<model::CloseTableMessage> messages;
    const auto *data = sim::s3_private_data(platform_);
    if (const auto *smm = platform_.attached<sim::SmmCommunication>()) {
      for (const sim::SmmMessage &m : smm->messages()) {
        model::CloseTableMessage close;
        close.seq = m.seq;
        close.size = m.size;
        close.bytes = m.bytes.size();
        close.fields = decode_close_table_message(m.bytes);
        // True only if the message decoded and carries the address of the private data in use at
        // the end of the boot.
        close.names_private_data =
            close.fields && data != nullptr && close.fields->private_data == reinterpret_cast<std::uint64_t>(data);
        messages.push_back(close);
      }
    }
    return messages;
  }

  // A reference, so the description has to outlive this object; the options are copied.
  const PlatformDescription &d_;
  BootOptions options_;
  sim::Platform platform_;
  std::vector<model::Step> steps_;
  std::optional<std::string> ended_early_;
  model::S3Data s3_;
  std::map<PlatformProtocolId, std::function<void()>> installs_;
  std::vector<std::size_t> image_steps_;
  std::set<EFI_HANDLE> platform_handles_;
  std::map<EFI_EVENT, std::string> event_names_;
  // Zeroed, with no member filled in. The platform publishes its address, so it has to stay in
  // place for the whole boot.
  EFI_S3_SAVE_STATE_PROTOCOL s3_save_state_{};
  void *s3_table_ = nullptr;
};

}  // namespace

// Replays a boot's complete logs through a fresh watch, independent of the StopWatch that ended
// it. A stop code opens an entry, and later display steps and the probe's answer are added to the
// newest one. The use of back() rests on the watch reporting these only after a stop code.
std::vector<model::FatalStop> find_fatal_stops(const std::vector<sim::IoAccess> &io,
                                               const std::vector<sim::CpuidCall> &calls,
                                               const std::function<std::size_t(std::uint64_t)> &step_of) {
  std::vector<model::FatalStop> stops;
  FATAL_STOP_WATCH watch;
  FatalWatchStart(&watch);
  // Both logs in the order of the one sequence they share.
  std::size_t i = 0, c = 0;
  while (i < io.size() || c < calls.size()) {
    // Takes the call if it came first or if no port access is left. Calls 4 and 9 with a write 6
    // are fed as 4, 6, 9; another order would pair a probe with the wrong stop.
    if (c < calls.size() && (i == io.size() || calls[c].seq < io[i].seq)) {
      const sim::CpuidCall &call = calls[c++];
      const FATAL_WATCH_EVENT event = FatalWatchCpuid(&watch, call.leaf, call.ecx, call.si);
      if (event == FatalWatchStopReturns || event == FatalWatchStopHolds) {
        stops.back().probe_si = call.si;
        stops.back().returned = event == FatalWatchStopReturns;
      }
      continue;
    }
    const sim::IoAccess &a = io[i++];
    // Port reads are passed over; the watch follows writes and probes.
    if (!a.write) continue;
    const FATAL_WATCH_EVENT event = FatalWatchPortWrite(&watch, a.port, a.value);
    if (event == FatalWatchStopCode) {
      model::FatalStop stop;
      stop.seq = a.seq;
      stop.code = a.value;
      stop.step = step_of(a.seq);
      stops.push_back(stop);
    } else if (event == FatalWatchDisplayStep) {
      stops.back().display.push_back(a.value);
    }
  }
  return stops;
}

// Each call gets a platform of its own, so no state carries over between runs. A halted boot
// returns an outcome like any other, with the reason in ended_early.
model::Outcome run_boot(const PlatformDescription &description, const BootOptions &options) {
  Boot boot(description, options);
  return boot.run();
}

}  // namespace kora::cli
