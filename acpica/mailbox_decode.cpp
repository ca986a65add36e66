// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "acpica/mailbox_decode.h"

#include <cstdio>

namespace kora::acpica {
namespace {

// One MiB of configuration space for each of 256 buses, 0x10000000 bytes in all. Staying below it
// keeps the bus number that config_location derives at 255 or less.
constexpr std::uint64_t kEcamSpan = std::uint64_t{256} << 20;

// The lower bound is tested first because the subtraction is unsigned and would wrap for a smaller
// index. 0x03B105A4 lies 0xC past argument 0 and gives 3; 0x03B105B0 would give 6, past the last
// argument, so it yields nullopt.
std::optional<unsigned> mailbox_argument(std::uint32_t index) {
  if (index < kMailboxArgument0 || (index - kMailboxArgument0) % 4 != 0) {
    return std::nullopt;
  }
  const std::uint32_t number = (index - kMailboxArgument0) / 4;
  if (number >= kMailboxArguments) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

std::optional<ConfigLocation> config_location(std::uint64_t address, std::uint64_t ecam) {
  // Comparing the difference with the span, instead of the address with ecam + kEcamSpan, cannot
  // overflow for a high base; the first test keeps the difference from wrapping.
  if (address < ecam || address - ecam >= kEcamSpan) {
    return std::nullopt;
  }
  const std::uint64_t relative = address - ecam;
  ConfigLocation location;
  // With relative = 0x219004 the shifts give bus 2, device 3 (0x43 & 0x1F), function 1 (0x219 & 7)
  // and offset 0x004.
  location.bus = static_cast<unsigned>(relative >> 20);
  location.device = static_cast<unsigned>((relative >> 15) & 0x1F);
  location.function = static_cast<unsigned>((relative >> 12) & 0x7);
  location.offset = static_cast<unsigned>(relative & 0xFFF);
  return location;
}

std::string to_string(const ConfigLocation &location) {
  char text[32];
  std::snprintf(text, sizeof text, "%02X:%02X.%u+0x%03X", location.bus, location.device,
                location.function, location.offset);
  return text;
}

std::vector<IndirectAccess> decode_indirect(const std::vector<Access> &trace, std::uint64_t ecam) {
  const std::uint64_t index_base = ecam + kRootIndexOffset;
  const std::uint64_t data = ecam + kRootDataOffset;
  // The index is kept byte by byte because a trace may set it with writes narrower than a dword.
  // These bytes persist across data accesses, while the written flags cover only the time since
  // the last recorded one.
  std::array<std::optional<std::uint8_t>, 4> index{};
  std::array<bool, 4> written{};
  std::vector<IndirectAccess> result;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const Access &access = trace[i];
    if (access.space != "SystemMemory") {
      continue;
    }
    if (access.write && access.address >= index_base && access.address < index_base + 4 &&
        access.width % 8 == 0) {
      const unsigned first = static_cast<unsigned>(access.address - index_base);
      // Bytes are taken from the value lowest first. The bound on first + k keeps the arrays from
      // being overrun: a 32-bit write starting at byte 2 sets bytes 2 and 3 only.
      for (unsigned k = 0; k < access.width / 8 && first + k < 4; ++k) {
        index[first + k] = static_cast<std::uint8_t>(access.value >> (8 * k));
        written[first + k] = true;
      }
      continue;
    }
    if (access.address != data || access.width != 32) {
      continue;
    }
    IndirectAccess decoded;
    decoded.write = access.write;
    decoded.value = static_cast<std::uint32_t>(access.value);
    decoded.trace_position = i;
    decoded.index_written = written[0] && written[1] && written[2] && written[3];
    if (index[0] && index[1] && index[2] && index[3]) {
      decoded.index = static_cast<std::uint32_t>(*index[0]) | static_cast<std::uint32_t>(*index[1]) << 8 |
                      static_cast<std::uint32_t>(*index[2]) << 16 |
                      static_cast<std::uint32_t>(*index[3]) << 24;
    }
    // Only the flags are reset. A second data access without a new index write therefore still
    // decodes to the same register, but with index_written false.
    written = {};
    result.push_back(decoded);
  }
  return result;
}

std::vector<MailboxMessage> decode_mailbox(const std::vector<IndirectAccess> &accesses) {
  std::vector<MailboxMessage> messages;
  // Opens a message on demand, for a trace whose first mailbox access is not a response write,
  // such as a lone poll.
  auto current = [&messages]() -> MailboxMessage & {
    if (messages.empty()) {
      messages.emplace_back();
    }
    return messages.back();
  };
  for (const IndirectAccess &access : accesses) {
    if (!access.index) {
      continue;
    }
    const std::uint32_t index = *access.index;
    const auto argument = mailbox_argument(index);
    if (index != kMailboxResponse && index != kMailboxMessage && !argument) {
      continue;
    }
    // Any write of the response register opens a message, but only a 0 marks it cleared. Otherwise
    // a message or argument write opens one once the latest message has its number, so argument 0,
    // message, argument 0 gives two messages.
    if (index == kMailboxResponse && access.write) {
      messages.emplace_back();
      messages.back().cleared = access.value == 0;
    } else if (access.write && (index == kMailboxMessage || argument) && !messages.empty() &&
               messages.back().number) {
      // A new message that did not clear the response register first.
      messages.emplace_back();
    }
    // Taken after the emplace_back calls above, which can reallocate the vector and would leave an
    // earlier reference dangling.
    MailboxMessage &message = current();
    message.indexed = message.indexed && access.index_written;
    if (index == kMailboxResponse) {
      if (!access.write) {
        (message.number ? message.answer_polls : message.ready_polls).push_back(access.value);
      }
    } else if (index == kMailboxMessage) {
      if (access.write) {
        message.number = access.value;
      }
    } else if (access.write) {
      // A repeated write replaces the value but is appended to the order again: writing arguments
      // 0, 1, 0 records the order 0, 1, 0.
      message.arguments[*argument] = access.value;
      message.argument_order.push_back(*argument);
    }
  }
  return messages;
}

std::vector<MailboxMessage> decode_mailbox(const std::vector<Access> &trace, std::uint64_t ecam) {
  return decode_mailbox(decode_indirect(trace, ecam));
}

std::optional<std::string> mailbox_register_name(std::uint32_t index) {
  if (index == kMailboxMessage) {
    return "message";
  }
  if (index == kMailboxResponse) {
    return "response";
  }
  if (const auto argument = mailbox_argument(index)) {
    return "argument " + std::to_string(*argument);
  }
  return std::nullopt;
}

}  // namespace kora::acpica
