// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The application's table pointers and pool. The compiler may also emit
// calls to memcpy and memset; the application has no C library.
#include "vm/app/app.h"

namespace vmapp {

// Set first thing in KoraVmTestMain; the other helpers and dumps depend on them.
EFI_HANDLE gImage;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;

// Turns the service's status into a null pointer on failure; the contents are not cleared.
VOID *AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(Type, Size, &Buffer))) return nullptr;
  return Buffer;
}

}  // namespace vmapp

extern "C" void *memcpy(void *Destination, const void *Source, UINTN Length) {
  CopyBytes(Destination, Source, Length);
  return Destination;
}

extern "C" void *memmove(void *Destination, const void *Source, UINTN Length) {
  CopyBytes(Destination, Source, Length);
  return Destination;
}

extern "C" void *memset(void *Buffer, int Value, UINTN Length) {
  // Without volatile the compiler could turn this loop into a call to memset, that is, to itself.
  volatile UINT8 *B = static_cast<volatile UINT8 *>(Buffer);
  for (UINTN I = 0; I < Length; I++) B[I] = (UINT8)Value;
  return Buffer;
}
