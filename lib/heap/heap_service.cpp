// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/diag/fatal.h"
#include "lib/diag/post_codes.h"
#include "lib/heap/heap_buffer.h"
#include "lib/heap/heap_memory.h"
#include "lib/services/services.h"
#include "uefi/guids.h"

// The instance this driver publishes when it is the first with the service
// lives in pool, so that it outlasts the image: an image whose entry fails
// is unloaded, and the protocol (with every buffer linked to it) stays
// installed for the drivers that come later. Nothing inside the image may
// be published, so when no pool is to be had for the instance that is the
// allocation failure it is: the service publishes nothing, leaves the HOBs
// to the driver that will publish the list, and has no list of its own (a
// private one would let this driver take handles, such as the table's
// 0xD007, that the shared list holds or will hold).

EFI_STATUS EFIAPI HeapServiceConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  mHeapBufferList = NULL;
  HEAP_BUFFER_PROTOCOL *Found = NULL;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gHeapBufferProtocolGuid, NULL, reinterpret_cast<VOID **>(&Found));
  if (!EFI_ERROR(Status) && Found != NULL) {
    // Another driver owns the list and has imported the HOBs already.
    mHeapBufferList = &Found->BufferList;
    return EFI_SUCCESS;
  }

  HEAP_BUFFER_PROTOCOL *Instance =
      static_cast<HEAP_BUFFER_PROTOCOL *>(HeapAllocateBootServicesPool(sizeof(HEAP_BUFFER_PROTOCOL)));
  if (Instance == NULL) {
    PostFatalError(HEAP_FATAL_NO_BOOT_POOL);
    return EFI_OUT_OF_RESOURCES;
  }
  Instance->Revision = 1;
  HeapInitializeListHead(&Instance->BufferList);
  mHeapBufferList = &Instance->BufferList;
  HeapImportHobs();

  EFI_HANDLE Handle = NULL;
  Status = gBS->InstallProtocolInterface(&Handle, &gHeapBufferProtocolGuid, EFI_NATIVE_INTERFACE, Instance);
  if (EFI_ERROR(Status)) {
    PostFatalError(HEAP_FATAL_INSTALL_FAILED);
  }
  return Status;
}

UINT32 HeapLocateBuffer(HEAP_LOCATE_PARAMS *Request, VOID *Context) {
  (void)Context;
  HEAP_BUFFER_NODE *Node = HeapFindNode(Request->BufferHandle);
  if (Node == NULL) {
    Request->BufferPointer = 0;
    Request->BufferSize = 0;
    return HEAP_HANDLE_IN_USE_OR_ABSENT;
  }
  Request->BufferPointer = reinterpret_cast<UINT64>(HEAP_BUFFER_NODE_DATA(Node));
  Request->BufferSize = Node->Header.BufferSize;
  return HEAP_SUCCESS;
}

UINT32 HeapAllocateBufferUncleared(HEAP_ALLOCATE_PARAMS *Request) {
  if (!HeapIsValidPersist(Request->Persist)) {
    return HEAP_INVALID_PERSIST;
  }
  HEAP_LOCATE_PARAMS Existing = {Request->BufferHandle, 0, 0};
  if (HeapLocateBuffer(&Existing, NULL) == HEAP_SUCCESS) {
    return HEAP_HANDLE_IN_USE_OR_ABSENT;
  }
  Request->BufferPointer = 0;

  HEAP_BUFFER_HEADER Header;
  Header.Signature = HEAP_BUFFER_SIGNATURE;
  Header.BufferHandle = Request->BufferHandle;
  Header.BufferSize = Request->RequestedBufferSize;
  Header.Persist = Request->Persist;
  Header.InUse = HEAP_BUFFER_IN_USE;
  Header.Reserved = 0;
  HEAP_BUFFER_NODE *Node = NULL;
  if (EFI_ERROR(HeapCreateNode(&Header, &Node))) {
    return HEAP_NO_MEMORY;
  }
  Request->BufferPointer = reinterpret_cast<UINT64>(HEAP_BUFFER_NODE_DATA(Node));
  return HEAP_SUCCESS;
}

UINT32 HeapAllocateBuffer(HEAP_ALLOCATE_PARAMS *Request, VOID *Context) {
  (void)Context;
  UINT32 Result = HeapAllocateBufferUncleared(Request);
  if (Result == HEAP_SUCCESS) {
    HeapSetMem(reinterpret_cast<UINT8 *>(static_cast<UINTN>(Request->BufferPointer)),
               Request->RequestedBufferSize, 0);
  }
  return Result;
}
