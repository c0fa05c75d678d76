// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver started by the firmware's own dispatcher, as a platform's firmware starts it: the
// firmware volume that the build made is read from the boot disk and handed to the DXE
// services' ProcessFirmwareVolume, which only registers it; Dispatch then evaluates the driver
// file's dependency expression and loads and starts the driver from the volume.
#include "Checks.h"
#include "LegacySerialDxe/Release.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"

namespace {

// The DXE services table, up to the services used here.
struct EFI_DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *MemoryAndIoSpaceServices[13];
  EFI_STATUS(EFIAPI *Dispatch)();
  VOID *Schedule;
  VOID *Trust;
  EFI_STATUS(EFIAPI *ProcessFirmwareVolume)
  (const VOID *FirmwareVolumeHeader, UINTN Size, EFI_HANDLE *FirmwareVolumeHandle);
};
static_assert(!Is32BitImage || __builtin_offsetof(EFI_DXE_SERVICES, Dispatch) == 76);
static_assert(!Is32BitImage || __builtin_offsetof(EFI_DXE_SERVICES, ProcessFirmwareVolume) == 88);

constexpr EFI_GUID DXE_SERVICES_TABLE_GUID = {
    0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};
constexpr UINT64 DXE_SERVICES_SIGNATURE = 0x565245535F455844ULL; // "DXE_SERV"

constexpr CHAR16 VolumeFile[] = u"\\LegacySerialDxe.fv";
constexpr CHAR16 HeldVolumeFile[] = u"\\Held.fv";
// Far more than a one-file volume needs; a volume that fills it is refused.
constexpr UINTN VolumeBufferBytes = 0x10000;

constinit EFI_DXE_SERVICES *Ds = nullptr;

// Whether a loaded image came from the file named File: a path of one firmware-file node.
bool FromFile(const EFI_LOADED_IMAGE_PROTOCOL *Image, const EFI_GUID &File) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = Image->FilePath;
  if (Path == nullptr || PathBytes(Path) != sizeof(FIRMWARE_FILE_NODE) + 4 ||
      Path->Type != MEDIA_DEVICE_PATH || Path->SubType != MEDIA_PIWG_FW_FILE_DP ||
      NodeLength(Path) != sizeof(FIRMWARE_FILE_NODE)) {
    return false;
  }
  const auto *Node = reinterpret_cast<const FIRMWARE_FILE_NODE *>(Path);
  return BytesEqual(&Node->Name, &File, sizeof(EFI_GUID));
}

// The names of the checks of one volume's registration.
struct VOLUME_CHECKS {
  const char *Buffer;
  const char *Read;
  const char *Size;
  const char *Aligned;
  const char *Process;
  const char *Handle;
};

// Reads a volume of the boot disk into pool and has the DXE services register it; its handle,
// or null after a failed check. The buffer stays allocated: the volume is read from it.
EFI_HANDLE ProcessVolume(const CHAR16 *Path, const VOLUME_CHECKS &Names) {
  VOID *Volume = nullptr;
  if (!ExpectStatus(Names.Buffer, Bs->AllocatePool(EfiBootServicesData, VolumeBufferBytes, &Volume),
                    EFI_SUCCESS)) {
    return nullptr;
  }
  UINTN Size = VolumeBufferBytes;
  if (!ReadBootFile(Names.Read, Path, Volume, &Size) ||
      !Check(Names.Size, Size > 0 && Size < VolumeBufferBytes, "empty or too large")) {
    return nullptr;
  }
  // The volume asks for no alignment beyond the 8 bytes of every pool block.
  Info().W(Path).S(": ").D(Size).S(" bytes at ").X(reinterpret_cast<UINTN>(Volume)).Emit();
  (VOID) Check(Names.Aligned, reinterpret_cast<UINTN>(Volume) % 8 == 0, "not 8-byte aligned");
  EFI_HANDLE Handle = nullptr;
  if (!ExpectStatus(Names.Process, Ds->ProcessFirmwareVolume(Volume, Size, &Handle), EFI_SUCCESS) ||
      !Check(Names.Handle, Handle != nullptr, "no handle for the volume")) {
    return nullptr;
  }
  return Handle;
}

} // namespace

const EFI_LOADED_IMAGE_PROTOCOL *FindImageFrom(const EFI_GUID &File, EFI_HANDLE *Handle) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, GuidArg(EFI_LOADED_IMAGE_PROTOCOL_GUID), nullptr,
                                       &Count, &Handles))) {
    return nullptr;
  }
  const EFI_LOADED_IMAGE_PROTOCOL *Found = nullptr;
  for (UINTN I = 0; I < Count && Found == nullptr; ++I) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(
            Bs->HandleProtocol(Handles[I], GuidArg(EFI_LOADED_IMAGE_PROTOCOL_GUID), &Interface)) &&
        FromFile(static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface), File)) {
      Found = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
      *Handle = Handles[I];
    }
  }
  (VOID) Bs->FreePool(Handles);
  return Found;
}

const EFI_LOADED_IMAGE_PROTOCOL *DispatchDriver(UINTN SerialHandlesBefore) {
  Step("find the DXE services");
  Ds = static_cast<EFI_DXE_SERVICES *>(ConfigTable(DXE_SERVICES_TABLE_GUID));
  if (!Check("dxe-services", Ds != nullptr && Ds->Hdr.Signature == DXE_SERVICES_SIGNATURE,
             "no DXE_SERV table among the configuration tables")) {
    Ds = nullptr;
    return nullptr;
  }

  // The dispatcher evaluates a file's dependency expression: the held copy's names a GUID that
  // is not installed, so Dispatch finds nothing to start.
  Step("register the held copy");
  if (ProcessVolume(HeldVolumeFile, {"held-volume-buffer", "held-volume-read", "held-volume-size",
                                     "held-volume-aligned", "held-volume-processed",
                                     "held-volume-handle"}) == nullptr) {
    return nullptr;
  }
  (VOID) ExpectStatus("held-copy-waits", Ds->Dispatch(), EFI_NOT_FOUND);

  // ProcessFirmwareVolume only registers the volume: the driver runs at the next Dispatch.
  Step("process the firmware volume");
  EFI_HANDLE VolumeHandle =
      ProcessVolume(VolumeFile, {"volume-buffer", "volume-read", "volume-size", "volume-aligned",
                                 "process-firmware-volume", "volume-handle"});
  if (VolumeHandle == nullptr) {
    return nullptr;
  }
  (VOID) Check("not-started-before-dispatch",
               HandleCount(EFI_SERIAL_IO_PROTOCOL_GUID) == SerialHandlesBefore,
               "a Serial I/O appeared before Dispatch");

  Step("dispatch");
  (VOID) ExpectStatus("dispatch", Ds->Dispatch(), EFI_SUCCESS);
  EFI_HANDLE Driver = nullptr;
  const EFI_LOADED_IMAGE_PROTOCOL *Image = FindImageFrom(DriverFileGuid, &Driver);
  if (!Check("dispatched-from-driver-file", Image != nullptr,
             "no loaded image with the driver file's path: not started, or unloaded")) {
    return nullptr;
  }
  (VOID) Check("dispatched-from-the-volume", Image->DeviceHandle == VolumeHandle,
               "the image's device is not the processed volume");
  (VOID) ExpectStatus("dispatch-again", Ds->Dispatch(), EFI_NOT_FOUND);
  return LoadedImage("driver image", Driver);
}

VOID ReleaseHeldCopy(UINTN SerialHandlesBefore) {
  if (Ds == nullptr) {
    return;
  }
  // Installing the GUID the held copy depends on lets the next Dispatch start it. It is a
  // second copy of the driver, so its entry is refused and the firmware unloads it.
  Step("release the held copy");
  static UINT8 Marker;
  EFI_HANDLE Handle = nullptr;
  if (!ExpectStatus("hold-guid-installed",
                    Bs->InstallProtocolInterface(&Handle, GuidArg(E2E_DISPATCH_HOLD_GUID),
                                                 EFI_NATIVE_INTERFACE, &Marker),
                    EFI_SUCCESS)) {
    return;
  }
  (VOID) ExpectStatus("held-copy-dispatched", Ds->Dispatch(), EFI_SUCCESS);
  EFI_HANDLE Held = nullptr;
  (VOID) Check("held-copy-refused-and-unloaded",
               FindImageFrom(E2E_HELD_FILE_GUID, &Held) == nullptr &&
                   HandleCount(EFI_SERIAL_IO_PROTOCOL_GUID) == SerialHandlesBefore + 1,
               "the held copy stayed loaded or added a Serial I/O");
  (VOID) ExpectStatus("nothing-left-to-dispatch", Ds->Dispatch(), EFI_NOT_FOUND);
}

VOID CheckImageVersion(const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  // The PE header's image version: the optional header is 24 bytes past e_lfanew.
  const auto *Base = static_cast<const UINT8 *>(Image->ImageBase);
  UINT32 Lfanew = 0;
  CopyBytes(&Lfanew, Base + 0x3C, sizeof Lfanew);
  UINT16 Version[2] = {};
  CopyBytes(Version, Base + Lfanew + 24 + 44, sizeof Version);
  Info()
      .S("driver image version ")
      .D(Version[0])
      .S(".")
      .D(Version[1])
      .S(" (release ")
      .S(DriverVersion)
      .S(")")
      .Emit();
  (VOID)
      Check("image-version", Version[0] == DriverVersionMajor && Version[1] == DriverVersionMinor,
            "the PE header's image version is not the build's");
}
