// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's debug-print protocol and its formatter.
#include "sim/debug_print.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "lib/diag/debug_format.h"
#include "sim/platform.h"
#include "uefi/status.h"

namespace kora::sim {
namespace {

// Longest format or string argument read; a longer one is taken as
// unterminated.
constexpr std::size_t kMaxString = 64 * 1024;

// Returns null for a status without a name, which makes %r fall back to the number.
const char *status_name(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS: return "Success";
    case EFI_LOAD_ERROR: return "Load Error";
    case EFI_INVALID_PARAMETER: return "Invalid Parameter";
    case EFI_UNSUPPORTED: return "Unsupported";
    case EFI_BAD_BUFFER_SIZE: return "Bad Buffer Size";
    case EFI_BUFFER_TOO_SMALL: return "Buffer Too Small";
    case EFI_NOT_READY: return "Not Ready";
    case EFI_DEVICE_ERROR: return "Device Error";
    case EFI_WRITE_PROTECTED: return "Write Protected";
    case EFI_OUT_OF_RESOURCES: return "Out of Resources";
    case EFI_VOLUME_CORRUPTED: return "Volume Corrupt";
    case EFI_VOLUME_FULL: return "Volume Full";
    case EFI_NO_MEDIA: return "No Media";
    case EFI_MEDIA_CHANGED: return "Media changed";
    case EFI_NOT_FOUND: return "Not Found";
    case EFI_ACCESS_DENIED: return "Access Denied";
    case EFI_NO_RESPONSE: return "No Response";
    case EFI_NO_MAPPING: return "No mapping";
    case EFI_TIMEOUT: return "Time out";
    case EFI_NOT_STARTED: return "Not started";
    case EFI_ALREADY_STARTED: return "Already started";
    case EFI_ABORTED: return "Aborted";
    case EFI_SECURITY_VIOLATION: return "Security Violation";
    case EFI_WARN_UNKNOWN_GLYPH: return "Warning Unknown Glyph";
    case EFI_WARN_DELETE_FAILURE: return "Warning Delete Failure";
    case EFI_WARN_WRITE_FAILURE: return "Warning Write Failure";
    case EFI_WARN_BUFFER_TOO_SMALL: return "Warning Buffer Too Small";
    case EFI_WARN_STALE_DATA: return "Warning Stale Data";
    default: return nullptr;
  }
}

// Fills body up to width and does not truncate a longer one. Left alignment overrides zero
// padding: "-42" at width 6 becomes "-00042" with zeros, but "-42" and three spaces when
// left-aligned.
std::string pad(std::string body, std::size_t width, bool left, bool zero) {
  if (body.size() >= width) {
    return body;
  }
  const std::size_t fill = width - body.size();
  if (left) {
    return body + std::string(fill, ' ');
  }
  if (zero) {
    // Zeros go after a sign.
    const std::size_t at = (!body.empty() && body[0] == '-') ? 1 : 0;
    return body.insert(at, fill, '0');
  }
  return std::string(fill, ' ') + body;
}

// Digits without a prefix or leading zeros; 64 bits need at most 16 of them, which fits the buffer
// with its NUL.
std::string hex(std::uint64_t value, bool upper) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, upper ? "%llX" : "%llx",
                static_cast<unsigned long long>(value));
  return buffer;
}

// The format as a problem names it: cut at its NUL.
std::string printable_format(std::string_view format) { return std::string(format.substr(0, format.find('\0'))); }

}  // namespace

// Alternates between copying literal text and rendering one conversion. Argument slots are taken
// in the order width, precision, value; skipping one or changing that order would shift the
// arguments of all later conversions.
FormatResult format_message(std::string_view format, FormatArguments &arguments) {
  FormatResult result;
  const char *text = format.data();
  const std::size_t length = format.size();
  std::size_t position = 0;
  DEBUG_FORMAT_CONVERSION c{};
  for (;;) {
    const std::size_t literal = position;
    const bool found = DebugFormatNext(text, length, &position, &c) != FALSE;
    // The literal text ends where the conversion starts, or at the scan position when no
    // conversion is left, so the tail after the last conversion is kept.
    result.text.append(text + literal, (found ? c.Start : position) - literal);
    if (!found) break;

    std::size_t width = c.Width;
    // The slot is read as unsigned 32 bits, so a width argument of -5 becomes 4294967291, is
    // reported as too wide and is cut to the limit.
    if (c.WidthArgument) width = static_cast<std::uint32_t>(arguments.next());
    if (c.WidthClamped || width > DEBUG_FORMAT_MAX_WIDTH) {
      result.problems.push_back("a width beyond " + std::to_string(DEBUG_FORMAT_MAX_WIDTH) + " in format \"" +
                                printable_format(format) + "\", taken as " + std::to_string(DEBUG_FORMAT_MAX_WIDTH));
      width = DEBUG_FORMAT_MAX_WIDTH;
    }
    std::optional<std::size_t> precision;
    if (c.HasPrecision) {
      // Precision limits strings alone here, but its slot is consumed for the other conversions
      // too, keeping the following arguments aligned.
      precision = c.PrecisionArgument ? static_cast<std::uint32_t>(arguments.next()) : c.Precision;
    }
    bool zero = c.ZeroPad;
    // The full slot is taken whatever the conversion's size; narrowing happens in each case below.
    // A conversion without an argument takes no slot.
    const std::uint64_t raw = c.Argument != DebugArgumentNone ? arguments.next() : 0;
    std::string body;
    switch (c.Conversion) {
      case 'd':
      case 'i': {
        // Narrowing to 32 bits before the sign is applied makes a slot of 0xFFFFFFFF print as -1;
        // with the long flag it prints as 4294967295.
        const std::int64_t v = c.Long ? static_cast<std::int64_t>(raw)
                                      : static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
        body = std::to_string(v);
        break;
      }
      case 'u':
        body = std::to_string(c.Long ? raw : static_cast<std::uint32_t>(raw));
        break;
      case 'x':
      case 'X':
        body = hex(c.Long ? raw : static_cast<std::uint32_t>(raw), c.Conversion == 'X');
        break;
      case 'p':
        // The digits are filled to 16 here, so 0x1000 gives 0x0000000000001000. Zero padding is
        // then switched off, as a larger field width would put zeros before the prefix.
        body = "0x" + pad(hex(raw, false), 16, false, true);
        zero = false;
        break;
      case 'c': {
        const auto ch = static_cast<std::uint16_t>(raw);
        // Character codes from 0x80 up print as a question mark, keeping the text ASCII.
        body = ch < 0x80 ? std::string(1, static_cast<char>(ch)) : std::string("?");
        zero = false;
        break;
      }
      case 'a':
      case 's':
        zero = false;
        // A null address is handled here because string() requires a non-zero one. The replacement
        // text ignores the precision.
        body = raw == 0 ? std::string("<null string>")
                        : arguments.string(raw, c.Conversion == 's', precision.value_or(kMaxString), result.problems);
        break;
      case 'r': {
        const auto status = static_cast<EFI_STATUS>(raw);
        const char *name = status_name(status);
        // A status without a name prints as upper-case hex digits with no prefix.
        body = name != nullptr ? std::string(name) : hex(status, true);
        zero = false;
        break;
      }
      case '%':
        body = "%";
        break;
      default: {
        // The conversion's own characters go into the text unpadded; continue skips the padding
        // step after the switch. A slot the grammar assigned to it has already been taken.
        body = std::string(text + c.Start, text + c.End);
        result.problems.push_back("unknown conversion \"" + body + "\" in format \"" + printable_format(format) + "\"");
        result.text += body;
        continue;
      }
    }
    result.text += pad(std::move(body), width, c.LeftAlign, zero);
  }
  return result;
}

namespace {

// The slots of a VA_LIST, strings read where they point.
class LocalArguments final : public FormatArguments {
 public:
  explicit LocalArguments(VA_LIST args) : args_(args) {}

  // Reads whole 8-byte slots, leaving it to format_message to drop the upper half where a
  // conversion is 32 bits wide.
  std::uint64_t next() override { return __builtin_va_arg(args_, UINT64); }

  std::string string(std::uint64_t address, bool wide, std::size_t limit,
                     std::vector<std::string> &problems) override {
    std::string body;
    std::size_t n = 0;
    if (!wide) {
      const char *s = reinterpret_cast<const char *>(address);
      // The bounds are tested before the character is read, so a string with a precision needs no
      // NUL within or after that many characters.
      for (; n < limit && n < kMaxString && s[n] != '\0'; n++) body += s[n];
    } else {
      const CHAR16 *s = reinterpret_cast<const CHAR16 *>(address);
      // The count is in 16-bit units, and each unit from 0x80 up yields one question mark, so both
      // halves of a surrogate pair print one.
      for (; n < limit && n < kMaxString && s[n] != 0; n++) body += s[n] < 0x80 ? static_cast<char>(s[n]) : '?';
    }
    // A precision below 65536 ends the loop before this count is reached, so a deliberately
    // shortened string is not reported.
    if (n == kMaxString) problems.push_back("string argument longer than 64 KiB (unterminated?)");
    return body;
  }

 private:
  VA_LIST args_;
};

}  // namespace

FormatResult format_message(const char *format, VA_LIST args) {
  if (format == nullptr) {
    FormatResult result;
    result.problems.push_back("null format string");
    return result;
  }
  // Bounds the search for the NUL, so an unterminated format is still formatted up to the limit
  // and then reported.
  const std::size_t length = strnlen(format, kMaxString);
  LocalArguments arguments(args);
  FormatResult result = format_message(std::string_view(format, length), arguments);
  // A length equal to the limit means no NUL was found so far; the next character tells a format
  // of exactly 65536 characters from a longer one.
  if (length == kMaxString && format[length] != '\0') {
    result.problems.push_back("format string longer than 64 KiB (unterminated?)");
  }
  return result;
}

namespace {

// The protocol call passes no pointer to its interface, so the recorder is reached through the
// active platform.
VOID EFIAPI print_thunk(UINT64 level, const CHAR8 *format, VA_LIST marker) {
  Platform::active().debug_print().print(level, format, marker);
}

}  // namespace

DebugPrintRecorder::DebugPrintRecorder(Platform &platform) : platform_(platform) {
  interface_.Print = print_thunk;
}

void DebugPrintRecorder::print(std::uint64_t level, const char *format, VA_LIST args) {
  const auto fault = platform_.core().enter("DebugPrint.Print", TPL_HIGH_LEVEL);
  // An injected failure drops the message whole: no text, no format problem and no sequence
  // number. Print has no status to return, so the fault's status goes unused, and other fault
  // modes print as usual.
  if (fault && fault->mode == FaultMode::Fail) {
    return;
  }
  FormatResult formatted = format_message(format, args);
  // Problems become platform violations, while the text is still recorded with the replacements
  // made for them.
  for (auto &problem : formatted.problems) {
    platform_.record(violation::format, std::move(problem));
  }
  // A null format is stored as an empty string, because constructing a std::string from a null
  // pointer is undefined.
  messages_.push_back(DebugMessage{platform_.next_seq(), level,
                                   format != nullptr ? std::string(format) : std::string(),
                                   std::move(formatted.text)});
}

std::vector<std::string> DebugPrintRecorder::texts() const {
  std::vector<std::string> out;
  for (const auto &m : messages_) {
    out.push_back(m.text);
  }
  return out;
}

std::vector<std::string> DebugPrintRecorder::texts(std::uint64_t level) const {
  std::vector<std::string> out;
  for (const auto &m : messages_) {
    // Levels are compared whole and not as masks: a message of level 3 is not returned for level
    // 1.
    if (m.level == level) {
      out.push_back(m.text);
    }
  }
  return out;
}

}  // namespace kora::sim
