// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_BOOT_SERVICES with every service at its slot. Services this system
// never calls are typed as opaque pointers; their offsets are still right,
// and the static_asserts below pin the slots that are called.
#pragma once
#include "uefi/status.h"

// Task priority levels.
#define TPL_APPLICATION ((EFI_TPL)4)
#define TPL_CALLBACK ((EFI_TPL)8)
// A notification function is dispatched only while the current level is below its own, so code
// raised to this level holds off callbacks at TPL_CALLBACK and TPL_NOTIFY.
#define TPL_NOTIFY ((EFI_TPL)16)
// Interrupts are masked at this level, so the time spent here must be short.
#define TPL_HIGH_LEVEL ((EFI_TPL)31)

// Event types.
#define EVT_TIMER 0x80000000u
#define EVT_RUNTIME 0x40000000u
// The notification is queued when someone waits on or checks the event, whereas with
// EVT_NOTIFY_SIGNAL it is queued when the event is signalled.
#define EVT_NOTIFY_WAIT 0x00000100u
#define EVT_NOTIFY_SIGNAL 0x00000200u
// This value already contains the EVT_NOTIFY_SIGNAL bit (0x200), so the event needs a notification
// function.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201u
// Contains both EVT_RUNTIME and EVT_NOTIFY_SIGNAL, as the event is signalled after boot services
// have ended.
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202u

typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  // The count of the types above, 15, and not a type to allocate.
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;
// A compiler option that shrinks enums would change how they are laid out and passed; the build
// stops here instead.
static_assert(sizeof(EFI_MEMORY_TYPE) == 4, "enums are 32-bit at UEFI interfaces");
static_assert(EfiBootServicesData == 4 && EfiRuntimeServicesData == 6, "memory type values");

typedef enum { EFI_NATIVE_INTERFACE } EFI_INTERFACE_TYPE;
static_assert(sizeof(EFI_INTERFACE_TYPE) == 4, "enums are 32-bit at UEFI interfaces");

// Context is the pointer that was given when the event was created, so what it points to must live
// until the event is closed.
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(IN EFI_EVENT Event, IN VOID *Context);

// Returns the level in force before the call; the caller keeps it and hands it to RestoreTPL.
// NewTpl must not be below the current level.
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(IN EFI_TPL NewTpl);
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(IN EFI_TPL OldTpl);
// The memory is not cleared, and on failure Buffer gives nothing to use, so the status has to be
// checked first.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(IN EFI_MEMORY_TYPE PoolType, IN UINTN Size,
                                             OUT VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(IN VOID *Buffer);
// NotifyFunction may be left out only when Type has neither of the notify bits.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                            IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                            IN VOID *NotifyContext OPTIONAL,
                                            OUT EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(IN EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(IN EFI_EVENT Event);
// A *Handle of NULL asks for a new handle, which is written back; otherwise the protocol is added
// to the handle given. The interface is kept by pointer, so it must outlive the installation.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(IN OUT EFI_HANDLE *Handle,
                                                          IN EFI_GUID *Protocol,
                                                          IN EFI_INTERFACE_TYPE InterfaceType,
                                                          IN VOID *Interface);
// The event is signalled for installations made after this call. A protocol already present has to
// be looked up separately, or it would be missed. Registration receives a key for later lookups.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(IN EFI_GUID *Protocol, IN EFI_EVENT Event,
                                                        OUT VOID **Registration);
// With a NULL Registration this finds the first instance in the handle database; with a key from
// RegisterProtocolNotify it finds the next one new to that registration.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(IN EFI_GUID *Protocol,
                                               IN VOID *Registration OPTIONAL,
                                               OUT VOID **Interface);
// An event with an EventGroup is signalled together with all others of the same GUID. Unlike
// CreateEvent, the context is const here.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                               IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                               IN CONST VOID *NotifyContext OPTIONAL,
                                               IN CONST EFI_GUID *EventGroup OPTIONAL,
                                               OUT EFI_EVENT *Event);

// Selects which of LocateHandle's optional arguments count: ByProtocol uses Protocol,
// ByRegisterNotify uses SearchKey, and AllHandles uses neither.
typedef enum { AllHandles, ByRegisterNotify, ByProtocol } EFI_LOCATE_SEARCH_TYPE;
static_assert(sizeof(EFI_LOCATE_SEARCH_TYPE) == 4, "enums are 32-bit at UEFI interfaces");

// Services only the VM test application calls (the driver never does).
// Their slots stay opaque in EFI_BOOT_SERVICES; the application casts a
// slot to its type at the call.
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle,
                                                            IN EFI_GUID *Protocol,
                                                            IN VOID *OldInterface,
                                                            IN VOID *NewInterface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle,
                                                            IN EFI_GUID *Protocol,
                                                            IN VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                               OUT VOID **Interface);
// BufferSize is in bytes, not handles. If the buffer is too small, the call fails with
// EFI_BUFFER_TOO_SMALL and stores the size needed, so a caller can ask first and allocate after.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(IN EFI_LOCATE_SEARCH_TYPE SearchType,
                                             IN EFI_GUID *Protocol OPTIONAL,
                                             IN VOID *SearchKey OPTIONAL,
                                             IN OUT UINTN *BufferSize, OUT EFI_HANDLE *Buffer);
// A GUID already in the table has its pointer replaced, and a NULL Table removes the entry.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(IN EFI_GUID *Guid, IN VOID *Table);
// Only loads the image; its entry point runs when the returned handle goes to EFI_IMAGE_START. A
// SourceBuffer that is not NULL supplies the file's bytes from memory.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(IN BOOLEAN BootPolicy, IN EFI_HANDLE ParentImageHandle,
                                          IN VOID *DevicePath OPTIONAL,
                                          IN VOID *SourceBuffer OPTIONAL, IN UINTN SourceSize,
                                          OUT EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(IN EFI_HANDLE ImageHandle, OUT UINTN *ExitDataSize,
                                           OUT CHAR16 **ExitData OPTIONAL);
// Timeout is in seconds, and 0 turns the watchdog off.
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(IN UINTN Timeout, IN UINT64 WatchdogCode,
                                                  IN UINTN DataSize,
                                                  IN CHAR16 *WatchdogData OPTIONAL);

// A slot the system never calls.
typedef VOID *EFI_UNUSED_SERVICE;

// The firmware fills this table, so the order and width of the members are fixed. After the
// 24-byte header each member is one 8-byte pointer; typing an opaque slot keeps the layout, but
// leaving one out moves every later service.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  // Task priority services
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  // Memory services
  EFI_UNUSED_SERVICE AllocatePages;
  EFI_UNUSED_SERVICE FreePages;
  EFI_UNUSED_SERVICE GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  // Event and timer services
  EFI_CREATE_EVENT CreateEvent;
  EFI_UNUSED_SERVICE SetTimer;
  EFI_UNUSED_SERVICE WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_UNUSED_SERVICE CheckEvent;
  // Protocol handler services
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_UNUSED_SERVICE ReinstallProtocolInterface;
  EFI_UNUSED_SERVICE UninstallProtocolInterface;
  EFI_UNUSED_SERVICE HandleProtocol;
  // Must stay although nothing uses it: it holds 0xA0, which puts RegisterProtocolNotify at 0xA8.
  VOID *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_UNUSED_SERVICE LocateHandle;
  EFI_UNUSED_SERVICE LocateDevicePath;
  EFI_UNUSED_SERVICE InstallConfigurationTable;
  // Image services
  EFI_UNUSED_SERVICE LoadImage;
  EFI_UNUSED_SERVICE StartImage;
  EFI_UNUSED_SERVICE Exit;
  EFI_UNUSED_SERVICE UnloadImage;
  EFI_UNUSED_SERVICE ExitBootServices;
  // Miscellaneous services
  EFI_UNUSED_SERVICE GetNextMonotonicCount;
  EFI_UNUSED_SERVICE Stall;
  EFI_UNUSED_SERVICE SetWatchdogTimer;
  // Driver support services
  EFI_UNUSED_SERVICE ConnectController;
  EFI_UNUSED_SERVICE DisconnectController;
  // Open and close protocol services
  EFI_UNUSED_SERVICE OpenProtocol;
  EFI_UNUSED_SERVICE CloseProtocol;
  EFI_UNUSED_SERVICE OpenProtocolInformation;
  // Library services
  EFI_UNUSED_SERVICE ProtocolsPerHandle;
  EFI_UNUSED_SERVICE LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
  // 32-bit CRC services
  EFI_UNUSED_SERVICE CalculateCrc32;
  // Miscellaneous services
  EFI_UNUSED_SERVICE CopyMem;
  EFI_UNUSED_SERVICE SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
} EFI_BOOT_SERVICES;

// Read as a little-endian number, the lowest byte 0x42 comes first in memory and is the "B".
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ull  // "BOOTSERV"

static_assert(OFFSET_OF(EFI_BOOT_SERVICES, RaiseTPL) == 0x18, "RaiseTPL slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, RestoreTPL) == 0x20, "RestoreTPL slot");
// Five pointers lie between the header and this slot: 0x18 + 5 * 8 = 0x40.
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, AllocatePool) == 0x40, "AllocatePool slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, FreePool) == 0x48, "FreePool slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CreateEvent) == 0x50, "CreateEvent slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, SignalEvent) == 0x68, "SignalEvent slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CloseEvent) == 0x70, "CloseEvent slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80,
              "InstallProtocolInterface slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 0xA8,
              "RegisterProtocolNotify slot");
// The application's cast at the call hides a wrong slot from the compiler, so for the opaque
// services it calls, the offset is what gets checked.
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, ReinstallProtocolInterface) == 0x88,
              "ReinstallProtocolInterface slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, UninstallProtocolInterface) == 0x90,
              "UninstallProtocolInterface slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, HandleProtocol) == 0x98, "HandleProtocol slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LocateHandle) == 0xB0, "LocateHandle slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LoadImage) == 0xC8, "LoadImage slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, StartImage) == 0xD0, "StartImage slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, SetWatchdogTimer) == 0x100, "SetWatchdogTimer slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, InstallConfigurationTable) == 0xC0,
              "InstallConfigurationTable slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, Stall) == 0xF8, "Stall slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, OpenProtocol) == 0x118, "OpenProtocol slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == 0x140, "LocateProtocol slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CalculateCrc32) == 0x158, "CalculateCrc32 slot");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx) == 0x170, "CreateEventEx slot");
// 44 pointers after the header: 0x18 + 44 * 8 = 0x178. This also catches a member added behind
// CreateEventEx, which no offset check would notice.
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178, "EFI_BOOT_SERVICES size");
