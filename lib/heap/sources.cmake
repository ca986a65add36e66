# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Firmware sources of lib/heap.
list(APPEND KORA_FIRMWARE_SOURCES
     ${CMAKE_SOURCE_DIR}/lib/heap/heap_memory.cpp
     ${CMAKE_SOURCE_DIR}/lib/heap/heap_list.cpp
     ${CMAKE_SOURCE_DIR}/lib/heap/heap_nodes.cpp
     ${CMAKE_SOURCE_DIR}/lib/heap/heap_service.cpp
     ${CMAKE_SOURCE_DIR}/lib/heap/heap_import.cpp
     ${CMAKE_SOURCE_DIR}/lib/heap/hob_reader.cpp)
