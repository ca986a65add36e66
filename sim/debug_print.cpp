// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's debug-print protocol and its formatter.
#include "sim/debug_print.h"

#include <cstdio>

#include "sim/platform.h"
#include "uefi/status.h"

namespace kora::sim {
namespace {

// Longest format or string argument read; a longer one is taken as
// unterminated.
constexpr std::size_t kMaxString = 64 * 1024;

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

std::string hex(std::uint64_t value, bool upper) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, upper ? "%llX" : "%llx",
                static_cast<unsigned long long>(value));
  return buffer;
}

}  // namespace

FormatResult format_message(const char *format, VA_LIST args) {
  FormatResult result;
  if (format == nullptr) {
    result.problems.push_back("null format string");
    return result;
  }
  auto next = [&args]() -> std::uint64_t { return __builtin_va_arg(args, UINT64); };

  std::size_t i = 0;
  for (; format[i] != '\0' && i < kMaxString; i++) {
    const char c = format[i];
    if (c != '%') {
      result.text += c;
      continue;
    }
    const std::size_t start = i;
    bool left = false, zero = false;
    for (;; i++) {
      const char f = format[i + 1];
      if (f == '-') {
        left = true;
      } else if (f == '0') {
        zero = true;
      } else if (f == '+' || f == ' ' || f == '#') {
        // accepted, no effect
      } else {
        break;
      }
    }
    std::size_t width = 0;
    if (format[i + 1] == '*') {
      width = static_cast<std::uint32_t>(next());
      i++;
    } else {
      while (format[i + 1] >= '0' && format[i + 1] <= '9') {
        width = width * 10 + static_cast<std::size_t>(format[i + 1] - '0');
        i++;
      }
    }
    std::optional<std::size_t> precision;
    if (format[i + 1] == '.') {
      i++;
      std::size_t p = 0;
      if (format[i + 1] == '*') {
        p = static_cast<std::uint32_t>(next());
        i++;
      } else {
        while (format[i + 1] >= '0' && format[i + 1] <= '9') {
          p = p * 10 + static_cast<std::size_t>(format[i + 1] - '0');
          i++;
        }
      }
      precision = p;
    }
    bool is_long = false;
    while (format[i + 1] == 'l' || format[i + 1] == 'L') {
      is_long = true;
      i++;
    }
    const char conv = format[++i];
    std::string body;
    switch (conv) {
      case 'd':
      case 'i': {
        const std::uint64_t raw = next();
        const std::int64_t v = is_long ? static_cast<std::int64_t>(raw)
                                       : static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
        body = std::to_string(v);
        break;
      }
      case 'u': {
        const std::uint64_t raw = next();
        body = std::to_string(is_long ? raw : static_cast<std::uint32_t>(raw));
        break;
      }
      case 'x':
      case 'X': {
        const std::uint64_t raw = next();
        body = hex(is_long ? raw : static_cast<std::uint32_t>(raw), conv == 'X');
        break;
      }
      case 'p': {
        const std::uint64_t raw = next();
        body = "0x" + pad(hex(raw, false), 16, false, true);
        zero = false;
        break;
      }
      case 'c': {
        const auto ch = static_cast<std::uint16_t>(next());
        body = ch < 0x80 ? std::string(1, static_cast<char>(ch)) : std::string("?");
        zero = false;
        break;
      }
      case 'a':
      case 's': {
        const std::uint64_t raw = next();
        zero = false;
        if (raw == 0) {
          body = "<null string>";
          break;
        }
        const std::size_t limit = precision.value_or(kMaxString);
        std::size_t n = 0;
        if (conv == 'a') {
          const char *s = reinterpret_cast<const char *>(raw);
          for (; n < limit && n < kMaxString && s[n] != '\0'; n++) {
            body += s[n];
          }
        } else {
          const CHAR16 *s = reinterpret_cast<const CHAR16 *>(raw);
          for (; n < limit && n < kMaxString && s[n] != 0; n++) {
            body += s[n] < 0x80 ? static_cast<char>(s[n]) : '?';
          }
        }
        if (n == kMaxString) {
          result.problems.push_back("string argument longer than 64 KiB (unterminated?)");
        }
        break;
      }
      case 'r': {
        const auto status = static_cast<EFI_STATUS>(next());
        const char *name = status_name(status);
        body = name != nullptr ? std::string(name) : hex(status, true);
        zero = false;
        break;
      }
      case '%':
        body = "%";
        break;
      default: {
        const std::size_t stop = conv == '\0' ? i : i + 1;
        body = std::string(format + start, format + stop);
        result.problems.push_back("unknown conversion \"" + body + "\" in format \"" +
                                  std::string(format) + "\"");
        if (conv == '\0') {
          result.text += body;
          return result;
        }
        result.text += body;
        continue;
      }
    }
    result.text += pad(std::move(body), width, left, zero);
  }
  if (i == kMaxString && format[i] != '\0') {
    result.problems.push_back("format string longer than 64 KiB (unterminated?)");
  }
  return result;
}

namespace {

VOID EFIAPI print_thunk(UINT64 level, const CHAR8 *format, VA_LIST marker) {
  Platform::active().debug_print().print(level, format, marker);
}

}  // namespace

DebugPrintRecorder::DebugPrintRecorder(Platform &platform) : platform_(platform) {
  interface_.Print = print_thunk;
}

void DebugPrintRecorder::print(std::uint64_t level, const char *format, VA_LIST args) {
  const auto fault = platform_.core().enter("DebugPrint.Print", TPL_HIGH_LEVEL);
  if (fault && fault->mode == FaultMode::Fail) {
    return;
  }
  FormatResult formatted = format_message(format, args);
  for (auto &problem : formatted.problems) {
    platform_.record(violation::format, std::move(problem));
  }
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
    if (m.level == level) {
      out.push_back(m.text);
    }
  }
  return out;
}

}  // namespace kora::sim
