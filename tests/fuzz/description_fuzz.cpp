// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform-description parser of the kora command on any text, as a
// file handed to `kora boot --platform` may hold: a description that cannot
// be used must be refused with the parser's own error, never with another
// exception or a crash; one that is accepted must lay out its topology.
//
// Byte mutations of JSON mostly give text that is no JSON at all and never
// reach the fields, so most mutations here work on the document: a value
// is dropped, copied elsewhere or replaced by one of the edge values of the
// format (numbers at the widths' limits, hex strings, other types), and the
// document is written out again. Text that is no JSON is mutated as bytes.
// Some mutations build what only a hostile file holds: nesting deeper than
// the reader allows and lists longer than the description's caps. Inputs
// may be large (see -max_len in CMakeLists.txt), and the seeds include a
// document nested 100,000 levels deep and one with 100,000 objects; a text
// that is too deep or too long for a document mutation is mutated as
// bytes, so that the mutator itself stays within its stack and time.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/kora/description/description.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t *data, std::size_t size, std::size_t max_size);

namespace {

using Json = nlohmann::ordered_json;

void collect(Json &node, std::vector<Json *> &nodes) {
  nodes.push_back(&node);
  if (node.is_structured()) {
    for (auto &child : node) collect(child, nodes);
  }
}

// Whether the text is small and shallow enough to be mutated as a document.
bool fit_for_document(const std::uint8_t *data, std::size_t size) {
  if (size > 16 * 1024) return false;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < size; i++) {
    const char c = static_cast<char>(data[i]);
    if (in_string) {
      if (c == '\\') i++;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > 48) return false;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return true;
}

Json edge_value(std::minstd_rand &random) {
  static const std::vector<Json> values = {
      0, 1, 2, 3, 7, 8, 15, 16, 31, 32, 63, 64, 255, 256, 0xFFFF, 0x10000, 0xFFFFFFFFu, 0x100000000u,
      UINT64_MAX, -1, 1.5, 1e30, "0x0", "0x1", "0xFF", "0x100", "0xFFFFFFFF", "0x100000000",
      "0xFFFFFFFFFFFFFFFF", "0x10000000000000000", "0x", "", "-1", " 1", "before", "after",
      "after-image-1", "after-image-9", "absent", "fail", "override", "none", "preset", "EFI_SUCCESS",
      "EFI_NOT_FOUND", "EFI_BOGUS", "AllocatePool", "EfiRuntimeServicesData", "HEAP", "AS3T",
      "00 11 22", "0g", nullptr, true, false, Json::array(), Json::object(), Json::array({0, 0})};
  return values[random() % values.size()];
}

// One change of the document; false when it found nothing to change.
bool mutate_document(Json &document, std::minstd_rand &random) {
  std::vector<Json *> nodes;
  collect(document, nodes);
  Json &node = *nodes[random() % nodes.size()];
  switch (random() % 8) {
    case 0:  // drop a member or an element
      if (node.is_object() && !node.empty()) {
        auto it = node.begin();
        std::advance(it, random() % node.size());
        node.erase(it.key());
        return true;
      }
      if (node.is_array() && !node.empty()) {
        node.erase(node.begin() + static_cast<std::ptrdiff_t>(random() % node.size()));
        return true;
      }
      return false;
    case 1:  // repeat an element
      if (node.is_array() && !node.empty()) {
        const Json copy = node[random() % node.size()];
        node.insert(node.begin() + static_cast<std::ptrdiff_t>(random() % (node.size() + 1)), copy);
        return true;
      }
      return false;
    case 2:  // put another part of the document here
      node = Json(*nodes[random() % nodes.size()]);
      return true;
    case 3:  // a member under a name that another object of the document uses
    {
      if (!node.is_object()) return false;
      Json *other = nodes[random() % nodes.size()];
      if (!other->is_object() || other->empty()) return false;
      auto it = other->begin();
      std::advance(it, random() % other->size());
      const std::string key = it.key();
      node[key] = edge_value(random);
      return true;
    }
    case 5:  // bury the value under more levels than a description may have
    {
      Json buried = node;
      for (unsigned i = 0, n = 1 + random() % 40; i < n; i++) {
        buried = random() % 2 == 0 ? Json::array({std::move(buried)}) : Json{{"x", std::move(buried)}};
      }
      node = std::move(buried);
      return true;
    }
    case 6:  // an array longer than the caps
      if (node.is_array() && !node.empty()) {
        const Json copy = node[random() % node.size()];
        for (unsigned i = 0, n = 200 + random() % 100; i < n; i++) node.push_back(copy);
        return true;
      }
      return false;
    case 7:  // an object with more members than the caps
      if (node.is_object() && !node.empty()) {
        const Json copy = node.begin().value();
        for (unsigned i = 0, n = 200 + random() % 100; i < n; i++) node["0x" + std::to_string(0x1000 + i)] = copy;
        return true;
      }
      return false;
    default:
      node = edge_value(random);
      return true;
  }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t *data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  std::minstd_rand random(seed);
  if (!fit_for_document(data, size)) return LLVMFuzzerMutate(data, size, max_size);
  Json document = Json::parse(data, data + size, nullptr, false);
  if (document.is_discarded() || random() % 4 == 0) return LLVMFuzzerMutate(data, size, max_size);
  bool changed = false;
  for (unsigned i = 0, n = 1 + random() % 3; i < n; i++) changed = mutate_document(document, random) || changed;
  const std::string text = changed ? document.dump(random() % 2 == 0 ? -1 : 1, ' ', false, Json::error_handler_t::replace) : std::string();
  if (text.empty() || text.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, text.data(), text.size());
  return text.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  try {
    const kora::cli::PlatformDescription description = kora::cli::parse_description(text, "fuzz.json");
    (void)kora::cli::build_topology(description);
  } catch (const kora::cli::DescriptionError &) {
  }
  return 0;
}
