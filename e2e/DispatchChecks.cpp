// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver started by the firmware's own dispatcher, as a platform's firmware starts it: the
// firmware volume that the build made is read from the boot disk and handed to the DXE
// services' ProcessFirmwareVolume, which only registers it; Dispatch then evaluates the driver
// file's dependency expression and loads and starts the driver from the volume.
#include "Boot.h"
#include "Checks.h"
#include "LegacySerialDxe/Release.h"
#include "Report.h"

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

// A firmware-file node: the file's name in the volume that the path's handle stands for.
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
struct FIRMWARE_FILE_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Name;
};
static_assert(sizeof(FIRMWARE_FILE_NODE) == 20);

constexpr CHAR16 VolumeFile[] = u"\\LegacySerialDxe.fv";
// Far more than the one-file volume needs; a volume that fills it is refused.
constexpr UINTN VolumeBufferBytes = 0x10000;

// Whether a loaded image came from the driver's file: a path of one firmware-file node.
bool FromDriverFile(const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = Image->FilePath;
  if (Path == nullptr || PathBytes(Path) != sizeof(FIRMWARE_FILE_NODE) + 4 ||
      Path->Type != MEDIA_DEVICE_PATH || Path->SubType != MEDIA_PIWG_FW_FILE_DP ||
      NodeLength(Path) != sizeof(FIRMWARE_FILE_NODE)) {
    return false;
  }
  const auto *Node = reinterpret_cast<const FIRMWARE_FILE_NODE *>(Path);
  return BytesEqual(&Node->Name, &DriverFileGuid, sizeof(EFI_GUID));
}

// The loaded-image record of the image started from the driver's file, or null.
const EFI_LOADED_IMAGE_PROTOCOL *FindDispatchedImage(EFI_HANDLE *Handle) {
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
        FromDriverFile(static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface))) {
      Found = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
      *Handle = Handles[I];
    }
  }
  (VOID) Bs->FreePool(Handles);
  return Found;
}

} // namespace

const EFI_LOADED_IMAGE_PROTOCOL *DispatchDriver(UINTN SerialHandlesBefore) {
  Step("find the DXE services");
  auto *Ds = static_cast<EFI_DXE_SERVICES *>(ConfigTable(DXE_SERVICES_TABLE_GUID));
  if (!Check("dxe-services", Ds != nullptr && Ds->Hdr.Signature == DXE_SERVICES_SIGNATURE,
             "no DXE_SERV table among the configuration tables")) {
    return nullptr;
  }

  Step("read the firmware volume");
  VOID *Volume = nullptr;
  if (!ExpectStatus("volume-buffer",
                    Bs->AllocatePool(EfiBootServicesData, VolumeBufferBytes, &Volume),
                    EFI_SUCCESS)) {
    return nullptr;
  }
  UINTN Size = VolumeBufferBytes;
  if (!ReadBootFile("volume-read", VolumeFile, Volume, &Size) ||
      !Check("volume-size", Size > 0 && Size < VolumeBufferBytes, "empty or too large")) {
    return nullptr;
  }
  // The volume asks for no alignment beyond the 8 bytes of every pool block.
  Info().S("volume: ").D(Size).S(" bytes at ").X(reinterpret_cast<UINTN>(Volume)).Emit();
  (VOID) Check("volume-aligned", reinterpret_cast<UINTN>(Volume) % 8 == 0, "not 8-byte aligned");

  // The buffer stays allocated: the volume is read from it from now on.
  Step("process the firmware volume");
  EFI_HANDLE VolumeHandle = nullptr;
  if (!ExpectStatus("process-firmware-volume",
                    Ds->ProcessFirmwareVolume(Volume, Size, &VolumeHandle), EFI_SUCCESS) ||
      !Check("volume-handle", VolumeHandle != nullptr, "no handle for the volume")) {
    return nullptr;
  }
  (VOID) Check("not-started-before-dispatch",
               HandleCount(EFI_SERIAL_IO_PROTOCOL_GUID) == SerialHandlesBefore,
               "a Serial I/O appeared before Dispatch");

  Step("dispatch");
  (VOID) ExpectStatus("dispatch", Ds->Dispatch(), EFI_SUCCESS);
  EFI_HANDLE Driver = nullptr;
  const EFI_LOADED_IMAGE_PROTOCOL *Image = FindDispatchedImage(&Driver);
  if (!Check("dispatched-from-driver-file", Image != nullptr,
             "no loaded image with the driver file's path: not started, or unloaded")) {
    return nullptr;
  }
  (VOID) Check("dispatched-from-the-volume", Image->DeviceHandle == VolumeHandle,
               "the image's device is not the processed volume");
  (VOID) ExpectStatus("dispatch-again", Ds->Dispatch(), EFI_NOT_FOUND);
  return LoadedImage("driver image", Driver);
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
