// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's PCIe topology in the simulation: a builder that lays out a
// topology record (root, instance, group and engine descriptors, with the
// offsets computed), the built record with raw editors for malformed
// variants, and the PCIe services protocol that hands the record out.
//
// Descriptors are laid out depth first in creation order; every descriptor's
// next offset leads to the one laid out after it, so the driver's walk meets
// the enclosing descriptors between engines. The last descriptor carries the
// last-descriptor flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "driver/pcie_topology.h"
#include "uefi/protocols/pcie_services.h"

namespace kora::sim {

class Platform;

// One PCIe port, as the engine descriptor carries it.
struct PcieEngine {
  bool allocated = true;
  uint8_t start_phy_lane = 0;
  uint8_t end_phy_lane = 0;
  uint8_t port_status = 0;
  uint8_t link_hotplug = 0;
  uint8_t port_control = 0;
  uint8_t start_core_lane = 0;
  uint8_t end_core_lane = 0;
  uint8_t port_id = 0;  // 0 to 15
  uint8_t pci_device = 0;
  uint8_t pci_function = 0;
  // Bits of the PCI address word outside the device and function fields.
  uint32_t pci_address_other_bits = 0;
  uint8_t bridge_id = 0;  // 0 to 15
  // Further flag bits, e.g. PCIE_DESCRIPTOR_INSTANCE for an engine that is
  // its own instance descriptor (its end lane is then its instance number).
  uint32_t extra_flags = 0;
};

class PcieTopology;

class PcieTopologyBuilder {
 public:
  using Node = std::size_t;

  explicit PcieTopologyBuilder(uint8_t pspp_policy = 0);

  static constexpr Node root() { return 0; }
  Node instance(Node parent, uint8_t number);
  // An enclosing descriptor that is neither instance nor engine.
  Node group(Node parent);
  Node engine(Node parent, const PcieEngine &engine);
  // Turns the root descriptor into an engine descriptor as well.
  void root_as_engine(const PcieEngine &engine);
  // Byte written to every descriptor position the driver does not read.
  void fill_unread(uint8_t value) { fill_ = value; }

  PcieTopology build() const;

 private:
  struct Field {
    std::size_t position;
    uint8_t value;
    uint8_t mask = 0xFF;  // the bits of the byte that belong to the field
  };
  struct Descriptor {
    uint32_t flags = 0;
    std::size_t size = 0;
    std::vector<Field> bytes;
    std::size_t parent = 0;
    std::vector<std::size_t> children;
  };
  Node add(Node parent, Descriptor descriptor);
  static void engine_bytes(Descriptor &descriptor, const PcieEngine &engine);

  uint8_t fill_ = 0;
  std::vector<Descriptor> nodes_;
};

// A built topology record. A record with a "PTOP" header lives in one
// allocation of exactly its size, so a read past it is caught by
// AddressSanitizer; one with a header of any other kind is followed by
// zeros up to PCIE_TOPOLOGY_UNSTATED_BOUND bytes from its start, where the
// allocation ends.
class PcieTopology {
 public:
  using Node = PcieTopologyBuilder::Node;

  PcieTopology() = default;
  PcieTopology(std::vector<uint8_t> bytes, std::vector<uint32_t> offsets);
  PcieTopology(const PcieTopology &other);
  PcieTopology &operator=(const PcieTopology &other);
  PcieTopology(PcieTopology &&) = default;
  PcieTopology &operator=(PcieTopology &&) = default;

  uint8_t *data() { return bytes_.get(); }
  const uint8_t *data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  uint32_t offset(Node node) const { return offsets_.at(node); }
  std::vector<uint8_t> bytes() const;

  uint32_t flags(Node node) const;
  void set_flags(Node node, uint32_t flags);
  void set_parent_offset(Node node, uint16_t value);
  void set_next_offset(Node node, uint16_t value);
  void set_child_offset(Node node, uint16_t value);
  void set_byte(Node node, std::size_t position, uint8_t value);
  // The header's length field only; the bytes stay as they are.
  void set_length(uint32_t length);
  void set_signature(uint32_t signature);
  // Any header: up to 24 bytes written from the record's start.
  void set_header(std::span<const uint8_t> header);
  // Cuts the record to its first `size` bytes and sets the length to match.
  void truncate(std::size_t size);

 private:
  uint8_t *at(Node node, std::size_t position, std::size_t width);
  void place(const uint8_t *bytes);
  std::unique_ptr<uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::vector<uint32_t> offsets_;
};

// The platform's PCIe services protocol: GetPcieTopology hands out the
// current topology record (null while there is none) and returns the set
// status. Each call is counted. Fault injection name
// "PcieServices.GetPcieTopology": a failing call leaves the out pointer as
// it is and returns the status; in Override mode the record is handed out
// and the status returned.
//
//   auto &pcie = kora::sim::install_pcie_services(platform, builder.build());
class PcieServices {
 public:
  explicit PcieServices(Platform &platform);
  PcieServices(const PcieServices &) = delete;
  PcieServices &operator=(const PcieServices &) = delete;

  PCIE_SERVICES_PROTOCOL *interface() { return &interface_; }

  void set_topology(PcieTopology topology) { topology_ = std::move(topology); }
  PcieTopology &topology() { return topology_; }
  void set_status(EFI_STATUS status) { status_ = status; }
  int calls() const { return calls_; }

  // What the protocol's function does.
  EFI_STATUS get_pcie_topology(VOID **record);

 private:
  Platform &platform_;
  PCIE_SERVICES_PROTOCOL interface_{};
  PcieTopology topology_;
  EFI_STATUS status_ = EFI_SUCCESS;
  int calls_ = 0;
};

// The platform's PCIe services (created on first use, without a topology).
PcieServices &pcie_services(Platform &platform);
// Sets the topology and installs the protocol on a new handle.
PcieServices &install_pcie_services(Platform &platform, PcieTopology topology);

}  // namespace kora::sim
