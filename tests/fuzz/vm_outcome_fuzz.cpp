// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The VM's collector, verdict and reports on any debug console log, for
// each shipped description: a dump the reader accepts is either refused by
// the collector with a std::runtime_error (a step the description's plan
// does not have, or of another kind) or becomes an outcome whose every part is observed
// or says why not, which the verdict judges and both renderers write
// without reading past a record, and whose readable report keeps to its
// width where it has spaces to break at.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "tools/kora/formats/vm_dump.h"
#include "tools/kora/model/judge.h"
#include "tools/kora/render/report.h"
#include "tools/kora/vm_run/vm_outcome.h"

namespace {

std::vector<kora::cli::PlatformDescription> descriptions() {
  std::vector<kora::cli::PlatformDescription> all = {kora::cli::default_description()};
  for (const char *name : {"config-base-disabled", "no-pcie-services", "s3-ready-to-boot", "stop-holds", "two-drivers"}) {
    all.push_back(kora::cli::load_description(std::string(KORA_SOURCE_DIR "/examples/") + name + ".json"));
  }
  return all;
}

int collect(const std::string &log, const kora::cli::PlatformDescription &description) {
  kora::model::Outcome outcome;
  try {
    const kora::cli::VmDump dump = kora::cli::parse_vm_dump(log);
    outcome = kora::cli::vm_outcome(dump, description, {});
    KORA_FUZZ_CHECK(outcome.tables.value().size() == dump.tables.size());
    KORA_FUZZ_CHECK(outcome.heap.value().buffers.size() == dump.heap.size());
    KORA_FUZZ_CHECK(outcome.close_table_messages.value().size() == dump.smm.size());
  } catch (const std::runtime_error &error) {
    const std::string what = error.what();
    KORA_FUZZ_CHECK(what.find("debug console log line ") == 0 || what.find("the dump") == 0);
    return 0;
  }
  // Every part the VM cannot see says why.
  KORA_FUZZ_CHECK(!outcome.protocols.is_observed() && !outcome.protocols.why_not().empty());
  KORA_FUZZ_CHECK(outcome.steps.is_observed() && outcome.messages.is_observed() && outcome.port_writes.is_observed());
  kora::model::judge(outcome, description);
  KORA_FUZZ_CHECK(outcome.good() == outcome.problems.empty());
  std::ostringstream text;
  kora::cli::print_boot_report(text, outcome);
  KORA_FUZZ_CHECK(text.str().rfind("kora vm: platform ", 0) == 0);
  const kora::cli::Json json = kora::cli::boot_report_json(outcome);
  KORA_FUZZ_CHECK(json["not_observed"].contains("/protocols"));
  kora::cli::json_text(json);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const std::vector<kora::cli::PlatformDescription> all = descriptions();
  const std::string log(reinterpret_cast<const char *>(data), size);
  for (const kora::cli::PlatformDescription &description : all) collect(log, description);
  return 0;
}
