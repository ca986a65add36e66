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
// HARNESS_NO_RESULT; a call with two results, or markers out of order, throw
// std::runtime_error: no result is ever given to a call it may not belong to.
RunResult parse_transcript(const std::vector<Call> &calls, const std::string &output);

}  // namespace kora::acpica::detail
