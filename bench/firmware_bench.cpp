// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Speed of the firmware's own work on the host: the port data collection,
// the table build, the AGRB patch (a name search over the whole table) and
// the heap buffer lookup. Every benchmark NAME/driver/... has a floor
// NAME/floor/... that does the same job in the plainest way (a loop writing
// the same records, a copy with the same two name scans and the checksum, a
// byte scan, a list walk); the end of the run prints driver / floor for each
// pair, measured side by side in this one process. Figures only; nothing
// here is a test.
//
// The driver runs against lean platform services: LocateProtocol answers
// from a short table and the debug-print service drops each message, so
// that what is measured is the driver's work and not the simulation's
// bookkeeping of each boot-service call (fault injection, call observers,
// message recording), which is built for tests and would otherwise be most
// of every figure.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "acpi/kora_template.h"
#include "bench/ratio_reporter.h"
#include "driver/port_data.h"
#include "driver/port_data_collect.h"
#include "driver/table_build.h"
#include "driver/table_build_internal.h"
#include "driver/table_layout.h"
#include "driver/table_source.h"
#include "lib/heap/heap_service.h"
#include "sim/linked_firmware.h"
#include "sim/pcie_topology.h"
#include "sim/platform.h"
#include "uefi/guids.h"
#include "uefi/protocols/acpi_table.h"
#include "uefi/protocols/debug_print.h"
#include "uefi/protocols/pcie_services.h"

namespace {

constexpr uint32_t kPcieCfgBaseMsr = 0xC0010058;

// --- Lean platform services --------------------------------------------------

struct LeanProtocols {
  VOID *pcie_services = nullptr;
  VOID *acpi_table = nullptr;
  VOID *debug_print = nullptr;
  VOID *table_source = nullptr;
} gLean;

bool same_guid(const EFI_GUID *a, const EFI_GUID &b) { return std::memcmp(a, &b, sizeof b) == 0; }

EFI_STATUS EFIAPI lean_locate_protocol(EFI_GUID *protocol, VOID *, VOID **interface) {
  VOID *found = nullptr;
  if (same_guid(protocol, gDebugPrintProtocolGuid)) {
    found = gLean.debug_print;
  } else if (same_guid(protocol, gPcieServicesProtocolGuid)) {
    found = gLean.pcie_services;
  } else if (same_guid(protocol, gKoraTableSourceProtocolGuid)) {
    found = gLean.table_source;
  } else if (same_guid(protocol, gEfiAcpiTableProtocolGuid)) {
    found = gLean.acpi_table;
  }
  *interface = found;
  return found != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

VOID EFIAPI drop_message(UINT64, CONST CHAR8 *, VA_LIST) {}
DEBUG_PRINT_PROTOCOL gDropPrint = {drop_message};

EFI_STATUS EFIAPI keep_nothing(EFI_ACPI_TABLE_PROTOCOL *, VOID *, UINTN, UINTN *key) {
  *key = 1;
  return EFI_SUCCESS;
}
EFI_ACPI_TABLE_PROTOCOL gLeanAcpiTable = {keep_nothing, nullptr};

const uint8_t *gTopologyRecord = nullptr;
EFI_STATUS EFIAPI hand_out_topology(PCIE_SERVICES_PROTOCOL *, VOID **record) {
  *record = const_cast<uint8_t *>(gTopologyRecord);
  return EFI_SUCCESS;
}
PCIE_SERVICES_PROTOCOL gLeanPcie = {hand_out_topology};

// The simulated platform for the processor model and the pool, with boot
// services whose LocateProtocol is the lean one above.
class LeanPlatform {
 public:
  explicit LeanPlatform(const kora::sim::PcieTopology *topology = nullptr) {
    kora::sim::bind_linked_firmware(platform_);
    platform_.cpu().set_msr(kPcieCfgBaseMsr, 0xE0000001);
    boot_services_ = *gBS;
    boot_services_.LocateProtocol = lean_locate_protocol;
    gBS = &boot_services_;
    gLean = LeanProtocols{&gLeanPcie, &gLeanAcpiTable, &gDropPrint,
                          const_cast<KORA_TABLE_SOURCE_PROTOCOL *>(&gKoraTableSource)};
    gTopologyRecord = topology != nullptr ? topology->data() : nullptr;
  }
  ~LeanPlatform() { gBS = platform_.boot_services(); }
  kora::sim::Platform &platform() { return platform_; }

 private:
  kora::sim::Platform platform_;
  EFI_BOOT_SERVICES boot_services_{};
};

// --- Port data collection ----------------------------------------------------

// Instances of up to sixteen hot-plug ports each.
kora::sim::PcieTopology topology_of(int ports) {
  kora::sim::PcieTopologyBuilder builder(2);
  kora::sim::PcieTopologyBuilder::Node instance = 0;
  for (int port = 0; port < ports; port++) {
    if (port % 16 == 0) {
      instance = builder.instance(builder.root(), static_cast<uint8_t>(port / 16));
    }
    kora::sim::PcieEngine engine;
    engine.link_hotplug = 1;
    engine.port_id = static_cast<uint8_t>(port % 16);
    engine.pci_device = static_cast<uint8_t>(1 + port % 8);
    engine.pci_function = static_cast<uint8_t>(port % 8);
    builder.engine(instance, engine);
  }
  return builder.build();
}

void BM_PortDataDriver(benchmark::State &state) {
  const auto topology = topology_of(static_cast<int>(state.range(0)));
  LeanPlatform lean(&topology);
  std::vector<uint8_t> block(KORA_PORT_DATA_SIZE);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PcieKoraUpdatePcieData(block.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same records, written by a plain loop from values already at hand:
// the least any collection has to do.
void BM_PortDataFloor(benchmark::State &state) {
  const auto topology = topology_of(static_cast<int>(state.range(0)));
  std::vector<uint8_t> expected(KORA_PORT_DATA_SIZE);
  {
    LeanPlatform lean(&topology);
    PcieKoraUpdatePcieData(expected.data());
  }
  struct Source {
    uint32_t index;
    KORA_PORT_RECORD record;
  };
  std::vector<Source> sources;
  const auto *records = reinterpret_cast<const KORA_PORT_DATA_BLOCK *>(expected.data());
  for (uint32_t index = 0; index < KORA_PORT_RECORD_COUNT; index++) {
    if (records->Port[index].PciePortMaxSpeed != 0 || records->Port[index].LinkHotplug != 0) {
      sources.push_back({index, records->Port[index]});
    }
  }
  std::vector<uint8_t> block(KORA_PORT_DATA_SIZE);
  for (auto _ : state) {
    auto *out = reinterpret_cast<KORA_PORT_DATA_BLOCK *>(block.data());
    out->PsppPolicy = expected[0];
    for (const Source &source : sources) {
      KORA_PORT_RECORD &r = out->Port[source.index];
      const KORA_PORT_RECORD &s = source.record;
      r.PciePortMaxSpeed = s.PciePortMaxSpeed;
      r.PciePortAcSpeed = s.PciePortAcSpeed;
      r.PciePortDcSpeed = s.PciePortDcSpeed;
      r.PciePortCurSpeed = s.PciePortCurSpeed;
      r.PortControlFlag = s.PortControlFlag;
      r.OverrideFlag = s.OverrideFlag;
      r.OverrideSpeed = s.OverrideSpeed;
      r.StartPhyLane = s.StartPhyLane;
      r.EndPhyLane = s.EndPhyLane;
      r.StartCoreLane = s.StartCoreLane;
      r.EndCoreLane = s.EndCoreLane;
      r.PortId = s.PortId;
      r.LinkHotplug = s.LinkHotplug;
      r.PciDev = s.PciDev;
      r.PciFun = s.PciFun;
    }
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  if (block != expected) {
    state.SkipWithError("the floor's records differ from the driver's");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// --- Table build ---------------------------------------------------------------

INT32 no_collection(VOID *) { return 0; }

// The build into a caller's buffer, without the port data collection (its
// own benchmark above): copy, OEM fields, AGRB, ADAT, checksum, install.
void BM_TableBuildDriver(benchmark::State &state) {
  LeanPlatform lean;
  std::vector<uint8_t> buffer(gKoraTableTemplateSize);
  for (auto _ : state) {
    VOID *table = buffer.data();
    benchmark::DoNotOptimize(PcieKoraBuildAcpiTableWith(&table, no_collection));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * gKoraTableTemplateSize);
}

uint32_t read_le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

size_t plain_find(const uint8_t *bytes, size_t length, const char (&name)[5]) {
  for (size_t i = 0; i + 4 <= length; i++) {
    if (std::memcmp(bytes + i, name, 4) == 0) {
      return i;
    }
  }
  return length;
}

void BM_TableBuildFloor(benchmark::State &state) {
  std::vector<uint8_t> buffer(gKoraTableTemplateSize);
  for (auto _ : state) {
    std::memcpy(buffer.data(), gKoraTableTemplate, gKoraTableTemplateSize);
    std::memcpy(buffer.data() + 10, "QEL", 3);
    std::memcpy(buffer.data() + 16, "QEL KORA", 8);
    const size_t agrb = plain_find(buffer.data(), buffer.size(), "AGRB");
    const uint32_t base = 0xE0000000;
    std::memcpy(buffer.data() + agrb + KORA_AGRB_VALUE_OFFSET, &base, KORA_AGRB_VALUE_SIZE);
    benchmark::DoNotOptimize(plain_find(buffer.data(), buffer.size(), "ADAT"));
    buffer[9] = 0;
    uint8_t sum = 0;
    for (uint8_t byte : buffer) {
      sum = static_cast<uint8_t>(sum + byte);
    }
    buffer[9] = static_cast<uint8_t>(0u - sum);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * gKoraTableTemplateSize);
}

// --- AGRB patch over the whole table ---------------------------------------------

// The template with every "AGRB" renamed and one AGRB definition as the
// table's last nine bytes, so the search reads every position.
std::vector<uint8_t> table_with_agrb_at_the_end() {
  std::vector<uint8_t> table(gKoraTableTemplate, gKoraTableTemplate + gKoraTableTemplateSize);
  for (size_t i = 0; i + 4 <= table.size(); i++) {
    if (std::memcmp(table.data() + i, "AGRB", 4) == 0) {
      table[i + 3] = 'X';
    }
  }
  const size_t at = table.size() - 9;
  std::memcpy(table.data() + at, "AGRB\x0C\xFF\xFF\xFF\xFF", 9);
  return table;
}

void BM_AgrbPatchDriver(benchmark::State &state) {
  LeanPlatform lean;
  auto table = table_with_agrb_at_the_end();
  for (auto _ : state) {
    if (PcieKoraUpdateGnbData(table.data()) != 0) {
      state.SkipWithError("AGRB not patched");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(table.size()));
}

void BM_AgrbPatchFloor(benchmark::State &state) {
  auto table = table_with_agrb_at_the_end();
  const uint32_t length = read_le32(table.data() + 4);
  for (auto _ : state) {
    const size_t at = plain_find(table.data(), length - 5, "AGRB");
    const uint32_t base = 0xE0000000;
    std::memcpy(table.data() + at + KORA_AGRB_VALUE_OFFSET, &base, KORA_AGRB_VALUE_SIZE);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(table.size()));
}

// --- Heap lookup -----------------------------------------------------------------

void BM_HeapLocateDriver(benchmark::State &state) {
  kora::sim::Platform platform;
  kora::sim::bind_linked_firmware(platform);
  HeapServiceConstructor(gImageHandle, gST);
  const auto buffers = static_cast<uint32_t>(state.range(0));
  for (uint32_t handle = 1; handle <= buffers; handle++) {
    HEAP_ALLOCATE_PARAMS request{16, handle, 1, 0};
    HeapAllocateBuffer(&request, nullptr);
  }
  for (auto _ : state) {
    HEAP_LOCATE_PARAMS locate{buffers, 0, 0};
    benchmark::DoNotOptimize(HeapLocateBuffer(&locate, nullptr));
  }
}

// A plain singly linked list of the same number of nodes, walked to the last.
void BM_HeapLocateFloor(benchmark::State &state) {
  struct Node {
    Node *next;
    uint32_t handle;
  };
  const auto buffers = static_cast<uint32_t>(state.range(0));
  std::vector<Node *> nodes;
  for (uint32_t handle = 1; handle <= buffers; handle++) {
    nodes.push_back(new Node{nullptr, handle});
    if (nodes.size() > 1) {
      nodes[nodes.size() - 2]->next = nodes.back();
    }
  }
  Node *head = nodes.front();
  for (auto _ : state) {
    Node *found = nullptr;
    for (Node *n = head; n != nullptr; n = n->next) {
      benchmark::DoNotOptimize(n);
      if (n->handle == buffers) {
        found = n;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  for (Node *n : nodes) {
    delete n;
  }
}

void register_pairs() {
  using benchmark::RegisterBenchmark;
  for (int ports : {1, 16, 64}) {
    RegisterBenchmark("port_data/driver", BM_PortDataDriver)->Arg(ports);
    RegisterBenchmark("port_data/floor", BM_PortDataFloor)->Arg(ports);
  }
  RegisterBenchmark("table_build/driver", BM_TableBuildDriver);
  RegisterBenchmark("table_build/floor", BM_TableBuildFloor);
  RegisterBenchmark("agrb_patch/driver", BM_AgrbPatchDriver);
  RegisterBenchmark("agrb_patch/floor", BM_AgrbPatchFloor);
  for (int buffers : {1, 64, 1024}) {
    RegisterBenchmark("heap_locate/driver", BM_HeapLocateDriver)->Arg(buffers);
    RegisterBenchmark("heap_locate/floor", BM_HeapLocateFloor)->Arg(buffers);
  }
}

}  // namespace

int main(int argc, char **argv) {
  register_pairs();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  kora::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(stdout);
  benchmark::Shutdown();
  return 0;
}
