// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reader of acpiexec's output, on any output a broken or hostile
// interpreter may print: it either refuses it with a std::runtime_error
// (markers out of order, two results for one call, a buffer whose bytes do
// not add up), or gives one result per call, each object holding only what
// its type carries; read in pieces of any size it gives what it gives read
// whole; the load, namespace and message readers take the same text.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "acpica/namespace.h"
#include "acpica/transcript.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using kora::acpica::Call;
using kora::acpica::CallResult;
using kora::acpica::Object;

const std::vector<Call> &calls() {
  static const std::vector<Call> list{{"\\PINC"}, {"\\PIDX", {kora::acpica::Bytes{0x10, 0x20}, 2}}, {"\\PECH", {7}}};
  return list;
}

const std::vector<std::string> &commands() {
  static const std::vector<std::string> list{"execute \\PINC", "execute \\PIDX (10 20) 0x2", "execute \\PECH 0x7"};
  return list;
}

void check_object(const Object &o) {
  KORA_FUZZ_CHECK(o.type == Object::Type::Integer || o.integer == 0);
  KORA_FUZZ_CHECK(o.type == Object::Type::Buffer || o.buffer.empty());
  KORA_FUZZ_CHECK(o.type == Object::Type::String || o.type == Object::Type::Other || o.string.empty());
  KORA_FUZZ_CHECK(o.type == Object::Type::Package || o.elements.empty());
  for (const Object &e : o.elements) check_object(e);
}

// The results of the calls read from `output`, in pieces of the sizes in
// `cuts` (cycled), or whole when there are none, ended as the run's reader
// ends its stream.
std::vector<CallResult> read(const std::string &output, const std::vector<std::size_t> &cuts) {
  kora::acpica::detail::Transcript t;
  for (const std::string &command : commands()) t.expect(command);
  for (std::size_t at = 0, i = 0; at < output.size(); ++i) {
    const std::size_t piece = cuts.empty() ? output.size() : cuts[i % cuts.size()];
    t.add(std::string_view(output).substr(at, piece));
    at += piece;
  }
  if (!output.empty() && output.back() != '\n') t.add("\n");
  std::vector<CallResult> results;
  for (std::size_t c = 0; c < calls().size(); ++c) results.push_back(t.result(c, calls()[c].path));
  return results;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The first byte chooses the pieces the text arrives in.
  if (size == 0) return 0;
  const std::vector<std::size_t> cuts{1u + data[0] % 7u, 1u + data[0] / 7u % 61u, 4096};
  const std::string output(reinterpret_cast<const char *>(data + 1), size - 1);

  kora::acpica::RunResult run;
  bool refused = false;
  try {
    run = kora::acpica::detail::parse_transcript(calls(), commands(), output, 0);
  } catch (const std::runtime_error &) {
    refused = true;
  }
  if (!refused) {
    KORA_FUZZ_CHECK(run.calls.size() == calls().size());
    KORA_FUZZ_CHECK(run.finished() <= calls().size());
    for (const CallResult &r : run.calls) {
      check_object(r.value);
      KORA_FUZZ_CHECK(r.output.size() <= output.size() + 64 * 1024);
    }
    // Read in pieces, the same results.
    const std::vector<CallResult> pieces = read(output, cuts);
    for (std::size_t c = 0; c < calls().size(); ++c) {
      KORA_FUZZ_CHECK(pieces[c].status == run.calls[c].status);
      KORA_FUZZ_CHECK(pieces[c].value == run.calls[c].value);
      KORA_FUZZ_CHECK(pieces[c].accesses == run.calls[c].accesses);
      KORA_FUZZ_CHECK(pieces[c].messages == run.calls[c].messages);
    }
  }
  const kora::acpica::Bytes table{'S', 'S', 'D', 'T', 36, 0, 0, 0, 2, 0};
  const kora::acpica::TableLoad load = kora::acpica::detail::table_load_of(table, table, output);
  for (const std::string &message : load.messages) KORA_FUZZ_CHECK(!message.empty());
  for (const auto &entry : kora::acpica::detail::parse_namespace(output)) KORA_FUZZ_CHECK(entry.name.size() == 4);
  const std::vector<std::string> lines = kora::acpica::detail::split_lines(output);
  KORA_FUZZ_CHECK(kora::acpica::detail::reassemble(lines).size() <= 2 * lines.size());
  return 0;
}
