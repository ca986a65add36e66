// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The codes on the POST-code port as the firmware's one list declares
// them: each documented code under its value, no value twice, none more.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "lib/diag/post_codes.h"

namespace {

struct Listed {
  std::uint32_t value;
  const char *name;
};

#define KORA_LISTED(Name, Value, ...) Listed{Value, #Name},
const std::vector<Listed> kListed = {KORA_PROGRESS_CODES(KORA_LISTED) KORA_FATAL_CODES(KORA_LISTED)};
#undef KORA_LISTED

TEST(PostCodes, TheListHoldsEveryDocumentedCodeOnceAndNoOther) {
  const std::set<std::uint32_t> documented = {
      0xB000A90E, 0xB000A90F,                                                          // entry progress
      0xA2E10181, 0xA2E10211, 0xA2E10259, 0xA2E10363,                                  // table installer
      0x00090681, 0x00090686, 0x00090688, 0x00090830, 0x00090844, 0x00090878,          // S3 save
      0x00090884, 0x00090907, 0x00090924, 0x00090950, 0x00090955,
      0x00070186, 0x00070189, 0x00070277,                                              // heap
  };
  std::set<std::uint32_t> values;
  for (const Listed &code : kListed) EXPECT_TRUE(values.insert(code.value).second) << code.name << " listed twice";
  EXPECT_EQ(values, documented);
  EXPECT_EQ(KORA_PROGRESS_ENTRY, 0xB000A90Eu);
  EXPECT_EQ(KORA_FATAL_NO_TABLE_BUFFER, 0xA2E10259u);
  EXPECT_EQ(HEAP_FATAL_INSTALL_FAILED, 0x00070277u);
}

}  // namespace
