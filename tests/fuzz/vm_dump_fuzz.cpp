// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reader of the VM's dump on any debug console log, as a VM that died
// half-way, a garbled console or a hostile guest may leave it: it either
// refuses the log with a std::runtime_error naming a line, or gives back
// what the records hold, each byte payload of the size its record states;
// no message's text grows beyond what its format and the width limit
// allow, and no string argument of the guest is read on the host.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "lib/diag/debug_format.h"
#include "tests/fuzz/fuzz_check.h"
#include "tools/kora/formats/vm_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string log(reinterpret_cast<const char *>(data), size);
  kora::cli::VmDump dump;
  try {
    dump = kora::cli::parse_vm_dump(log);
  } catch (const std::runtime_error &error) {
    KORA_FUZZ_CHECK(std::string(error.what()).find("debug console log line ") == 0);
    return 0;
  }
  std::size_t text = 0;
  for (const kora::cli::VmMessage &m : dump.messages) text += m.text.size();
  // Each format byte comes as two hex digits; a conversion takes at least
  // two of them and gives at most the width limit and a short body.
  KORA_FUZZ_CHECK(text <= size / 2 * (DEBUG_FORMAT_MAX_WIDTH + 64));
  for (const kora::cli::VmSmmMessage &m : dump.smm) {
    KORA_FUZZ_CHECK(m.buffer.size() == m.fixed.BufferBytes && m.s3_table.size() == m.fixed.S3TableBytes);
  }
  for (const kora::cli::VmHeapNode &n : dump.heap) KORA_FUZZ_CHECK(n.data.size() == n.fixed.DataBytes);
  if (dump.s3) KORA_FUZZ_CHECK(dump.s3->table.size() == dump.s3->fixed.TableBytes);
  std::size_t bytes = 0;
  for (const auto &t : dump.tables) bytes += t.size();
  KORA_FUZZ_CHECK(bytes <= size / 2);
  return 0;
}
