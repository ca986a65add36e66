// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Strict reading of a JSON document: every value knows its JSON pointer, so
// that each complaint names the field; objects remember which fields were
// read, so that an unknown one is an error rather than silently ignored.
// Used by the description parser and the kora command's scenario files.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kora::cli {

// Objects keep their fields in file order.
using Json = nlohmann::ordered_json;

// How deeply objects and arrays may nest in a document read here.
inline constexpr std::size_t kMaxJsonDepth = 32;

// Parses JSON text in time linear in its length; a syntax error, a
// duplicated field or nesting deeper than kMaxJsonDepth is a
// DescriptionError naming `source` and, where it has one, the JSON pointer.
Json parse_json(const std::string &text, const std::string &source);

class JsonObject;

class JsonValue {
 public:
  JsonValue(const Json &json, std::string pointer, const std::string &source)
      : json_(&json), pointer_(std::move(pointer)), source_(&source) {}

  const Json &json() const { return *json_; }
  const std::string &pointer() const { return pointer_; }
  const std::string &source() const { return *source_; }
  bool is_null() const { return json_->is_null(); }

  // A whole number, written as a JSON number or as a string in decimal or
  // with 0x: "0xC0010058". Outside [min, max] is an error.
  std::uint64_t number(std::uint64_t min, std::uint64_t max) const;
  template <class T>
  T number_of(std::uint64_t min = 0, std::uint64_t max = static_cast<std::uint64_t>(T(~T(0)))) const {
    return static_cast<T>(number(min, max));
  }
  bool boolean() const;
  std::string string() const;
  // One of the given words.
  std::string word(const std::vector<std::string_view> &allowed) const;
  JsonObject object() const;
  std::vector<JsonValue> array(std::size_t min = 0, std::size_t max = SIZE_MAX) const;
  // Bytes: a string of hex pairs (spaces, commas, colons between them
  // allowed) or an array of numbers 0 to 255.
  std::vector<std::uint8_t> bytes(std::size_t max = SIZE_MAX) const;

  [[noreturn]] void fail(const std::string &problem) const;
  // "found <what the value is>", for messages.
  std::string found() const;

 private:
  const Json *json_;
  std::string pointer_;
  const std::string *source_;
};

class JsonObject {
 public:
  explicit JsonObject(const JsonValue &value);

  // The field, or none; marks it as read.
  std::optional<JsonValue> get(std::string_view key);
  JsonValue require(std::string_view key);
  // The keys in file order, marking them all read (for maps such as "msr").
  std::vector<std::pair<std::string, JsonValue>> entries();
  // Fails on the first field that was never read.
  void finish() const;
  const JsonValue &value() const { return value_; }

 private:
  JsonValue value_;
  std::set<std::string, std::less<>> known_;
  std::vector<std::string> asked_;
};

std::string pointer_escape(std::string_view key);

}  // namespace kora::cli
