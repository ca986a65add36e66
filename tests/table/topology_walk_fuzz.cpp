// libFuzzer target of the port data collection's topology walk (configured
// with clang; see CMakeLists.txt): the input is the descriptor area of a
// topology record, from the root descriptor on.
#include <cstdlib>

#include "tests/table/topology_walk_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto walk = kora::table_test::collect_descriptor_bytes(std::span<const std::uint8_t>(data, size));
  if (!walk.guards_intact || (walk.result != 0 && walk.result != 7)) {
    std::abort();
  }
  return 0;
}
