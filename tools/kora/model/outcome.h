// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The outcome of one boot of a platform description, whoever observed it:
// the one account that every report renders and that two runs are compared
// on. Each part is a Part (part.h): observed by the run that filled it, or
// marked not observed with why. Records inside a part hold a Part of their
// own for a field that some run cannot see (a heap buffer's memory type,
// a table's key).
//
// Adding a collector (a new kind of run): declare its Run (part.h), start
// from `Outcome outcome{run}` so that every part is "not observed", fill
// what the run saw with Part<T>::observed(run, ...), mark what it cannot
// see with Part<T>::not_observed(run, why), and judge it (judge.h).
// Adding a part (for example per-call results of a guest): add a Part<T>
// member here; collectors that do not fill it leave it not observed, and
// the renderers and the comparison learn it once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/kora/formats/linux_report.h"
#include "tools/kora/formats/shared_records.h"
#include "tools/kora/formats/table_decode.h"
#include "tools/kora/model/part.h"

namespace kora::model {

using cli::TableInfo;

// Sequence numbers order one run's records among themselves; they are not
// comparable between runs.

enum class StepKind { Install, StartImage, RecordS3Table, ReadyToBoot };

// A step of the boot plan as the run carried it out.
struct Step {
  using Kind = StepKind;
  Kind kind = Kind::Install;
  std::string what;  // "image 1 entry", "platform installs EFI_ACPI_TABLE_PROTOCOL (before the driver)"
  // What its action returned: an image's entry result, an install's
  // status. Observed as none for an action that never returned (a stop that
  // holds the machine).
  Part<std::optional<std::uint64_t>> result;
  // An image's load, where the run loads it through firmware that can refuse it.
  Part<std::uint64_t> load_status;
  std::uint64_t first_seq = 0, last_seq = 0;
};

// What one driver image did with the state drivers share.
enum class HeapListRole { Published, Adopted, Own, None };

struct Image {
  unsigned image = 0;     // 1-based
  std::size_t step = 0;   // index of its entry step
  Part<HeapListRole> heap_list;
  Part<bool> created_private_data;  // published PCD token 455
  Part<std::vector<std::size_t>> tables;  // indexes of the tables installed during its entry
};

struct Message {
  std::uint64_t seq = 0;
  std::uint64_t level = 0;
  std::string text;
  std::size_t step = 0;
};

// A write to port 0x80 or 0xE0.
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

struct Protocol {
  std::uint64_t seq = 0;
  std::string name;
  std::string guid;
  bool by_platform = false;
  std::size_t step = 0;
};

// An event whose notification function lies in a driver image.
struct Event {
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
  std::vector<std::uint8_t> contents;
  Part<std::string> memory_type;          // of the pool block holding the node
  Part<std::optional<std::size_t>> step;  // when its node was allocated; none: no live pool block
};

// The buffer of a decoded node; what the pool knows of it (memory type,
// step) is for the collector to add.
inline HeapBuffer heap_buffer_of(const cli::HeapNodeRecord &node) {
  HeapBuffer buffer;
  buffer.handle = node.handle;
  buffer.size = node.size;
  buffer.persist = node.persist;
  buffer.in_use = node.in_use;
  buffer.signature = node.signature;
  buffer.contents = node.contents;
  return buffer;
}

struct HeapList {
  Part<bool> protocol_installed;  // HEAP_BUFFER_PROTOCOL
  std::vector<HeapBuffer> buffers;  // in list order
  std::optional<std::string> broken;  // why the walk stopped before the list's end
};

struct S3Data {
  bool private_data = false;  // token 455 names private data
  bool preset = false;        // created by the platform, as an earlier driver would
  std::uint8_t boot_script_locked = 0;
  std::uint8_t table_closed = 0;
  std::array<std::uint8_t, 6> reserved{};
  bool table_base_set = false;
  bool table_recorded = false;  // the description's S3 table was put in place
  std::optional<std::string> table_not_recorded;  // why not
  std::optional<std::vector<std::uint8_t>> table_after;  // its bytes while still allocated
  std::uint64_t end_offset = 0;       // the recorded table's EndOffset
  std::uint64_t boundary_offset = 0;  // and BoundaryOffset
  Part<bool> table_freed;
};

// The close-table message as SMM received it.
struct CloseTableMessage {
  std::uint64_t seq = 0;
  std::optional<std::uint64_t> size;  // *CommSize as passed; none for a null CommSize
  std::size_t bytes = 0;              // of the buffer
  std::optional<cli::CloseTableFields> fields;  // none: too short for the header and the message
  bool names_private_data = false;  // PrivateData is the address token 455 holds
};

struct Table {
  std::vector<std::uint8_t> bytes;
  TableInfo info;
  Part<std::uint64_t> seq;  // when it was installed
  Part<std::uint64_t> key;  // the ACPI table protocol's TableKey
  Part<std::size_t> step;   // the step it was installed during
};

// An injected fault and whether it ever fired.
struct Fault {
  std::string text;  // CALL:N:STATUS, as --fail takes it
  bool from_command_line = false;
  unsigned matching_calls = 0;  // calls it counted after it was armed
  unsigned fired = 0;
  std::optional<unsigned> first_call;
};

// A boot-service or platform-protocol call. `number` counts the calls of
// its service: --fail CALL:number aims at this one.
struct Call {
  std::uint64_t seq = 0;
  std::string service;
  unsigned number = 0;
  bool faulted = false;
  std::size_t step = 0;
  std::string subject;  // the protocol, event group or pool type it names, where it names one
};

// What a run on firmware in a virtual machine adds: the machine, how the
// run went, and what the test application said beside its records.
struct MachineRun {
  std::string driver_image;
  std::string firmware;
  std::uint64_t milliseconds = 0;  // the run's wall time
  std::uint64_t time_limit_seconds = 0;
  bool timed_out = false;          // stopped at its time limit
  std::string last_seen;           // the run's last stage before it ended
  // The last line the machine wrote, and where ("the debug console", "the
  // serial console"); empty when it wrote none.
  std::string last_console;
  std::string last_console_line;
  std::optional<int> exit_status;  // the VM's, when it ended on its own with a failure
  std::string failure;             // why it failed, then ("QEMU exited with status 1: ...")
  struct Withdrawal {
    std::string protocol;  // "ACPI table"
    bool withdrawn = false;
    std::uint64_t status = 0;  // why it was not, when it was not
  };
  std::vector<Withdrawal> withdrawn;  // the firmware's own protocols, taken away before the driver
  std::vector<std::string> notes;
  std::vector<std::string> failures;  // what ended the application's run early
};

// What Linux made of the tables the firmware published, as the report of
// its initramfs on the serial console gives it.
using cli::LinuxDevice;  // a device with _HID and _UID as the kernel shows them

struct LinuxLoad {
  std::string kernel;                    // its release, as uname -r gives it
  std::vector<std::string> acpi_lines;   // every kernel line that names ACPI
  std::vector<std::string> errors;       // the "ACPI Error", "ACPI BIOS Error" and "ACPI Warning" lines
  std::vector<LinuxDevice> devices;      // of /sys/bus/acpi/devices
  std::optional<std::string> kora_table;  // the /sys/firmware/acpi/tables name of the SSDT holding "KORA"
  std::vector<std::uint8_t> kora_table_bytes;  // its bytes as the kernel holds them
  bool ended = false;                    // the report reached its end
  // Which sections a report cut short showed whole. The initramfs reports
  // the kernel's lines, then the devices, then the tables, then the calls:
  // a section was whole only when a later one began.
  bool kernel_lines_whole = false, devices_whole = false, tables_whole = false;
  std::vector<std::string> garbled;      // report lines that could not be read, "line N: text"
};

struct Outcome {
  explicit Outcome(Run by = kNoRun) : run(by) {}

  Run run;
  std::string platform_name;
  std::string platform_source;
  bool ready_to_lock = false;  // the boot's own options
  bool ready_to_boot = false;

  Part<std::vector<Step>> steps;
  Part<std::optional<std::string>> ended_early;  // why the boot stopped before its last step
  Part<std::vector<Image>> images;
  Part<std::vector<Message>> messages;
  Part<std::vector<PortWrite>> port_writes;
  Part<std::vector<FatalStop>> fatal_stops;
  Part<std::vector<Protocol>> protocols;
  Part<std::vector<Event>> events;
  Part<HeapList> heap;
  Part<S3Data> s3;
  Part<std::vector<CloseTableMessage>> close_table_messages;
  Part<std::vector<Table>> tables;
  Part<std::vector<std::string>> violations;  // what a real platform would not have tolerated
  Part<std::vector<Fault>> faults;
  Part<std::vector<std::string>> faults_fired;  // CALL#N
  Part<std::vector<Call>> calls;

  std::optional<MachineRun> machine;  // runs on a virtual machine only
  // Observed by a Linux run (kora vm --linux) when its report came; its
  // run is kLinuxRun whenever Linux was started, reported or not.
  Part<LinuxLoad> linux_load;
  // Why the Linux run gave no clean load of the table (its start, its
  // report, the table it holds, its calls); empty without a Linux run.
  std::vector<std::string> linux_problems;

  // The verdict (judge.h): why the boot is not a good one, empty for a good boot.
  std::vector<std::string> problems;
  bool good() const { return problems.empty(); }
};

// An outcome of which `run` observed nothing, every part saying why (a
// run whose record cannot be read).
inline Outcome nothing_observed(Run run, const std::string &why) {
  Outcome o(run);
  auto unseen = [&](auto &part) { part = std::remove_reference_t<decltype(part)>::not_observed(run, why); };
  unseen(o.steps);
  unseen(o.ended_early);
  unseen(o.images);
  unseen(o.messages);
  unseen(o.port_writes);
  unseen(o.fatal_stops);
  unseen(o.protocols);
  unseen(o.events);
  unseen(o.heap);
  unseen(o.s3);
  unseen(o.close_table_messages);
  unseen(o.tables);
  unseen(o.violations);
  unseen(o.faults);
  unseen(o.faults_fired);
  unseen(o.calls);
  unseen(o.linux_load);
  return o;
}

// The bytes of the installed tables, in order; none when not observed.
inline std::vector<std::vector<std::uint8_t>> table_bytes(const Outcome &outcome) {
  std::vector<std::vector<std::uint8_t>> bytes;
  if (const auto *tables = outcome.tables.if_observed()) {
    for (const Table &t : *tables) bytes.push_back(t.bytes);
  }
  return bytes;
}

}  // namespace kora::model
