// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// kora version: the version, as text or JSON.
#include <iostream>
#include <memory>

#include "tools/kora/command.h"
#include "tools/kora/description/json_reader.h"
#include "tools/kora/files/files.h"
#include "tools/kora/files/output.h"

namespace kora::cli {
namespace {

Result run(bool json) {
  if (!json) {
    write_output("-", "kora " KORA_VERSION "\n");
    return {};
  }
  const auto &prefix = install_prefix();
  const Json j = {{"name", "kora"},
                  {"version", KORA_VERSION},
                  // Where the runtime files come from: an install under
                  // this prefix, or the build tree kora was built in.
                  {"install_prefix", prefix ? Json(prefix->string()) : Json(nullptr)}};
  write_output("-", j.dump(2) + "\n");
  return {};
}

Register version{{"version", "Print the version of kora", [](CLI::App &app) {
                    auto json = std::make_shared<bool>(false);
                    app.add_flag("--json", *json, "Print the version as JSON: name, version and the install prefix "
                                 "(null when kora runs from its build tree)");
                    return [json] { return run(*json); };
                  }}};

}  // namespace
}  // namespace kora::cli
