// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Seeded mutations of a well-formed HOB list, run through the import: no
// read may leave the list, and every imported buffer is a header and its
// contents exactly as they stood in the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/heap/heap_fixture.h"
#include "tests/heap/hob_import_harness.h"

namespace kora::heap_test {
namespace {

std::vector<std::uint8_t> base_list(std::mt19937 &random) {
  sim::HobListBuilder hobs;
  for (std::uint32_t handle = 1; handle <= 6; handle++) {
    const std::size_t size = random() % 70;
    const auto persist = static_cast<std::uint8_t>(random() % 10);
    hobs.guid(gHeapBufferHobGuid,
              sim::heap_hob_payload({.handle = handle, .persist = persist},
                                    pattern(size, static_cast<std::uint8_t>(handle))),
              {.length = std::nullopt, .pad = (random() % 2) == 0});
    if (random() % 3 == 0) {
      hobs.hob(EFI_HOB_TYPE_MEMORY_ALLOCATION, std::vector<std::uint8_t>(random() % 40, 0x77));
    }
  }
  hobs.end();
  return hobs.bytes();
}

void mutate(std::vector<std::uint8_t> &bytes, std::mt19937 &random) {
  const unsigned edits = 1 + random() % 6;
  for (unsigned i = 0; i < edits && !bytes.empty(); i++) {
    const std::size_t at = random() % bytes.size();
    switch (random() % 5) {
      case 0:  // any byte
        bytes[at] = static_cast<std::uint8_t>(random());
        break;
      case 1:  // a length or size field's low or high byte
        bytes[at] = static_cast<std::uint8_t>(random() % 2 ? 0 : 0xFF);
        break;
      case 2:  // cut the list short
        bytes.resize(at);
        break;
      case 3: {  // a 16-bit value anywhere (HobLength, type)
        const auto value = static_cast<std::uint16_t>(random());
        if (at + 2 <= bytes.size()) {
          std::memcpy(bytes.data() + at, &value, 2);
        }
        break;
      }
      default: {  // a 32-bit BufferSize anywhere
        const auto value = static_cast<std::uint32_t>(random() % 0x200);
        if (at + 4 <= bytes.size()) {
          std::memcpy(bytes.data() + at, &value, 4);
        }
        break;
      }
    }
  }
}

TEST(HeapImportFuzzTest, MutatedListsAreNeverReadPastAndYieldOnlyWholeBuffers) {
  for (std::uint32_t seed = 0; seed < 4000; seed++) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes = base_list(random);
    if (seed != 0) {
      mutate(bytes, random);
    }
    const sim::HeapBufferList list = import_hob_bytes(bytes);
    ASSERT_FALSE(list.broken.has_value()) << "seed " << seed;
    if (seed == 0) {
      EXPECT_EQ(list.buffers.size(), 6u);
    }
    for (const auto &buffer : list.buffers) {
      EXPECT_EQ(buffer.signature, HEAP_BUFFER_SIGNATURE) << "seed " << seed;
      EXPECT_EQ(buffer.in_use, HEAP_BUFFER_IN_USE) << "seed " << seed;
      EXPECT_EQ(buffer.block_size, 32u + buffer.size) << "seed " << seed;
      std::vector<std::uint8_t> whole = buffer.header;
      whole.insert(whole.end(), buffer.contents.begin(), buffer.contents.end());
      EXPECT_NE(std::search(bytes.begin(), bytes.end(), whole.begin(), whole.end()), bytes.end())
          << "seed " << seed << ": handle " << buffer.handle << " is not in the list as imported";
    }
  }
}

}  // namespace
}  // namespace kora::heap_test
