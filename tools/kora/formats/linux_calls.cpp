// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "tools/kora/formats/linux_calls.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kora::cli {
namespace {

// As deep as the module reports packages, with room to spare.
constexpr unsigned kMaxDepth = 64;
// Bytes on a full data line, at two hex digits each; only the last line of a value may hold fewer.
constexpr std::size_t kDataPerLine = 64;

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts(const std::string &text, const std::string &with) { return text.rfind(with, 0) == 0; }

// A decimal number that is all of `text`.
std::optional<std::uint64_t> decimal(const std::string &text, std::uint64_t limit) {
  // The largest 64-bit value has 20 digits, so longer text is refused at once.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so the value cannot pass the limit or wrap. With limit 255, "255"
    // reaches 25 and digit 5, and 25 is not above (255 - 5) / 10 = 25; for "256" the bound is 24
    // and the number is refused. The limit must be at least 9, or the subtraction would wrap.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Takes "0x" and 1 to 16 digits of either case, which fit 64 bits, with nothing after them.
std::optional<std::uint64_t> hex_number(const std::string &text) {
  if (!starts(text, "0x") || text.size() < 3 || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Setting bit 0x20 makes a capital letter lower case, so one subtraction serves both: 'B'
    // becomes 'b' and gives 11.
    value = value << 4 | static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                                 : (c | 0x20) - 'a' + 10);
  }
  return value;
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // the module writes lower case only
}

// Carries a reason out of nested reads in one step; finish() catches it and keeps its text with
// the call, so one bad result does not stop the others.
struct Unreadable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads one object of a call's result lines from `at` on (preorder, as the
// module writes them); throws a reason for lines that form no object.
struct ObjectLines {
  // A reference, not a copy: the vector must outlive the reader and stay unchanged, since next()
  // hands out references into it.
  const std::vector<std::string> &lines;
  std::size_t at = 0;

  const std::string &next(const char *what) {
    if (at >= lines.size()) throw Unreadable(std::string("the result ends before ") + what);
    return lines[at++];
  }

  // Joins the data lines of one string or buffer. For 70 bytes it wants a line of 128 digits and
  // then one of 12; for 0 bytes it reads no line. The output grows with the lines present, so a
  // large count with few lines ends in the error of next() and not in a large allocation.
  std::string bytes(std::uint64_t count) {
    std::string out;
    while (out.size() < count) {
      const std::string &line = next("its last data line");
      if (!starts(line, "data ")) throw Unreadable("a data line was expected, not \"" + line + "\"");
      const std::string digits = line.substr(5);
      const std::size_t expected = std::min<std::uint64_t>(kDataPerLine, count - out.size());
      if (digits.size() != 2 * expected) {
        throw Unreadable("a data line holds " + std::to_string(digits.size()) + " hex digits where " +
            std::to_string(2 * expected) + " were expected");
      }
      for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = nibble(digits[i]), low = nibble(digits[i + 1]);
        if (high < 0 || low < 0) throw Unreadable("a data line holds a character that is no hex digit");
        out.push_back(static_cast<char>(high << 4 | low));
      }
    }
    return out;
  }

  // Reads one object and leaves `at` on the line after it, which is what lets a package read its
  // elements by calling this again. "package 2" followed by an integer line and "none" gives a
  // package of two elements from three lines. The text decides the nesting, so the depth test is
  // what bounds the recursion.
  acpica::Object object(unsigned depth) {
    if (depth > kMaxDepth) throw Unreadable("packages nested deeper than " + std::to_string(kMaxDepth));
    const std::string &line = next("its object");
    const std::size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    acpica::Object o;
    if (kind == "none" && rest.empty()) {
      o.type = acpica::Object::Type::None;
    } else if (kind == "integer") {
      // 18 characters are "0x" and all 16 digits, so a number that lost digits is refused and not
      // read as a smaller one.
      const auto value = rest.size() == 18 ? hex_number(rest) : std::nullopt;
      if (!value) throw Unreadable("an integer line holds \"" + rest + "\", not 16 hex digits");
      o.type = acpica::Object::Type::Integer;
      o.integer = *value;
    } else if (kind == "string" || kind == "buffer") {
      const auto count = decimal(rest, 0xFFFFFFFF);
      if (!count) throw Unreadable("a " + kind + " line holds \"" + rest + "\", not a length");
      const std::string data = bytes(*count);
      if (kind == "string") {
        o.type = acpica::Object::Type::String;
        o.string = data;
      } else {
        o.type = acpica::Object::Type::Buffer;
        o.buffer.assign(data.begin(), data.end());
      }
    } else if (kind == "package") {
      const auto count = decimal(rest, 0xFFFFFFFF);
      if (!count) throw Unreadable("a package line holds \"" + rest + "\", not a count");
      o.type = acpica::Object::Type::Package;
      // Each element uses up at least one line, so a count above what is there ends in the error
      // of next().
      for (std::uint64_t i = 0; i < *count; ++i) o.elements.push_back(object(depth + 1));
    } else if (kind == "reference" || kind == "processor" || kind == "power" || kind == "other") {
      // Kinds the table's methods do not return: kept as the module's words.
      o.type = acpica::Object::Type::Other;
      o.string = line;
    } else {
      throw Unreadable("\"" + line + "\" is no result object");
    }
    return o;
  }
};

}  // namespace

// Returns true for a line of its own kinds even when that line is garbled, so the caller does not
// try it as another kind. Such a line also sets seen_, and finish() then returns a result even if
// nothing else came.
bool LinuxCallReader::take(const std::string &line, const std::function<void()> &garbled) {
  if (starts(line, "dsdt-revision ")) {
    seen_ = true;
    const auto revision = decimal(line.substr(14), 255);
    if (revision) {
      calls_.dsdt_revision = static_cast<unsigned>(*revision);
    } else {
      garbled();
    }
    return true;
  }
  if (line == "module loaded") {
    seen_ = true;
    calls_.module_loaded = true;
    return true;
  }
  if (starts(line, "module failed ")) {
    seen_ = true;
    calls_.module_failure.push_back(line.substr(14));
    return true;
  }
  if (starts(line, "module message ")) {
    seen_ = true;
    calls_.module_messages.push_back(line.substr(15));
    return true;
  }
  if (!starts(line, "call ")) return false;
  seen_ = true;
  // In "call 3 status AE_OK 0x0" the number starts at 5 and the next blank is at 6, which gives
  // "3" and "status AE_OK 0x0". A line with nothing after the number is garbled.
  const std::size_t space = line.find(' ', 5);
  const auto number = decimal(line.substr(5, space == std::string::npos ? std::string::npos : space - 5), 1u << 30);
  const std::string what = space == std::string::npos ? "" : line.substr(space + 1);
  if (!number || what.empty()) {
    garbled();
    return true;
  }
  if (what == "begin") {
    // Calls begin in the order of the calls file, each once.
    if (*number != calls_.calls.size() + 1) {
      garbled();
      return true;
    }
    calls_.calls.push_back(LinuxCall{});
    calls_.calls.back().number = static_cast<unsigned>(*number);
    // Grows together with calls_.calls: index N - 1 in both belongs to call N, and finish() relies
    // on that.
    object_lines_.emplace_back();
    return true;
  }
  // Zero is refused before N - 1 is formed, as it would wrap. A line for a call that has not begun
  // or has already ended leaves the calls unchanged.
  if (*number == 0 || *number > calls_.calls.size() || calls_.calls[*number - 1].ended) {
    garbled();
    return true;
  }
  LinuxCall &call = calls_.calls[*number - 1];
  if (what == "end") {
    call.ended = true;
  } else if (starts(what, "message ")) {
    call.messages.push_back(what.substr(8));
  } else if (starts(what, "status ")) {
    const std::string rest = what.substr(7);
    const std::size_t gap = rest.find(' ');
    const auto code = gap == std::string::npos ? std::nullopt : hex_number(rest.substr(gap + 1));
    // A second status line makes the call unreadable and does not replace the first.
    if (call.status || !code || *code > 0xFFFFFFFF || gap == 0) {
      call.unreadable = "its status line \"" + rest + "\" cannot be read";
    } else {
      call.status = rest.substr(0, gap);
      call.status_code = static_cast<std::uint32_t>(*code);
    }
  } else if (starts(what, "timeout ")) {
    const auto seconds = decimal(what.substr(8), 1u << 30);
    if (seconds) {
      call.timeout = static_cast<unsigned>(*seconds);
    } else {
      call.unreadable = "its time-out line \"" + what + "\" cannot be read";
    }
  } else if (starts(what, "refused ")) {
    call.refused = what.substr(8);
  } else {
    // Anything else is held as a line of the result. It is judged in finish(), because an object
    // can be checked only once all its lines are in.
    object_lines_[*number - 1].push_back(what);
  }
  return true;
}

// Settles each call after the last line has been taken. It moves the collected calls out of the
// reader, so call it once, after the last take().
std::optional<LinuxCalls> LinuxCallReader::finish() {
  if (!seen_) return std::nullopt;
  for (std::size_t i = 0; i < calls_.calls.size(); ++i) {
    LinuxCall &call = calls_.calls[i];
    const std::vector<std::string> &lines = object_lines_[i];
    // A call with no outcome, no result lines and no end line matches none of the branches below.
    // It comes back with `ended` false and no reason, which sets it apart from a finished call
    // that reported nothing.
    const int outcomes = (call.status ? 1 : 0) + (call.timeout ? 1 : 0) + (call.refused ? 1 : 0);
    if (call.unreadable) {
      // A line of it could not be read already.
    } else if (outcomes > 1) {
      call.unreadable = "the module reported more than one outcome";
    } else if (call.status && *call.status == "AE_OK") {
      // Success needs at least one result line: a call without a value must say "none", and an
      // empty list is unreadable.
      ObjectLines reader{lines};
      try {
        acpica::Object value = reader.object(0);
        // One object has to use up all the lines; a complete object with lines left over is
        // refused as well.
        if (reader.at != lines.size()) throw Unreadable("\"" + lines[reader.at] + "\" follows the result");
        call.value = std::move(value);
      } catch (const Unreadable &why) {
        call.unreadable = why.what();
      }
    } else if (!lines.empty()) {
      call.unreadable = "\"" + lines.front() + "\" follows an outcome that has no result object";
    } else if (outcomes == 0 && call.ended) {
      call.unreadable = "the module reported no outcome";
    }
    // An unreadable call keeps its number, its messages and the reason but no outcome, so a status
    // or value that was read in part cannot pass for a result.
    if (call.unreadable) {
      call.status.reset();
      call.status_code.reset();
      call.value.reset();
      call.timeout.reset();
      call.refused.reset();
    }
  }
  return std::move(calls_);
}

}  // namespace kora::cli
