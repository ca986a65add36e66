// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SMM side of the boot as the S3 save library meets it: the
// EFI_SMM_COMMUNICATION_PROTOCOL, which records every Communicate (the
// buffer's bytes as they were at the call, the size passed) and can run a
// handler of the test's inside the call, as SMM runs during it; the DXE
// SMM ready-to-lock marker protocol, installable before or after a driver
// starts; and the ready-to-boot signal, an event-group signal that a test
// may give more than once. Fault injection name:
// "SmmCommunication.Communicate".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "uefi/protocols/smm_communication.h"

namespace kora::sim {

class Platform;

struct SmmMessage {
  std::uint64_t seq = 0;
  const void *buffer = nullptr;
  std::optional<UINTN> size;       // *CommSize at the call; none for a null CommSize
  std::vector<std::uint8_t> bytes;  // the first *CommSize bytes of the buffer
};

class SmmCommunication {
 public:
  explicit SmmCommunication(Platform &platform);
  SmmCommunication(const SmmCommunication &) = delete;
  SmmCommunication &operator=(const SmmCommunication &) = delete;

  EFI_SMM_COMMUNICATION_PROTOCOL *interface() { return &interface_; }
  const std::vector<SmmMessage> &messages() const { return messages_; }

  // Runs inside each Communicate, after the message is recorded.
  void on_communicate(std::function<void(const SmmMessage &)> handler) {
    handler_ = std::move(handler);
  }

  EFI_STATUS communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *self, void *buffer, UINTN *size);

 private:
  Platform &platform_;
  EFI_SMM_COMMUNICATION_PROTOCOL interface_{};
  std::vector<SmmMessage> messages_;
  std::function<void(const SmmMessage &)> handler_;
};

// The platform's SMM communication recorder (created on first use).
SmmCommunication &smm_communication(Platform &platform);
// Installs EFI_SMM_COMMUNICATION_PROTOCOL on a new handle.
SmmCommunication &install_smm_communication(Platform &platform);

// Installs the DXE SMM ready-to-lock protocol (no interface) on a new handle.
EFI_HANDLE install_dxe_smm_ready_to_lock(Platform &platform);

// Signals the ready-to-boot event group, as the boot manager does.
void signal_ready_to_boot(Platform &platform);

}  // namespace kora::sim
