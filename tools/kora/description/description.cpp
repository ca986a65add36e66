// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/description/description.h"

#include <algorithm>

#include "tools/kora/description/json_reader.h"
#include "tools/kora/render/names.h"
#include "tools/kora/files/input.h"
#include "tools/kora/files/output.h"

namespace kora::cli {
namespace {

constexpr unsigned kMaxImages = 8;
constexpr unsigned kMaxSignals = 8;
constexpr std::size_t kMaxInstances = 64;
constexpr std::size_t kMaxEngines = 64;  // per instance
constexpr std::size_t kMaxHeapHobData = 0x10000;
constexpr std::size_t kMaxMsrs = 256;
constexpr std::size_t kMaxCpuidLeaves = 256;
// Far above any description (64 heap-buffer HOBs of 64 KiB written out as
// hex pairs stay below it), and small enough to read and parse at once.
constexpr std::size_t kMaxDescriptionSize = 16 << 20;
constexpr std::uint32_t kMaxS3TableSize = 0x100000;
// The 48-byte header the library reads, and room behind it for the
// boundary marker's four bytes.
constexpr std::uint32_t kS3TableHeader = 48;
constexpr std::uint32_t kMinS3TableSize = kS3TableHeader + 4;
constexpr std::uint32_t kMinCommBuffer = 40;  // the close-table message
constexpr std::size_t kDescriptorHeader = 10;

Timing parse_timing(const JsonValue &value, unsigned images) {
  const std::string text = value.string();
  if (text == "before") return Timing::before();
  if (text == "after") return Timing::after();
  if (text == "absent") return Timing::absent();
  const std::string prefix = "after-image-";
  if (text.rfind(prefix, 0) == 0) {
    const std::string digits = text.substr(prefix.size());
    if (!digits.empty() && digits.size() < 3 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const unsigned image = static_cast<unsigned>(std::stoul(digits));
      if (image >= 1 && image <= images) return Timing{Timing::Kind::AfterImage, image};
    }
  }
  value.fail("expected \"before\", \"after\", \"absent\" or \"after-image-N\" with N from 1 to " +
             std::to_string(images) + " (the images), " + value.found());
}

std::uint64_t parse_status(const JsonValue &value) {
  if (value.json().is_string()) {
    const std::string text = value.string();
    if (text.rfind("EFI_", 0) == 0) {
      if (auto status = status_value(text)) return *status;
      value.fail("expected an EFI status name such as \"EFI_OUT_OF_RESOURCES\" or a number, " +
                 value.found());
    }
  }
  return value.number(0, UINT64_MAX);
}

std::uint32_t parse_signature(const JsonValue &value) {
  if (value.json().is_string()) {
    const std::string text = value.string();
    if (text.size() == 4 && text.rfind("0x", 0) != 0) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
             static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
    }
    if (text.rfind("0x", 0) != 0) {
      value.fail("expected four characters such as \"HEAP\" or a 32-bit number, " + value.found());
    }
  }
  return value.number_of<std::uint32_t>();
}

std::pair<std::uint8_t, std::uint8_t> parse_lanes(const JsonValue &value) {
  auto pair = value.array(2, 2);
  return {pair[0].number_of<std::uint8_t>(), pair[1].number_of<std::uint8_t>()};
}

std::map<std::uint16_t, std::uint32_t> parse_registers(const JsonValue &value, std::uint16_t lowest) {
  std::map<std::uint16_t, std::uint32_t> registers;
  for (auto &[key, dword] : value.object().entries()) {
    const Json key_text(key);
    JsonValue offset(key_text, dword.pointer(), value.source());
    const auto at = offset.number_of<std::uint16_t>(lowest, 0xFFC);
    if (at % 4 != 0) {
      offset.fail("expected a dword-aligned configuration offset (a multiple of 4), found " + key);
    }
    if (registers.count(at) != 0) offset.fail("the offset " + hex(at, 2) + " is given twice, written another way");
    registers[at] = dword.number_of<std::uint32_t>();
  }
  return registers;
}

DescriptorOverride parse_override(const JsonValue &value) {
  DescriptorOverride raw;
  raw.pointer = value.pointer();
  JsonObject object = value.object();
  if (auto v = object.get("flags")) raw.flags = v->number_of<std::uint32_t>();
  if (auto v = object.get("parent_offset")) raw.parent_offset = v->number_of<std::uint16_t>();
  if (auto v = object.get("next_offset")) raw.next_offset = v->number_of<std::uint16_t>();
  if (auto v = object.get("child_offset")) raw.child_offset = v->number_of<std::uint16_t>();
  object.finish();
  return raw;
}

Capability parse_capability(const JsonValue &value) {
  JsonObject object = value.object();
  Capability cap;
  const JsonValue offset = object.require("offset");
  cap.offset = offset.number_of<std::uint8_t>(0x40, 0xFC);
  if (cap.offset % 4 != 0) offset.fail("expected a dword-aligned capability offset, " + offset.found());
  cap.id = object.require("id").number_of<std::uint8_t>();
  if (auto link = object.get("link")) {
    if (cap.id != 0x10) link->fail("a link dword belongs to the PCI Express capability (id 0x10) only");
    cap.link = link->number_of<std::uint32_t>();
  }
  object.finish();
  return cap;
}

DownstreamFunction parse_function(const JsonValue &value) {
  JsonObject object = value.object();
  DownstreamFunction f;
  f.number = object.require("function").number_of<unsigned>(0, 7);
  if (auto v = object.get("vendor")) f.vendor = v->number_of<std::uint16_t>();
  if (auto v = object.get("device")) f.device = v->number_of<std::uint16_t>();
  if (auto v = object.get("header_type")) f.header_type = v->number_of<std::uint8_t>();
  if (auto v = object.get("command")) f.command = v->number_of<std::uint16_t>();
  if (auto v = object.get("status")) f.status = v->number_of<std::uint16_t>();
  if (auto v = object.get("capabilities")) {
    for (const JsonValue &element : v->array(0, 48)) {
      Capability cap = parse_capability(element);
      for (const Capability &other : f.capabilities) {
        if (other.offset == cap.offset) {
          element.fail("two capabilities at offset " + hex(cap.offset, 2));
        }
      }
      f.capabilities.push_back(cap);
    }
  }
  if (auto v = object.get("registers")) f.registers = parse_registers(*v, 0x40);
  object.finish();
  return f;
}

PortHardware parse_hardware(const JsonValue &value) {
  JsonObject object = value.object();
  PortHardware hw;
  hw.secondary_bus = object.require("secondary_bus").number_of<std::uint8_t>();
  const JsonValue subordinate = object.require("subordinate_bus");
  hw.subordinate_bus = subordinate.number_of<std::uint8_t>();
  if (hw.subordinate_bus < hw.secondary_bus) {
    subordinate.fail("expected a subordinate bus number not below the secondary bus number " +
                     std::to_string(hw.secondary_bus) + ", " + subordinate.found());
  }
  if (auto v = object.get("link_control")) hw.link_control = v->number_of<std::uint16_t>();
  if (auto v = object.get("registers")) hw.registers = parse_registers(*v, 0x00);
  if (auto v = object.get("functions")) {
    auto list = v->array(0, 8);
    if (!list.empty() && hw.secondary_bus == 0) {
      v->fail("a device below the port needs a secondary bus number above 0 (bus 0 is the root complex's)");
    }
    for (const JsonValue &element : list) {
      DownstreamFunction f = parse_function(element);
      for (const DownstreamFunction &other : hw.functions) {
        if (other.number == f.number) element.fail("function " + std::to_string(f.number) + " is described twice");
      }
      hw.functions.push_back(std::move(f));
    }
  }
  object.finish();
  return hw;
}

Engine parse_engine(const JsonValue &value) {
  JsonObject object = value.object();
  Engine engine;
  engine.pointer = value.pointer();
  sim::PcieEngine &e = engine.fields;
  if (auto v = object.get("name")) engine.name = v->string();
  e.port_id = object.require("port_id").number_of<std::uint8_t>(0, 15);
  e.pci_device = object.require("device").number_of<std::uint8_t>(0, 31);
  e.pci_function = object.require("function").number_of<std::uint8_t>(0, 7);
  if (auto v = object.get("allocated")) e.allocated = v->boolean();
  if (auto v = object.get("hotplug")) e.link_hotplug = v->number_of<std::uint8_t>();
  if (auto v = object.get("port_status")) e.port_status = v->number_of<std::uint8_t>();
  if (auto v = object.get("port_control")) e.port_control = v->number_of<std::uint8_t>();
  if (auto v = object.get("phy_lanes")) std::tie(e.start_phy_lane, e.end_phy_lane) = parse_lanes(*v);
  if (auto v = object.get("core_lanes")) std::tie(e.start_core_lane, e.end_core_lane) = parse_lanes(*v);
  if (auto v = object.get("bridge_id")) e.bridge_id = v->number_of<std::uint8_t>(0, 15);
  if (auto v = object.get("hardware")) engine.hardware = parse_hardware(*v);
  if (auto v = object.get("raw")) engine.raw = parse_override(*v);
  object.finish();
  if (engine.name.empty()) engine.name = "port " + std::to_string(e.port_id);
  return engine;
}

Pcie parse_pcie(const JsonValue &value) {
  JsonObject object = value.object();
  Pcie pcie;
  pcie.pspp_policy = object.require("pspp_policy").number_of<std::uint8_t>();
  if (auto v = object.get("fill")) pcie.fill = v->number_of<std::uint8_t>();
  if (auto v = object.get("topology")) pcie.topology = v->boolean();
  if (auto v = object.get("get_topology_status")) pcie.get_topology_status = parse_status(*v);
  if (auto v = object.get("raw")) pcie.root_raw = parse_override(*v);
  for (const JsonValue &element : object.require("instances").array(0, kMaxInstances)) {
    JsonObject inst = element.object();
    Instance instance;
    instance.pointer = element.pointer();
    instance.number = inst.require("number").number_of<std::uint8_t>();
    if (auto v = inst.get("raw")) instance.raw = parse_override(*v);
    if (auto v = inst.get("engines")) {
      for (const JsonValue &engine : v->array(0, kMaxEngines)) instance.engines.push_back(parse_engine(engine));
    }
    inst.finish();
    pcie.instances.push_back(std::move(instance));
  }
  object.finish();
  return pcie;
}

sim::Fault parse_fault(const JsonValue &value) {
  JsonObject object = value.object();
  sim::Fault fault;
  const auto &names = fault_call_names();
  std::vector<std::string_view> allowed(names.begin(), names.end());
  fault.call = object.require("call").word(allowed);
  if (auto v = object.get("nth")) fault.nth = v->number_of<unsigned>(0, 100000);
  if (auto v = object.get("status")) fault.status = parse_status(*v);
  if (auto v = object.get("pool_type")) {
    if (fault.call != "AllocatePool") v->fail("a pool type applies to AllocatePool faults only");
    const std::string text = v->string();
    const auto type = memory_type_value(text);
    if (!type) v->fail("expected a memory type such as \"EfiRuntimeServicesData\", " + v->found());
    fault.pool_type = *type;
  }
  if (auto v = object.get("mode")) {
    fault.mode = v->word({"fail", "override"}) == "fail" ? sim::FaultMode::Fail : sim::FaultMode::Override;
  }
  object.finish();
  return fault;
}

HeapBufferHob parse_heap_hob(const JsonValue &value) {
  JsonObject object = value.object();
  HeapBufferHob hob;
  hob.handle = object.require("handle").number_of<std::uint32_t>();
  if (auto v = object.get("persist")) hob.persist = v->number_of<std::uint8_t>();
  if (auto v = object.get("in_use")) hob.in_use = v->number_of<std::uint8_t>();
  if (auto v = object.get("signature")) hob.signature = parse_signature(*v);
  if (auto v = object.get("reserved")) hob.reserved = v->number_of<std::uint16_t>();
  if (auto v = object.get("data")) hob.data = v->bytes(kMaxHeapHobData);
  if (auto v = object.get("size")) hob.size = v->number_of<std::uint32_t>(0, kMaxHeapHobData);
  if (auto v = object.get("hob_length")) hob.hob_length = v->number_of<std::uint16_t>();
  object.finish();
  if (40 + hob.data.size() > 0xFFF8) value.fail("the HOB would not fit its 16-bit HobLength");
  return hob;
}

S3Table parse_s3_table(const JsonValue &value) {
  JsonObject object = value.object();
  S3Table t;
  if (auto v = object.get("size")) t.size = v->number_of<std::uint32_t>(kMinS3TableSize, kMaxS3TableSize);
  if (auto v = object.get("signature")) t.signature = parse_signature(*v);
  std::optional<JsonValue> boundary = object.get("boundary_offset");
  if (boundary) t.boundary_offset = boundary->number_of<std::uint64_t>();
  if (auto v = object.get("boundary_marker")) t.boundary_marker = v->number_of<std::uint32_t>();
  std::optional<JsonValue> end = object.get("end_offset");
  if (end) t.end_offset = end->number_of<std::uint64_t>();
  if (auto v = object.get("fill")) t.fill = v->number_of<std::uint8_t>();
  object.finish();
  // The library reads the marker and writes the end marker wherever the
  // header says; the simulated table must hold both.
  // Compared without a sum that could wrap: the size is at least 52.
  if (t.boundary_offset < kS3TableHeader || t.boundary_offset > t.size - 4) {
    (boundary ? *boundary : value)
        .fail("expected a boundary offset from " + std::to_string(kS3TableHeader) + " to " + std::to_string(t.size - 4) +
              " (the marker's four bytes lie inside the table of " + std::to_string(t.size) + " bytes)");
  }
  if (t.end_offset < kS3TableHeader || t.end_offset > t.size - 2) {
    (end ? *end : value)
        .fail("expected an end offset from " + std::to_string(kS3TableHeader) + " to " + std::to_string(t.size - 2) +
              " (the end marker's two bytes lie inside the table of " + std::to_string(t.size) + " bytes)");
  }
  return t;
}

// The node of each descriptor the description names, in builder terms.
struct LaidOut {
  sim::PcieTopology topology;
  std::vector<std::pair<const DescriptorOverride *, sim::PcieTopology::Node>> overrides;
};

LaidOut lay_out(const PlatformDescription &d) {
  sim::PcieTopologyBuilder builder(d.pcie.pspp_policy);
  builder.fill_unread(d.pcie.fill);
  LaidOut out;
  out.overrides.emplace_back(&d.pcie.root_raw, builder.root());
  for (const Instance &instance : d.pcie.instances) {
    auto node = builder.instance(builder.root(), instance.number);
    out.overrides.emplace_back(&instance.raw, node);
    for (const Engine &engine : instance.engines) {
      out.overrides.emplace_back(&engine.raw, builder.engine(node, engine.fields));
    }
  }
  try {
    out.topology = builder.build();
  } catch (const std::length_error &) {
    throw DescriptionError(d.source, "/pcie/instances",
                           "the topology is too large: a descriptor offset does not fit in 16 bits");
  }
  return out;
}

void check_target(const PlatformDescription &d, const DescriptorOverride &raw, const char *field,
                  std::uint64_t from, std::int64_t target, std::size_t size) {
  if (target < static_cast<std::int64_t>(sizeof(PCIE_TOPOLOGY_HEADER)) ||
      static_cast<std::uint64_t>(target) + kDescriptorHeader > size) {
    throw DescriptionError(
        d.source, raw.pointer + "/" + field,
        "expected an offset that leads to a descriptor inside the topology block; the descriptor at " +
            hex(from) + " would reach " + (target < 0 ? "-" + hex(static_cast<std::uint64_t>(-target))
                                                      : hex(static_cast<std::uint64_t>(target))) +
            ", but descriptors lie from " + hex(sizeof(PCIE_TOPOLOGY_HEADER)) + " to " +
            hex(size - kDescriptorHeader) + " in a block of " + hex(size) + " bytes");
  }
}

LaidOut lay_out_checked(const PlatformDescription &d) {
  LaidOut out = lay_out(d);
  const std::size_t size = out.topology.size();
  for (const auto &[raw, node] : out.overrides) {
    if (raw->empty()) continue;
    const std::uint64_t at = out.topology.offset(node);
    const auto from = static_cast<std::int64_t>(at);
    if (raw->parent_offset && *raw->parent_offset != 0) {
      check_target(d, *raw, "parent_offset", at, from - *raw->parent_offset, size);
    }
    if (raw->next_offset) check_target(d, *raw, "next_offset", at, from + *raw->next_offset, size);
    if (raw->child_offset && *raw->child_offset != 0) {
      check_target(d, *raw, "child_offset", at, from + *raw->child_offset, size);
    }
    if (raw->flags) out.topology.set_flags(node, *raw->flags);
    if (raw->parent_offset) out.topology.set_parent_offset(node, *raw->parent_offset);
    if (raw->next_offset) out.topology.set_next_offset(node, *raw->next_offset);
    if (raw->child_offset) out.topology.set_child_offset(node, *raw->child_offset);
  }
  return out;
}

// Root ports that claim the same configuration space, or devices below two
// ports on one bus, would make the modelled hardware ambiguous.
void check_hardware(const PlatformDescription &d) {
  std::map<unsigned, const Engine *> roots;
  std::map<unsigned, const Engine *> buses;
  for (const Engine *engine : d.engines()) {
    if (!engine->hardware) continue;
    const unsigned location = engine->fields.pci_device << 3 | engine->fields.pci_function;
    if (auto [it, fresh] = roots.emplace(location, engine); !fresh) {
      throw DescriptionError(d.source, engine->pointer + "/hardware",
                             "the root port at 00:" + hex(engine->fields.pci_device, 2).substr(2) + "." +
                                 std::to_string(engine->fields.pci_function) + " already has hardware at " +
                                 it->second->pointer);
    }
    if (engine->hardware->functions.empty()) continue;
    if (auto [it, fresh] = buses.emplace(engine->hardware->secondary_bus, engine); !fresh) {
      throw DescriptionError(d.source, engine->pointer + "/hardware/secondary_bus",
                             "bus " + std::to_string(engine->hardware->secondary_bus) +
                                 " already holds the device below " + it->second->pointer);
    }
  }
}

}  // namespace

DescriptionError::DescriptionError(std::string file, std::string pointer, std::string problem)
    : std::runtime_error(file + ": " + (pointer.empty() ? "" : pointer + ": ") + problem),
      file_(std::move(file)),
      pointer_(std::move(pointer)),
      problem_(std::move(problem)) {}

std::string Timing::text() const {
  switch (kind) {
    case Kind::Before:
      return "before";
    case Kind::After:
      return "after";
    case Kind::Absent:
      return "absent";
    case Kind::AfterImage:
      return "after-image-" + std::to_string(image);
  }
  return {};
}

std::vector<const Engine *> PlatformDescription::engines() const {
  std::vector<const Engine *> list;
  for (const Instance &instance : pcie.instances) {
    for (const Engine &engine : instance.engines) list.push_back(&engine);
  }
  return list;
}

PlatformDescription parse_description(const std::string &text, const std::string &source) {
  PlatformDescription d;
  d.source = source;
  if (text.size() > kMaxDescriptionSize) {
    throw DescriptionError(source, "", "is " + std::to_string(text.size()) + " bytes; a description may have at most " +
                                           std::to_string(kMaxDescriptionSize) + " (16 MiB)");
  }
  d.text = text;
  const Json json = parse_json(text, d.source);
  JsonObject top = JsonValue(json, "", d.source).object();

  d.name = top.require("name").string();
  if (auto v = top.get("description")) d.summary = v->string();
  if (auto v = top.get("images")) d.images = v->number_of<unsigned>(1, kMaxImages);

  if (auto v = top.get("msr")) {
    JsonObject msrs = v->object();
    if (v->json().size() > kMaxMsrs) {
      v->fail("expected at most " + std::to_string(kMaxMsrs) + " MSRs, found " + std::to_string(v->json().size()));
    }
    for (auto &[key, value] : msrs.entries()) {
      const Json key_text(key);
      JsonValue index(key_text, value.pointer(), d.source);
      const auto msr = index.number_of<std::uint32_t>();
      if (d.msrs.count(msr) != 0) index.fail("MSR " + hex(msr, 8) + " is given twice, written another way");
      d.msrs[msr] = value.number(0, UINT64_MAX);
    }
  }

  if (auto v = top.get("cpuid")) {
    JsonObject cpuid = v->object();
    if (auto si = cpuid.get("probe_si")) d.probe_si = si->number_of<std::uint16_t>();
    if (auto leaves = cpuid.get("leaves")) {
      for (const JsonValue &element : leaves->array(0, kMaxCpuidLeaves)) {
        JsonObject leaf = element.object();
        CpuidLeaf l;
        l.leaf = leaf.require("leaf").number_of<std::uint32_t>();
        if (auto s = leaf.get("subleaf")) l.subleaf = s->number_of<std::uint32_t>();
        if (auto r = leaf.get("eax")) l.eax = r->number_of<std::uint32_t>();
        if (auto r = leaf.get("ebx")) l.ebx = r->number_of<std::uint32_t>();
        if (auto r = leaf.get("ecx")) l.ecx = r->number_of<std::uint32_t>();
        if (auto r = leaf.get("edx")) l.edx = r->number_of<std::uint32_t>();
        leaf.finish();
        d.cpuid.push_back(l);
      }
    }
    cpuid.finish();
  }

  if (auto v = top.get("protocols")) {
    JsonObject protocols = v->object();
    auto timing = [&](const char *key, Timing &slot) {
      if (auto t = protocols.get(key)) slot = parse_timing(*t, d.images);
    };
    timing("debug_print", d.protocols.debug_print);
    timing("acpi_table", d.protocols.acpi_table);
    timing("pcie_services", d.protocols.pcie_services);
    timing("pcd", d.protocols.pcd);
    timing("smm_communication", d.protocols.smm_communication);
    timing("s3_save_state", d.protocols.s3_save_state);
    timing("ready_to_lock", d.protocols.ready_to_lock);
    protocols.finish();
  }
  if (auto v = top.get("ready_to_boot")) d.ready_to_boot = v->number_of<unsigned>(0, kMaxSignals);

  if (auto v = top.get("hobs")) {
    JsonObject hobs = v->object();
    if (auto list = hobs.get("list")) d.hobs.list = list->boolean();
    if (auto heap = hobs.get("heap_buffers")) {
      for (const JsonValue &element : heap->array(0, 64)) d.hobs.heap_buffers.push_back(parse_heap_hob(element));
      if (!d.hobs.list && !d.hobs.heap_buffers.empty()) {
        heap->fail("heap-buffer HOBs need a HOB list (\"list\" is false)");
      }
    }
    hobs.finish();
  }

  if (auto v = top.get("pcd")) {
    JsonObject pcd = v->object();
    if (auto p = pcd.get("s3_private_data")) {
      d.pcd.s3_private_data = p->word({"none", "preset"}) == "preset";
    }
    if (auto b = pcd.get("smm_comm_buffer")) {
      d.pcd.smm_comm_buffer = b->number_of<std::uint32_t>(0, 0x10000);
      if (d.pcd.smm_comm_buffer != 0 && d.pcd.smm_comm_buffer < kMinCommBuffer) {
        b->fail("expected 0 (token 456 stays 0) or a buffer of at least 40 bytes, the size of the "
                "close-table message, " + b->found());
      }
    }
    pcd.finish();
  }

  if (auto v = top.get("s3_table"); v && !v->is_null()) d.s3_table = parse_s3_table(*v);

  if (auto v = top.get("faults")) {
    for (const JsonValue &element : v->array(0, 64)) d.faults.push_back(parse_fault(element));
  }

  d.pcie = parse_pcie(top.require("pcie"));
  top.finish();

  lay_out_checked(d);
  check_hardware(d);
  return d;
}

PlatformDescription load_description(const std::filesystem::path &path) {
  std::string text;
  try {
    text = read_input(path.string(), InputLimit{kMaxDescriptionSize, "a description"});
  } catch (const InputError &e) {
    throw DescriptionError(e.name(), "", e.why());
  }
  return parse_description(text, input_name(path.string()));
}

PlatformDescription default_description() {
  return parse_description(default_description_text(), "<built-in default platform>");
}

sim::Fault parse_fault_option(const std::string &text, const std::string &source) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1) {
    parts.push_back(text.substr(start, colon - start));
  }
  parts.push_back(text.substr(start));
  if (parts.size() > 3) throw DescriptionError(source, "", "expected CALL[:N[:STATUS]], found \"" + text + "\"");
  Json fault = {{"call", parts[0]}};
  if (parts.size() > 1) fault["nth"] = parts[1];
  if (parts.size() > 2) fault["status"] = parts[2];
  try {
    return parse_fault(JsonValue(fault, "", source));
  } catch (const DescriptionError &error) {
    // Name the part of the option, not the JSON field it was read as.
    const std::string part = error.pointer() == "/nth" ? "N" : error.pointer() == "/status" ? "STATUS" : "CALL";
    throw DescriptionError(source, part, error.problem());
  }
}

sim::PcieTopology build_topology(const PlatformDescription &description) {
  return lay_out_checked(description).topology;
}

}  // namespace kora::cli
