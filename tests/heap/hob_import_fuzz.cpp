// libFuzzer target of the HOB import (configured with clang; see
// CMakeLists.txt): the input is the list after its hand-off table.
#include "tests/heap/hob_import_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  kora::heap_test::import_hob_bytes(std::span<const std::uint8_t>(data, size));
  return 0;
}
