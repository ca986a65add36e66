// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The nodes of the list in use: lookup by handle and creation of a node
// for a header. Below both the service's requests and the HOB import, so
// that neither depends on the other.
#include "lib/diag/fatal.h"
#include "lib/diag/post_codes.h"
#include "lib/heap/heap_buffer.h"
#include "lib/heap/heap_memory.h"

LIST_ENTRY *mHeapBufferList;

BOOLEAN HeapIsValidPersist(UINT8 Persist) { return Persist >= 1 && Persist <= HEAP_PERSIST_RUNTIME; }

HEAP_BUFFER_NODE *HeapFindNode(UINT32 BufferHandle) {
  if (mHeapBufferList == NULL) {
    return NULL;
  }
  for (LIST_ENTRY *Entry = HeapGetFirstNode(mHeapBufferList); !HeapIsListEnd(mHeapBufferList, Entry);
       Entry = HeapGetNextNode(Entry)) {
    HEAP_BUFFER_NODE *Node = reinterpret_cast<HEAP_BUFFER_NODE *>(Entry);
    if (Node->Header.BufferHandle == BufferHandle && Node->Header.Signature == HEAP_BUFFER_SIGNATURE) {
      return Node;
    }
  }
  return NULL;
}

EFI_STATUS HeapCreateNode(const HEAP_BUFFER_HEADER *Header, HEAP_BUFFER_NODE **Node) {
  // No list: the constructor could have none, and has posted why.
  if (mHeapBufferList == NULL) {
    return EFI_NOT_READY;
  }
  UINTN Size = (UINTN)sizeof(HEAP_BUFFER_NODE) + Header->BufferSize;
  BOOLEAN Runtime = (Header->Persist == HEAP_PERSIST_RUNTIME);
  VOID *Block = Runtime ? HeapAllocateRuntimeServicesPool(Size) : HeapAllocateBootServicesPool(Size);
  if (Block == NULL) {
    PostFatalError(Runtime ? HEAP_FATAL_NO_RUNTIME_POOL : HEAP_FATAL_NO_BOOT_POOL);
    return EFI_UNSUPPORTED;
  }
  HEAP_BUFFER_NODE *NewNode = static_cast<HEAP_BUFFER_NODE *>(Block);
  *Node = NewNode;
  HeapCopyMem(&NewNode->Header, Header, sizeof(HEAP_BUFFER_HEADER));
  // Linked only once the header is in place: other drivers walk this list.
  HeapInsertTailList(mHeapBufferList, &NewNode->Link);
  return EFI_SUCCESS;
}
