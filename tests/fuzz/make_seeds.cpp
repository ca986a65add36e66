// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writes the seed corpora of the fuzz targets, made with the simulation's
// own builders so that they follow the formats as the platform lays them
// out: make_seeds OUT_DIR [DESCRIPTION.json ...]. Each target gets a folder
// OUT_DIR/<target> and a list OUT_DIR/<target>.list of its seeds for
// libFuzzer's -seed_inputs=@LIST. The descriptions given add their
// topology records to the topology seeds and their VM data files (as kora
// vm writes them) to the data file seeds.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "acpi/kora_template.h"
#include "lib/heap/heap_buffer.h"
#include "lib/heap/heap_service.h"
#include "sim/heap_view.h"
#include "sim/hob_builder.h"
#include "sim/pcie_topology.h"
#include "tests/fuzz/s3_table_input.h"
#include "tools/kora/description/description.h"
#include "tools/kora/vm_run/vm_data.h"
#include "uefi/guids.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Corpus = std::map<std::string, Bytes>;

// Rising bytes make a shifted or shortened copy show. They wrap at 256: pattern(3, 0xFF) gives FF
// 00 01.
Bytes pattern(std::size_t size, std::uint8_t first) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; i++) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// The contents start at the low byte of the handle, so buffers with different handles can be told
// apart: handle 0xD007 gives 07 08 09 and so on.
Bytes heap_hob(const kora::sim::HeapHobHeader &header, std::size_t size) {
  return kora::sim::heap_hob_payload(header, pattern(size, static_cast<std::uint8_t>(header.handle)));
}

// The HOB list target's input: a first byte that chooses how the list
// opens (0: with a sound hand-off table; 1: with the one that follows),
// then the list.
Bytes hob_input(std::uint8_t opening, const Bytes &list) {
  // The target tests only the lowest bit of this byte, so 0 and 1 serve for any even and any odd
  // value.
  Bytes out{opening};
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

// Makes a hand-off HOB whose stated length and end may both be false. The end is an offset from
// the list's start; the target adds the list's address once it has placed it.
Bytes handoff(std::uint16_t length, std::uint64_t end) {
  Bytes body(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) - sizeof(EFI_HOB_GENERIC_HEADER), 0);
  for (unsigned i = 0; i < 8; i++) {
    // OFFSET_OF counts from the start of the whole table, while the body begins after the generic
    // header, so the header's size is taken off. The value is stored low byte first: 0x2000000
    // puts 2 in the fourth byte.
    body[OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) - sizeof(EFI_HOB_GENERIC_HEADER) + i] =
        static_cast<std::uint8_t>(end >> (8 * i));
  }
  // Only the length field changes. The body is always complete, so a length of 48 describes a
  // table that still takes 56 bytes.
  return kora::sim::HobListBuilder().hob(EFI_HOB_TYPE_HANDOFF, body, {.length = length}).bytes();
}

// Builds plain lists first and puts them behind an even first byte, where the target supplies the
// hand-off table. One of them is then reused behind hand-off tables of its own, with an odd first
// byte.
Corpus hob_lists() {
  using kora::sim::HobListBuilder;
  Corpus lists;
  lists["empty"] = HobListBuilder().end().bytes();
  // A HOB of another type stands between the buffers, so the walk has to step over it. The second
  // buffer has five bytes of contents and asks for no padding after them.
  lists["two-buffers"] = HobListBuilder()
                           .guid(gHeapBufferHobGuid, heap_hob({.handle = 0xD007}, 24))
                           .hob(EFI_HOB_TYPE_MEMORY_ALLOCATION, Bytes(40, 0x77))
                           .guid(gHeapBufferHobGuid, heap_hob({.handle = 0x51, .persist = HEAP_PERSIST_RUNTIME}, 5),
                                 {.length = std::nullopt, .pad = false})
                           .end()
                           .bytes();
  // Each HOB departs from a live buffer in one way: not in use, another signature, another GUID,
  // and a stated size of 200 over 8 bytes of contents.
  lists["skipped"] = HobListBuilder()
                       .guid(gHeapBufferHobGuid, heap_hob({.handle = 1, .in_use = 0}, 8))
                       .guid(gHeapBufferHobGuid, heap_hob({.signature = 0x50414547, .handle = 2}, 8))
                       .guid(gEfiHobListGuid, heap_hob({.handle = 3}, 8))
                       .guid(gHeapBufferHobGuid, heap_hob({.handle = 4, .size = 200}, 8))
                       .end()
                       .bytes();
  lists["duplicate-handles"] = HobListBuilder()
                                 .guid(gHeapBufferHobGuid, heap_hob({.handle = 9, .persist = 0}, 0))
                                 .guid(gHeapBufferHobGuid, heap_hob({.handle = 9, .persist = 9}, 16))
                                 .end()
                                 .bytes();
  // Nothing marks the end here, and the last HOB states 20 bytes, fewer than the 24 that its
  // generic header and GUID take.
  lists["no-end"] = HobListBuilder()
                      .guid(gHeapBufferHobGuid, heap_hob({.handle = 5}, 12))
                      .guid(gHeapBufferHobGuid, heap_hob({.handle = 6}, 12), {.length = 20})
                      .bytes();
  // A walk that adds a length of zero stays on the same HOB for ever unless it checks for it.
  lists["zero-length"] = HobListBuilder()
                           .guid(gHeapBufferHobGuid, heap_hob({.handle = 7}, 4))
                           .hob(EFI_HOB_TYPE_MEMORY_ALLOCATION, Bytes(8, 0), {.length = 0})
                           .end()
                           .bytes();
  Corpus out;
  for (const auto &[name, list] : lists) out[name] = hob_input(0, list);
  const Bytes &two = lists["two-buffers"];
  const auto with_handoff = [&two](std::uint16_t length, std::uint64_t end) {
    Bytes list = handoff(length, end);
    list.insert(list.end(), two.begin(), two.end());
    return hob_input(1, list);
  };
  // The table takes 56 bytes and the list follows it, so this end is the first byte after the last
  // HOB.
  out["handoff-sound"] = with_handoff(56, 56 + two.size());
  // Offset 96 falls inside the first buffer's HOB, whose header, name and 24 bytes of contents
  // already take 48 bytes or more.
  out["handoff-short-end"] = with_handoff(56, 56 + 40);
  // Offset 8 lies inside the hand-off table itself, before any HOB that follows it.
  out["handoff-end-before-table"] = with_handoff(56, 8);
  out["handoff-too-short"] = with_handoff(48, 56 + two.size());
  // This end is 32 MiB from the start, far beyond the 64 KiB or so of filler that the target puts
  // after the list.
  out["handoff-end-far"] = with_handoff(56, 0x2000000);
  return out;
}

// Gives each port four lanes and a PCI address of its own. Port 5 gets lanes 20 to 23 and device
// 2, function 1; port 15 gets lanes 60 to 63 and device 4, function 3. Lane numbers are bytes, so
// an id above 63 would wrap.
kora::sim::PcieEngine port(std::uint8_t id, std::uint8_t hotplug, bool allocated = true) {
  kora::sim::PcieEngine e;
  e.allocated = allocated;
  e.port_id = id;
  e.link_hotplug = hotplug;
  e.start_phy_lane = static_cast<std::uint8_t>(4 * id);
  e.end_phy_lane = static_cast<std::uint8_t>(4 * id + 3);
  e.start_core_lane = e.start_phy_lane;
  e.end_core_lane = e.end_phy_lane;
  e.pci_device = 1 + id / 4;
  e.pci_function = id % 4;
  e.bridge_id = id;
  return e;
}

Corpus topologies(const std::vector<std::string> &descriptions) {
  using kora::sim::PcieTopologyBuilder;
  Corpus out;
  {
    PcieTopologyBuilder builder(3);
    auto first = builder.instance(builder.root(), 0);
    builder.engine(first, port(0, 1));
    builder.engine(first, port(1, 0));
    // This port sits one level deeper, in a group, and carries its own status and control values.
    // Port id 2 comes again under instance 1, so the id alone does not name one engine.
    auto status = port(2, 0);
    status.port_status = PCIE_PORT_STATUS_FULL_RECORD;
    status.port_control = 0x0E;
    builder.engine(builder.group(first), status);
    builder.engine(first, port(3, 2, false));
    builder.engine(builder.instance(builder.root(), 1), port(2, 1));
    builder.engine(builder.instance(builder.root(), 4), port(15, 1));
    out["instances"] = builder.build().bytes();
  }
  {
    PcieTopologyBuilder builder(2);
    auto root = port(0, 1);
    // With this flag the root record is an engine and an instance at once, with no level between
    // them.
    root.extra_flags = PCIE_DESCRIPTOR_INSTANCE;
    builder.root_as_engine(root);
    out["root-engine"] = builder.build().bytes();
  }
  {
    PcieTopologyBuilder builder(0);
    auto own = port(5, 1);
    own.extra_flags = PCIE_DESCRIPTOR_INSTANCE;
    // The engine starts at lane 20, so an end of 0 puts its last lane before its first.
    own.end_phy_lane = 0;
    builder.fill_unread(0xA5);
    builder.engine(builder.group(builder.root()), own);
    auto topology = builder.build();
    out["own-instance"] = topology.bytes();
  }
  {
    PcieTopologyBuilder builder(0);
    auto instance = builder.instance(builder.root(), 0);
    auto first = builder.engine(instance, port(0, 1));
    auto second = builder.engine(instance, port(1, 1));
    auto topology = builder.build();
    // The links are changed after build(), on a finished record. The first engine no longer leads
    // to the second, and the second loses both its end mark and its way back to its parent.
    topology.set_next_offset(first, 0);
    topology.set_flags(second, topology.flags(second) & ~PCIE_DESCRIPTOR_LAST);
    topology.set_parent_offset(second, 0);
    out["broken-links"] = topology.bytes();
  }
  out["no-port"] = PcieTopologyBuilder(1).build().bytes();
  {
    // The same records behind headers that state no length: walked within
    // the fixed bound.
    Corpus headerless;
    // The variants are gathered in a map of their own. Inserted into the one being walked,
    // "headerless-broken-links" would sort after the current key, be visited in turn and produce
    // longer names without end.
    for (const auto &[name, bytes] : out) {
      Bytes record = bytes;
      // Only the header is overwritten; the records behind it keep their offsets and flags.
      for (std::size_t i = 0; i < sizeof(PCIE_TOPOLOGY_HEADER); i++) record[i] = static_cast<std::uint8_t>(0xC0 + i);
      headerless["headerless-" + name] = record;
    }
    out.insert(headerless.begin(), headerless.end());
  }
  // These come after the loop above, so the platform records get no headerless variant.
  for (const std::string &path : descriptions) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const auto description = kora::cli::parse_description(text.str(), path);
    if (description.pcie.topology) {
      // The seed is named by the file's stem, so of two descriptions with the same file name in
      // different folders the later one replaces the earlier.
      out["platform-" + fs::path(path).stem().string()] = kora::cli::build_topology(description).bytes();
    }
  }
  return out;
}

// Each seed after the first starts as a copy of the sound input and changes only what its name
// says, so the fields not set keep the sound values.
Corpus s3_tables() {
  using kora::fuzz::S3TableInput;
  Corpus out;
  S3TableInput sound;
  sound.contents = pattern(64, 0x30);
  out["sound"] = sound.encode();
  S3TableInput low = sound;
  // The end lies on the first byte after the header, which leaves the table no contents.
  low.end_offset = sizeof(S3_TABLE_HEADER);
  out["end-after-header"] = low.encode();
  S3TableInput high = sound;
  // The marker sits at boundary_offset - 1. This end is the last offset before it; the next two
  // seeds put the end on the marker and five bytes past it.
  high.end_offset = high.boundary_offset - 2;
  out["end-before-marker"] = high.encode();
  S3TableInput on_marker = sound;
  on_marker.end_offset = on_marker.boundary_offset - 1;
  out["end-on-marker"] = on_marker.encode();
  S3TableInput past = sound;
  past.end_offset = past.boundary_offset + 4;
  out["end-past-marker"] = past.encode();
  S3TableInput end_wraps = sound;
  end_wraps.flags = S3TableInput::kEndWraps;
  end_wraps.end_offset = 1;
  out["end-wraps"] = end_wraps.encode();
  S3TableInput near = sound;
  near.size = 64;
  near.boundary_offset = 60;
  // The same distance as in the seed that ends just before its marker: 60 - 2 = 58, now in a table
  // of 64 bytes.
  near.end_offset = 58;
  out["smallest"] = near.encode();
  S3TableInput wraps = sound;
  wraps.flags = S3TableInput::kBoundaryWraps;
  wraps.boundary_offset = 1;
  out["boundary-wraps"] = wraps.encode();
  S3TableInput in_header = sound;
  in_header.boundary_offset = 8;
  in_header.end_offset = 4;
  out["boundary-in-header"] = in_header.encode();
  S3TableInput signature = sound;
  signature.signature = 0x54335342;
  out["bad-signature"] = signature.encode();
  S3TableInput no_marker = sound;
  no_marker.flags = S3TableInput::kNoMarker;
  out["no-marker"] = no_marker.encode();
  S3TableInput no_smm = sound;
  no_smm.flags = S3TableInput::kNoSmmCommunication;
  out["no-smm"] = no_smm.encode();
  S3TableInput no_buffer = sound;
  no_buffer.flags = S3TableInput::kNoCommBuffer;
  out["no-comm-buffer"] = no_buffer.encode();
  S3TableInput not_recorded = sound;
  not_recorded.flags = S3TableInput::kNotRecorded;
  out["not-recorded"] = not_recorded.encode();
  return out;
}

Corpus tables() {
  Corpus out;
  const Bytes table(gKoraTableTemplate, gKoraTableTemplate + gKoraTableTemplateSize);
  out["template"] = table;
  // An ACPI table header takes 36 bytes. The length field in bytes 4 to 7 is rewritten to match,
  // so the header stands as a table without a body.
  Bytes header(table.begin(), table.begin() + 36);
  header[4] = 36;
  header[5] = header[6] = header[7] = 0;
  std::uint8_t sum = 0;
  // The checksum byte must be zero while the sum is taken. Its negative then brings the sum of all
  // 36 bytes to zero modulo 256: a sum of 0xC0 gives 0x40.
  header[9] = 0;
  for (std::uint8_t b : header) sum = static_cast<std::uint8_t>(sum + b);
  header[9] = static_cast<std::uint8_t>(-sum);
  out["header-only"] = header;
  // The first half keeps the header's length field, which still counts the whole table.
  out["cut"] = Bytes(table.begin(), table.begin() + table.size() / 2);
  return out;
}

// Debug-print messages as the dump carries them: the number of slots, the
// slots, the format. The driver's own formats, and the conversions whose
// slots a careless reader would miscount.
Corpus debug_formats() {
  const auto message = [](std::vector<std::uint64_t> slots, const std::string &format) {
    // The target takes this byte modulo 17, so up to 16 slots keep their number; none of the
    // messages here has more.
    Bytes out{static_cast<std::uint8_t>(slots.size())};
    for (std::uint64_t slot : slots) {
      for (unsigned i = 0; i < 8; i++) out.push_back(static_cast<std::uint8_t>(slot >> (8 * i)));
    }
    out.insert(out.end(), format.begin(), format.end());
    return out;
  };
  Corpus out;
  out["entry"] = message({}, "QelNbioKoraEntry\n");
  out["value"] = message({0x1F}, "  PsppPolicy = %x\n");
  out["exit-status"] = message({0}, "PcieKoraBuildAcpiTable Exit [0x%x]\n");
  // There are nine slots and ten conversions besides %%. Once the slots run out, the target's
  // reader hands back 0.
  out["every-conversion"] = message({1, 2, 3, 4, 0x7F000000, 0x7F001000, 'c', 0x7F002000, 0x8000000000000003},
                                    "%d %i %u %x %a %s %c %p %r %% %lX");
  out["flags-widths"] = message({8, 0x1F, 4, 0xA, 0x7F000000}, "%-08x|%*d|%0*lx|%+ #a");
  // A star takes a slot ahead of the value: precision 3 and then a string's address, then width 2,
  // precision 6 and the second address.
  out["precision-from-slot"] = message({3, 0x7F000000, 2, 6, 0x7F001000}, "%.*a|%*.*s");
  out["unknown-and-cut"] = message({5}, "%q %*w %l %");
  // One width comes from a slot and the other from the digits, which are too many for 32 bits. The
  // target expects both to be held to DEBUG_FORMAT_MAX_WIDTH.
  out["huge-width"] = message({0xFFFFFFFF, 7}, "%*d %99999999999x");
  return out;
}

// The VM test application's data files, as kora vm writes them for each
// description the VM can boot.
Corpus vm_data_files(const std::vector<std::string> &descriptions) {
  Corpus out;
  for (const std::string &path : descriptions) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const auto description = kora::cli::parse_description(text.str(), path);
    // A description that lists faults gets no data file, and so no seed.
    if (!description.faults.empty()) continue;
    const std::string name = fs::path(path).stem().string();
    out[name] = kora::cli::vm_data_file(description);
    out[name + "-linux"] = kora::cli::vm_data_file(description, {}, std::string("console=ttyS0"));
  }
  return out;
}

// Descriptions beyond every limit of the reader, which the shipped and
// hand-made ones (listed by CMakeLists.txt) do not reach.
Corpus large_descriptions() {
  const auto text = [](const std::string &s) { return Bytes(s.begin(), s.end()); };
  Corpus out;
  // The brackets balance, so the text is well-formed JSON and its depth is what puts it over the
  // limit.
  out["deep-100000.json"] = text("{\"name\": \"x\", \"description\": " + std::string(100000, '[') +
                                 std::string(100000, ']') + "}");
  // The counterpart of the deep text: the nesting stays shallow and the number of objects is what
  // is large.
  std::string wide = "{\"name\": \"x\", \"pcie\": {\"pspp_policy\": 0, \"instances\": []}, \"msr\": {\"0xC0010058\": 1}, \"x\": [";
  for (int i = 0; i < 100000; i++) wide += i == 0 ? "{}" : ",{}";
  out["wide-100000.json"] = text(wide + "]}");
  return out;
}

void write_corpus(const fs::path &dir, const std::string &target, const Corpus &corpus) {
  const fs::path folder = dir / target;
  // The old folder goes first, so that a seed renamed or dropped since the last run does not stay
  // behind.
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::string list;
  for (const auto &[name, bytes] : corpus) {
    const fs::path file = folder / name;
    // The stream is a temporary, closed at the end of this statement, so each file is complete
    // before its path joins the list.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    // Absolute paths let the fuzzer be started from any folder. Commas separate the entries, so a
    // path must not contain one.
    list += (list.empty() ? "" : ",") + fs::absolute(file).string();
  }
  std::ofstream(dir / (target + ".list")) << list;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::cerr << "usage: make_seeds OUT_DIR [DESCRIPTION.json ...]\n";
    return 2;
  }
  try {
    const fs::path dir = argv[1];
    write_corpus(dir, "hob_list_fuzz", hob_lists());
    // Without descriptions argv + 2 equals argv + argc and the vector is empty; the check on argc
    // above keeps the range valid.
    write_corpus(dir, "topology_fuzz", topologies(std::vector<std::string>(argv + 2, argv + argc)));
    write_corpus(dir, "s3_table_fuzz", s3_tables());
    write_corpus(dir, "table_decode_fuzz", tables());
    write_corpus(dir, "description_fuzz_large", large_descriptions());
    write_corpus(dir, "debug_format_fuzz", debug_formats());
    write_corpus(dir, "vm_data_fuzz", vm_data_files(std::vector<std::string>(argv + 2, argv + argc)));
  } catch (const std::exception &error) {
    // Corpora written before the error stay in place. Each one is built in full before
    // write_corpus is entered, so a description that fails to parse leaves its target's old folder
    // untouched.
    std::cerr << "make_seeds: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
