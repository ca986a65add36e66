// The HOB list walk and the heap-buffer HOB import, as the first driver
// with the heap buffer service runs them: the service's constructor with
// gHobList at the list. The input is the list after the hand-off
// information table that opens it; the table states where the list ends,
// and the list lies in a block of exactly its size, so a read past it is
// caught. (A list without that table is walked up to a fixed bound, which
// a block of the input's size cannot stand for.)
//
// What must hold: the list of buffers is whole, and every buffer is a copy
// of a live heap-buffer HOB of the input, its header and contents as they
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

  kora::sim::HobListBuilder hobs;
  hobs.hob(EFI_HOB_TYPE_HANDOFF,
           std::vector<std::uint8_t>(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) - sizeof(EFI_HOB_GENERIC_HEADER), 0))
      .raw(input);
  auto *list = static_cast<std::uint8_t *>(platform.place_hob_list(hobs));
  const std::uint64_t end = reinterpret_cast<std::uint64_t>(list) + hobs.bytes().size();
  std::memcpy(list + OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &end, sizeof(end));

  gHobList = list;
  HeapServiceConstructor(gImageHandle, gST);
  gHobList = nullptr;

  KORA_FUZZ_CHECK(platform.violations().empty());
  const kora::sim::HeapBufferList buffers = kora::sim::heap_buffers(platform);
  KORA_FUZZ_CHECK(buffers.instance != nullptr && !buffers.broken);
  const std::vector<std::uint8_t> name = kora::sim::guid_bytes(gHeapBufferHobGuid);
  for (const auto &buffer : buffers.buffers) {
    KORA_FUZZ_CHECK(buffer.signature == HEAP_BUFFER_SIGNATURE && buffer.in_use == HEAP_BUFFER_IN_USE);
    KORA_FUZZ_CHECK(buffer.memory_type ==
                    (buffer.persist == HEAP_PERSIST_RUNTIME ? EfiRuntimeServicesData : EfiBootServicesData));
    std::vector<std::uint8_t> copy = name;
    copy.insert(copy.end(), buffer.header.begin(), buffer.header.end());
    copy.insert(copy.end(), buffer.contents.begin(), buffer.contents.end());
    KORA_FUZZ_CHECK(std::search(input.begin(), input.end(), copy.begin(), copy.end()) != input.end());
  }
  return 0;
}
