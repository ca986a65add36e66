# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Firmware sources of lib/diag.
list(APPEND KORA_FIRMWARE_SOURCES ${CMAKE_SOURCE_DIR}/lib/diag/debug.cpp
                                  ${CMAKE_SOURCE_DIR}/lib/diag/fatal.cpp
                                  ${CMAKE_SOURCE_DIR}/lib/diag/timing.cpp)
