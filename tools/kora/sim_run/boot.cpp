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
  explicit StopWatch(sim::Platform &platform) : platform_(&platform), state_(std::make_shared<State>()) {
    FatalWatchStart(&state_->watch);
  }

  void operator()(const sim::IoAccess &access) {
    State &s = *state_;
    // The probes since the last write come first: they happened before it.
    const auto &calls = platform_->cpu().cpuid_log();
    for (; s.calls_seen < calls.size(); ++s.calls_seen) {
      const sim::CpuidCall &call = calls[s.calls_seen];
      FatalWatchCpuid(&s.watch, call.leaf, call.ecx, call.si);
    }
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
  std::string text = fault.call + ":" + std::to_string(fault.nth) + ":" + status_name(fault.status);
  if (fault.pool_type) text += " (" + memory_type_name(*fault.pool_type) + " only)";
  if (fault.mode == sim::FaultMode::Override) text += " (override: the call is carried out)";
  return text;
}

class Boot {
 public:
  Boot(const PlatformDescription &d, const BootOptions &options) : d_(d) {
    out_.platform_name = d.name;
    out_.platform_source = d.source;
    out_.options = options;
  }

  BootOutcome run() {
    set_up();
    try {
      boot();
    } catch (const sim::Halt &halt) {
      if (!out_.steps.empty()) out_.steps.back().last_seq = platform_.seq();
      out_.ended_early = halt.what();
    }
    collect();
    judge();
    return std::move(out_);
  }

 private:
  // --- Steps: every record is placed in the step during which it happened.
  template <class F>
  void step(std::string what, F &&action) {
    out_.steps.push_back({std::move(what), std::nullopt, platform_.seq() + 1, 0});
    const std::size_t index = out_.steps.size() - 1;
    struct Close {
      Boot *boot;
      std::size_t index;
      ~Close() { boot->out_.steps[index].last_seq = boot->platform_.seq(); }
    } close{this, index};
    action(out_.steps[index]);
  }

  std::size_t step_of(std::uint64_t seq) const {
    for (std::size_t i = 0; i < out_.steps.size(); ++i) {
      if (seq <= out_.steps[i].last_seq) return i;
    }
    return out_.steps.empty() ? 0 : out_.steps.size() - 1;
  }

  void set_up() {
    sim::Cpu &cpu = platform_.cpu();
    for (const auto &[index, value] : d_.msrs) cpu.set_msr(index, value);
    for (const CpuidLeaf &leaf : d_.cpuid) {
      const CPUID_REGISTERS regs{leaf.eax, leaf.ebx, leaf.ecx, leaf.edx};
      if (leaf.subleaf) {
        cpu.set_cpuid(leaf.leaf, *leaf.subleaf, regs);
      } else {
        cpu.set_cpuid(leaf.leaf, regs);
      }
    }
    cpu.set_probe_si(d_.probe_si);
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
      std::memset(data, 0, sizeof *data);
      pcd.set(PCD_TOKEN_S3_LIB_PRIVATE_DATA, reinterpret_cast<std::uint64_t>(data));
      out_.s3.preset = true;
    }
    if (d_.pcd.smm_comm_buffer != 0) {
      void *buffer = platform_.core().allocate_pool(EfiRuntimeServicesData, d_.pcd.smm_comm_buffer);
      std::memset(buffer, 0, d_.pcd.smm_comm_buffer);
      pcd.set(PCD_TOKEN_S3_LIB_SMM_COMM_BUFFER, reinterpret_cast<std::uint64_t>(buffer));
    }

    sim::PcieServices &pcie = sim::pcie_services(platform_);
    if (d_.pcie.topology) pcie.set_topology(build_topology(d_));
    pcie.set_status(d_.pcie.get_topology_status);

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

  void add_hob_list() {
    const HobList hobs = build_hob_list(d_);
    auto *list = static_cast<std::uint8_t *>(platform_.add_hob_list(hobs.hobs));
    const std::uint64_t end_address = reinterpret_cast<std::uint64_t>(list) + hobs.end_offset;
    std::memcpy(list + OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &end_address, sizeof end_address);
  }

  static std::string event_what(const sim::EventInfo &e) {
    std::string what = "notification event";
    for (const EFI_GUID &guid : e.registered_for) what = "notify on " + guid_name(guid);
    if (e.group) what = "member of " + guid_name(*e.group);
    return what;
  }

  void remember_events() {
    for (const sim::EventInfo &e : platform_.core().live_events()) event_names_[e.event] = event_what(e);
  }

  void mark(EFI_HANDLE handle) { platform_handles_.insert(handle); }

  void boot() {
    bool faults_added = false;
    for (const PlanStep &p : boot_plan(d_, out_.options)) {
      // Faults are armed once the "before" protocols are in place.
      if (!faults_added && p.kind != PlanStep::Kind::Install) {
        for (const sim::Fault &fault : d_.faults) platform_.faults().add(fault);
        faults_added = true;
      }
      switch (p.kind) {
        case PlanStep::Kind::Install:
          step(p.what, [&](BootStep &) { installs_.at(p.protocol)(); });
          break;
        case PlanStep::Kind::StartImage:
          image_steps_.push_back(out_.steps.size());
          step(p.what, [&](BootStep &s) {
            sim::Image &image = platform_.load_image(out_.options.driver ? *out_.options.driver
                                                                         : runtime_file(kDriverImageFile));
            s.status = image.start();
          });
          break;
        case PlanStep::Kind::RecordS3Table:
          record_s3_table(p.what);
          break;
        case PlanStep::Kind::ReadyToBoot:
          step(p.what, [&](BootStep &) { sim::signal_ready_to_boot(platform_); });
          break;
      }
    }
    if (!faults_added) {
      for (const sim::Fault &fault : d_.faults) platform_.faults().add(fault);
    }
  }

  // What another driver's save routine does once it has built the table.
  void record_s3_table(const std::string &what) {
    step(what, [&](BootStep &) {
      if (sim::s3_private_data(platform_) == nullptr) {
        out_.s3.table_not_recorded = "token 455 names no S3 private data, so no driver can record a table";
        return;
      }
      const S3Table &t = *d_.s3_table;
      s3_table_ = s3_table_builder(t).place(platform_);
      sim::set_s3_table_base(platform_, s3_table_);
      out_.s3.table_recorded = true;
      out_.s3.end_offset = t.end_offset;
      out_.s3.boundary_offset = t.boundary_offset;
    });
  }

  void collect() {
    for (const sim::DebugMessage &m : platform_.debug_print().messages()) {
      out_.messages.push_back({m.seq, m.level, m.text, step_of(m.seq)});
    }

    const auto &io = platform_.cpu().io_log();
    for (const sim::IoAccess &a : io) {
      if (!a.write || (a.port != sim::kPostCodePort && a.port != FATAL_ANNOUNCE_PORT)) continue;
      out_.port_writes.push_back({a.seq, a.tsc, a.port, a.width, a.value, step_of(a.seq)});
    }
    collect_fatal_stops();

    for (const sim::ProtocolEntry &p : platform_.core().protocols()) {
      ProtocolRecord r;
      r.seq = p.seq;
      r.name = guid_name(p.guid);
      r.guid = guid_text(p.guid);
      r.by_platform = platform_handles_.count(p.handle) != 0;
      r.step = step_of(p.seq);
      out_.protocols.push_back(r);
    }

    const auto &images = platform_.images();
    for (const sim::EventInfo &e : platform_.core().events()) {
      for (std::size_t i = 0; i < images.size(); ++i) {
        if (!images[i]->contains(reinterpret_cast<const void *>(e.notify))) continue;
        EventRecord r;
        r.image = static_cast<unsigned>(i + 1);
        r.what = event_what(e);
        if (auto it = event_names_.find(e.event); e.closed && it != event_names_.end()) r.what = it->second;
        r.tpl = e.tpl;
        r.notifications = e.notifications;
        r.closed = e.closed;
        out_.events.push_back(r);
      }
    }

    const sim::HeapBufferList heap = sim::heap_buffers(platform_);
    out_.heap_protocol = heap.instance != nullptr;
    out_.heap_list_broken = heap.broken;
    for (const sim::HeapBufferInfo &b : heap.buffers) {
      const auto block = platform_.core().pool_block(b.node);
      out_.heap_buffers.push_back({b.handle, b.size, b.persist, b.in_use, b.signature,
                                   b.memory_type ? memory_type_name(*b.memory_type) : "not a live pool block",
                                   b.contents, block ? std::optional<std::size_t>(step_of(block->seq)) : std::nullopt});
    }

    collect_s3();

    const std::vector<std::string> port_notes = record_notes();
    for (const sim::InstalledAcpiTable &t : platform_.acpi_table().tables()) {
      if (t.uninstalled) continue;
      InstalledTable table;
      table.seq = t.seq;
      table.key = t.key;
      table.bytes = t.bytes;
      table.info = decode_table(t.bytes);
      if (table.info.block_offset) table.info.notes.insert(table.info.notes.end(), port_notes.begin(), port_notes.end());
      name_unread_records(table.info);
      table.step = step_of(t.seq);
      out_.tables.push_back(std::move(table));
    }

    for (std::size_t i = 0; i < image_steps_.size(); ++i) {
      ImageRole role;
      role.image = static_cast<unsigned>(i + 1);
      role.step = image_steps_[i];
      for (const ProtocolRecord &p : out_.protocols) {
        if (p.name != guid_name(gHeapBufferProtocolGuid)) continue;
        role.published_heap_list |= p.step == role.step;
        role.adopted_heap_list |= p.step < role.step;
      }
      // The service goes on with its own list when the install fails, and
      // says so with this stop; other images cannot see that list.
      for (const FatalStop &stop : out_.fatal_stops) {
        role.own_heap_list |= stop.code == HEAP_FATAL_INSTALL_FAILED && stop.step == role.step && !role.adopted_heap_list;
      }
      for (const sim::PcdAccess &a : sim::pcd(platform_).writes(PCD_TOKEN_S3_LIB_PRIVATE_DATA)) {
        role.created_private_data |= step_of(a.seq) == role.step && a.status == EFI_SUCCESS;
      }
      for (std::size_t t = 0; t < out_.tables.size(); ++t) {
        if (out_.tables[t].step == role.step) role.tables.push_back(t);
      }
      out_.images.push_back(role);
    }

    for (const sim::Violation &v : platform_.violations().all()) out_.violations.push_back(v.kind + ": " + v.message);
    out_.faults_fired = platform_.faults().fired();
    const auto &armed = platform_.faults().armed();
    for (std::size_t i = 0; i < armed.size(); ++i) {
      FaultOutcome f;
      f.text = fault_text(armed[i].fault);
      f.from_command_line = i + out_.options.command_line_faults >= armed.size();
      f.matching_calls = armed[i].seen;
      f.fired = armed[i].fired;
      f.first_call = armed[i].first_call;
      out_.faults.push_back(f);
    }
    for (const sim::CallRecord &c : platform_.core().calls()) {
      out_.calls.push_back({c.seq, c.service, c.number, c.faulted, step_of(c.seq),
                            c.guid ? guid_name(*c.guid) : c.pool_type ? memory_type_name(*c.pool_type) : ""});
    }
  }

  // Records no port device reads, named by the description's ports that
  // wrote them (for topologies laid out as described).
  void name_unread_records(TableInfo &info) const {
    for (std::string &note : info.unread_records) {
      std::string names;
      for (const Instance &instance : d_.pcie.instances) {
        for (const Engine &engine : instance.engines) {
          const unsigned index = instance.number * 16u + engine.fields.port_id;
          if (instance.raw.empty() && engine.raw.empty() && note.rfind("record " + std::to_string(index) + " ", 0) == 0) {
            names += (names.empty() ? "" : ", ") + engine.name;
          }
        }
      }
      if (const std::size_t open = note.find('('); !names.empty() && open != std::string::npos) {
        note.insert(open + 1, names + ": ");
      }
    }
  }

  // What the bytes of a record cannot tell: ports of the description that
  // share a record, and ports whose record would lie beyond the block. Only
  // for topologies laid out as described; raw header values make the walk
  // the driver's own business.
  std::vector<std::string> record_notes() const {
    std::vector<std::string> notes;
    std::map<unsigned, std::vector<const Engine *>> by_index;
    for (const Instance &instance : d_.pcie.instances) {
      if (!instance.raw.empty()) return {};
      for (const Engine &engine : instance.engines) {
        if (!engine.raw.empty()) return {};
        const unsigned index = instance.number * 16u + engine.fields.port_id;
        if (index >= KORA_PORT_RECORD_COUNT) {
          notes.push_back(engine.name + " (instance " + std::to_string(instance.number) + ", port ID " +
                          std::to_string(engine.fields.port_id) + "): record " + std::to_string(index) +
                          " is beyond the block's " + std::to_string(KORA_PORT_RECORD_COUNT) +
                          " records; none is written");
        } else {
          by_index[index].push_back(&engine);
        }
      }
    }
    if (!d_.pcie.root_raw.empty()) return {};
    for (const auto &[index, engines] : by_index) {
      if (engines.size() < 2) continue;
      std::string names;
      for (std::size_t i = 0; i < engines.size(); ++i) {
        names += (i == 0 ? "" : i + 1 == engines.size() ? " and then " : ", then ") + engines[i]->name;
      }
      notes.push_back("record " + std::to_string(index) + " is written by " + names +
                      ", in walk order: a later port overwrites only the bytes it writes, so the kind shown "
                      "describes the mixed bytes, not one port's record");
    }
    return notes;
  }

  void collect_fatal_stops() {
    out_.fatal_stops = find_fatal_stops(platform_.cpu().io_log(), platform_.cpu().cpuid_log(),
                                        [this](std::uint64_t seq) { return step_of(seq); });
  }

  void collect_s3() {
    S3State &s3 = out_.s3;
    const QelS3LibPrivateData *data = sim::s3_private_data(platform_);
    if (data != nullptr) {
      s3.private_data = true;
      s3.boot_script_locked = data->BootScriptLocked;
      s3.table_closed = data->TableClosed;
      std::copy(std::begin(data->Reserved), std::end(data->Reserved), s3.reserved.begin());
      s3.table_base_set = data->TableBase != 0;
    }
    if (s3_table_ != nullptr) {
      const auto block = platform_.core().pool_block(s3_table_);
      s3.table_freed = block && block->freed;
      if (block && !block->freed) {
        const auto *bytes = static_cast<const std::uint8_t *>(s3_table_);
        s3.table_after = std::vector<std::uint8_t>(bytes, bytes + block->size);
      }
    }
    if (const auto *smm = platform_.attached<sim::SmmCommunication>()) {
      for (const sim::SmmMessage &m : smm->messages()) {
        SmmClose close;
        close.seq = m.seq;
        close.size = m.size;
        close.bytes = m.bytes.size();
        if (m.bytes.size() >= sizeof(S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE)) {
          S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE raw;
          std::memcpy(&raw, m.bytes.data(), sizeof raw);
          close.header_guid = guid_name(raw.HeaderGuid);
          close.header_guid_text = guid_text(raw.HeaderGuid);
          close.message_length = raw.MessageLength;
          close.function = raw.Message.Function;
          close.reserved = raw.Message.Reserved;
          close.names_private_data = raw.Message.PrivateData == reinterpret_cast<std::uint64_t>(data);
        }
        s3.messages.push_back(close);
      }
    }
  }

  void judge() { judge_boot(out_, d_); }

  const PlatformDescription &d_;
  sim::Platform platform_;
  BootOutcome out_;
  std::map<PlatformProtocolId, std::function<void()>> installs_;
  std::vector<std::size_t> image_steps_;
  std::set<EFI_HANDLE> platform_handles_;
  std::map<EFI_EVENT, std::string> event_names_;
  EFI_S3_SAVE_STATE_PROTOCOL s3_save_state_{};
  void *s3_table_ = nullptr;
};

}  // namespace

std::vector<FatalStop> find_fatal_stops(const std::vector<sim::IoAccess> &io, const std::vector<sim::CpuidCall> &calls,
                                        const std::function<std::size_t(std::uint64_t)> &step_of) {
  std::vector<FatalStop> stops;
  FATAL_STOP_WATCH watch;
  FatalWatchStart(&watch);
  // Both logs in the order of the one sequence they share.
  std::size_t i = 0, c = 0;
  while (i < io.size() || c < calls.size()) {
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
    if (!a.write) continue;
    const FATAL_WATCH_EVENT event = FatalWatchPortWrite(&watch, a.port, a.value);
    if (event == FatalWatchStopCode) {
      FatalStop stop;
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

void judge_boot(BootOutcome &boot, const PlatformDescription &d) {
  std::vector<std::string> &problems = boot.problems;
  for (std::size_t i = 0; i < boot.steps.size(); ++i) {
    const BootStep &s = boot.steps[i];
    if (s.status && EFI_ERROR(*s.status)) problems.push_back(s.what + " returned " + status_name(*s.status));
  }
  for (const FatalStop &stop : boot.fatal_stops) {
    const PostCode meaning = post_code(stop.code);
    problems.push_back("fatal error " + hex(stop.code, 8) +
                       (meaning.meaning.empty() ? "" : " (" + meaning.meaning + ")"));
  }
  if (boot.ended_early) problems.push_back("the boot ended early: " + *boot.ended_early);
  if (boot.tables.empty()) {
    std::string why = "no table was installed";
    if (!d.protocols.acpi_table.present()) why += " (the platform has no ACPI table protocol)";
    problems.push_back(why);
  }
  for (std::size_t i = 0; i < boot.tables.size(); ++i) {
    const TableInfo &info = boot.tables[i].info;
    const std::string which = boot.tables.size() > 1 ? "installed table " + std::to_string(i + 1) : "the installed table";
    if (info.header_only) {
      problems.push_back(which + " is only its 36-byte header: it carries no port data");
    } else if (!info.block_offset) {
      problems.push_back(which + " has no port data block");
    }
    if (!info.checksum_ok) problems.push_back(which + "'s checksum does not add up to 0");
  }
  if (!boot.violations.empty()) {
    problems.push_back("the platform recorded " + std::to_string(boot.violations.size()) +
                       (boot.violations.size() == 1 ? " violation" : " violations"));
  }
}

BootOutcome run_boot(const PlatformDescription &description, const BootOptions &options) {
  Boot boot(description, options);
  return boot.run();
}

}  // namespace kora::cli
