// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Two runs of one description compared on the outcome model, field by
// field, on every part both runs observed: the steps and their results,
// the images, the debug messages, the port 0x80 and 0xE0 writes, the
// fatal-error stops, the protocols, the events, the heap buffers, the S3
// state, the close-table messages, the installed tables, the violations,
// the faults and the calls. A part that either run did not observe is
// named as not compared. What one run numbers for itself is not compared
// (sequence numbers, the private data's address in a message), nor what
// each run derives on its own (the decoded table beside its bytes, the
// verdict, the machine's run). Lists are aligned as diff tools align lines (a
// longest common subsequence), so that one missing message shows as that
// one message, and the first line is the first real difference.
#pragma once

#include <string>
#include <vector>

#include "tools/kora/model/outcome.h"

namespace kora::model {

struct Comparison {
  // One line per difference, naming the field and both runs' values
  // ("debug message 3 level: kora boot GENERAL, the VM PCIE").
  std::vector<std::string> differences;
  // The parts one of the runs did not observe.
  struct Skipped {
    std::string part;  // "protocols"
    std::string run;   // the run that did not observe it ("the VM")
    std::string why;
  };
  std::vector<Skipped> not_compared;
  bool same() const { return differences.empty(); }
};

Comparison compare(const Outcome &a, const Outcome &b);

}  // namespace kora::model
