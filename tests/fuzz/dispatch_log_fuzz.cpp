// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reader of OVMF's debug log of a dispatched run (kora vm --dispatched)
// on any log, and the report's section and JSON made of what it read: it
// never throws, every place it names is a load it read, none of it holds
// more than the log's lines, and the dispatch passes only when the log
// showed the driver loaded right after the stand-in.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "tools/kora/vm_run/dispatched.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const kora::cli::DispatchLog log = kora::cli::parse_dispatch_log(text);
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  KORA_FUZZ_CHECK(log.loads.size() + log.driver_depex.size() <= lines);
  KORA_FUZZ_CHECK(log.driver_depex_false <= lines);
  KORA_FUZZ_CHECK(!log.driver || *log.driver < log.loads.size());
  KORA_FUZZ_CHECK(!log.stand_in || *log.stand_in < log.loads.size());
  const bool as_relied_on = log.driver && log.stand_in && *log.stand_in + 1 == *log.driver;
  KORA_FUZZ_CHECK(kora::cli::dispatch_problems(log).empty() == as_relied_on);

  const kora::cli::DispatchedFirmware firmware;
  const kora::cli::DispatchedPlatform platform{kora::cli::default_description(), {}, {"an adapted step"}};
  std::ostringstream section;
  kora::cli::print_dispatch_section(section, log, firmware, platform);
  const kora::cli::Json json = kora::cli::dispatch_json(log, firmware, platform);
  KORA_FUZZ_CHECK(json["loads"].size() == log.loads.size());
  return 0;
}
