// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/vm_run/vm_data.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "tools/kora/description/boot_plan.h"
#include "vm/core/data_reader.h"
#include "vm/vm_format.h"

namespace kora::cli {
namespace {

class DataWriter {
 public:
  DataWriter() { bytes_.resize(sizeof(KORA_VM_DATA_HEADER)); }

  template <class T>
  void record(std::uint32_t type, const T &fixed, const std::vector<std::uint8_t> &tail = {}) {
    const KORA_VM_RECORD_HEADER header{type, static_cast<UINT32>(sizeof(T) + tail.size())};
    append(&header, sizeof header);
    append(&fixed, sizeof fixed);
    append(tail.data(), tail.size());
    bytes_.resize((bytes_.size() + 7) / 8 * 8, 0);
    ++count_;
  }

  std::vector<std::uint8_t> finish() {
    KORA_VM_DATA_HEADER header{};
    header.Magic = KORA_VM_DATA_MAGIC;
    header.Version = KORA_VM_DATA_VERSION;
    header.HeaderSize = sizeof header;
    header.TotalSize = static_cast<UINT32>(bytes_.size());
    header.RecordCount = count_;
    std::memcpy(bytes_.data(), &header, sizeof header);
    return std::move(bytes_);
  }

 private:
  void append(const void *data, std::size_t size) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }

  std::vector<std::uint8_t> bytes_;
  std::uint32_t count_ = 0;
};

UINT32 protocol_number(PlatformProtocolId id) {
  switch (id) {
    case PlatformProtocolId::DebugPrint: return KORA_VM_PROTOCOL_DEBUG_PRINT;
    case PlatformProtocolId::Pcd: return KORA_VM_PROTOCOL_PCD;
    case PlatformProtocolId::S3SaveState: return KORA_VM_PROTOCOL_S3_SAVE_STATE;
    case PlatformProtocolId::PcieServices: return KORA_VM_PROTOCOL_PCIE_SERVICES;
    case PlatformProtocolId::SmmCommunication: return KORA_VM_PROTOCOL_SMM_COMMUNICATION;
    case PlatformProtocolId::ReadyToLock: return KORA_VM_PROTOCOL_READY_TO_LOCK;
    case PlatformProtocolId::AcpiTable: return KORA_VM_PROTOCOL_ACPI_TABLE;
  }
  return 0;
}

}  // namespace

std::vector<std::uint8_t> vm_data_file(const PlatformDescription &d, const BootOptions &options,
                                       const std::optional<std::string> &linux_command_line) {
  if (!d.faults.empty()) {
    throw DescriptionError(d.source, "/faults",
                           "the VM cannot inject boot-service or protocol faults: OVMF's services are real; "
                           "boot this description with kora boot");
  }
  DataWriter out;
  for (const auto &[index, value] : d.msrs) out.record(KORA_VM_REC_MSR, KORA_VM_MSR{index, 0, value});
  for (const CpuidLeaf &leaf : d.cpuid) {
    KORA_VM_CPUID r{};
    r.Leaf = leaf.leaf;
    r.Subleaf = leaf.subleaf.value_or(0);
    r.Flags = leaf.subleaf ? 0 : KORA_VM_CPUID_ANY_SUBLEAF;
    r.Eax = leaf.eax;
    r.Ebx = leaf.ebx;
    r.Ecx = leaf.ecx;
    r.Edx = leaf.edx;
    out.record(KORA_VM_REC_CPUID, r);
  }
  KORA_VM_CPU cpu{};
  cpu.ProbeSi = d.probe_si;
  out.record(KORA_VM_REC_CPU, cpu);

  KORA_VM_TOPOLOGY topology{};
  topology.Status = d.pcie.get_topology_status;
  std::vector<std::uint8_t> record;
  if (d.pcie.topology) {
    record = build_topology(d).bytes();
  } else {
    topology.Flags = KORA_VM_TOPOLOGY_NONE;
  }
  topology.Size = static_cast<UINT32>(record.size());
  out.record(KORA_VM_REC_TOPOLOGY, topology, record);

  if (d.hobs.list) {
    const HobList hobs = build_hob_list(d);
    const KORA_VM_HOB_LIST list{static_cast<UINT32>(hobs.end_offset), static_cast<UINT32>(hobs.hobs.bytes().size())};
    out.record(KORA_VM_REC_HOB_LIST, list, hobs.hobs.bytes());
  }
  out.record(KORA_VM_REC_PCD,
             KORA_VM_PCD{d.pcd.s3_private_data ? KORA_VM_PCD_PRESET_PRIVATE_DATA : 0u, d.pcd.smm_comm_buffer});

  for (const PlanStep &step : boot_plan(d, options)) {
    switch (step.kind) {
      case PlanStep::Kind::Install:
        out.record(KORA_VM_REC_ACTION, KORA_VM_ACTION{KORA_VM_ACTION_INSTALL, protocol_number(step.protocol)});
        break;
      case PlanStep::Kind::StartImage:
        out.record(KORA_VM_REC_ACTION, KORA_VM_ACTION{KORA_VM_ACTION_START_IMAGE, step.image});
        break;
      case PlanStep::Kind::RecordS3Table:
        out.record(KORA_VM_REC_ACTION, KORA_VM_ACTION{KORA_VM_ACTION_RECORD_S3_TABLE, 0},
                   s3_table_builder(*d.s3_table).bytes());
        break;
      case PlanStep::Kind::ReadyToBoot:
        out.record(KORA_VM_REC_ACTION, KORA_VM_ACTION{KORA_VM_ACTION_READY_TO_BOOT, 0});
        break;
    }
  }
  if (linux_command_line) {
    // UTF-16LE with its NUL; the command line is ASCII.
    std::vector<std::uint8_t> text;
    for (const char c : *linux_command_line) text.insert(text.end(), {static_cast<std::uint8_t>(c), 0});
    text.insert(text.end(), {0, 0});
    out.record(KORA_VM_REC_LINUX, KORA_VM_LINUX{static_cast<UINT32>(text.size()), 0}, text);
  }
  std::vector<std::uint8_t> file = out.finish();
  KORA_VM_DATA data;
  KORA_VM_DATA_FAULT fault;
  if (!KoraVmReadData(file.data(), file.size(), &data, &fault)) {
    throw std::logic_error(std::string("the data file written is one the test application refuses: ") + fault.Text +
                           " " + std::to_string(fault.Value));
  }
  return file;
}

}  // namespace kora::cli
