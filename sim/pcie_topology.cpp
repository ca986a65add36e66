// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/pcie_topology.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "sim/platform.h"
#include "uefi/guids.h"

namespace kora::sim {

namespace {

// Bytes each kind of descriptor occupies in the layout. A size must cover the highest field
// position written for its kind, because build() stores fields without a bounds check.
constexpr std::size_t kRootSize = 40;
constexpr std::size_t kInstanceSize = 16;
constexpr std::size_t kGroupSize = 12;
constexpr std::size_t kEngineSize = 52;

// Writes low byte first, one byte at a time, so the target needs no alignment: 0x1234 is stored as
// 34 12.
void put16(uint8_t *bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t *bytes, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Throws instead of truncating, since a wrapped offset would lead a walk to the wrong place.
uint16_t narrow(std::size_t distance) {
  if (distance > 0xFFFF) throw std::length_error("descriptor offset does not fit in 16 bits");
  return static_cast<uint16_t>(distance);
}

}  // namespace

// The root takes index 0, which root() and root_as_engine() rely on.
PcieTopologyBuilder::PcieTopologyBuilder(uint8_t pspp_policy) {
  Descriptor root;
  root.size = kRootSize;
  root.bytes.push_back({OFFSET_OF(PCIE_ROOT_DESCRIPTOR, PsppPolicy), pspp_policy});
  nodes_.push_back(std::move(root));
}

// A parent must already exist, so its number is lower than the child's and the tree cannot contain
// a cycle.
PcieTopologyBuilder::Node PcieTopologyBuilder::add(Node parent, Descriptor descriptor) {
  if (parent >= nodes_.size()) throw std::out_of_range("no such parent descriptor");
  descriptor.parent = parent;
  nodes_.push_back(std::move(descriptor));
  Node node = nodes_.size() - 1;
  // The parent is looked up by index after the push, which may have moved the list's elements.
  nodes_[parent].children.push_back(node);
  return node;
}

PcieTopologyBuilder::Node PcieTopologyBuilder::instance(Node parent, uint8_t number) {
  Descriptor d;
  d.flags = PCIE_DESCRIPTOR_INSTANCE;
  d.size = kInstanceSize;
  d.bytes.push_back({OFFSET_OF(PCIE_INSTANCE_DESCRIPTOR, InstanceNumber), number});
  return add(parent, std::move(d));
}

PcieTopologyBuilder::Node PcieTopologyBuilder::group(Node parent) {
  Descriptor d;
  d.size = kGroupSize;
  return add(parent, std::move(d));
}

void PcieTopologyBuilder::engine_bytes(Descriptor &d, const PcieEngine &e) {
  // Flags are added to those present, so a descriptor can play several roles at once.
  d.flags |= PCIE_DESCRIPTOR_ENGINE | e.extra_flags;
  if (e.allocated) d.flags |= PCIE_DESCRIPTOR_ALLOCATED;
  auto field = [&d](std::size_t position, uint8_t value) { d.bytes.push_back({position, value}); };
  field(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, StartPhyLane), e.start_phy_lane);
  field(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, EndPhyLane), e.end_phy_lane);
  field(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, PortStatus), e.port_status);
  field(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, LinkHotplug), e.link_hotplug);
  field(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, PortControl), e.port_control);
  field(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, StartCoreLane), e.start_core_lane);
  field(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, EndCoreLane), e.end_core_lane);
  // Bits 12 to 14 hold the function and bits 15 to 19 the device; the mask keeps the other bits
  // from touching them. Device 2, function 1 gives 0x10000 | 0x1000 = 0x11000. Device numbers
  // above 31 and function numbers above 7 lose their high bits.
  uint32_t address = (e.pci_address_other_bits & ~0x000FF000u) |
                     (static_cast<uint32_t>(e.pci_device & 0x1F) << 15) |
                     (static_cast<uint32_t>(e.pci_function & 0x07) << 12);
  for (std::size_t i = 0; i < 4; i++) {
    field(OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, PciAddress) + i, static_cast<uint8_t>(address >> (8 * i)));
  }
  // Only the nibbles named here belong to the field; the other nibble of
  // each byte takes the unread fill.
  d.bytes.push_back({OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, PortIdField),
                     static_cast<uint8_t>(e.port_id << 4), 0xF0});
  d.bytes.push_back({OFFSET_OF(PCIE_ENGINE_DESCRIPTOR, BridgeIdField),
                     static_cast<uint8_t>(e.bridge_id & 0x0F), 0x0F});
}

PcieTopologyBuilder::Node PcieTopologyBuilder::engine(Node parent, const PcieEngine &engine) {
  Descriptor d;
  d.size = kEngineSize;
  engine_bytes(d, engine);
  return add(parent, std::move(d));
}

void PcieTopologyBuilder::root_as_engine(const PcieEngine &engine) {
  // Fields already collected for the root stay in its list. build() applies them in order, so an
  // engine field at the same position wins.
  Descriptor &root = nodes_[0];
  root.size = kEngineSize;
  engine_bytes(root, engine);
}

PcieTopology PcieTopologyBuilder::build() const {
  // Depth-first order, children in creation order.
  std::vector<Node> order;
  std::vector<Node> stack{root()};
  while (!stack.empty()) {
    Node node = stack.back();
    stack.pop_back();
    order.push_back(node);
    const auto &children = nodes_[node].children;
    // Pushed in reverse so that the first child is popped first. If the root has children 1 and 2,
    // and 3 is a child of 1, the order is 0, 1, 3, 2.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }

  // All positions are settled before any byte is written, because next and child offsets point
  // forward. The table is indexed by node number, not by layout order. With the 24-byte header,
  // the root lies at 24 and its first child at 64; if that is an engine, the following descriptor
  // starts at 116.
  std::vector<uint32_t> offsets(nodes_.size());
  std::size_t end = sizeof(PCIE_TOPOLOGY_HEADER);
  for (Node node : order) {
    offsets[node] = static_cast<uint32_t>(end);
    end += nodes_[node].size;
  }

  // The fill goes everywhere first; whatever is not written below keeps it.
  std::vector<uint8_t> bytes(end, fill_);
  put32(bytes.data() + OFFSET_OF(PCIE_TOPOLOGY_HEADER, Signature), PCIE_TOPOLOGY_SIGNATURE);
  put32(bytes.data() + OFFSET_OF(PCIE_TOPOLOGY_HEADER, Length), static_cast<uint32_t>(end));

  for (std::size_t i = 0; i < order.size(); i++) {
    Node node = order[i];
    const Descriptor &d = nodes_[node];
    uint8_t *at = bytes.data() + offsets[node];
    uint32_t flags = d.flags;
    uint16_t next = 0;
    if (i + 1 < order.size()) {
      next = narrow(offsets[order[i + 1]] - offsets[node]);
    } else {
      flags |= PCIE_DESCRIPTOR_LAST;
    }
    put32(at + OFFSET_OF(PCIE_DESCRIPTOR_HEADER, Flags), flags);
    put16(at + OFFSET_OF(PCIE_DESCRIPTOR_HEADER, ParentOffset),
          node == root() ? 0 : narrow(offsets[node] - offsets[d.parent]));
    put16(at + OFFSET_OF(PCIE_DESCRIPTOR_HEADER, NextOffset), next);
    // Depth-first order puts the first child directly after its parent, so a non-zero child offset
    // equals the next offset. The parent offset, in contrast, is a distance backwards.
    put16(at + OFFSET_OF(PCIE_DESCRIPTOR_HEADER, ChildOffset),
          d.children.empty() ? 0 : narrow(offsets[d.children.front()] - offsets[node]));
    for (const Field &f : d.bytes) {
      // Bits outside the mask keep the fill: port 3 over a fill of 0xAA gives 0x30 | 0x0A = 0x3A.
      at[f.position] = static_cast<uint8_t>((f.value & f.mask) | (at[f.position] & ~f.mask));
    }
  }
  return PcieTopology(std::move(bytes), std::move(offsets));
}

PcieTopology::PcieTopology(std::vector<uint8_t> bytes, std::vector<uint32_t> offsets)
    : size_(bytes.size()), offsets_(std::move(offsets)) {
  // place() reads size_, so the size has to be set before this call.
  place(bytes.data());
}

// A record whose header states its length lies in an allocation of exactly
// that size; one whose header states none is followed by zeros up to the
// driver's fixed bound, the platform memory such a walk may read.
void PcieTopology::place(const uint8_t *bytes) {
  const bool stated = size_ >= sizeof(uint32_t) && PcieTopologyRead32(bytes) == PCIE_TOPOLOGY_SIGNATURE;
  // Taking the larger of the two keeps a record longer than the bound from being cut.
  const std::size_t allocation = stated ? size_ : std::max<std::size_t>(size_, PCIE_TOPOLOGY_UNSTATED_BOUND);
  std::unique_ptr<uint8_t[]> placed(new uint8_t[allocation]());
  if (size_ != 0) std::memcpy(placed.get(), bytes, size_);
  bytes_ = std::move(placed);
}

// Gives the copy its own allocation. Even a copy of an empty record has a non-null data(), so
// emptiness must be judged by size().
PcieTopology::PcieTopology(const PcieTopology &other)
    : PcieTopology(other.bytes(), other.offsets_) {}

PcieTopology &PcieTopology::operator=(const PcieTopology &other) {
  // The copy is completed before anything is moved in, so a failed allocation leaves this record
  // as it was.
  if (this != &other) *this = PcieTopology(other);
  return *this;
}

std::vector<uint8_t> PcieTopology::bytes() const {
  return std::vector<uint8_t>(bytes_.get(), bytes_.get() + size_);
}

// Offsets survive truncate(), so a node may lie beyond the end; this check turns such an edit into
// an exception. An unknown node number throws in offset().
uint8_t *PcieTopology::at(Node node, std::size_t position, std::size_t width) {
  std::size_t start = static_cast<std::size_t>(offset(node)) + position;
  if (start + width > size_) throw std::out_of_range("position outside the topology record");
  return bytes_.get() + start;
}

uint32_t PcieTopology::flags(Node node) const {
  return PcieTopologyRead32(bytes_.get() + offset(node));
}

// Replaces the whole word; to change one flag, start from the value flags() returns.
void PcieTopology::set_flags(Node node, uint32_t flags) {
  put32(at(node, OFFSET_OF(PCIE_DESCRIPTOR_HEADER, Flags), 4), flags);
}

void PcieTopology::set_parent_offset(Node node, uint16_t value) {
  put16(at(node, OFFSET_OF(PCIE_DESCRIPTOR_HEADER, ParentOffset), 2), value);
}

void PcieTopology::set_next_offset(Node node, uint16_t value) {
  put16(at(node, OFFSET_OF(PCIE_DESCRIPTOR_HEADER, NextOffset), 2), value);
}

void PcieTopology::set_child_offset(Node node, uint16_t value) {
  put16(at(node, OFFSET_OF(PCIE_DESCRIPTOR_HEADER, ChildOffset), 2), value);
}

void PcieTopology::set_byte(Node node, std::size_t position, uint8_t value) {
  *at(node, position, 1) = value;
}

void PcieTopology::set_length(uint32_t length) {
  if (size_ < sizeof(PCIE_TOPOLOGY_HEADER)) throw std::out_of_range("record has no header");
  put32(bytes_.get() + OFFSET_OF(PCIE_TOPOLOGY_HEADER, Length), length);
}

void PcieTopology::set_signature(uint32_t signature) {
  if (size_ < sizeof(PCIE_TOPOLOGY_HEADER)) throw std::out_of_range("record has no header");
  // The signature decides the allocation size, so the bytes are copied out and placed again rather
  // than edited in place. Pointers obtained from data() before this call become invalid.
  std::vector<uint8_t> kept = bytes();
  put32(kept.data() + OFFSET_OF(PCIE_TOPOLOGY_HEADER, Signature), signature);
  place(kept.data());
}

void PcieTopology::set_header(std::span<const uint8_t> header) {
  if (size_ < sizeof(PCIE_TOPOLOGY_HEADER) || header.size() > sizeof(PCIE_TOPOLOGY_HEADER)) {
    throw std::out_of_range("a record header is 24 bytes");
  }
  std::vector<uint8_t> kept = bytes();
  // A header shorter than 24 bytes leaves the remaining header bytes unchanged.
  std::copy(header.begin(), header.end(), kept.begin());
  place(kept.data());
}

void PcieTopology::truncate(std::size_t size) {
  if (size > size_) throw std::out_of_range("truncate beyond the record");
  std::vector<uint8_t> kept(bytes_.get(), bytes_.get() + size);
  *this = PcieTopology(std::move(kept), offsets_);
  // A cut inside the header leaves no complete length field structure to update, so the length is
  // adjusted only from 24 bytes up.
  if (size_ >= sizeof(PCIE_TOPOLOGY_HEADER)) set_length(static_cast<uint32_t>(size_));
}

namespace {

EFI_STATUS EFIAPI get_pcie_topology_thunk(PCIE_SERVICES_PROTOCOL *self, VOID **record) {
  (void)self;
  return pcie_services(Platform::active()).get_pcie_topology(record);
}

}  // namespace

PcieServices::PcieServices(Platform &platform) : platform_(platform) {
  interface_.GetPcieTopology = get_pcie_topology_thunk;
}

EFI_STATUS PcieServices::get_pcie_topology(VOID **record) {
  const std::optional<FaultHit> hit = platform_.core().enter("PcieServices.GetPcieTopology", TPL_NOTIFY);
  // Counted ahead of the early returns, so failed and rejected calls are included.
  calls_++;
  if (hit && hit->mode == FaultMode::Fail) {
    return hit->status;
  }
  if (record == nullptr) {
    platform_.violations().record(platform_.next_seq(), violation::parameter,
                                  "GetPcieTopology without an out pointer");
    return EFI_INVALID_PARAMETER;
  }
  *record = topology_.size() != 0 ? topology_.data() : nullptr;
  // In Override mode the injected status takes the place of the configured one, after the record
  // has been handed out.
  return hit ? hit->status : status_;
}

PcieServices &pcie_services(Platform &platform) { return platform.attach<PcieServices>(platform); }

PcieServices &install_pcie_services(Platform &platform, PcieTopology topology) {
  PcieServices &services = pcie_services(platform);
  // The record is set before the protocol is installed, so whoever finds the protocol finds this
  // topology in it.
  services.set_topology(std::move(topology));
  platform.install_protocol(gPcieServicesProtocolGuid, services.interface());
  return services;
}

}  // namespace kora::sim
