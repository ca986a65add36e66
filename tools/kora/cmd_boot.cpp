// kora boot: starts the driver image on a simulated platform and reports
// what the firmware did: its debug messages, the codes on ports 0x80 and
// 0xE0, the protocols and tables installed, the events it left, and the
// entry's status. The report is assembled from independent sections, each
// a function of the booted platform, so that more can be added (heap
// buffers, S3 state, port records) without touching the others.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/cpu_model.h"
#include "sim/pcd.h"
#include "sim/pcie_topology.h"
#include "sim/platform.h"
#include "tools/kora/command.h"
#include "uefi/guids.h"

namespace kora::cli::boot {
namespace {

constexpr std::uint64_t kLevelGeneral = 0x0004000000000000ull;
constexpr std::uint64_t kLevelPcie = 0x0000000000100000ull;
constexpr std::uint32_t kMsrPcieCfgBase = 0xC0010058;
constexpr std::uint32_t kMsrPState0 = 0xC0010064;
// One display cycle of the fatal stop: the code, then six scroll steps.
constexpr std::size_t kFatalDisplayWrites = 1 + 6;

// --- Names ---------------------------------------------------------------

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
  return text;
}

std::string hex64(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, value);
  return text;
}

std::string status_text(EFI_STATUS status) {
  struct Named {
    EFI_STATUS status;
    const char *name;
  };
  static const Named names[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_ABORTED, "EFI_ABORTED"},
      {EFI_WARN_STALE_DATA, "EFI_WARN_STALE_DATA"},
  };
  for (const auto &named : names) {
    if (named.status == status) return named.name;
  }
  return hex64(status);
}

std::string level_text(std::uint64_t level) {
  if (level == kLevelGeneral) return "GENERAL";
  if (level == kLevelPcie) return "PCIE";
  return hex64(level);
}

std::string guid_text(const EFI_GUID &guid) {
  struct Named {
    const EFI_GUID *guid;
    const char *name;
  };
  static const Named names[] = {
      {&gEfiAcpiTableProtocolGuid, "EFI_ACPI_TABLE_PROTOCOL"},
      {&gEfiS3SaveStateProtocolGuid, "EFI_S3_SAVE_STATE_PROTOCOL"},
      {&gEfiSmmCommunicationProtocolGuid, "EFI_SMM_COMMUNICATION_PROTOCOL"},
      {&gEfiDxeSmmReadyToLockProtocolGuid, "EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL"},
      {&gPcdProtocolGuid, "PCD_PROTOCOL"},
      {&gDebugPrintProtocolGuid, "DEBUG_PRINT_PROTOCOL"},
      {&gPcieServicesProtocolGuid, "PCIE_SERVICES_PROTOCOL"},
      {&gKoraTableSourceProtocolGuid, "KORA_TABLE_SOURCE_PROTOCOL"},
      {&gHeapBufferProtocolGuid, "HEAP_BUFFER_PROTOCOL"},
      {&gEfiEventReadyToBootGuid, "ready-to-boot event group"},
  };
  for (const auto &named : names) {
    if (CompareGuid(named.guid, &guid)) return named.name;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// What the system means by a 32-bit code on port 0x80.
std::optional<std::string> post_code_meaning(std::uint32_t code) {
  struct Named {
    std::uint32_t code;
    const char *meaning;
  };
  static const Named names[] = {
      {0xB000A90E, "progress: the entry starts its own work"},
      {0xB000A90F, "progress: the entry's own work is done"},
      {0xA2E10181, "fatal: port data collection got no port data block"},
      {0xA2E10211, "fatal: PCIe services protocol not found"},
      {0xA2E10259, "fatal: no heap buffer 0xD007 for the table"},
      {0xA2E10363, "fatal: MSR 0xC0010058 gives no usable PCIe configuration base"},
      {0x00090681, "fatal: S3 table signature is not \"AS3T\""},
      {0x00090686, "fatal: S3 table boundary marker missing"},
      {0x00090830, "fatal: PCD token 456 gives no SMM communication buffer"},
      {0x00090844, "fatal: SMM communication protocol not found"},
      {0x00090878, "fatal: PCIe configuration space disabled when the S3 library starts"},
      {0x00090884, "fatal: no memory for the S3 private data"},
      {0x00090907, "fatal: BootScriptLock event not created"},
      {0x00090924, "fatal: CloseTable (ready-to-boot) event not created"},
      {0x00090950, "fatal: closing the BootScriptLock event failed"},
      {0x00090955, "fatal: closing the CloseTable event failed"},
      {0x00070186, "fatal: no runtime pool for a heap buffer node"},
      {0x00070189, "fatal: no boot-services pool for a heap buffer node"},
      {0x00070277, "fatal: installing HEAP_BUFFER_PROTOCOL failed"},
  };
  for (const auto &named : names) {
    if (named.code == code) return std::string(named.meaning);
  }
  return std::nullopt;
}

// --- The platform --------------------------------------------------------

enum class AcpiTiming { Present, Later, Absent };

struct Options {
  std::string driver;
  std::string acpi_table = "present";
  bool debug_print = true;
  bool stops_return = false;
  std::vector<std::string> faults;  // CALL[:N[:STATUS]]
};

AcpiTiming acpi_timing(const std::string &text) {
  if (text == "present") return AcpiTiming::Present;
  if (text == "later") return AcpiTiming::Later;
  if (text == "absent") return AcpiTiming::Absent;
  throw std::runtime_error("--acpi-table takes present, later or absent, not " + text);
}

sim::Fault parse_fault(const std::string &text) {
  sim::Fault fault;
  std::size_t first = text.find(':');
  fault.call = text.substr(0, first);
  if (fault.call.empty()) throw std::runtime_error("--fail needs a service name: " + text);
  if (first != std::string::npos) {
    std::size_t second = text.find(':', first + 1);
    try {
      fault.nth = static_cast<unsigned>(std::stoul(text.substr(first + 1, second - first - 1)));
      if (second != std::string::npos) fault.status = std::stoull(text.substr(second + 1), nullptr, 0);
    } catch (const std::logic_error &) {
      throw std::runtime_error("--fail takes CALL[:N[:STATUS]], not " + text);
    }
  }
  return fault;
}

// The built-in default platform: the protocols the driver expects, an
// enabled PCIe configuration base, a 3 GHz processor and a small topology
// of three root ports on two instances.
void set_up_default_platform(sim::Platform &platform, const Options &options) {
  if (options.debug_print) platform.install_debug_print();
  sim::install_pcd(platform);
  platform.cpu().set_msr(kMsrPcieCfgBase, 0xE0000001);
  platform.cpu().set_cpuid(0x80000001, CPUID_REGISTERS{0x00A20F10, 0, 0, 0});
  platform.cpu().set_msr(kMsrPState0, 1ull << 63 | 8u << 8 | 0x78);

  sim::PcieTopologyBuilder topology(1);
  auto first = topology.instance(topology.root(), 0);
  sim::PcieEngine port;
  port.port_id = 0;
  port.start_phy_lane = 0;
  port.end_phy_lane = 3;
  port.pci_device = 1;
  port.pci_function = 1;
  topology.engine(first, port);
  port.port_id = 1;
  port.start_phy_lane = 4;
  port.end_phy_lane = 7;
  port.pci_function = 2;
  port.link_hotplug = 1;
  topology.engine(first, port);
  auto second = topology.instance(topology.root(), 1);
  port.port_id = 8;
  port.start_phy_lane = 8;
  port.end_phy_lane = 15;
  port.pci_device = 2;
  port.pci_function = 1;
  port.link_hotplug = 0;
  topology.engine(second, port);
  sim::install_pcie_services(platform, topology.build());

  platform.add_hob_list(sim::HobListBuilder().end());
  if (acpi_timing(options.acpi_table) == AcpiTiming::Present) platform.install_acpi_table();
  if (options.stops_return) platform.cpu().set_probe_si(1);
}

// --- The boot ------------------------------------------------------------

struct BootRun {
  const sim::Image *image = nullptr;
  std::uint64_t start_seq = 0;           // platform order when the entry was called
  std::uint64_t end_seq = 0;             // and when it had returned (or was stopped)
  std::optional<EFI_STATUS> status;      // none: the entry did not return
  std::optional<std::string> halted;     // why the simulation ended a loop
};

BootRun run_boot(sim::Platform &platform, const Options &options) {
  BootRun run;
  // A fatal stop that may not return loops forever; end it after one full
  // display cycle so the report can show it.
  auto after_announce = std::make_shared<std::optional<std::size_t>>();
  platform.cpu().on_io_write([after_announce](const sim::IoAccess &access) {
    if (access.port == sim::kDebugPort) {
      *after_announce = 0;
    } else if (access.port == sim::kPostCodePort && after_announce->has_value() &&
               ++**after_announce == kFatalDisplayWrites) {
      throw sim::Halt("fatal-error stop held the machine; stopped after one display cycle");
    }
  });
  for (const auto &fault : options.faults) platform.faults().add(parse_fault(fault));

  sim::Image &image = options.driver.empty() ? platform.load_image()
                                             : platform.load_image(options.driver);
  run.image = &image;
  run.start_seq = platform.seq();
  try {
    run.status = image.start();
    run.end_seq = platform.seq();
    if (acpi_timing(options.acpi_table) == AcpiTiming::Later) platform.install_acpi_table();
  } catch (const sim::Halt &halt) {
    run.end_seq = platform.seq();
    run.halted = halt.what();
  }
  return run;
}

// --- The report ----------------------------------------------------------

struct TimelineEntry {
  std::uint64_t seq;
  std::string text;
};
using Timeline = std::vector<TimelineEntry>;

void add_debug_messages(Timeline &timeline, sim::Platform &platform, const BootRun &) {
  for (const auto &message : platform.debug_print().messages()) {
    std::string text = message.text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    timeline.push_back({message.seq, "debug   [" + level_text(message.level) + "] " + text});
  }
}

// The six values the fatal stop scrolls through for a code.
std::vector<std::uint32_t> fatal_display_cycle(std::uint32_t code) {
  std::uint64_t pattern = (0xFFFFDEAD00000000ull | code) << 16;
  std::vector<std::uint32_t> cycle;
  for (int step = 0; step < 6; step++) {
    pattern = pattern << 8 | pattern >> 56;
    cycle.push_back(static_cast<std::uint32_t>(pattern));
  }
  return cycle;
}

void add_port_writes(Timeline &timeline, sim::Platform &platform, const BootRun &) {
  std::vector<std::uint32_t> display;  // the cycle of the code last announced
  std::size_t next = 0;
  bool announced = false;
  for (const auto &access : platform.cpu().io_log()) {
    if (!access.write) continue;
    if (access.port == sim::kDebugPort) {
      timeline.push_back({access.seq, "port E0 " + hex32(access.value) +
                                          (access.value == 0xDEAD ? "  fatal-error stop" : "")});
      announced = access.value == 0xDEAD;
      display.clear();
      continue;
    }
    if (access.port != sim::kPostCodePort) continue;
    std::string text = "port 80 " + hex32(access.value);
    if (!display.empty() && access.value == display[next % display.size()]) {
      text += "  fatal display, step " + std::to_string(next % display.size() + 1) + " of 6";
      next++;
    } else {
      display.clear();
      if (auto meaning = post_code_meaning(access.value)) text += "  " + *meaning;
      if (announced) {
        display = fatal_display_cycle(access.value);
        next = 0;
      }
    }
    announced = false;
    timeline.push_back({access.seq, text});
  }
}

void add_protocol_installs(Timeline &timeline, sim::Platform &platform, const BootRun &run) {
  for (const auto &entry : platform.core().protocols()) {
    if (entry.seq <= run.start_seq) continue;
    // Whatever is installed while the entry runs is the driver's doing;
    // afterwards only the platform installs, unless a notification of the
    // driver's publishes something of its own image.
    bool by_driver = entry.seq <= run.end_seq ||
                     (run.image != nullptr && entry.interface != nullptr &&
                      run.image->contains(entry.interface));
    timeline.push_back({entry.seq, "protocol " + guid_text(entry.guid) + " installed by the " +
                                       (by_driver ? "driver" : "platform")});
  }
}

void add_acpi_tables(Timeline &timeline, sim::Platform &platform, const BootRun &) {
  for (const auto &table : platform.acpi_table().tables()) {
    char text[160];
    std::snprintf(text, sizeof text, "table   %.4s installed: %zu bytes, key %zu, checksum %s",
                  std::string(table.signature()).c_str(), static_cast<std::size_t>(table.size),
                  static_cast<std::size_t>(table.key), table.checksum_sum() == 0 ? "ok" : "BAD");
    timeline.push_back({table.seq, text});
  }
}

using TimelineSource = std::function<void(Timeline &, sim::Platform &, const BootRun &)>;

void print_timeline(sim::Platform &platform, const BootRun &run) {
  static const std::vector<TimelineSource> sources = {add_debug_messages, add_port_writes,
                                                      add_protocol_installs, add_acpi_tables};
  Timeline timeline;
  for (const auto &source : sources) source(timeline, platform, run);
  std::stable_sort(timeline.begin(), timeline.end(),
                   [](const TimelineEntry &a, const TimelineEntry &b) { return a.seq < b.seq; });
  std::puts("What the firmware did, in order:");
  for (const auto &entry : timeline) std::printf("  %s\n", entry.text.c_str());
  if (timeline.empty()) std::puts("  nothing");
}

void print_events(sim::Platform &platform, const BootRun &run) {
  std::puts("Events the driver created:");
  bool any = false;
  for (const auto &event : platform.core().events()) {
    if (run.image == nullptr || !run.image->contains(reinterpret_cast<const void *>(event.notify))) {
      continue;
    }
    any = true;
    // A closed event has lost its registrations.
    std::string what = "notification event";
    for (const auto &guid : event.registered_for) what = "notify on " + guid_text(guid);
    if (event.group) what = "member of " + guid_text(*event.group);
    std::printf("  %-50s TPL %-2zu ran %" PRIu64 "x, %s\n", what.c_str(),
                static_cast<std::size_t>(event.tpl), event.notifications,
                event.closed ? "closed" : "open");
  }
  if (!any) std::puts("  none");
}

void print_result(sim::Platform &platform, const BootRun &run) {
  if (run.status) {
    std::printf("Entry status: %s\n", status_text(*run.status).c_str());
  } else {
    std::printf("Entry status: none, the entry did not return (%s)\n",
                run.halted.value_or("halted").c_str());
  }
  if (platform.violations().empty()) {
    std::puts("Violations: none");
  } else {
    std::printf("Violations:\n%s", platform.violations().describe().c_str());
  }
}

using ReportSection = std::function<void(sim::Platform &, const BootRun &)>;

// The sections of the report, in the order they are printed.
const std::vector<ReportSection> &report_sections() {
  static const std::vector<ReportSection> sections = {print_timeline, print_events, print_result};
  return sections;
}

int run_command(const Options &options) {
  acpi_timing(options.acpi_table);  // reject a bad value before booting
  sim::Platform platform;
  set_up_default_platform(platform, options);
  BootRun run = run_boot(platform, options);
  std::printf("kora boot: %s on the built-in default platform\n", run.image->name().c_str());
  for (const auto &section : report_sections()) section(platform, run);
  bool started = run.status && !EFI_ERROR(*run.status);
  return started && platform.violations().empty() ? 0 : 1;
}

Register command{{"boot", "Boot the driver on a simulated platform and report what it did",
                  [](CLI::App &app) {
                    auto options = std::make_shared<Options>();
                    app.add_option("--driver", options->driver,
                                   "Driver image (default: this build's kora_driver)");
                    app.add_option("--acpi-table", options->acpi_table,
                                   "ACPI table protocol: present (before the driver), later "
                                   "(after the entry) or absent")
                        ->check(CLI::IsMember({"present", "later", "absent"}));
                    app.add_flag("!--no-debug-print", options->debug_print,
                                 "Boot without the platform's debug-print protocol");
                    app.add_flag("--stops-return", options->stops_return,
                                 "Let fatal-error stops return (the probe answers)");
                    app.add_option("--fail", options->faults,
                                   "Make a call fail: CALL[:N[:STATUS]], e.g. "
                                   "InstallProtocolInterface:2:0x8000000000000007");
                    return [options] { return run_command(*options); };
                  }}};

}  // namespace
}  // namespace kora::cli::boot
