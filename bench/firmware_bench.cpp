// Speed of the firmware's own work on the host, on the simulated platform:
// the port data collection over topologies of growing size, the AGRB patch
// (a byte-wise name search over the whole table) and the heap buffer lookup
// (a linear walk of the shared list). Figures only; nothing here is a test.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "acpi/kora_template.h"
#include "driver/port_data.h"
#include "driver/port_data_collect.h"
#include "driver/table_build.h"
#include "lib/heap/heap_service.h"
#include "sim/linked_firmware.h"
#include "sim/pcie_topology.h"
#include "sim/platform.h"

namespace {

constexpr uint32_t kPcieCfgBaseMsr = 0xC0010058;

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

void BM_PortDataCollection(benchmark::State &state) {
  kora::sim::Platform platform;
  kora::sim::bind_linked_firmware(platform);
  kora::sim::install_pcie_services(platform, topology_of(static_cast<int>(state.range(0))));
  std::vector<uint8_t> block(KORA_PORT_DATA_SIZE);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PcieKoraUpdatePcieData(block.data()));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PortDataCollection)->Arg(1)->Arg(16)->Arg(64);

void BM_AgrbPatch(benchmark::State &state) {
  kora::sim::Platform platform;
  kora::sim::bind_linked_firmware(platform);
  platform.cpu().set_msr(kPcieCfgBaseMsr, 0xE0000001);
  std::vector<uint8_t> table(gKoraTableTemplate, gKoraTableTemplate + gKoraTableTemplateSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PcieKoraUpdateGnbData(table.data()));
  }
  state.SetBytesProcessed(state.iterations() * 0x33);
}
BENCHMARK(BM_AgrbPatch);

void BM_HeapLocateLast(benchmark::State &state) {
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
BENCHMARK(BM_HeapLocateLast)->Arg(1)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
