// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The VM test application's reader of its platform data file on any bytes
// (the file lies on the ESP; anything may have written it): it refuses the
// file with a fault, or every record and every pointer it hands out lies
// inside the file, each record with the size its type needs, and the walk
// over the records meets exactly the records the header counts.
#include <cstdint>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "vm/core/data_reader.h"

namespace {

const std::uint8_t *gBegin;
const std::uint8_t *gEnd;

bool inside(const void *p, std::size_t bytes) {
  const auto *at = static_cast<const std::uint8_t *>(p);
  return at >= gBegin && at <= gEnd && bytes <= static_cast<std::size_t>(gEnd - at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // In an allocation of exactly its size, as the application's pool block is.
  const std::vector<std::uint8_t> file(data, data + size);
  gBegin = file.data();
  gEnd = file.data() + file.size();
  KORA_VM_DATA d;
  KORA_VM_DATA_FAULT fault;
  if (!KoraVmReadData(file.data(), file.size(), &d, &fault)) {
    KORA_FUZZ_CHECK(fault.Text != nullptr && d.Header == nullptr);
    KORA_FUZZ_CHECK(KoraVmNextRecord(&d, nullptr) == nullptr);
    return 0;
  }
  KORA_FUZZ_CHECK(inside(d.Header, sizeof *d.Header) && d.Header->TotalSize == size);
  KORA_FUZZ_CHECK(!d.Cpu || inside(d.Cpu, sizeof *d.Cpu));
  KORA_FUZZ_CHECK(!d.Pcd || inside(d.Pcd, sizeof *d.Pcd));
  KORA_FUZZ_CHECK(!d.Topology || inside(d.TopologyBytes, d.Topology->Size));
  KORA_FUZZ_CHECK(!d.HobList || inside(d.HobListBytes, d.HobList->Size));
  if (d.HobList && d.HobList->EndOffset != ~0u) KORA_FUZZ_CHECK(d.HobList->EndOffset + 8ull <= d.HobList->Size);
  if (d.Linux) {
    KORA_FUZZ_CHECK(inside(d.LinuxCommandLine, d.Linux->CommandLineBytes) && d.Linux->CommandLineBytes >= 2);
    KORA_FUZZ_CHECK(d.LinuxCommandLine[d.Linux->CommandLineBytes - 1] == 0);
  }
  std::uint32_t records = 0, actions = 0;
  for (const KORA_VM_RECORD_HEADER *r = KoraVmNextRecord(&d, nullptr); r != nullptr; r = KoraVmNextRecord(&d, r)) {
    KORA_FUZZ_CHECK(inside(r, sizeof *r) && inside(KoraVmRecordPayload(r), r->Length));
    KORA_FUZZ_CHECK((reinterpret_cast<const std::uint8_t *>(r) - gBegin) % 8 == 0);
    KORA_FUZZ_CHECK(KoraVmFindRecord(&d, r->Type, 0) != nullptr);
    if (r->Type == KORA_VM_REC_MSR) KORA_FUZZ_CHECK(r->Length == sizeof(KORA_VM_MSR));
    if (r->Type == KORA_VM_REC_CPUID) KORA_FUZZ_CHECK(r->Length == sizeof(KORA_VM_CPUID));
    if (r->Type == KORA_VM_REC_ACTION) {
      KORA_FUZZ_CHECK(r->Length >= sizeof(KORA_VM_ACTION));
      ++actions;
    }
    KORA_FUZZ_CHECK(++records <= d.Header->RecordCount);
  }
  KORA_FUZZ_CHECK(records == d.Header->RecordCount && actions == d.ActionCount);
  KORA_FUZZ_CHECK(KoraVmFindRecord(&d, KORA_VM_REC_ACTION, actions) == nullptr);
  return 0;
}
