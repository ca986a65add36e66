// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/vm_run/vm_outcome.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "lib/diag/fatal_stop.h"
#include "lib/heap/heap_buffer.h"
#include "lib/s3save/s3save_data.h"
#include "tools/kora/formats/shared_records.h"
#include "tools/kora/render/names.h"
#include "tools/kora/sim_run/boot.h"
#include "uefi/status.h"

namespace kora::cli {
namespace {

// The dump's heap record carries the node's header as the node holds it.
static_assert(OFFSET_OF(KORA_VM_DUMP_HEAP, Reserved) + sizeof(UINT16) - OFFSET_OF(KORA_VM_DUMP_HEAP, Signature) ==
                  sizeof(HEAP_BUFFER_HEADER),
              "the dump's heap header fields are a HEAP_BUFFER_HEADER");
static_assert(OFFSET_OF(KORA_VM_DUMP_HEAP, BufferHandle) - OFFSET_OF(KORA_VM_DUMP_HEAP, Signature) ==
              OFFSET_OF(HEAP_BUFFER_HEADER, BufferHandle));
static_assert(OFFSET_OF(KORA_VM_DUMP_HEAP, Persist) - OFFSET_OF(KORA_VM_DUMP_HEAP, Signature) ==
              OFFSET_OF(HEAP_BUFFER_HEADER, Persist));

// The dump's action kinds, by the plan's.
constexpr std::uint32_t kKinds[] = {KORA_VM_ACTION_INSTALL, KORA_VM_ACTION_START_IMAGE, KORA_VM_ACTION_RECORD_S3_TABLE,
                                    KORA_VM_ACTION_READY_TO_BOOT};
static_assert(static_cast<std::size_t>(model::StepKind::ReadyToBoot) == 3);

class Collector {
 public:
  Collector(const VmDump &dump, const PlatformDescription &d, const BootOptions &options, model::Run run)
      : dump_(dump), d_(d), plan_(boot_plan(d, options)), run_(run), out_(run) {
    out_.platform_name = d.name;
    out_.platform_source = d.source;
    out_.ready_to_lock = options.ready_to_lock;
    out_.ready_to_boot = options.ready_to_boot;
  }

  model::Outcome collect() {
    steps();
    out_.messages = seen(messages());
    out_.port_writes = seen(port_writes());
    out_.fatal_stops = seen(find_fatal_stops(dump_.ports, dump_.cpuid, step_of()));
    tables();
    heap();
    s3();
    images();
    out_.protocols = unseen<std::vector<model::Protocol>>("the protocol database is not seen from inside the VM");
    out_.events = unseen<std::vector<model::Event>>("the driver's events are not seen from inside the VM");
    out_.calls = unseen<std::vector<model::Call>>("the boot-service calls are not seen from inside the VM");
    out_.violations = unseen<std::vector<std::string>>("OVMF's services keep no record of violations of their rules");
    // The VM refuses descriptions with injected faults: none was armed.
    out_.faults = seen(std::vector<model::Fault>());
    out_.faults_fired = seen(std::vector<std::string>());
    out_.linux_load = unseen<model::LinuxLoad>("no Linux was started on the tables (kora vm --linux starts it)");
    return std::move(out_);
  }

 private:
  template <class T>
  model::Part<T> seen(T value) const {
    return model::Part<T>::observed(run_, std::move(value));
  }
  template <class T>
  model::Part<T> unseen(std::string why) const {
    return model::Part<T>::not_observed(run_, std::move(why));
  }

  std::function<std::size_t(std::uint64_t)> step_of() const {
    return [this](std::uint64_t seq) -> std::size_t {
      for (std::size_t i = 0; i < steps_.size(); ++i) {
        if (seq <= steps_[i].last_seq) return i;
      }
      return steps_.empty() ? 0 : steps_.size() - 1;
    };
  }

  // Steps as the application carried them out; a stop ends the run inside
  // its action, which then has no STEP record.
  void steps() {
    for (const KORA_VM_DUMP_STEP &s : dump_.steps) {
      if (s.Index >= plan_.size()) throw std::runtime_error("the dump has a step beyond the data file's actions");
      const PlanStep &plan = plan_[s.Index];
      // The kind of action is the data file's; a record that says another
      // is no record of this run.
      if (s.Kind != kKinds[static_cast<std::size_t>(plan.kind)]) {
        throw std::runtime_error("the dump's step " + std::to_string(s.Index + 1) +
                                 " is another kind of action than the data file's");
      }
      model::Step step;
      step.kind = plan.kind;
      step.what = plan.what;
      // Everything the action caused lies strictly between the two.
      step.first_seq = s.StartSeq + 1;
      step.last_seq = s.EndSeq - 1;
      step.result = seen(std::optional<std::uint64_t>(s.Status));
      if (plan.kind == model::StepKind::StartImage) {
        image_steps_.push_back(steps_.size());
        step.load_status = seen(static_cast<std::uint64_t>(s.LoadStatus));
        // An image that did not load has no entry result.
        if (EFI_ERROR(s.LoadStatus)) step.result = seen(std::optional<std::uint64_t>());
      } else {
        step.load_status = unseen<std::uint64_t>("only an image is loaded");
      }
      if (plan.kind == model::StepKind::RecordS3Table) {
        if (s.Status == EFI_SUCCESS) {
          s3_.table_recorded = true;
          s3_.end_offset = d_.s3_table->end_offset;
          s3_.boundary_offset = d_.s3_table->boundary_offset;
        } else {
          s3_.table_not_recorded = "token 455 names no S3 private data, so no driver can record a table";
        }
      }
      steps_.push_back(std::move(step));
    }
    std::optional<std::string> ended_early;
    if (dump_.stop) {
      if (dump_.stop->Action < plan_.size()) {
        const PlanStep &plan = plan_[dump_.stop->Action];
        model::Step step;
        step.kind = plan.kind;
        step.what = plan.what;
        step.first_seq = steps_.empty() ? 1 : steps_.back().last_seq + 1;
        step.last_seq = UINT64_MAX;
        // The action never returned.
        step.result = seen(std::optional<std::uint64_t>());
        step.load_status = plan.kind == model::StepKind::StartImage
                               ? unseen<std::uint64_t>("the stop held the machine before the step's record")
                               : unseen<std::uint64_t>("only an image is loaded");
        if (plan.kind == model::StepKind::StartImage) image_steps_.push_back(steps_.size());
        steps_.push_back(std::move(step));
      }
      ended_early = "the fatal-error stop for " + hex(dump_.stop->Code, 8) +
                    " holds the machine (the probe answered 0, so the stop never returns)";
    } else if (!dump_.failures.empty()) {
      ended_early = "the test application stopped: " + dump_.failures.front();
    } else if (!dump_.end) {
      // Why is for the machine's run to say (its time-out, how QEMU ended),
      // which comes first in the verdict; the dump alone cannot tell.
      ended_early = dump_.begun ? "the VM's dump was cut before its end" : "the test application wrote no dump";
    }
    out_.steps = seen(steps_);
    out_.ended_early = seen(ended_early);
  }

  std::vector<model::Message> messages() const {
    std::vector<model::Message> out;
    const auto step = step_of();
    for (const VmMessage &m : dump_.messages) out.push_back({m.seq, m.level, m.text, step(m.seq)});
    return out;
  }

  std::vector<model::PortWrite> port_writes() const {
    std::vector<model::PortWrite> out;
    const auto step = step_of();
    for (const sim::IoAccess &a : dump_.ports) {
      if (!a.write || (a.port != sim::kPostCodePort && a.port != FATAL_ANNOUNCE_PORT)) continue;
      out.push_back({a.seq, a.tsc, a.port, a.width, a.value, step(a.seq)});
    }
    return out;
  }

  // The application finds the tables in the XSDT after the boot: their
  // bytes, not when or under which key they were installed.
  void tables() {
    std::vector<model::Table> tables;
    for (const std::vector<std::uint8_t> &bytes : dump_.tables) {
      model::Table t;
      t.bytes = bytes;
      t.info = decode_table(bytes);
      add_description_notes(t.info, d_);
      t.seq = unseen<std::uint64_t>("the VM reads the tables from the XSDT after the boot");
      t.key = unseen<std::uint64_t>("the ACPI table protocol's keys are not seen from inside the VM");
      t.step = unseen<std::size_t>("the VM reads the tables from the XSDT after the boot");
      tables.push_back(std::move(t));
    }
    out_.tables = seen(std::move(tables));
  }

  void heap() {
    model::HeapList list;
    // Nodes come only from an installed HEAP_BUFFER_PROTOCOL; without
    // any, the dump cannot tell an empty list from none.
    list.protocol_installed = dump_.heap.empty()
                                  ? unseen<bool>("the dump lists the heap buffers, not whether the protocol exists")
                                  : seen(true);
    for (const VmHeapNode &n : dump_.heap) {
      const auto *header = reinterpret_cast<const std::uint8_t *>(&n.fixed.Signature);
      const std::optional<HeapNodeRecord> node = decode_heap_node({header, sizeof(HEAP_BUFFER_HEADER)}, n.data);
      model::HeapBuffer buffer = model::heap_buffer_of(*node);
      buffer.memory_type = unseen<std::string>("the pool blocks are not seen from inside the VM");
      buffer.step = unseen<std::optional<std::size_t>>("the pool blocks are not seen from inside the VM");
      list.buffers.push_back(std::move(buffer));
    }
    out_.heap = seen(std::move(list));
  }

  void s3() {
    s3_.preset = d_.pcd.s3_private_data;
    if (dump_.s3 && dump_.s3->fixed.Address != 0) {
      QelS3LibPrivateData data;
      std::memcpy(&data, dump_.s3->fixed.Data, sizeof data);
      s3_.private_data = true;
      s3_.boot_script_locked = data.BootScriptLocked;
      s3_.table_closed = data.TableClosed;
      std::copy(std::begin(data.Reserved), std::end(data.Reserved), s3_.reserved.begin());
      s3_.table_base_set = data.TableBase != 0;
      if (!dump_.s3->table.empty()) s3_.table_after = dump_.s3->table;
    }
    s3_.table_freed = unseen<bool>("the pool blocks are not seen from inside the VM");
    out_.s3 = seen(s3_);

    std::vector<model::CloseTableMessage> messages;
    for (const VmSmmMessage &m : dump_.smm) {
      model::CloseTableMessage close;
      close.seq = m.fixed.Seq;
      if (m.fixed.Size != ~0ull) close.size = m.fixed.Size;
      close.bytes = m.buffer.size();
      close.fields = decode_close_table_message(m.buffer);
      close.names_private_data = close.fields && dump_.s3 && dump_.s3->fixed.Address != 0 &&
                                 close.fields->private_data == dump_.s3->fixed.Address;
      messages.push_back(close);
    }
    out_.close_table_messages = seen(std::move(messages));
  }

  void images() {
    std::vector<model::Image> images;
    const auto step = step_of();
    for (std::size_t i = 0; i < image_steps_.size(); ++i) {
      model::Image role;
      role.image = static_cast<unsigned>(i + 1);
      role.step = image_steps_[i];
      role.heap_list = unseen<model::HeapListRole>("the protocol database is not seen from inside the VM");
      bool created = false;
      for (const KORA_VM_DUMP_PCD &a : dump_.pcd) {
        created |= a.Set != 0 && a.Token == PCD_TOKEN_S3_LIB_PRIVATE_DATA && a.Value != 0 && step(a.Seq) == role.step;
      }
      role.created_private_data = seen(created);
      role.tables = unseen<std::vector<std::size_t>>("the VM reads the tables from the XSDT after the boot");
      images.push_back(std::move(role));
    }
    out_.images = seen(std::move(images));
  }

  const VmDump &dump_;
  const PlatformDescription &d_;
  std::vector<PlanStep> plan_;
  model::Run run_;
  model::Outcome out_;
  std::vector<model::Step> steps_;
  std::vector<std::size_t> image_steps_;
  model::S3Data s3_;
};

}  // namespace

model::Outcome vm_outcome(const VmDump &dump, const PlatformDescription &description, const BootOptions &options,
                          model::Run run) {
  return Collector(dump, description, options, run).collect();
}

}  // namespace kora::cli
