// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The S3 table check and close at ready-to-boot on a table built from the
// input (s3_table_input.h says how, and which boundary offsets are in
// scope): the library's constructor creates the private data and its
// events on a fresh platform, another driver's save routine records the
// table, and ready-to-boot is signalled twice. The table lies in a pool
// block of exactly its size and the communication buffer in one of exactly
// the message's 40 bytes, so a read or write outside either is caught.
//
// What must hold whatever the table holds: a table whose signature and
// boundary marker are intact, and whose end marker lies past the header
// (before the boundary marker or after it), gets that end marker, goes to SMM once
// (SMM sees it whole) and is released once; any other table is left as it
// is, and nothing is sent or released; so is a table that was never
// recorded in the private data.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "lib/s3save/s3save_lib.h"
#include "sim/linked_firmware.h"
#include "sim/pcd.h"
#include "sim/s3_table.h"
#include "sim/smm.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/s3_table_input.h"
#include "uefi/guids.h"

namespace {

using kora::fuzz::S3TableInput;

// The library keeps the PCD interface it finds first for the life of the
// image, and this image outlives every platform of the run: each platform
// gets the same interface, whose functions reach the platform alive.
PCD_PROTOCOL *lasting_pcd_interface(kora::sim::Platform &platform) {
  static PCD_PROTOCOL interface = *kora::sim::pcd(platform).interface();
  return &interface;
}

std::uint64_t le(const std::vector<std::uint8_t> &bytes, std::size_t at, unsigned width) {
  std::uint64_t value = 0;
  for (unsigned i = width; i > 0; i--) value = (value << 8) | bytes[at + i - 1];
  return value;
}

// Whether the close may send the table: its signature and boundary marker
// are intact, and its end marker lies past the header, in the table (an
// offset the input did not bring into the table wraps the address space).
bool sound(const std::vector<std::uint8_t> &table) {
  const std::uint64_t boundary = le(table, OFFSET_OF(S3_TABLE_HEADER, BoundaryOffset), 8);
  const std::uint64_t end = le(table, OFFSET_OF(S3_TABLE_HEADER, EndOffset), 8);
  return le(table, 0, 4) == S3_TABLE_SIGNATURE && boundary <= table.size() - 4 &&
         le(table, boundary, 4) == S3_TABLE_BOUNDARY_MARKER && end >= sizeof(S3_TABLE_HEADER) &&
         end <= table.size() - 2;
}

std::vector<std::uint8_t> with_end_marker(std::vector<std::uint8_t> table) {
  const std::uint64_t end = le(table, OFFSET_OF(S3_TABLE_HEADER, EndOffset), 8);
  table[end] = 0xFF;
  table[end + 1] = 0xFF;
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const S3TableInput input = S3TableInput::decode({data, size});

  kora::sim::Platform platform;
  kora::sim::bind_linked_firmware(platform);
  platform.cpu().set_probe_si(1);  // a fatal-error stop returns
  platform.cpu().set_msr(0xC0010058, 0xE0000001);
  platform.install_protocol(gPcdProtocolGuid, lasting_pcd_interface(platform));
  std::unique_ptr<std::uint8_t[]> comm_buffer(new std::uint8_t[sizeof(S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE)]);
  if ((input.flags & S3TableInput::kNoCommBuffer) == 0) {
    kora::sim::pcd(platform).set(PCD_TOKEN_S3_LIB_SMM_COMM_BUFFER, reinterpret_cast<std::uint64_t>(comm_buffer.get()));
  }
  kora::sim::SmmCommunication *smm = nullptr;
  if ((input.flags & S3TableInput::kNoSmmCommunication) == 0) {
    smm = &kora::sim::install_smm_communication(platform);
  }

  KORA_FUZZ_CHECK(QelS3SaveLibConstructor(gImageHandle, gST) == EFI_SUCCESS);
  QelS3LibPrivateData *private_data = kora::sim::s3_private_data(platform);
  KORA_FUZZ_CHECK(private_data != nullptr && private_data == mQelS3LibPrivateData);

  auto *table = static_cast<std::uint8_t *>(platform.core().allocate_pool(EfiBootServicesData, input.size));
  const std::vector<std::uint8_t> before = input.table(reinterpret_cast<std::uintptr_t>(table));
  std::memcpy(table, before.data(), before.size());
  const bool recorded = (input.flags & S3TableInput::kNotRecorded) == 0;
  if (recorded) kora::sim::set_s3_table_base(platform, table);

  std::optional<std::vector<std::uint8_t>> at_communicate;
  if (smm != nullptr) {
    smm->on_communicate([&](const kora::sim::SmmMessage &) {
      KORA_FUZZ_CHECK(!platform.core().pool_block(table)->freed);
      at_communicate.emplace(table, table + input.size);
    });
  }
  kora::sim::signal_ready_to_boot(platform);
  kora::sim::signal_ready_to_boot(platform);

  KORA_FUZZ_CHECK(platform.violations().empty());
  const bool freed = platform.core().pool_block(table)->freed;
  const std::size_t messages = smm != nullptr ? smm->messages().size() : 0;
  if (!recorded || !sound(before)) {
    KORA_FUZZ_CHECK(messages == 0 && !freed && private_data->TableClosed == 0);
    KORA_FUZZ_CHECK(std::equal(before.begin(), before.end(), table));
  } else if (smm == nullptr || (input.flags & S3TableInput::kNoCommBuffer) != 0) {
    KORA_FUZZ_CHECK(messages == 0 && !freed && private_data->TableClosed == 0);
    const std::vector<std::uint8_t> expected = with_end_marker(before);
    KORA_FUZZ_CHECK(std::equal(expected.begin(), expected.end(), table));
  } else {
    KORA_FUZZ_CHECK(messages == 1 && at_communicate.has_value());
    KORA_FUZZ_CHECK(*at_communicate == with_end_marker(before));
    const auto *message = reinterpret_cast<const S3_SAVE_SMM_CLOSE_TABLE_COMMUNICATE *>(comm_buffer.get());
    KORA_FUZZ_CHECK(CompareGuid(&message->HeaderGuid, &gS3SaveSmmCommunicationGuid));
    KORA_FUZZ_CHECK(message->MessageLength == sizeof(S3_SAVE_SMM_MESSAGE));
    KORA_FUZZ_CHECK(message->Message.Function == S3_SAVE_SMM_CLOSE_TABLE && message->Message.Reserved == 0);
    KORA_FUZZ_CHECK(message->Message.PrivateData == reinterpret_cast<std::uint64_t>(private_data));
    KORA_FUZZ_CHECK(freed && private_data->TableClosed == 1);
  }
  mQelS3LibPrivateData = nullptr;  // it dies with the platform
  return 0;
}
