// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/description/json_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "tools/kora/description/description.h"
#include "tools/kora/render/names.h"

namespace kora::cli {
namespace {

using json = Json;

// Builds the document from the parser's events in one pass, in time and
// stack depth linear in the text: a repeated field is named where it
// appears, nesting deeper than kMaxJsonDepth is refused where it begins, and
// each finished value is moved, never copied, into its parent (the library's
// own ordered objects look every key up in turn and copy their members as
// they grow, which is quadratic in the members and recursive in the depth).
class DocumentReader {
 public:
  // Keeps a reference to `source`, so that string must outlive the reader; parse_json() holds both
  // for one call.
  explicit DocumentReader(const std::string &source) : source_(source) {}

  // Moves the finished document out, so it is good for one call, after the parse has returned.
  Json take() { return std::move(root_); }

  // From here to binary() stand the parser's callbacks for scalars, which wrap the value and hand
  // it to add(). Returning true tells the parser to go on; refusals leave as a DescriptionError
  // rather than as false.
  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(json::number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return add(Json(value)); }
  bool number_float(json::number_float_t value, const json::string_t &) { return add(Json(value)); }
  bool string(json::string_t &value) { return add(Json(std::move(value))); }
  bool binary(json::binary_t &value) { return add(Json(json::binary_t(std::move(value)))); }

  // The element count the parser passes is ignored: for JSON text it is not known when the bracket
  // opens.
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }

  bool key(json::string_t &key) {
    // A key arrives inside an open object, so frames_ is not empty here. Storing the key before
    // the duplicate check lets pointer() name the repeated field itself; add() later takes the
    // same key for the value that follows.
    Frame &frame = frames_.back();
    frame.key = std::move(key);
    if (!frame.keys.insert(frame.key).second) {
      throw DescriptionError(source_, pointer(), "the field \"" + frame.key + "\" appears twice in one object");
    }
    return true;
  }

  bool end_object() {
    // The frame must come off the stack before add() runs: add() writes into frames_.back(), which
    // by then is the enclosing object or array, whose pending key still waits for this value.
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    Json object(json::value_t::object);
    auto &members = object.get_ref<json::object_t &>();
    // The keys are known to be distinct: appended without the map's lookup.
    members.json::object_t::Container::reserve(frame.members.size());
    for (auto &[name, value] : frame.members) {
      members.json::object_t::Container::emplace_back(std::move(name), std::move(value));
    }
    return add(std::move(object));
  }

  bool end_array() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    Json array(json::value_t::array);
    array.get_ref<json::array_t &>() = std::move(frame.elements);
    return add(std::move(array));
  }

  // The error's own text tells the position, so the first two arguments go unused. Throwing here
  // ends the parse, which is why parse_json() needs no check of the parser's result.
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) {
    // Syntax errors and numbers too large for any type (1e400) alike.
    std::string message = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto end = message.find("] "); message.rfind("[json.exception", 0) == 0 && end != std::string::npos) {
      // `end` stands at the closing bracket; adding 2 skips it and the space behind it.
      message = message.substr(end + 2);
    }
    throw DescriptionError(source_, "", "not valid JSON: " + message);
  }

 private:
  // One object or array that is still open. `members` and `keys` serve objects, `elements` serves
  // arrays, and `key` is the field whose value is being read.
  struct Frame {
    bool object;
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> elements;
    std::set<std::string, std::less<>> keys;
    std::string key;
  };

  bool open(bool object) {
    // Checked before the push: with a limit of 32, the 32nd level still opens and the 33rd is
    // refused. The parent's key or index is already current, so pointer() gives the place of the
    // refused value.
    if (frames_.size() >= kMaxJsonDepth) {
      throw DescriptionError(source_, pointer(),
                             "nested deeper than " + std::to_string(kMaxJsonDepth) +
                                 " objects and arrays; a description needs only a few levels");
    }
    frames_.push_back(Frame{object, {}, {}, {}, {}});
    return true;
  }

  // With no frame open the value is the document itself: a lone scalar, or the outermost object or
  // array as it closes. Inside an object the pending key is moved out, so a key() call must come
  // before each value, an order the parser keeps.
  bool add(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
    } else if (frames_.back().object) {
      frames_.back().members.emplace_back(std::move(frames_.back().key), std::move(value));
    } else {
      frames_.back().elements.push_back(std::move(value));
    }
    return true;
  }

  // Where the value being read lies.
  std::string pointer() const {
    std::string text;
    // An object adds its pending key, an array the number of its finished elements, which is the
    // index of the one being read: a fault in the third element of field "a" gives "/a/2".
    for (const Frame &frame : frames_) {
      text += "/" + (frame.object ? pointer_escape(frame.key) : std::to_string(frame.elements.size()));
    }
    return text;
  }

  const std::string &source_;
  std::vector<Frame> frames_;
  Json root_;
};

// Scalars are shown with their content, objects and arrays by kind alone, so a large container
// does not flood the message.
std::string kind_of(const json &value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::value_t::string:
      return "the string \"" + value.get<std::string>() + "\"";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "the number " + value.dump();
    case json::value_t::number_float:
      return "the number " + value.dump();
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    default:
      return "a value of another kind";
  }
}

// 255 stays decimal, 65535 goes through hex(), and 100000 stays decimal as a multiple of 1000. The
// full 64-bit range excludes nothing, so its limits are not spelled out.
std::string range_text(std::uint64_t min, std::uint64_t max) {
  // Limits that are masks or sizes read best in hex, round counts in decimal.
  auto show = [](std::uint64_t v) { return v > 255 && v % 1000 != 0 ? hex(v) : std::to_string(v); };
  if (max == UINT64_MAX && min == 0) return "a whole number";
  return "a whole number from " + show(min) + " to " + show(max);
}

}  // namespace

std::string pointer_escape(std::string_view key) {
  std::string text;
  // JSON Pointer reserves both characters: "a/b~c" becomes "a~1b~0c". Going through the key once
  // keeps the "~" written for a slash from being escaped again.
  for (char c : key) {
    if (c == '~') {
      text += "~0";
    } else if (c == '/') {
      text += "~1";
    } else {
      text += c;
    }
  }
  return text;
}

Json parse_json(const std::string &text, const std::string &source) {
  DocumentReader reader(source);
  json::sax_parse(text, &reader);
  return reader.take();
}

[[noreturn]] void JsonValue::fail(const std::string &problem) const {
  throw DescriptionError(*source_, pointer_, problem);
}

std::string JsonValue::found() const { return "found " + kind_of(*json_); }

std::uint64_t JsonValue::number(std::uint64_t min, std::uint64_t max) const {
  const std::string expected = "expected " + range_text(min, max);
  std::uint64_t value = 0;
  // The parser stores a whole number without a minus sign as unsigned, so -1, 1.5 and even 1.0
  // fall through to the last branch and fail.
  if (json_->is_number_unsigned()) {
    value = json_->get<std::uint64_t>();
  } else if (json_->is_string()) {
    const std::string text = json_->get<std::string>();
    // "0x1F" is read from its third character in base 16 and gives 31. A bare "0x" is too short to
    // count as hex, so it is read as decimal, stops at the x and fails.
    const bool is_hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *first = text.data() + (is_hex ? 2 : 0);
    const char *last = text.data() + text.size();
    auto [end, error] = std::from_chars(first, last, value, is_hex ? 16 : 10);
    // The three tests refuse an empty string, a value that does not parse or overflows 64 bits,
    // and trailing characters as in "12k".
    if (first == last || error != std::errc() || end != last) {
      fail(expected + " (decimal, or hex with 0x), " + found());
    }
  } else {
    fail(expected + ", " + found());
  }
  // Both spellings meet here, so 300 and "300" fail a range of 0 to 255 alike.
  if (value < min || value > max) fail(expected + ", " + found());
  return value;
}

bool JsonValue::boolean() const {
  if (!json_->is_boolean()) fail("expected true or false, " + found());
  return json_->get<bool>();
}

std::string JsonValue::string() const {
  if (!json_->is_string()) fail("expected a string, " + found());
  return json_->get<std::string>();
}

std::string JsonValue::word(const std::vector<std::string_view> &allowed) const {
  std::string list;
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    // Three allowed words are listed as "a", "b" or "c".
    list += (i == 0 ? "" : i + 1 == allowed.size() ? " or " : ", ") + ("\"" + std::string(allowed[i]) + "\"");
  }
  if (!json_->is_string()) fail("expected " + list + ", " + found());
  const std::string text = json_->get<std::string>();
  if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
    fail("expected " + list + ", " + found());
  }
  return text;
}

JsonObject JsonValue::object() const { return JsonObject(*this); }

std::vector<JsonValue> JsonValue::array(std::size_t min, std::size_t max) const {
  if (!json_->is_array()) fail("expected an array, " + found());
  if (json_->size() < min || json_->size() > max) {
    fail("expected an array of " +
         (min == max ? std::to_string(min)
                     : max == SIZE_MAX ? "at least " + std::to_string(min)
                                       : std::to_string(min) + " to " + std::to_string(max)) +
         " elements, found " + std::to_string(json_->size()));
  }
  // The values point into this document and at the source name rather than copying them, so both
  // must outlive the list.
  std::vector<JsonValue> list;
  for (std::size_t i = 0; i < json_->size(); ++i) {
    list.emplace_back((*json_)[i], pointer_ + "/" + std::to_string(i), *source_);
  }
  return list;
}

std::vector<std::uint8_t> JsonValue::bytes(std::size_t max) const {
  std::vector<std::uint8_t> out;
  if (json_->is_array()) {
    // array() refuses too many elements up front, and an element outside 0 to 255 is reported
    // under its own pointer.
    for (const JsonValue &element : array(0, max)) out.push_back(element.number_of<std::uint8_t>());
    return out;
  }
  if (!json_->is_string()) fail("expected bytes (a string of hex pairs or an array of numbers), " + found());
  const std::string text = json_->get<std::string>();
  // Separators are dropped before the digits are paired: "00 1f a0" leaves six digits and gives
  // three bytes.
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == ':' || c == '\n' || c == '\t') continue;
    // The cast matters: std::isxdigit() is undefined for a negative char, which a non-ASCII byte
    // can be.
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      fail("expected bytes as hex pairs such as \"00 1f a0\", found the character '" + std::string(1, c) + "'");
    }
    digits += c;
  }
  if (digits.size() % 2 != 0) fail("expected bytes as hex pairs, found an odd number of hex digits");
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // Both characters are known to be hex digits, so std::stoul() cannot throw here and the result
    // fits a byte.
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  if (out.size() > max) fail("expected at most " + std::to_string(max) + " bytes, found " + std::to_string(out.size()));
  return out;
}

JsonObject::JsonObject(const JsonValue &value) : value_(value) {
  // Refusing other kinds here lets the methods below look up and walk fields without checking
  // again.
  if (!value.json().is_object()) value.fail("expected an object, " + value.found());
}

std::optional<JsonValue> JsonObject::get(std::string_view key) {
  // Recorded even when the field is absent, so that finish() can list what was possible. A field
  // holding null counts as present and comes back as a value, not as none.
  asked_.emplace_back(key);
  auto it = value_.json().find(key);
  if (it == value_.json().end()) return std::nullopt;
  known_.emplace(key);
  return JsonValue(*it, value_.pointer() + "/" + pointer_escape(key), value_.source());
}

JsonValue JsonObject::require(std::string_view key) {
  auto field = get(key);
  if (!field) {
    throw DescriptionError(value_.source(), value_.pointer() + "/" + pointer_escape(key),
                           "missing required field \"" + std::string(key) + "\"");
  }
  return *field;
}

std::vector<std::pair<std::string, JsonValue>> JsonObject::entries() {
  std::vector<std::pair<std::string, JsonValue>> list;
  for (auto it = value_.json().begin(); it != value_.json().end(); ++it) {
    known_.insert(it.key());
    list.emplace_back(it.key(), JsonValue(it.value(), value_.pointer() + "/" + pointer_escape(it.key()),
                                          value_.source()));
  }
  return list;
}

// Call it after the last get() or require(): a field not yet asked for counts as unknown. Fields
// are checked in file order.
void JsonObject::finish() const {
  for (auto it = value_.json().begin(); it != value_.json().end(); ++it) {
    if (known_.count(it.key()) != 0) continue;
    std::string expected;
    for (std::size_t i = 0; i < asked_.size(); ++i) {
      expected += (i == 0 ? "" : ", ") + asked_[i];
    }
    throw DescriptionError(value_.source(), value_.pointer() + "/" + pointer_escape(it.key()),
                           "unknown field \"" + it.key() + "\"; expected one of: " + expected);
  }
}

}  // namespace kora::cli
