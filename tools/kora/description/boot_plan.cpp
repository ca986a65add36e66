// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/description/boot_plan.h"

#include <map>

#include "lib/heap/heap_buffer.h"
#include "sim/heap_view.h"
#include "uefi/guids.h"

namespace kora::cli {
namespace {

// The hand-off information table opens a HOB list built to the PI rules.
constexpr std::size_t kHandoffBody = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) - sizeof(EFI_HOB_GENERIC_HEADER);

// Records no port device reads, named by the description's ports that
// wrote them (for topologies laid out as described).
void name_unread_records(TableInfo &info, const PlatformDescription &d) {
  for (std::string &note : info.unread_records) {
    std::string names;
    for (const Instance &instance : d.pcie.instances) {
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
std::vector<std::string> record_notes(const PlatformDescription &d) {
  std::vector<std::string> notes;
  std::map<unsigned, std::vector<const Engine *>> by_index;
  for (const Instance &instance : d.pcie.instances) {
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
  if (!d.pcie.root_raw.empty()) return {};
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


}  // namespace

void add_description_notes(TableInfo &info, const PlatformDescription &d) {
  if (info.block_offset) {
    const std::vector<std::string> notes = record_notes(d);
    info.notes.insert(info.notes.end(), notes.begin(), notes.end());
  }
  name_unread_records(info, d);
}

const std::array<PlatformProtocolInfo, 7> &platform_protocols() {
  static const std::array<PlatformProtocolInfo, 7> protocols{{
      {PlatformProtocolId::DebugPrint, "DEBUG_PRINT_PROTOCOL", &Protocols::debug_print},
      {PlatformProtocolId::Pcd, "PCD_PROTOCOL", &Protocols::pcd},
      {PlatformProtocolId::S3SaveState, "EFI_S3_SAVE_STATE_PROTOCOL", &Protocols::s3_save_state},
      {PlatformProtocolId::PcieServices, "PCIe services protocol", &Protocols::pcie_services},
      {PlatformProtocolId::SmmCommunication, "EFI_SMM_COMMUNICATION_PROTOCOL", &Protocols::smm_communication},
      {PlatformProtocolId::ReadyToLock, "DXE SMM ready-to-lock protocol", &Protocols::ready_to_lock},
      {PlatformProtocolId::AcpiTable, "EFI_ACPI_TABLE_PROTOCOL", &Protocols::acpi_table},
  }};
  return protocols;
}

std::vector<PlanStep> boot_plan(const PlatformDescription &d, const BootOptions &options) {
  std::vector<PlanStep> plan;
  std::vector<bool> installed(platform_protocols().size(), false);
  auto install_where = [&](auto when, const std::string &moment) {
    for (std::size_t i = 0; i < platform_protocols().size(); ++i) {
      const PlatformProtocolInfo &p = platform_protocols()[i];
      if (installed[i] || !when(d.protocols.*(p.timing))) continue;
      installed[i] = true;
      plan.push_back({PlanStep::Kind::Install, p.id, 0,
                      "platform installs " + std::string(p.name) + " (" + moment + ")"});
    }
  };

  install_where([](const Timing &t) { return t.kind == Timing::Kind::Before; }, "before the driver");
  for (unsigned i = 1; i <= d.images; ++i) {
    plan.push_back({PlanStep::Kind::StartImage, {}, i, "image " + std::to_string(i) + " entry"});
    install_where([i](const Timing &t) { return t.kind == Timing::Kind::AfterImage && t.image == i; },
                  "after image " + std::to_string(i));
  }
  if (d.s3_table) {
    plan.push_back({PlanStep::Kind::RecordS3Table, {}, 0, "platform records the S3 table in the private data"});
  }
  install_where([](const Timing &t) { return t.kind == Timing::Kind::After; }, "after the driver");

  const std::size_t ready_to_lock = static_cast<std::size_t>(PlatformProtocolId::ReadyToLock);
  if (options.ready_to_lock && !installed[ready_to_lock]) {
    installed[ready_to_lock] = true;
    plan.push_back({PlanStep::Kind::Install, PlatformProtocolId::ReadyToLock, 0,
                    "platform installs DXE SMM ready-to-lock protocol (--ready-to-lock)"});
  }
  const unsigned signals = d.ready_to_boot + (options.ready_to_boot ? 1 : 0);
  for (unsigned n = 1; n <= signals; ++n) {
    plan.push_back({PlanStep::Kind::ReadyToBoot, {}, 0,
                    "platform signals ready-to-boot" + (signals > 1 ? " (" + std::to_string(n) + ")" : std::string())});
  }
  return plan;
}

HobList build_hob_list(const PlatformDescription &d) {
  HobList list;
  sim::HobListBuilder &hobs = list.hobs;
  hobs.hob(EFI_HOB_TYPE_HANDOFF, std::vector<std::uint8_t>(kHandoffBody, 0));
  for (const HeapBufferHob &hob : d.hobs.heap_buffers) {
    sim::HeapHobHeader header;
    header.signature = hob.signature;
    header.handle = hob.handle;
    header.size = hob.size;
    header.persist = hob.persist;
    header.in_use = hob.in_use;
    header.reserved = hob.reserved;
    sim::HobShape shape;
    shape.length = hob.hob_length;
    hobs.guid(gHeapBufferHobGuid, sim::heap_hob_payload(header, hob.data), shape);
  }
  list.end_offset = hobs.bytes().size();
  hobs.end();
  return list;
}

sim::S3TableBuilder s3_table_builder(const S3Table &t) {
  return sim::S3TableBuilder()
      .size(t.size)
      .signature(t.signature)
      .boundary_offset(t.boundary_offset)
      .boundary_marker(t.boundary_marker)
      .end_offset(t.end_offset)
      .fill(t.fill);
}

}  // namespace kora::cli
