// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/heap/heap_buffer.h"

VOID HeapInitializeListHead(LIST_ENTRY *Head) {
  Head->ForwardLink = Head;
  Head->BackLink = Head;
}

VOID HeapInsertTailList(LIST_ENTRY *Head, LIST_ENTRY *Entry) {
  // In an empty list Tail is Head itself, and the same stores still close the circle.
  LIST_ENTRY *Tail = Head->BackLink;
  Entry->ForwardLink = Head;
  Entry->BackLink = Tail;
  Tail->ForwardLink = Entry;
  Head->BackLink = Entry;
}

LIST_ENTRY *HeapGetFirstNode(const LIST_ENTRY *Head) { return Head->ForwardLink; }

LIST_ENTRY *HeapGetNextNode(const LIST_ENTRY *Entry) { return Entry->ForwardLink; }

BOOLEAN HeapIsListEnd(const LIST_ENTRY *Head, const LIST_ENTRY *Entry) { return Entry == Head; }
