// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Platform descriptions: the JSON files that say what a simulated board
// hands the driver (PCIe topology, MSRs, CPUID answers, protocols and when
// they appear, HOBs, PCD tokens, an S3 table, injected faults) and what the
// operating system finds below its root ports. docs/platform-format.md
// describes the format; parse_description() reads it strictly, so a typo is
// an error naming the file, the field (as a JSON pointer) and what was
// expected instead of a field silently ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/pcie_topology.h"

namespace kora::cli {

// A description that cannot be used. what() is the whole message:
// "FILE: /json/pointer: expected ..., found ...".
class DescriptionError : public std::runtime_error {
 public:
  DescriptionError(std::string file, std::string pointer, std::string problem);
  const std::string &file() const { return file_; }
  const std::string &pointer() const { return pointer_; }
  const std::string &problem() const { return problem_; }

 private:
  std::string file_, pointer_, problem_;
};

// When a platform protocol appears, relative to the driver images.
struct Timing {
  enum class Kind { Before, AfterImage, After, Absent };
  Kind kind = Kind::Before;
  unsigned image = 0;  // AfterImage: installed once image `image` (1-based) has started

  static Timing before() { return {}; }
  static Timing after() { return {Kind::After, 0}; }
  static Timing absent() { return {Kind::Absent, 0}; }
  bool present() const { return kind != Kind::Absent; }
  std::string text() const;  // as the file spells it: "before", "after-image-1", ...
};

struct Protocols {
  Timing debug_print;
  Timing acpi_table;
  Timing pcie_services;
  Timing pcd;
  Timing smm_communication;
  Timing s3_save_state = Timing::absent();
  Timing ready_to_lock = Timing::absent();  // the DXE SMM ready-to-lock protocol
};

struct CpuidLeaf {
  std::uint32_t leaf = 0;
  std::optional<std::uint32_t> subleaf;
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

struct HeapBufferHob {
  std::uint32_t handle = 0;
  std::uint8_t persist = 1;
  std::uint8_t in_use = 1;
  std::uint32_t signature = 0x50414548;  // "HEAP"
  std::uint16_t reserved = 0;
  std::vector<std::uint8_t> data;
  std::optional<std::uint32_t> size;      // BufferSize when it differs from the data's size
  std::optional<std::uint16_t> hob_length;  // HobLength when it differs from the real one
};

struct Hobs {
  bool list = true;  // a HOB list entry in the configuration table
  std::vector<HeapBufferHob> heap_buffers;
};

struct Pcd {
  // Token 455 as another driver left it: true gives private data that an
  // earlier driver created (the platform allocates and publishes it).
  bool s3_private_data = false;
  // Token 456: size of the SMM communication buffer the platform provides;
  // 0 leaves the token 0.
  std::uint32_t smm_comm_buffer = 64;
};

struct S3Table {
  std::uint32_t size = 0x200;
  std::uint32_t signature = 0x54335341;  // "AS3T"
  std::uint64_t boundary_offset = 0x1F0;
  std::uint32_t boundary_marker = 0x01558844;
  std::uint64_t end_offset = 0x100;
  std::uint8_t fill = 0x5A;
};

// Raw values of a descriptor's header, written over what the builder laid
// out: for malformed topologies. Offsets must still lead into the block.
struct DescriptorOverride {
  std::optional<std::uint32_t> flags;
  std::optional<std::uint16_t> parent_offset;
  std::optional<std::uint16_t> next_offset;
  std::optional<std::uint16_t> child_offset;
  std::string pointer;  // where the override stands in the file
  bool empty() const { return !flags && !parent_offset && !next_offset && !child_offset; }
};

struct Capability {
  std::uint8_t offset = 0;
  std::uint8_t id = 0;
  // PCI Express capability only: the Link Control/Link Status dword at +0x10.
  std::optional<std::uint32_t> link;
};

// One function of the device below a root port (device 0 on its secondary bus).
struct DownstreamFunction {
  unsigned number = 0;
  std::uint16_t vendor = 0x1022;
  std::uint16_t device = 0;
  std::uint8_t header_type = 0;
  std::uint16_t command = 0x0006;
  std::uint16_t status = 0x0010;
  std::vector<Capability> capabilities;
  std::map<std::uint16_t, std::uint32_t> registers;  // further dwords by offset
};

// The hardware around one root port as the operating system sees it.
struct PortHardware {
  std::uint8_t secondary_bus = 0;
  std::uint8_t subordinate_bus = 0;
  std::uint16_t link_control = 0;
  std::map<std::uint16_t, std::uint32_t> registers;  // further dwords of the root port
  std::vector<DownstreamFunction> functions;
};

struct Engine {
  std::string name;
  sim::PcieEngine fields;
  std::optional<PortHardware> hardware;
  DescriptorOverride raw;
  std::string pointer;
};

struct Instance {
  std::uint8_t number = 0;
  std::vector<Engine> engines;
  DescriptorOverride raw;
  std::string pointer;
};

struct Pcie {
  std::uint8_t pspp_policy = 0;
  std::uint8_t fill = 0;
  bool topology = true;  // false: the services hand out no record at all
  std::uint64_t get_topology_status = 0;
  std::vector<Instance> instances;
  DescriptorOverride root_raw;
};

struct PlatformDescription {
  std::string source;  // the file it came from ("<built-in default>" for the default)
  std::string text;    // the JSON as read
  std::string name;
  std::string summary;
  unsigned images = 1;
  std::map<std::uint32_t, std::uint64_t> msrs;
  std::uint16_t probe_si = 0;
  std::vector<CpuidLeaf> cpuid;
  Protocols protocols;
  unsigned ready_to_boot = 0;  // signals of the ready-to-boot group after the images
  Hobs hobs;
  Pcd pcd;
  std::optional<S3Table> s3_table;
  std::vector<sim::Fault> faults;
  Pcie pcie;

  // The engines of the topology, in file order.
  std::vector<const Engine *> engines() const;
};

// Reads a description; `source` names it in errors.
PlatformDescription parse_description(const std::string &text, const std::string &source);
// Reads the file; a missing or unreadable file is a DescriptionError too.
PlatformDescription load_description(const std::filesystem::path &path);
// The built-in default platform (platforms/default.json, compiled in).
const std::string &default_description_text();
PlatformDescription default_description();

// A fault written as CALL[:N[:STATUS]] (the command line's form), checked
// as a fault of a description is.
sim::Fault parse_fault_option(const std::string &text, const std::string &source);

// The topology record the description lays out, overrides applied.
sim::PcieTopology build_topology(const PlatformDescription &description);

}  // namespace kora::cli
