// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "acpica/objects.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace kora::acpica {

Argument::Argument(Bytes buffer) : type_(Type::Buffer), buffer_(std::move(buffer)) {}

Argument Argument::string(std::string text) {
  // The debugger reads one command per line and ends a string at '"'.
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (control || text.find_first_of("\";") != std::string::npos) {
    throw std::invalid_argument("a string argument cannot hold '\"', ';' or a control character");
  }
  // A default Argument is the Integer 0, so the type has to be set along with the text.
  Argument arg;
  arg.type_ = Type::String;
  arg.text_ = std::move(text);
  return arg;
}

// Packages are printed by recursion, so nested ones come out in nested braces. Every listed type
// returns from its own case; the final return serves only a value outside the enumeration.
std::ostream &operator<<(std::ostream &out, const Object &object) {
  switch (object.type) {
    case Object::Type::None:
      return out << "(no object)";
    case Object::Type::Integer:
      return out << "Integer " << hex(object.integer);
    case Object::Type::String: {
      out << "String \"";
      for (const char c : object.string) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes outside printable ASCII appear as escapes, so a newline prints as \x0A and the
        // object stays on one line.
        if (byte < 0x20 || byte >= 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
          out << escaped;
        } else {
          out << c;
        }
      }
      return out << "\"";
    }
    case Object::Type::Buffer: {
      out << "Buffer(" << object.buffer.size() << ") {";
      for (std::size_t i = 0; i < object.buffer.size(); ++i) {
        // setw holds for one item only and is repeated for each byte, and std::dec restores
        // decimal for whatever is printed next. The bytes 1 and 0xAB print as "Buffer(2) {01 ab}".
        out << (i == 0 ? "" : " ") << std::hex << std::setw(2) << std::setfill('0')
            << static_cast<unsigned>(object.buffer[i]) << std::dec;
      }
      return out << "}";
    }
    case Object::Type::Package: {
      out << "Package {";
      for (std::size_t i = 0; i < object.elements.size(); ++i) {
        out << (i == 0 ? "" : ", ") << object.elements[i];
      }
      return out << "}";
    }
    case Object::Type::Other:
      return out << object.string;
  }
  return out;
}

// Every field is compared whatever the type, so fields that a type does not use must keep their
// defaults for two objects to be equal. Packages compare element by element, recursively.
bool operator==(const Object &a, const Object &b) {
  return a.type == b.type && a.integer == b.integer && a.buffer == b.buffer && a.string == b.string &&
         a.elements == b.elements;
}

// Leaves the space at SystemMemory and the region at 0. The result can still equal a traced
// access, because operator== passes over the region.
Access Access::read(std::uint64_t address, unsigned width, std::uint64_t value) {
  Access access;
  access.address = address;
  access.width = width;
  access.value = value;
  return access;
}

Access Access::write_of(std::uint64_t address, unsigned width, std::uint64_t value) {
  Access access = read(address, width, value);
  access.write = true;
  return access;
}

bool operator==(const Access &a, const Access &b) {
  return a.space == b.space && a.write == b.write && a.address == b.address && a.width == b.width &&
         a.value == b.value;
}

std::ostream &operator<<(std::ostream &out, const Access &access) {
  return out << access.space << (access.write ? " write " : " read ") << access.width << "-bit at "
             << hex(access.address) << " = " << hex(access.value);
}

// A failed call throws as well, with its path, status and value in the message, so a missing
// result is never taken for 0.
std::uint64_t CallResult::integer() const {
  if (!ok() || value.type != Object::Type::Integer) {
    std::ostringstream text;
    text << path << " gave " << status << " " << value << ", not an Integer";
    throw std::logic_error(text.str());
  }
  return value.integer;
}

// The reference points into this CallResult and is valid only as long as it lives; copy the bytes
// when calling this on a temporary.
const Bytes &CallResult::buffer() const {
  if (!ok() || value.type != Object::Type::Buffer) {
    std::ostringstream text;
    text << path << " gave " << status << " " << value << ", not a Buffer";
    throw std::logic_error(text.str());
  }
  return value.buffer;
}

// Keeps the order of the accesses but not their positions: reads()[1] is the second read, not
// accesses[1].
std::vector<Access> CallResult::reads() const {
  std::vector<Access> list;
  std::copy_if(accesses.begin(), accesses.end(), std::back_inserter(list),
               [](const Access &a) { return !a.write; });
  return list;
}

std::vector<Access> CallResult::writes() const {
  std::vector<Access> list;
  std::copy_if(accesses.begin(), accesses.end(), std::back_inserter(list),
               [](const Access &a) { return a.write; });
  return list;
}

Call::Call(std::string path_, std::vector<Argument> args_) : path(std::move(path_)), args(std::move(args_)) {}

// The inner braces build the argument list through Argument's implicit integer constructor.
Call read32(std::uint64_t address) { return Call{"\\FXRD", {address}}; }

Call write32(std::uint64_t address, std::uint32_t value) { return Call{"\\FXWR", {address, value}}; }

// Stops at the first call without a result. A call that failed in the interpreter still counts:
// AE_OK, AE_NOT_FOUND, kNoResult gives 2. The status is a std::string, so this compares text, not
// pointers.
std::size_t RunResult::finished() const {
  std::size_t count = 0;
  while (count < calls.size() && calls[count].status != kNoResult) ++count;
  return count;
}

}  // namespace kora::acpica
