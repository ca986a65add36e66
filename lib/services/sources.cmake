# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
list(APPEND KORA_FIRMWARE_SOURCES ${CMAKE_SOURCE_DIR}/lib/services/services.cpp
                                  ${CMAKE_SOURCE_DIR}/lib/services/protocol_notify.cpp)
