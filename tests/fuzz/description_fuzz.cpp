// The platform-description parser of the kora command on any text, as a
// file handed to `kora boot --platform` may hold: a description that cannot
// be used must be refused with the parser's own error, never with another
// exception or a crash; one that is accepted must lay out its topology.
#include <cstdint>
#include <string>

#include "tools/kora/platform/description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  try {
    const kora::cli::PlatformDescription description = kora::cli::parse_description(text, "fuzz.json");
    (void)kora::cli::build_topology(description);
  } catch (const kora::cli::DescriptionError &) {
  }
  return 0;
}
