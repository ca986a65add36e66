// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// How the harness reads acpiexec's output back (internal; exposed for the
// harness's own tests).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "acpica/harness.h"

namespace kora::acpica::detail {

// The debugger command of marker `number`. A run sends marker 0, the first
// call, marker 1, the second call, ..., and a last marker after the last call;
// the output of call N is what lies between markers N and N + 1.
std::string marker_command(std::size_t number);

// The results of `calls` from the output of a run. A call whose markers are
// missing, or that printed no result between them, has the status
// HARNESS_NO_RESULT, and the run says it stopped; a call with two results, or
// markers out of order, throw std::runtime_error: no result is ever given to
// a call it may not belong to.
// `commands` are the debugger commands that made the calls, whose echoes
// are left out of each call's output; `exit_status` and `signal` are
// acpiexec's, which say why a run stopped early.
RunResult parse_transcript(const std::vector<Call> &calls, const std::vector<std::string> &commands,
                           const std::string &output, int exit_status, int signal = 0);

}  // namespace kora::acpica::detail
