list(APPEND KORA_FIRMWARE_SOURCES ${CMAKE_SOURCE_DIR}/lib/services/services.cpp
                                  ${CMAKE_SOURCE_DIR}/lib/services/protocol_notify.cpp)
