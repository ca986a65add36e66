// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/description/boot_plan.h"

#include "lib/heap/heap_buffer.h"
#include "sim/heap_view.h"
#include "uefi/guids.h"

namespace kora::cli {
namespace {

// The hand-off information table opens a HOB list built to the PI rules.
constexpr std::size_t kHandoffBody = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) - sizeof(EFI_HOB_GENERIC_HEADER);

}  // namespace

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
