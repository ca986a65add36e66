// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The application's course: read the files from the ESP, take the
// breakpoint on the processor primitives, withdraw OVMF's own protocols,
// carry out the data file's actions, dump what the driver left behind and
// power the machine off.
#include "lib/heap/heap_buffer.h"
#include "lib/s3save/s3save_data.h"
#include "uefi/protocols/loaded_image.h"
#include "uefi/protocols/simple_file_system.h"
#include "vm/app/app.h"

namespace vmapp {
namespace {

EFI_FILE_PROTOCOL *mRoot;
const UINT8 *mDriver;
UINTN mDriverSize;
const UINT8 *mPrimitives;
UINTN mPrimitivesSize;
// An image that could not be loaded or patched ends the run.
BOOLEAN mImageFailed;

// Reads a whole file of the ESP into pool; null (and FAIL) when it cannot.
const UINT8 *ReadFile(const char16_t *Path, UINTN *Size) {
  EFI_FILE_PROTOCOL *File = nullptr;
  CHAR16 *Name = reinterpret_cast<CHAR16 *>(const_cast<char16_t *>(Path));
  EFI_STATUS Status = mRoot->Open(mRoot, &File, Name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    DumpTextValue("FAIL", "a file the run needs is missing from the ESP (see vm_format.h for the paths):", Status);
    return nullptr;
  }
  UINT64 End = 0;
  // In the UEFI file protocol, a position of all ones means the end of the file, so reading the
  // position back gives the size.
  Status = File->SetPosition(File, ~(UINT64)0);
  if (!EFI_ERROR(Status)) Status = File->GetPosition(File, &End);
  if (!EFI_ERROR(Status)) Status = File->SetPosition(File, 0);
  UINT8 *Buffer = nullptr;
  if (!EFI_ERROR(Status) && End < (64u << 20)) {
    // An empty file still gets one byte of pool, so that a null buffer always means failure here.
    Buffer = static_cast<UINT8 *>(AllocatePool(EfiBootServicesData, End != 0 ? End : 1));
  }
  UINTN Read = End;
  if (Buffer != nullptr) Status = File->Read(File, &Read, Buffer);
  File->Close(File);
  // A short read counts as a failure too, so callers never see a partly filled buffer.
  if (Buffer == nullptr || EFI_ERROR(Status) || Read != End) {
    DumpTextValue("FAIL", "an ESP file could not be read:", Status);
    return nullptr;
  }
  *Size = End;
  return Buffer;
}

// The tables the firmware published before the run: the end dump names
// only the ones that appear later.
const VOID *AcpiRsdp() {
  for (UINTN I = 0; I < gST->NumberOfTableEntries; I++) {
    if (CompareGuid(&gST->ConfigurationTable[I].VendorGuid, &gEfiAcpi20TableGuid)) {
      return gST->ConfigurationTable[I].VendorTable;
    }
  }
  return nullptr;
}

VOID SnapshotFirmwareTables() {
  if (!SnapshotTables(AcpiRsdp())) {
    DumpText("NOTE", "no XSDT at start: the firmware published no ACPI 2.0 tables yet");
  }
}

// Loads the driver from memory, patches it while none of its code has run, and only then starts
// it. The base and load status go into Step along the way, so the STEP record shows how far a
// failed start got.
EFI_STATUS StartImage(UINT32 Number, KORA_VM_DUMP_STEP &Step) {
  (void)Number;
  EFI_HANDLE Image = nullptr;
  // The image comes from the buffer read earlier, so no device path is given.
  Step.LoadStatus = Service<EFI_IMAGE_LOAD>(gBS->LoadImage)(FALSE, gImage, nullptr, const_cast<UINT8 *>(mDriver), mDriverSize, &Image);
  if (EFI_ERROR(Step.LoadStatus)) {
    mImageFailed = TRUE;
    DumpTextValue("FAIL", "LoadImage of the driver failed:", Step.LoadStatus);
    return Step.LoadStatus;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = Service<EFI_HANDLE_PROTOCOL>(gBS->HandleProtocol)(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status) || Loaded == nullptr) {
    mImageFailed = TRUE;
    DumpTextValue("FAIL", "the loaded driver has no loaded image protocol:", Status);
    return EFI_LOAD_ERROR;
  }
  Step.ImageBase = reinterpret_cast<UINT64>(Loaded->ImageBase);
  if (!PatchImage(mPrimitives, mPrimitivesSize, static_cast<UINT8 *>(Loaded->ImageBase), Loaded->ImageSize)) {
    // The flag makes RunActions end the run after it has written this step's record.
    mImageFailed = TRUE;
    return EFI_LOAD_ERROR;
  }
  UINTN ExitDataSize = 0;
  // Returns the status of the driver's entry point. If the run is cut inside the driver, this call
  // never returns.
  return Service<EFI_IMAGE_START>(gBS->StartImage)(Image, &ExitDataSize, nullptr);
}

// An event of type EVT_NOTIFY_SIGNAL must have a notification function, even if there is nothing
// to do.
VOID EFIAPI IgnoreEvent(IN EFI_EVENT Event, IN VOID *Context) {
  (void)Event;
  (void)Context;
}

// Signalling one member of an event group signals them all, so a temporary event in the
// ready-to-boot group reaches the driver's own callbacks.
EFI_STATUS SignalReadyToBoot() {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status =
      gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreEvent, nullptr, &gEfiEventReadyToBootGuid, &Event);
  if (EFI_ERROR(Status)) return Status;
  Status = gBS->SignalEvent(Event);
  gBS->CloseEvent(Event);
  return Status;
}

// Carries out the action records in file order. The sequence numbers taken before and after each
// action bracket the records logged during it, so a reader can assign them to the step.
VOID RunActions() {
  for (UINT32 Index = 0;; Index++) {
    const KORA_VM_RECORD_HEADER *Record = FindRecord(KORA_VM_REC_ACTION, Index);
    if (Record == nullptr) return;
    const auto *Action = reinterpret_cast<const KORA_VM_ACTION *>(RecordPayload(Record));
    KORA_VM_DUMP_STEP Step{};
    Step.Index = Index;
    Step.Kind = Action->Kind;
    Step.Argument = Action->Argument;
    gCurrentAction = Index;
    // Taken in this frame, which lies above those of the driver's calls. It must be set before the
    // action, since a breakpoint inside it may cut the run.
    __asm__ __volatile__("movq %%rsp, %0" : "=r"(gCutStack));
    Step.StartSeq = NextSeq();
    switch (Action->Kind) {
      case KORA_VM_ACTION_INSTALL:
        Step.Status = InstallPlatformProtocol(Action->Argument);
        break;
      case KORA_VM_ACTION_START_IMAGE:
        Step.Status = StartImage(Action->Argument, Step);
        break;
      case KORA_VM_ACTION_RECORD_S3_TABLE:
        // The table's bytes follow the action structure within the same record.
        Step.Status = RecordS3Table(RecordPayload(Record) + sizeof(KORA_VM_ACTION),
                                    Record->Length - sizeof(KORA_VM_ACTION));
        break;
      case KORA_VM_ACTION_READY_TO_BOOT:
        Step.Status = SignalReadyToBoot();
        break;
    }
    Step.EndSeq = NextSeq();
    DumpRecord("STEP", &Step, sizeof Step);
    // Checked only after the STEP record is out, so the failed step is in the dump.
    if (mImageFailed) FinishRun(1);
  }
}

// The ESP's device path with the kernel's file path node appended, so that
// the kernel's loaded image names its device and the stub can read the
// files its command line names from the same volume.
VOID *KernelDevicePath() {
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  if (EFI_ERROR(Service<EFI_HANDLE_PROTOCOL>(gBS->HandleProtocol)(gImage, &gEfiLoadedImageProtocolGuid,
                                                                 reinterpret_cast<VOID **>(&Self)))) {
    return nullptr;
  }
  UINT8 *Device = nullptr;
  if (EFI_ERROR(Service<EFI_HANDLE_PROTOCOL>(gBS->HandleProtocol)(Self->DeviceHandle, &gEfiDevicePathProtocolGuid,
                                                                 reinterpret_cast<VOID **>(&Device)))) {
    return nullptr;
  }
  // The device path up to its end node, bounded.
  UINTN DeviceLength = 0;
  // Each node holds type, subtype and a 16-bit little-endian length that includes its 4-byte
  // header. A length below 4 would keep the walk from moving on, so it is refused.
  for (UINTN Nodes = 0; Nodes < 64; Nodes++) {
    const UINT16 NodeLength = (UINT16)(Device[DeviceLength + 2] | (Device[DeviceLength + 3] << 8));
    if (Device[DeviceLength] == 0x7F && Device[DeviceLength + 1] == 0xFF) break;
    if (NodeLength < 4) return nullptr;
    DeviceLength += NodeLength;
  }
  const char16_t *Path = KORA_VM_KERNEL_PATH;
  // Counts bytes including the terminator: a path of 3 characters goes 2, 4, 6, 8 and ends at 8,
  // which makes a file node of 12 bytes.
  UINTN PathBytes = 2;
  while (Path[PathBytes / 2 - 1] != 0) PathBytes += 2;
  const UINTN FileNode = 4 + PathBytes;
  // Room for the device's nodes, the file node and a new 4-byte end node, since the device's own
  // end node is not copied.
  UINT8 *Result = static_cast<UINT8 *>(AllocatePool(EfiBootServicesData, DeviceLength + FileNode + 4));
  if (Result == nullptr) return nullptr;
  CopyBytes(Result, Device, DeviceLength);
  UINT8 *Node = Result + DeviceLength;
  Node[0] = 0x04;  // media device path
  Node[1] = 0x04;  // file path
  Node[2] = (UINT8)FileNode;
  Node[3] = (UINT8)(FileNode >> 8);
  CopyBytes(Node + 4, Path, PathBytes);
  const UINT8 End[4] = {0x7F, 0xFF, 4, 0};
  CopyBytes(Node + FileNode, End, sizeof End);
  return Result;
}

VOID BootLinux() {
  // The preset status stands in the record if no device path could be built.
  KORA_VM_DUMP_LINUX L{0, 0, EFI_NOT_FOUND};
  VOID *Path = KernelDevicePath();
  EFI_HANDLE Kernel = nullptr;
  if (Path != nullptr) L.Status = Service<EFI_IMAGE_LOAD>(gBS->LoadImage)(FALSE, gImage, Path, nullptr, 0, &Kernel);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (!EFI_ERROR(L.Status)) {
    L.Status = Service<EFI_HANDLE_PROTOCOL>(gBS->HandleProtocol)(Kernel, &gEfiLoadedImageProtocolGuid,
                                                                reinterpret_cast<VOID **>(&Loaded));
  }
  if (!EFI_ERROR(L.Status)) {
    // The kernel's EFI stub takes its command line from the load options, which must therefore be
    // set between loading and starting.
    Loaded->LoadOptions = const_cast<UINT8 *>(gData.LinuxCommandLine);
    Loaded->LoadOptionsSize = gData.Linux->CommandLineBytes;
  }
  // Written before the start because a kernel that boots does not come back. A second LNUX record,
  // with Started set, means that it returned.
  DumpRecord("LNUX", &L, sizeof L);
  if (EFI_ERROR(L.Status)) return;
  UINTN ExitDataSize = 0;
  L.Started = 1;
  L.Status = Service<EFI_IMAGE_START>(gBS->StartImage)(Kernel, &ExitDataSize, nullptr);
  DumpRecord("LNUX", &L, sizeof L);
}

[[noreturn]] VOID PowerOff() {
  gST->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  // Reached only if the reset service returns; with interrupts off the processor stays halted.
  for (;;) __asm__ __volatile__("cli; hlt");
}

}  // namespace

VOID FinishRun(UINT32 Result) {
  HEAP_BUFFER_PROTOCOL *Heap = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gHeapBufferProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Heap)))) {
    Heap = nullptr;
  }
  DumpEndOfRun(AcpiRsdp(), Heap, Result);
  RestoreHobList();
  if (gData.Linux != nullptr) {
    if (Result == 0) {
      BootLinux();
    } else {
      DumpText("NOTE", "Linux not started: the driver's run ended early");
    }
  }
  PowerOff();
}

namespace {

[[noreturn]] VOID FailEarly() {
  DumpEarlyEnd();
  PowerOff();
}

// The volume is found through the device this application was loaded from. Its root stays open for
// ReadFile.
EFI_STATUS OpenEsp() {
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  EFI_STATUS Status = Service<EFI_HANDLE_PROTOCOL>(gBS->HandleProtocol)(gImage, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Self));
  if (EFI_ERROR(Status)) return Status;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  Status = Service<EFI_HANDLE_PROTOCOL>(gBS->HandleProtocol)(Self->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Fs));
  if (EFI_ERROR(Status)) return Status;
  return Fs->OpenVolume(Fs, &mRoot);
}

}  // namespace
}  // namespace vmapp

using namespace vmapp;

extern "C" EFI_STATUS EFIAPI KoraVmTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImage = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  // The boot manager arms a five-minute watchdog; the host bounds the run.
  Service<EFI_SET_WATCHDOG_TIMER>(gBS->SetWatchdogTimer)(0, 0, 0, nullptr);

  const EFI_STATUS Status = OpenEsp();
  UINTN DataSize = 0;
  const UINT8 *Data = EFI_ERROR(Status) ? nullptr : ReadFile(KORA_VM_DATA_PATH, &DataSize);
  DumpBegin(Data, DataSize);
  if (EFI_ERROR(Status)) {
    DumpTextValue("FAIL", "the ESP the application was started from cannot be opened:", Status);
    FailEarly();
  }
  if (Data == nullptr || !ParseData(Data, DataSize)) FailEarly();
  mDriver = ReadFile(KORA_VM_DRIVER_PATH, &mDriverSize);
  mPrimitives = ReadFile(KORA_VM_PRIMITIVES_PATH, &mPrimitivesSize);
  if (mDriver == nullptr || mPrimitives == nullptr) FailEarly();

  SnapshotFirmwareTables();
  if (!InstallBreakpointHandler()) FailEarly();
  WithdrawFirmwareProtocols();
  if (!PreparePlatform()) FailEarly();
  RunActions();
  FinishRun(0);
}
