// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// SMM communication, ready-to-lock and ready-to-boot.
#include "sim/smm.h"

#include <cstring>

#include "sim/platform.h"
#include "uefi/guids.h"

namespace kora::sim {
namespace {

// The interface carries no context, so the call goes to the recorder of the active platform; an
// interface belonging to another platform then fails the This check in communicate().
EFI_STATUS EFIAPI communicate_thunk(const EFI_SMM_COMMUNICATION_PROTOCOL *self, VOID *buffer,
                                    UINTN *size) {
  return smm_communication(Platform::active()).communicate(self, buffer, size);
}

}  // namespace

SmmCommunication::SmmCommunication(Platform &platform) : platform_(platform) {
  interface_.Communicate = communicate_thunk;
}

EFI_STATUS SmmCommunication::communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *self, void *buffer,
                                         UINTN *size) {
  // The fault is looked up first but applied only after the argument checks, so a null buffer
  // gives EFI_INVALID_PARAMETER even with a fault pending.
  const auto hit = platform_.core().enter("SmmCommunication.Communicate", TPL_HIGH_LEVEL);
  if (self != &interface_) {
    platform_.violations().record(platform_.next_seq(), violation::parameter,
                                  "SmmCommunication.Communicate: This is not the interface");
  }
  if (buffer == nullptr) {
    platform_.violations().record(platform_.next_seq(), violation::parameter,
                                  "SmmCommunication.Communicate: no buffer");
    return EFI_INVALID_PARAMETER;
  }
  // A Fail fault returns before the message is stored, so neither messages() nor the handler sees
  // the call. In other modes both do, and the fault's status is returned at the end.
  if (hit && hit->mode == FaultMode::Fail) {
    return hit->status;
  }
  SmmMessage message;
  message.seq = platform_.next_seq();
  message.buffer = buffer;
  if (size != nullptr) {
    message.size = *size;
    message.bytes.resize(*size);
    std::memcpy(message.bytes.data(), buffer, *size);
  }
  messages_.push_back(message);
  if (handler_) {
    handler_(messages_.back());
  }
  return hit ? hit->status : EFI_SUCCESS;
}

SmmCommunication &smm_communication(Platform &platform) {
  // The constructor argument is used only on the first call; later calls return the same object
  // with its messages and handler.
  return platform.attach<SmmCommunication>(platform);
}

SmmCommunication &install_smm_communication(Platform &platform) {
  SmmCommunication &smm = smm_communication(platform);
  platform.install_protocol(gEfiSmmCommunicationProtocolGuid, smm.interface());
  return smm;
}

EFI_HANDLE install_dxe_smm_ready_to_lock(Platform &platform) {
  return platform.install_protocol(gEfiDxeSmmReadyToLockProtocolGuid, nullptr);
}

void signal_ready_to_boot(Platform &platform) { platform.signal_event_group(gEfiEventReadyToBootGuid); }

}  // namespace kora::sim
