// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a run on acpiexec takes and gives: calls with their arguments, the
// objects they returned, their region accesses and the interpreter's
// messages, and how the run itself went.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "acpica/table.h"

namespace kora::acpica {

class Argument {
 public:
  enum class Type { Integer, Buffer, String };
  template <std::integral T>
  Argument(T value) : type_(Type::Integer), integer_(static_cast<std::uint64_t>(value)) {}  // NOLINT
  Argument(Bytes buffer);  // NOLINT: any length, empty included
  // Throws std::invalid_argument for '"', ';' or a control character,
  // which no debugger command can carry.
  static Argument string(std::string text);

  Type type() const { return type_; }
  std::uint64_t integer() const { return integer_; }
  const Bytes &buffer() const { return buffer_; }
  const std::string &text() const { return text_; }

 private:
  Argument() = default;
  Type type_ = Type::Integer;
  std::uint64_t integer_ = 0;
  Bytes buffer_;
  std::string text_;
};

// An object a call returned.
struct Object {
  enum class Type { None, Integer, Buffer, String, Package, Other };
  Type type = Type::None;
  std::uint64_t integer = 0;
  Bytes buffer;
  // A String's bytes, as many as acpiexec gave its length; for Other,
  // acpiexec's text of it.
  std::string string;
  std::vector<Object> elements;  // a Package's elements
};
std::ostream &operator<<(std::ostream &out, const Object &object);
bool operator==(const Object &a, const Object &b);

// One access of an operation region, from acpiexec's region trace.
// Addresses are exact below 4 GiB (acpiexec prints their low 32 bits).
struct Access {
  std::string space = "SystemMemory";
  bool write = false;
  std::uint64_t address = 0;
  unsigned width = 0;  // bits
  std::uint64_t value = 0;
  std::uint64_t region_base = 0;  // the region the access went through
  std::uint64_t region_length = 0;

  static Access read(std::uint64_t address, unsigned width, std::uint64_t value);
  static Access write_of(std::uint64_t address, unsigned width, std::uint64_t value);
};
// Compares space, direction, address, width and value; not the region.
bool operator==(const Access &a, const Access &b);
std::ostream &operator<<(std::ostream &out, const Access &access);

// Where and why the interpreter stopped a failing call, as it said it.
struct Failure {
  // Its first error message, without the status and the interpreter's
  // source location, e.g. "Index (0x000000002) is beyond end of object
  // (length 0x2)".
  std::string message;
  std::string method;                       // the innermost method aborted, e.g. "\\_SB_.A036"
  std::optional<std::uint32_t> aml_offset;  // of the failing operation, from the start of that method's AML
  std::string operation;                    // that operation as the interpreter shows it, e.g. "Index (Arg0, Arg1)"
};

struct CallResult {
  std::string path;
  std::string status = "AE_OK";  // or the failure, e.g. "AE_AML_BUFFER_LIMIT"
  Object value;                  // None when the call returned no object
  std::vector<Access> accesses;  // in the order they happened
  std::string output;            // acpiexec's text for this call
  // The interpreter's warnings and errors during the call, in order, each
  // without its source location, e.g. "ACPI Warning: \\PIDX: Insufficient
  // arguments - Caller passed 1, method requires 2". A call that succeeds
  // can have some too (excess arguments).
  std::vector<std::string> messages;
  std::optional<Failure> failure;  // set when the call failed in the interpreter

  bool ok() const { return status == "AE_OK"; }
  bool returned() const { return ok() && value.type != Object::Type::None; }
  // The returned Integer or Buffer; throw std::logic_error for anything else.
  std::uint64_t integer() const;
  const Bytes &buffer() const;
  std::vector<Access> reads() const;
  std::vector<Access> writes() const;
};

// The status of a call the run did not finish.
inline constexpr const char *kNoResult = "HARNESS_NO_RESULT";

// A method to evaluate, or a named object to read (by absolute path).
struct Call {
  std::string path;
  std::vector<Argument> args;
  Call(std::string path, std::vector<Argument> args = {});  // NOLINT
};
// Reads a dword of simulated memory (through the fixture), e.g. a register
// after the calls before it.
Call read32(std::uint64_t address);
// Writes a dword of simulated memory between calls, as other software or the
// hardware would.
Call write32(std::uint64_t address, std::uint32_t value);

// What the interpreter made of the run's table before any call.
struct TableLoad {
  bool loaded = true;  // false when acpiexec refused to install it (its calls then find nothing)
  // The checksum byte (offset 9) the table should have, when the one it has
  // leaves the sum of its Length bytes other than 0. acpiexec refuses such
  // a table.
  std::optional<std::uint8_t> checksum;
  // acpiexec's warnings and errors while it loaded the tables, each without
  // its source location, e.g. "Firmware Warning (ACPI): Incorrect checksum
  // in table [SSDT] - 0xF8, should be 0xF9".
  std::vector<std::string> messages;
};

// kora ended acpiexec because it took longer than its limit.
struct TimeOut {
  std::optional<std::size_t> call;  // the call under way (index), or none: the load
  std::chrono::milliseconds limit{0};
};

// kora ended acpiexec because it printed more than its limit.
struct TooMuchOutput {
  std::optional<std::size_t> call;  // the call under way (index), or none: the load
  std::size_t limit = 0;            // bytes
};

struct RunResult {
  std::vector<CallResult> calls;  // one per Call, in order
  TableLoad table;
  std::string load_output;        // table load and _INI
  std::string output;             // all of acpiexec's output, for a user who wants to see it whole
  int exit_status = 0;            // acpiexec's: exit code, or 128 + signal number
  int signal = 0;                 // the signal that ended acpiexec, or 0
  std::optional<TimeOut> timed_out;
  std::optional<TooMuchOutput> too_much_output;
  int interrupted = 0;            // the signal that made kora end the run, or 0
  // Set when acpiexec stopped before it had run every call (it crashed, was
  // killed, timed out, printed too much, or refused to start): what
  // happened and the last lines it printed. The calls it did not finish have the status kNoResult.
  std::optional<std::string> stopped;
  const CallResult &operator[](std::size_t index) const { return calls.at(index); }
  std::size_t size() const { return calls.size(); }
  std::size_t finished() const;  // calls with a result, from the first
};

}  // namespace kora::acpica
