# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Firmware sources of lib/s3save.
list(APPEND KORA_FIRMWARE_SOURCES ${CMAKE_SOURCE_DIR}/lib/s3save/s3save_lib.cpp)
