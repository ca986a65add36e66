// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the VM test application wrote through the debug console: the dump
// records ("KORAVM TAG HEX" lines) read back into plain values. The one
// reader of the format; vm_run/vm_outcome.h makes a boot outcome of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/cpu_model.h"
#include "vm/vm_format.h"

namespace kora::cli {

struct VmMessage {
  std::uint64_t seq = 0;
  std::uint64_t level = 0;
  std::string text;  // formatted as the simulated debug print formats it
};

struct VmSmmMessage {
  KORA_VM_DUMP_SMM fixed{};
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> s3_table;
};

struct VmHeapNode {
  KORA_VM_DUMP_HEAP fixed{};
  std::vector<std::uint8_t> data;
};

struct VmS3 {
  KORA_VM_DUMP_S3 fixed{};
  std::vector<std::uint8_t> table;
};

struct VmDump {
  bool begun = false;
  std::optional<KORA_VM_DUMP_END> end;  // none: the log was cut
  std::vector<KORA_VM_DUMP_WITHDRAW> withdrawn;
  std::vector<KORA_VM_DUMP_STEP> steps;
  std::vector<VmMessage> messages;
  std::vector<sim::IoAccess> ports;
  std::vector<sim::MsrAccess> msrs;
  std::vector<sim::CpuidCall> cpuid;
  std::vector<KORA_VM_DUMP_PCD> pcd;
  std::vector<VmSmmMessage> smm;
  std::optional<KORA_VM_DUMP_STOP> stop;
  std::vector<std::vector<std::uint8_t>> tables;  // new in the XSDT, in its order
  std::vector<VmHeapNode> heap;
  std::optional<VmS3> s3;
  std::vector<std::string> notes;
  std::vector<std::string> failures;
  std::vector<KORA_VM_DUMP_LINUX> linux_starts;  // the kernel's load, and its return if it did
};

// Reads the debug console log; throws std::runtime_error naming the line
// of a record that is not well formed.
VmDump parse_vm_dump(const std::string &log);

}  // namespace kora::cli
