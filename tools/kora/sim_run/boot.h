// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// A boot of the driver on a described platform: sets up the simulated
// platform from the description, starts the driver images in order with
// each platform protocol appearing at its moment, gives the optional
// ready-to-lock and ready-to-boot signals, and collects everything a boot
// report shows into plain values (no pointer into the simulation survives
// it, and nothing depends on where the host put things).
//
// Order of a boot: the "before" protocols; each image in turn, followed by
// the protocols timed "after-image-N"; the S3 table recorded in the
// private data; the "after" protocols; ready-to-lock; ready-to-boot.
// A fatal-error stop whose probe answers 0 holds the machine: the boot ends
// after one full cycle of its display.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/cpu_model.h"
#include "tools/kora/description/description.h"
#include "tools/kora/formats/table_decode.h"

namespace kora::cli {

struct BootOptions {
  std::optional<std::filesystem::path> driver;  // default: runtime_file(kDriverImageFile)
  bool ready_to_lock = false;  // install the ready-to-lock protocol after the images
  bool ready_to_boot = false;  // signal ready-to-boot once more after the images
  // The last this many faults of the description were added on the command
  // line (the report tells them apart).
  std::size_t command_line_faults = 0;
};

// A boot-service or platform-protocol call of the boot. `number` counts
// the calls of its service: CALL:number aims a fault at this one.
struct CallEvent {
  std::uint64_t seq = 0;
  std::string service;
  unsigned number = 0;
  bool faulted = false;
  std::size_t step = 0;
  std::string subject;  // the protocol, event group or pool type the call names, where it names one
};

// An injected fault and whether it ever fired.
struct FaultOutcome {
  std::string text;        // CALL:N:STATUS, as --fail takes it (with pool type and mode when set)
  bool from_command_line = false;
  unsigned matching_calls = 0;  // calls it counted after it was armed
  unsigned fired = 0;
  std::optional<unsigned> first_call;  // the call number of its first firing
};

struct BootMessage {
  std::uint64_t seq = 0;
  std::uint64_t level = 0;
  std::string text;
  std::size_t step = 0;  // index into BootOutcome::steps
};

struct PortWrite {
  std::uint64_t seq = 0;
  std::uint64_t tsc = 0;
  std::uint16_t port = 0;
  std::uint8_t width = 0;
  std::uint32_t value = 0;
  std::size_t step = 0;
};

struct FatalStop {
  std::uint64_t seq = 0;
  std::uint32_t code = 0;
  std::optional<std::uint16_t> probe_si;  // none: the stop never asked
  bool returned = false;
  std::vector<std::uint32_t> display;  // values shown while the stop held the machine
  std::size_t step = 0;
};

struct BootStep {
  std::string what;                       // "image 1 entry", "install EFI_ACPI_TABLE_PROTOCOL", ...
  std::optional<std::uint64_t> status;    // an image's entry result
  std::uint64_t first_seq = 0, last_seq = 0;
};

struct ProtocolRecord {
  std::uint64_t seq = 0;
  std::string name;
  std::string guid;
  bool by_platform = false;
  std::size_t step = 0;
};

// An event whose notification function lies in a driver image.
struct EventRecord {
  unsigned image = 0;  // 1-based
  std::string what;    // "notify on EFI_ACPI_TABLE_PROTOCOL", "member of ready-to-boot event group"
  std::uint64_t tpl = 0;
  std::uint64_t notifications = 0;
  bool closed = false;
};

struct HeapBuffer {
  std::uint32_t handle = 0;
  std::uint32_t size = 0;
  std::uint8_t persist = 0;
  std::uint8_t in_use = 0;
  std::uint32_t signature = 0;
  std::string memory_type;  // of the pool block holding the node
  std::vector<std::uint8_t> contents;
  std::optional<std::size_t> step;  // when its node was allocated
};

struct SmmClose {
  std::uint64_t seq = 0;
  std::optional<std::uint64_t> size;
  std::string header_guid;       // its name
  std::string header_guid_text;  // the GUID itself
  std::uint64_t message_length = 0;
  std::uint32_t function = 0;
  std::uint32_t reserved = 0;
  bool names_private_data = false;  // PrivateData is the address token 455 holds
  std::size_t bytes = 0;
};

struct S3State {
  bool private_data = false;  // token 455 names private data
  bool preset = false;        // created by the platform, as an earlier driver would
  std::uint8_t boot_script_locked = 0;
  std::uint8_t table_closed = 0;
  std::array<std::uint8_t, 6> reserved{};
  bool table_base_set = false;
  bool table_recorded = false;        // the description's S3 table was put in place
  std::optional<std::string> table_not_recorded;  // why not
  std::optional<std::vector<std::uint8_t>> table_after;  // the table's bytes, while it was not freed
  std::uint64_t end_offset = 0;       // the recorded table's EndOffset
  std::uint64_t boundary_offset = 0;  // and BoundaryOffset
  bool table_freed = false;
  std::vector<SmmClose> messages;
};

struct InstalledTable {
  std::uint64_t seq = 0;
  std::uint64_t key = 0;
  std::vector<std::uint8_t> bytes;
  TableInfo info;
  std::size_t step = 0;
};

// What one driver image did with the state drivers share.
struct ImageRole {
  unsigned image = 0;  // 1-based
  std::size_t step = 0;
  bool published_heap_list = false;      // installed HEAP_BUFFER_PROTOCOL
  bool adopted_heap_list = false;        // found one installed before it started
  bool own_heap_list = false;            // kept a list that its failed install left unpublished
  bool created_private_data = false;     // published token 455
  std::vector<std::size_t> tables;       // indexes into BootOutcome::tables installed during its entry
};

struct BootOutcome {
  std::string platform_name;
  std::string platform_source;
  BootOptions options;
  std::vector<BootStep> steps;
  std::vector<ImageRole> images;
  std::vector<BootMessage> messages;
  std::vector<PortWrite> port_writes;  // ports 0x80 and 0xE0
  std::vector<FatalStop> fatal_stops;
  std::optional<std::string> ended_early;  // why the boot stopped before its last step
  std::vector<ProtocolRecord> protocols;
  std::vector<EventRecord> events;
  std::vector<HeapBuffer> heap_buffers;
  std::optional<std::string> heap_list_broken;
  bool heap_protocol = false;
  S3State s3;
  std::vector<InstalledTable> tables;
  std::vector<std::string> violations;
  std::vector<std::string> faults_fired;
  std::vector<FaultOutcome> faults;
  std::vector<CallEvent> calls;  // every call, in order

  // Why the boot is not what a good boot does (empty for a good boot):
  // a table installed with its port data, every image started, no fatal
  // error, nothing the platform would not tolerate.
  std::vector<std::string> problems;
  bool good() const { return problems.empty(); }
};

// The parts of a report that other machines' runs share with the
// simulated boot: the fatal-error stops found in the port writes and the
// probe calls, and the judgement of a collected outcome.
std::vector<FatalStop> find_fatal_stops(const std::vector<sim::IoAccess> &io, const std::vector<sim::CpuidCall> &calls,
                                        const std::function<std::size_t(std::uint64_t)> &step_of);
void judge_boot(BootOutcome &boot, const PlatformDescription &description);

// Runs the boot; throws std::runtime_error when the simulation itself
// cannot run (no driver module).
BootOutcome run_boot(const PlatformDescription &description, const BootOptions &options);

}  // namespace kora::cli
