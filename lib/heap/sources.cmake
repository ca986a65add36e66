# Firmware sources of lib/heap.
list(APPEND KORA_FIRMWARE_SOURCES ${CMAKE_SOURCE_DIR}/lib/heap/heap_memory.cpp)
