# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Firmware sources of driver.
list(APPEND KORA_FIRMWARE_SOURCES ${CMAKE_SOURCE_DIR}/driver/entry.cpp)
list(APPEND KORA_FIRMWARE_SOURCES ${CMAKE_SOURCE_DIR}/driver/table_source.cpp)
list(APPEND KORA_FIRMWARE_SOURCES ${CMAKE_SOURCE_DIR}/driver/port_data_collect.cpp)
list(APPEND KORA_FIRMWARE_SOURCES ${CMAKE_SOURCE_DIR}/driver/table_build.cpp)
