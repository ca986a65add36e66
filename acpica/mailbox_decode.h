// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decoding of the root-complex register traffic in a region trace: the
// index/data pair at configuration offsets 0xB8/0xBC of bus 0, device 0,
// function 0, and the management mailbox behind it. Used by the mailbox tests
// and by `kora call --trace`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acpica/harness.h"

namespace kora::acpica {

inline constexpr std::uint32_t kRootIndexOffset = 0xB8;
inline constexpr std::uint32_t kRootDataOffset = 0xBC;

// Indirect registers of the management mailbox.
inline constexpr std::uint32_t kMailboxMessage = 0x03B10528;
inline constexpr std::uint32_t kMailboxResponse = 0x03B10564;
inline constexpr std::uint32_t kMailboxArgument0 = 0x03B10598;  // arguments 1 to 5 follow, 4 apart
inline constexpr unsigned kMailboxArguments = 6;

// Where an address lies in the enhanced configuration space at `ecam`.
struct ConfigLocation {
  unsigned bus = 0;
  unsigned device = 0;
  unsigned function = 0;
  unsigned offset = 0;
};
// nullopt for an address outside the 256 MiB the ECAM base spans.
std::optional<ConfigLocation> config_location(std::uint64_t address, std::uint64_t ecam);
std::string to_string(const ConfigLocation &location);  // "00:00.0+0x0BC"

// One access of an indirect register: the data register access together
// with the index register value that selected it.
struct IndirectAccess {
  std::optional<std::uint32_t> index;  // nullopt while some index byte was never written
  bool index_written = false;          // all four index bytes written since the last data access
  bool write = false;
  std::uint32_t value = 0;
  std::size_t trace_position = 0;      // of the data access in the decoded trace
};

// Every data register access of a trace, in order. Accesses of other
// registers are passed over; index writes are folded into the access that
// follows them.
std::vector<IndirectAccess> decode_indirect(const std::vector<Access> &trace, std::uint64_t ecam);

// One message as the mailbox saw it.
struct MailboxMessage {
  bool cleared = false;                    // began with 0 written to the response register
  std::vector<std::uint32_t> ready_polls;  // response reads before the message was written
  std::array<std::optional<std::uint32_t>, kMailboxArguments> arguments{};  // last value written
  std::vector<unsigned> argument_order;    // argument numbers in the order they were written
  std::optional<std::uint32_t> number;     // nullopt when the message register was never written
  std::vector<std::uint32_t> answer_polls; // response reads after the message was written
  bool indexed = true;                     // every data access had its index written just before

  bool answered() const { return !answer_polls.empty() && answer_polls.back() != 0; }
};

// Groups the mailbox register accesses of a trace into messages: a write of
// the response register starts one, and so does a message write after the
// previous message was already written. Indirect registers outside the
// mailbox are ignored.
std::vector<MailboxMessage> decode_mailbox(const std::vector<IndirectAccess> &accesses);
std::vector<MailboxMessage> decode_mailbox(const std::vector<Access> &trace, std::uint64_t ecam);

// "response", "message", "argument 3", or nullopt for other registers.
std::optional<std::string> mailbox_register_name(std::uint32_t index);

}  // namespace kora::acpica
