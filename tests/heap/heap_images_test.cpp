// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Two driver images in one platform share one heap buffer list: the first
// owns it and imports the HOBs, the second adopts it. Each image is a
// separate load with module state of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "lib/diag/post_codes.h"
#include "sim/heap_view.h"
#include "sim/platform.h"
#include "sim/testing.h"
#include "uefi/guids.h"

namespace kora::heap_test {
namespace {

constexpr std::uint32_t kTableHandle = 0xD007;
constexpr std::uint32_t kNoTableBuffer = KORA_FATAL_NO_TABLE_BUFFER;

std::vector<std::uint32_t> handles(sim::Platform &platform) {
  std::vector<std::uint32_t> out;
  for (const auto &buffer : sim::heap_buffers(platform).buffers) {
    out.push_back(buffer.handle);
  }
  return out;
}

std::size_t heap_protocol_instances(sim::Platform &platform) {
  std::size_t count = 0;
  for (const auto &entry : platform.core().protocols()) {
    count += CompareGuid(&entry.guid, &gHeapBufferProtocolGuid) ? 1 : 0;
  }
  return count;
}

class HeapImagesTest : public sim::PlatformTest {
 protected:
  void SetUp() override {
    platform.install_debug_print();
    platform.cpu().set_probe_si(1);
    platform.cpu().set_msr(0xC0010058, 0xE0000001);
    sim::HobListBuilder hobs;
    hobs.guid(gHeapBufferHobGuid, sim::heap_hob_payload({.handle = 0x51}, hob_contents))
        .guid(gHeapBufferHobGuid, sim::heap_hob_payload({.handle = 0x52, .persist = 8}, {}))
        .end();
    platform.add_hob_list(hobs);
  }

  const std::vector<std::uint8_t> hob_contents = {9, 8, 7, 6, 5};
};

TEST_F(HeapImagesTest, TheSecondDriverAdoptsTheListAndImportsNoHobs) {
  ASSERT_EQ(platform.load_image().start(), EFI_SUCCESS);
  ASSERT_EQ(handles(platform), (std::vector<std::uint32_t>{0x51, 0x52}));
  const HEAP_BUFFER_PROTOCOL *owner = sim::heap_buffers(platform).instance;

  ASSERT_EQ(platform.load_image().start(), EFI_SUCCESS);
  EXPECT_EQ(heap_protocol_instances(platform), 1u);
  EXPECT_EQ(sim::heap_buffers(platform).instance, owner);
  EXPECT_EQ(handles(platform), (std::vector<std::uint32_t>{0x51, 0x52}));

  // Both build the table when the ACPI table protocol comes: the first
  // takes handle 0xD007, the second finds it in use in the shared list.
  platform.install_acpi_table();
  EXPECT_EQ(handles(platform), (std::vector<std::uint32_t>{0x51, 0x52, kTableHandle}));
  EXPECT_EQ(platform.acpi_table().tables().size(), 1u);
  const auto codes = platform.cpu().port_writes(0x80);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kNoTableBuffer), 1);
}

TEST_F(HeapImagesTest, AnOwnerWhoseEntryFailsLeavesItsListToTheNextDriver) {
  // The second install of the entry is the table-source protocol's.
  platform.faults().fail("InstallProtocolInterface", 2, EFI_OUT_OF_RESOURCES);
  sim::Image &first = platform.load_image();
  ASSERT_EQ(first.start(), EFI_OUT_OF_RESOURCES);
  ASSERT_FALSE(first.loaded());
  const HEAP_BUFFER_PROTOCOL *instance = sim::heap_buffers(platform).instance;
  ASSERT_NE(instance, nullptr);
  EXPECT_FALSE(first.contains(instance));

  ASSERT_EQ(platform.load_image().start(), EFI_SUCCESS);
  EXPECT_EQ(heap_protocol_instances(platform), 1u);
  const auto list = sim::heap_buffers(platform);
  EXPECT_FALSE(list.broken.has_value());
  ASSERT_EQ(handles(platform), (std::vector<std::uint32_t>{0x51, 0x52}));
  EXPECT_EQ(list.buffers[0].contents, hob_contents);
}

// The probe copies export each image's own allocate and locate.
class HeapProbe {
 public:
  explicit HeapProbe(sim::Image &image)
      : allocate_(reinterpret_cast<Allocate>(image.symbol("KoraProbeHeapAllocate"))),
        locate_(reinterpret_cast<Locate>(image.symbol("KoraProbeHeapLocate"))) {
    if (allocate_ == nullptr || locate_ == nullptr) {
      throw std::runtime_error("probe image without its exports");
    }
  }
  std::uint32_t allocate(std::uint32_t handle, std::uint32_t size, std::uint64_t *pointer) const {
    return allocate_(handle, size, 4, pointer);
  }
  std::uint32_t locate(std::uint32_t handle, std::uint32_t *size, std::uint64_t *pointer) const {
    return locate_(handle, size, pointer);
  }

 private:
  using Allocate = UINT32 (*)(UINT32, UINT32, UINT8, UINT64 *);
  using Locate = UINT32 (*)(UINT32, UINT32 *, UINT64 *);
  Allocate allocate_;
  Locate locate_;
};

TEST_F(HeapImagesTest, EachImageLocatesTheOthersBuffers) {
  sim::Image &first_image = platform.load_image(KORA_HEAP_PROBE_PATH);
  ASSERT_EQ(first_image.start(), EFI_SUCCESS);
  sim::Image &second_image = platform.load_image(KORA_HEAP_PROBE_PATH);
  ASSERT_EQ(second_image.start(), EFI_SUCCESS);
  const HeapProbe first(first_image), second(second_image);

  std::uint64_t from_first = 0, from_second = 0, found = 0;
  std::uint32_t size = 0;
  ASSERT_EQ(first.allocate(0xA1, 12, &from_first), 0u);
  ASSERT_EQ(second.allocate(0xB1, 20, &from_second), 0u);

  EXPECT_EQ(first.locate(0xB1, &size, &found), 0u);
  EXPECT_EQ(found, from_second);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(second.locate(0xA1, &size, &found), 0u);
  EXPECT_EQ(found, from_first);
  EXPECT_EQ(size, 12u);

  // The owner's HOB import is the sharer's too.
  EXPECT_EQ(second.locate(0x51, &size, &found), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t *>(found),
                                      reinterpret_cast<const std::uint8_t *>(found) + size),
            hob_contents);
  // One list: a handle taken in one image is taken in the other.
  std::uint64_t untouched = 0x5555;
  EXPECT_EQ(second.allocate(0xA1, 4, &untouched), 2u);
  EXPECT_EQ(first.allocate(0xB1, 4, &untouched), 2u);
  EXPECT_EQ(handles(platform), (std::vector<std::uint32_t>{0x51, 0x52, 0xA1, 0xB1}));
}

}  // namespace
}  // namespace kora::heap_test
