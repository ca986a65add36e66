// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "acpica/fixture.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "acpica/acpiexec.h"
#include "acpica/namespace.h"
#include "acpica/process.h"

namespace kora::acpica::detail {
namespace {

// Renders an argument in the debugger's own syntax: an integer as hex, a buffer as two-digit bytes
// in parentheses, a string in quotes. The bytes 01 and AB become "(01 AB)", so a buffer of n bytes
// takes 3n + 1 characters.
std::string argument_text(const Argument &arg) {
  switch (arg.type()) {
    case Argument::Type::Integer:
      return hex(arg.integer());
    case Argument::Type::Buffer: {
      std::string text = "(";
      // Room for the separating space, two digits and the terminator.
      char byte[4];
      for (std::size_t i = 0; i < arg.buffer().size(); ++i) {
        std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", arg.buffer()[i]);
        text += byte;
      }
      return text + ")";
    }
    case Argument::Type::String:
      return "\"" + arg.text() + "\"";
  }
  return {};
}

// ASL for an argument, as a wrapper method passes it.
std::string asl_literal(const Argument &arg) {
  // Unlike argument_text, this writes ASL for iasl, where no line limit applies and an empty
  // buffer can be written as a length with an empty list.
  switch (arg.type()) {
    case Argument::Type::Integer:
      return hex(arg.integer());
    case Argument::Type::Buffer: {
      std::string text = "Buffer (" + hex(arg.buffer().size()) + ")\n            {";
      char byte[8];
      for (std::size_t i = 0; i < arg.buffer().size(); ++i) {
        std::snprintf(byte, sizeof byte, "0x%02X", arg.buffer()[i]);
        // Sixteen bytes to a row; every byte but the last is followed by a comma.
        text += std::string(i % 16 == 0 ? "\n                " : " ") + byte + (i + 1 < arg.buffer().size() ? "," : "");
      }
      return text + "\n            }";
    }
    case Argument::Type::String: {
      // Bytes outside printable ASCII as octal escapes, which end after
      // three digits whatever follows.
      std::string text = "\"";
      for (const char c : arg.text()) {
        // Taken as unsigned, since a plain char may be negative and would print as a long octal
        // number. The byte 0xE9 becomes "\351". A quote is not escaped here, because
        // Argument::string refuses text that holds one.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
          text += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
          text += escaped;
        } else {
          text += c;
        }
      }
      return text + "\"";
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> direct_command(const Call &call) {
  check_path(call.path);
  if (call.path == "\\FXMK") {
    throw std::invalid_argument("\\FXMK marks the calls of a run and cannot be called");
  }
  std::string command = "execute " + call.path;
  for (const Argument &arg : call.args) {
    // Sent as "()", the argument would vanish and the method would see one fewer than the caller
    // gave.
    if (arg.type() == Argument::Type::Buffer && arg.buffer().empty()) return std::nullopt;
    command += " " + argument_text(arg);
    // The count includes "execute ", the path and the spaces. With a path of 20 characters a
    // single buffer of 156 bytes gives 498 characters and still fits; 157 bytes give 501 and the
    // call goes to a wrapper.
    if (command.size() > kMaxCommandLength) {
      return std::nullopt;
    }
  }
  return command;
}

// All the checks come before the counter, the External list or the ASL changes, so a refused call
// leaves no half-written wrapper behind.
std::string FixtureCalls::add(const Call &call) {
  // The wrapper's number is printed as three hex digits after "Z", which fills the four characters
  // of an ACPI name: Z000 to ZFFF.
  constexpr std::size_t kMaxWrappers = 0x1000;
  if (count_ >= kMaxWrappers) {
    throw std::length_error("a run can make at most 4096 calls whose arguments no debugger command can carry");
  }
  // Listing the methods means loading the table in acpiexec, so it is done once, and only for a
  // run that needs a wrapper.
  if (!methods_) {
    methods_ = method_arguments(table_);
  }
  const std::string path = canonical_path(call.path);
  const auto method = methods_->find(path);
  if (method == methods_->end()) {
    throw std::invalid_argument(call.path + " is not a method of the table: arguments too long for a debugger "
                                "command (at most " + std::to_string(kMaxCommandLength) +
                                " characters), or an empty buffer, can only be passed to a method");
  }
  if (method->second != call.args.size()) {
    throw std::invalid_argument(call.path + " takes " + std::to_string(method->second) + " argument" +
                                (method->second == 1 ? "" : "s") + ", not " + std::to_string(call.args.size()) +
                                ": a call whose arguments no debugger command can carry (too long, or an empty "
                                "buffer) must give exactly the method's arguments");
  }
  char name[8];
  std::snprintf(name, sizeof name, "Z%03zX", count_++);
  // Two calls of one method get two wrappers but share one External declaration.
  if (externals_.insert(path).second) {
    asl_ << "    External (" << path << ", MethodObj)\n";
  }
  // The wrapper takes no arguments, so its command stays short whatever the call carries, and it
  // returns the method's own result unchanged.
  asl_ << "    Method (" << name << ", 0, NotSerialized)\n    {\n        Return (" << path << " (";
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    asl_ << (i == 0 ? "" : ", ") << asl_literal(call.args[i]);
  }
  asl_ << "))\n    }\n";
  wrapped_[std::string("\\") + name] = call.path;
  return std::string("execute \\") + name;
}

// acpiexec backs each address range with one buffer, made at the first
// access for the whole region that made it, and serves every later access
// inside that range from it; declaring each page as one 4 KiB region and
// writing it first makes the table's windows and its 4-byte configuration
// regions over that page all see the modelled bytes.
Bytes compile_fixture(const Pages &pages, const std::string &calls) {
  constexpr std::size_t kMaxNames = 0x1000;
  if (pages.size() > kMaxNames) {
    throw std::length_error("the fixture can model at most 4096 pages");
  }
  std::ostringstream asl;
  // The stores are collected apart from the declarations and appended after them, so each field is
  // declared before module-level code writes it.
  std::ostringstream stores;
  asl << "DefinitionBlock (\"\", \"SSDT\", 2, \"KORA\", \"FIXTURE\", 1)\n{\n";
  asl << "    Method (FXRD, 1, Serialized)\n    {\n"
         "        OperationRegion (FXDW, SystemMemory, Arg0, 4)\n"
         "        Field (FXDW, DWordAcc, NoLock, Preserve) { FXD0, 32 }\n"
         "        Return (FXD0)\n    }\n";
  asl << "    Method (FXMK, 1, NotSerialized)\n    {\n        Return (Arg0)\n    }\n";
  asl << "    Method (FXWR, 2, Serialized)\n    {\n"
         "        OperationRegion (FXDW, SystemMemory, Arg0, 4)\n"
         "        Field (FXDW, DWordAcc, NoLock, Preserve) { FXD0, 32 }\n"
         "        FXD0 = Arg1\n    }\n";
  // Both counters run on across all pages, since the region and field names share one scope and
  // must not repeat.
  std::size_t page_number = 0;
  std::size_t dword_number = 0;
  char name[8];
  for (const auto &[page, function] : pages) {
    std::snprintf(name, sizeof name, "X%03zX", page_number++);
    asl << "    OperationRegion (" << name << ", SystemMemory, " << hex(page) << ", 0x1000)\n";
    asl << "    Field (" << name << ", DWordAcc, NoLock, Preserve)\n    {\n";
    bool first = true;
    for (const auto &[offset, value] : function.dwords()) {
      if (dword_number >= kMaxNames) {
        throw std::length_error("the fixture can model at most 4096 dwords");
      }
      std::snprintf(name, sizeof name, "Y%03zX", dword_number++);
      asl << (first ? "" : ",\n") << "        Offset (" << hex(offset) << "), " << name << ", 32";
      stores << "    " << name << " = " << hex(value) << "\n";
      first = false;
    }
    asl << "\n    }\n";
  }
  asl << calls << stores.str() << "}\n";

  process::checkpoint("compile");
  process::TempDir dir;
  const auto source = dir.path() / "fixture.asl";
  {
    // The inner block closes the stream, so the whole source is on disk before iasl opens it.
    std::ofstream out(source);
    out << asl.str();
  }
  const process::Result result =
      run_iasl({"-vs", "-we", "-vw", "2173", "-p", (dir.path() / "fixture").string(), source.string()},
               "compiling the fixture");
  const auto aml = dir.path() / "fixture.aml";
  // The generated ASL goes into the message too, so that iasl's complaints can be matched to their
  // lines after the temporary directory is out of scope.
  if (result.exit_status != 0 || !std::filesystem::exists(aml)) {
    throw std::runtime_error("iasl could not compile the fixture:\n" + result.output + "\n" + asl.str());
  }
  return read_file(aml);
}

}  // namespace kora::acpica::detail
