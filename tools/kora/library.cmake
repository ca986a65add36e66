# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# kora_platform: the library under the kora command, shared with its tests:
# platform descriptions (description/), the simulated boot (sim_run/), the
# VM run (vm_run/), the call runner (call/), the outcome model, its
# verdicts and comparison (model/), the renderers (render/), the byte
# formats (formats/), files (files/) and the error values (errors/).
find_package(nlohmann_json CONFIG REQUIRED)

# The default platform description, compiled in so that `kora boot` needs
# no file; regenerated whenever platforms/default.json changes.
set(KORA_DEFAULT_PLATFORM ${CMAKE_SOURCE_DIR}/platforms/default.json)
set(KORA_DEFAULT_PLATFORM_CPP ${CMAKE_CURRENT_BINARY_DIR}/default_platform.cpp)
add_custom_command(
  OUTPUT ${KORA_DEFAULT_PLATFORM_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${KORA_DEFAULT_PLATFORM} -DOUTPUT=${KORA_DEFAULT_PLATFORM_CPP}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/description/embed_default.cmake
  DEPENDS ${KORA_DEFAULT_PLATFORM} ${CMAKE_CURRENT_SOURCE_DIR}/description/embed_default.cmake
  COMMENT "Embedding the default platform description"
  VERBATIM)

set(KORA_LIBRARY_FOLDERS call description errors files formats model render sim_run vm_run)
set(KORA_PLATFORM_SOURCES)
foreach(folder IN LISTS KORA_LIBRARY_FOLDERS)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  list(APPEND KORA_PLATFORM_SOURCES ${sources})
endforeach()
# The VM core's own reader of its data file (C, built here as C++), so that
# the host checks what it writes with the reader that will take it.
set(KORA_VM_DATA_READER ${CMAKE_SOURCE_DIR}/vm/core/data_reader.c)
set_source_files_properties(${KORA_VM_DATA_READER} PROPERTIES LANGUAGE CXX)
add_library(kora_platform STATIC ${KORA_PLATFORM_SOURCES} ${KORA_VM_DATA_READER} ${KORA_DEFAULT_PLATFORM_CPP})
target_include_directories(kora_platform PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(kora_platform PRIVATE ${KORA_WARNINGS})
target_link_libraries(kora_platform PUBLIC kora_sim kora_acpica nlohmann_json::nlohmann_json)
target_compile_definitions(kora_platform PRIVATE KORA_IASL_PATH="${KORA_IASL}")
# kora vm --dispatched builds its firmware with the script of this tree, from
# the package the firmware preset built, and knows the driver's and the
# stand-in's files in OVMF's log by the FILE_GUIDs of their .inf files.
function(kora_inf_file_guid inf variable)
  file(STRINGS ${inf} line REGEX "^ *FILE_GUID *=")
  string(REGEX REPLACE "^ *FILE_GUID *= *([0-9A-Fa-f-]+).*$" "\\1" guid "${line}")
  string(TOUPPER "${guid}" guid)
  set(${variable} ${guid} PARENT_SCOPE)
endfunction()
kora_inf_file_guid(${CMAKE_SOURCE_DIR}/edk2/KoraPkg/KoraDxe/KoraDxe.inf KORA_DXE_FILE_GUID)
kora_inf_file_guid(${CMAKE_SOURCE_DIR}/edk2/KoraOvmfPkg/PlatformStandInDxe/PlatformStandInDxe.inf KORA_STAND_IN_FILE_GUID)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/edk2/KoraPkg/KoraDxe/KoraDxe.inf
             ${CMAKE_SOURCE_DIR}/edk2/KoraOvmfPkg/PlatformStandInDxe/PlatformStandInDxe.inf)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/vm_run/dispatched.cpp PROPERTIES COMPILE_DEFINITIONS
                            "KORA_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\";KORA_FIRMWARE_BUILD_DIR=\"${KORA_FIRMWARE_BUILD_DIR}\";KORA_DXE_FILE_GUID=\"${KORA_DXE_FILE_GUID}\";KORA_STAND_IN_FILE_GUID=\"${KORA_STAND_IN_FILE_GUID}\"")

