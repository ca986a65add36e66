# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Cross build of the firmware image: clang++-14 for the x86-64 UEFI target
# (the Microsoft x64 ABI), linked by lld-link into a PE32+ image.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
# C for the VM's shared core (vm/core), which EDK2's build compiles too.
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_C_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_LINKER lld-link)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT "--target=x86_64-unknown-windows -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector -mno-red-zone -fshort-wchar -nostdlib -nostdinc++")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2")
set(CMAKE_C_FLAGS_INIT "--target=x86_64-unknown-windows -ffreestanding -fno-stack-protector -mno-red-zone -fshort-wchar -nostdlib")
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2")
# Object files are COFF; the image is linked by lld-link with no default
# libraries, as an EFI boot-service driver (subsystem 11).
set(CMAKE_C_LINK_EXECUTABLE
    "${CMAKE_LINKER} /nologo /nodefaultlib /subsystem:efi_boot_service_driver /machine:x64 /debug:none /out:<TARGET> <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES>")
set(CMAKE_CXX_LINK_EXECUTABLE
    "${CMAKE_LINKER} /nologo /nodefaultlib /subsystem:efi_boot_service_driver /machine:x64 /debug:none /out:<TARGET> <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES>")
