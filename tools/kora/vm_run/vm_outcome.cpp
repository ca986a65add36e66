// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/vm_run/vm_outcome.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "lib/diag/fatal_stop.h"
#include "lib/s3save/s3save_data.h"
#include "tools/kora/description/boot_plan.h"
#include "tools/kora/render/names.h"
#include "uefi/status.h"

namespace kora::cli {
BootOutcome vm_outcome(const VmDump &dump, const PlatformDescription &d, const BootOptions &options) {
  BootOutcome out;
  out.platform_name = d.name;
  out.platform_source = d.source;
  out.options = options;
  const std::vector<PlanStep> plan = boot_plan(d, options);

  // Steps as the application carried them out; a stop ends the run inside
  // its action, which then has no STEP record.
  std::vector<std::size_t> image_steps;
  for (const KORA_VM_DUMP_STEP &s : dump.steps) {
    if (s.Index >= plan.size()) throw std::runtime_error("the dump has a step beyond the data file's actions");
    BootStep step{plan[s.Index].what, std::nullopt, s.StartSeq + 1, s.EndSeq - 1};
    if (s.Kind == KORA_VM_ACTION_START_IMAGE) {
      image_steps.push_back(out.steps.size());
      step.status = EFI_ERROR(s.LoadStatus) ? s.LoadStatus : s.Status;
      if (EFI_ERROR(s.LoadStatus)) out.problems.push_back(step.what + ": OVMF could not load the image (" + status_name(s.LoadStatus) + ")");
    } else if (s.Kind == KORA_VM_ACTION_INSTALL && EFI_ERROR(s.Status)) {
      out.problems.push_back(step.what + ": the test application could not install it (" + status_name(s.Status) + ")");
    }
    if (s.Kind == KORA_VM_ACTION_RECORD_S3_TABLE) {
      if (s.Status == EFI_SUCCESS) {
        out.s3.table_recorded = true;
        out.s3.end_offset = d.s3_table->end_offset;
        out.s3.boundary_offset = d.s3_table->boundary_offset;
      } else {
        out.s3.table_not_recorded = "token 455 names no S3 private data, so no driver can record a table";
      }
    }
    out.steps.push_back(step);
  }
  if (dump.stop) {
    if (dump.stop->Action < plan.size()) {
      const std::uint64_t first = out.steps.empty() ? 1 : out.steps.back().last_seq + 1;
      if (plan[dump.stop->Action].kind == PlanStep::Kind::StartImage) image_steps.push_back(out.steps.size());
      out.steps.push_back({plan[dump.stop->Action].what, std::nullopt, first, UINT64_MAX});
    }
    out.ended_early = "the fatal-error stop for " + hex(dump.stop->Code, 8) +
                      " holds the machine (the probe answered 0, so the stop never returns)";
  } else if (!dump.failures.empty()) {
    out.ended_early = "the test application stopped: " + dump.failures.front();
  } else if (!dump.end) {
    out.ended_early = dump.begun ? "the VM's dump was cut before its end (the VM died or timed out)"
                                 : "the test application wrote no dump (it did not start or could not read the data file)";
  }
  auto step_of = [&out](std::uint64_t seq) -> std::size_t {
    for (std::size_t i = 0; i < out.steps.size(); ++i) {
      if (seq <= out.steps[i].last_seq) return i;
    }
    return out.steps.empty() ? 0 : out.steps.size() - 1;
  };

  for (const VmMessage &m : dump.messages) out.messages.push_back({m.seq, m.level, m.text, step_of(m.seq)});
  for (const sim::IoAccess &a : dump.ports) {
    if (!a.write || (a.port != sim::kPostCodePort && a.port != FATAL_ANNOUNCE_PORT)) continue;
    out.port_writes.push_back({a.seq, a.tsc, a.port, a.width, a.value, step_of(a.seq)});
  }
  out.fatal_stops = find_fatal_stops(dump.ports, dump.cpuid, step_of);

  // The tables are built at the driver's entry when the ACPI table
  // protocol is there, else when it appears.
  std::size_t table_step = image_steps.empty() ? 0 : image_steps.front();
  for (std::size_t i = 0; i < plan.size() && i < out.steps.size(); ++i) {
    if (plan[i].kind == PlanStep::Kind::Install && plan[i].protocol == PlatformProtocolId::AcpiTable) {
      if (image_steps.empty() || i > image_steps.front()) table_step = i;
    }
  }
  for (const std::vector<std::uint8_t> &bytes : dump.tables) {
    InstalledTable t;
    t.bytes = bytes;
    t.info = decode_table(bytes);
    t.step = table_step;
    out.tables.push_back(std::move(t));
  }

  out.heap_protocol = !dump.heap.empty();
  for (const VmHeapNode &n : dump.heap) {
    out.heap_buffers.push_back({n.fixed.BufferHandle, n.fixed.BufferSize, n.fixed.Persist, n.fixed.InUse,
                                n.fixed.Signature, "not seen in the VM", n.data, std::nullopt});
  }

  S3State &s3 = out.s3;
  s3.preset = d.pcd.s3_private_data;
  if (dump.s3 && dump.s3->fixed.Address != 0) {
    QelS3LibPrivateData data;
    std::memcpy(&data, dump.s3->fixed.Data, sizeof data);
    s3.private_data = true;
    s3.boot_script_locked = data.BootScriptLocked;
    s3.table_closed = data.TableClosed;
    std::copy(std::begin(data.Reserved), std::end(data.Reserved), s3.reserved.begin());
    s3.table_base_set = data.TableBase != 0;
    if (!dump.s3->table.empty()) s3.table_after = dump.s3->table;
    s3.table_freed = s3.table_recorded && dump.s3->table.empty();
  }
  for (const VmSmmMessage &m : dump.smm) {
    SmmClose close;
    close.seq = m.fixed.Seq;
    if (m.fixed.Size != ~0ull) close.size = m.fixed.Size;
    close.bytes = m.buffer.size();
    if (m.buffer.size() >= sizeof(S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE)) {
      S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE raw;
      std::memcpy(&raw, m.buffer.data(), sizeof raw);
      close.header_guid = guid_name(raw.HeaderGuid);
      close.message_length = raw.MessageLength;
      close.function = raw.Message.Function;
      close.reserved = raw.Message.Reserved;
      close.names_private_data = dump.s3 && raw.Message.PrivateData == dump.s3->fixed.Address;
    }
    s3.messages.push_back(close);
  }

  for (std::size_t i = 0; i < image_steps.size(); ++i) {
    ImageRole role;
    role.image = static_cast<unsigned>(i + 1);
    role.step = image_steps[i];
    for (const KORA_VM_DUMP_PCD &a : dump.pcd) {
      role.created_private_data |= a.Set != 0 && a.Token == PCD_TOKEN_S3_LIB_PRIVATE_DATA && a.Value != 0 &&
                                   step_of(a.Seq) == role.step;
    }
    for (std::size_t t = 0; t < out.tables.size(); ++t) {
      if (out.tables[t].step == role.step) role.tables.push_back(t);
    }
    out.images.push_back(role);
  }

  std::vector<std::string> vm_problems = std::move(out.problems);
  judge_boot(out, d);
  out.problems.insert(out.problems.end(), vm_problems.begin(), vm_problems.end());
  for (const std::string &failure : dump.failures) out.problems.push_back("the test application failed: " + failure);
  return out;
}

}  // namespace kora::cli
