// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The HOB list walk and the heap-buffer HOB import, as the first driver
// with the heap buffer service runs them: the service's constructor with
// gHobList at the list. The input's first byte chooses how the list opens:
//
//  - even: with a sound hand-off information table that states where the
//    list ends, followed by the rest of the input; the list lies in a block
//    of exactly its size, so a read past it is caught;
//  - odd: with the hand-off table as the next 56 input bytes give it (its
//    EfiEndOfHobList counted from the list's start), followed by the rest.
//    A list whose table is refused is walked up to a fixed bound far
//    beyond any block, so here the list is followed by 64 KiB of 0xFF:
//    every HOB header read there is an end-of-list HOB, and no HobLength
//    reaches past it, so the walk ends inside the block.
//
// What must hold: the list of buffers is whole, and every buffer is a copy
// of a live heap-buffer HOB of the list, its header and contents as they
// follow the HOB's name there, in the pool its persistence asks for.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "lib/heap/heap_buffer.h"
#include "lib/heap/heap_service.h"
#include "lib/services/services.h"
#include "sim/heap_view.h"
#include "sim/linked_firmware.h"
#include "tests/fuzz/fuzz_check.h"
#include "uefi/guids.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  kora::sim::Platform platform;
  kora::sim::bind_linked_firmware(platform);
  platform.cpu().set_probe_si(1);  // a fatal-error stop returns

  const bool raw_handoff = !input.empty() && (input[0] & 1) != 0;
  const std::span<const std::uint8_t> rest = input.empty() ? input : input.subspan(1);
  constexpr std::size_t kHandoff = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  constexpr std::size_t kEndField = OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList);
  kora::sim::HobListBuilder hobs;
  std::uint64_t end = 0;
  if (raw_handoff) {
    std::vector<std::uint8_t> handoff(kHandoff, 0);
    std::copy_n(rest.begin(), std::min(rest.size(), kHandoff), handoff.begin());
    std::memcpy(&end, handoff.data() + kEndField, sizeof(end));
    hobs.raw(handoff).raw(rest.subspan(std::min(rest.size(), kHandoff)));
    hobs.raw(std::vector<std::uint8_t>(0x10000 + sizeof(EFI_HOB_GENERIC_HEADER), 0xFF));
  } else {
    hobs.hob(EFI_HOB_TYPE_HANDOFF, std::vector<std::uint8_t>(kHandoff - sizeof(EFI_HOB_GENERIC_HEADER), 0))
        .raw(rest);
    end = hobs.bytes().size();
  }
  auto *list = static_cast<std::uint8_t *>(platform.place_hob_list(hobs));
  end += reinterpret_cast<std::uint64_t>(list);
  std::memcpy(list + kEndField, &end, sizeof(end));

  gHobList = list;
  HeapServiceConstructor(gImageHandle, gST);
  gHobList = nullptr;

  KORA_FUZZ_CHECK(platform.violations().empty());
  const kora::sim::HeapBufferList buffers = kora::sim::heap_buffers(platform);
  KORA_FUZZ_CHECK(buffers.instance != nullptr && !buffers.broken);
  const std::span<const std::uint8_t> placed(list, hobs.bytes().size());
  const std::vector<std::uint8_t> name = kora::sim::guid_bytes(gHeapBufferHobGuid);
  for (const auto &buffer : buffers.buffers) {
    KORA_FUZZ_CHECK(buffer.signature == HEAP_BUFFER_SIGNATURE && buffer.in_use == HEAP_BUFFER_IN_USE);
    KORA_FUZZ_CHECK(buffer.memory_type ==
                    (buffer.persist == HEAP_PERSIST_RUNTIME ? EfiRuntimeServicesData : EfiBootServicesData));
    std::vector<std::uint8_t> copy = name;
    copy.insert(copy.end(), buffer.header.begin(), buffer.header.end());
    copy.insert(copy.end(), buffer.contents.begin(), buffer.contents.end());
    KORA_FUZZ_CHECK(std::search(placed.begin(), placed.end(), copy.begin(), copy.end()) != placed.end());
  }
  return 0;
}
