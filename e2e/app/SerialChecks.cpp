// SPDX-License-Identifier: BSD-2-Clause-Patent
// The published Serial I/O: its handle and device path, its table, and its services called as a
// client would.
#include "Checks.h"
#include "LegacySerialDxe/Settings.h"
#include "SerialProbe.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"

constinit EFI_HANDLE SerialHandle = nullptr;
constinit EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;

// The driver's device path: vendor node, UART node at 115200 8N1, end node.
constinit const UINT8 SerialPath[43] = {
    0x01, 0x04, 0x14, 0x00, 0xBA, 0x00, 0xC1, 0x94, 0xBA, 0x62, 0xB5, 0x4C, 0xA6, 0x08, 0x3D,
    0xC9, 0x9C, 0xC7, 0xED, 0x47, 0x03, 0x0E, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x7F, 0xFF, 0x04, 0x00};

EFI_STATUS ReadOwes(UINTN Got, UINTN Asked) {
  bool Owed = SerialUefiConformance != 0 ? Got == Asked : Got != 0;
  return Owed ? EFI_SUCCESS : EFI_TIMEOUT;
}

VOID SetSerialTimeout(UINT32 Microseconds) {
  if (SerialUefiConformance != 0) {
    (VOID) ExpectStatus(
        "serial-timeout-set",
        DriverSerial.SetAttributes(Serial, 0, 0, Microseconds, DefaultParity, 0, DefaultStopBits),
        EFI_SUCCESS);
  }
}

// The handle is the one Serial I/O installed during the load: it must carry the exact 43 bytes
// of the driver's path, and the firmware must find it by that path.
bool FindSerialHandle(UINTN HandlesBefore) {
  (VOID) Expect("serial-handle-new", HandleCount(EFI_SERIAL_IO_PROTOCOL_GUID), HandlesBefore + 1);
  if (!Expect("serial-installed-once", NewSerialHandles, 1) || ProbedHandle == nullptr) {
    return false;
  }
  SerialHandle = ProbedHandle;
  Serial = ProbedSerial;

  VOID *Interface = nullptr;
  EFI_STATUS Status =
      Bs->HandleProtocol(SerialHandle, GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &Interface);
  if (EFI_ERROR(Status)) {
    return Fail("device-path", "the Serial I/O handle has no device path");
  }
  UINTN Bytes = PathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface));
  const auto *Got = static_cast<const UINT8 *>(Interface);
  UINTN First = 0;
  while (First < Bytes && First < sizeof(SerialPath) && Got[First] == SerialPath[First]) {
    ++First;
  }
  if (Bytes == sizeof(SerialPath) && First == Bytes) {
    (VOID) Pass("device-path");
  } else if (First < Bytes && First < sizeof(SerialPath)) {
    CountFailure();
    FailLine("device-path")
        .S("byte ")
        .D(First)
        .S(" is ")
        .X(Got[First])
        .S(", want ")
        .X(SerialPath[First])
        .Emit();
  } else {
    CountFailure();
    FailLine("device-path").D(Bytes).S(" bytes, want 43").Emit();
  }

  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(SerialPath));
  EFI_HANDLE Found = nullptr;
  Status = Bs->LocateDevicePath(GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), &Path, &Found);
  if (Status != EFI_SUCCESS || Found != SerialHandle || !IsEndNode(Path)) {
    CountFailure();
    Line &L = FailLine("serial-located").Status(Status);
    if (Status == EFI_SUCCESS) {
      L.S(Found == SerialHandle ? "" : ", another handle").S(IsEndNode(Path) ? "" : ", prefix");
    }
    L.Emit();
  } else {
    (VOID) Pass("serial-located");
  }
  return true;
}

VOID CheckSerialTable(const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  (VOID) Expect("serial-revision", Serial->Revision, EFI_SERIAL_IO_PROTOCOL_REVISION1p1);
  const EFI_SERIAL_IO_MODE *Mode = Serial->Mode;
  if (Mode == nullptr) {
    (VOID) Fail("serial-mode", "Mode is null");
  } else {
    // Built to follow the UEFI specification: its default timeout per character, and a mask of
    // both buffer-empty bits and software loopback.
    const bool Uefi = SerialUefiConformance != 0;
    const FIELD Fields[] = {
        {"ControlMask", Mode->ControlMask, Uefi ? 0x2300U : 0U},
        {"Timeout", Mode->Timeout, Uefi ? 1000000U : 0U},
        {"BaudRate", Mode->BaudRate, 115200},
        {"ReceiveFifoDepth", Mode->ReceiveFifoDepth, 1},
        {"DataBits", Mode->DataBits, 8},
        {"Parity", Mode->Parity, NoParity},
        {"StopBits", Mode->StopBits, OneStopBit},
    };
    (VOID) ExpectFields("serial-mode", Fields, sizeof(Fields) / sizeof(Fields[0]));
  }

  if (Image == nullptr) {
    (VOID) Fail("services-in-image", "the driver's image has no loaded-image record");
    return;
  }
  const VOID *Services[SerialServiceCount] = {
      reinterpret_cast<const VOID *>(DriverSerial.Reset),
      reinterpret_cast<const VOID *>(DriverSerial.SetAttributes),
      reinterpret_cast<const VOID *>(DriverSerial.SetControl),
      reinterpret_cast<const VOID *>(DriverSerial.GetControl),
      reinterpret_cast<const VOID *>(DriverSerial.Write),
      reinterpret_cast<const VOID *>(DriverSerial.Read)};
  for (UINT32 I = 0; I < SerialServiceCount; ++I) {
    if (!InImage(Services[I], Image)) {
      CountFailure();
      FailLine("services-in-image").S(SerialServiceNames[I]).S(" is outside the image").Emit();
      return;
    }
  }
  (VOID) Pass("services-in-image");
}

// Write must hand exactly its bytes to the transmitter, in order.
VOID CheckSerialServices(const char *WriteName, const char *ControlName) {
  UINT8 Out[3] = {0x11, 0x5A, 0xC3};
  UINTN Size = sizeof(Out);
  UINT32 Before = EmuTxCount();
  EFI_STATUS Status = DriverSerial.Write(Serial, &Size, Out);
  UINT32 Sent = EmuTxCount() - Before;
  bool Same = Sent == sizeof(Out);
  for (UINT32 I = 0; Same && I < Sent; ++I) {
    Same = EmuTxByte(Before + I) == Out[I];
  }
  if (Status != EFI_SUCCESS || Size != 3 || !Same) {
    CountFailure();
    FailLine(WriteName)
        .Status(Status)
        .S(", size ")
        .D(Size)
        .S(", transmitted ")
        .D(Sent)
        .S(Same ? "" : " bytes, not 0x11 0x5A 0xC3")
        .Emit();
  } else {
    (VOID) Pass(WriteName);
  }

  UINT32 Control = 0xFFFFFFFF;
  Status = DriverSerial.GetControl(Serial, &Control);
  if (Status != EFI_SUCCESS || Control != 0x0300) {
    CountFailure();
    FailLine(ControlName).Status(Status).S(", control ").X(Control).S("; want 0x300").Emit();
  } else {
    (VOID) Pass(ControlName);
  }
}

// The six services, called as a client would, each result checked.
VOID CheckAllSerialServices() {
  (VOID) ExpectStatus("serial-reset", DriverSerial.Reset(Serial), EFI_SUCCESS);
  CheckSerialServices("serial-write", "serial-get-control");

  UINT8 In[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  UINTN Size = sizeof(In);
  EFI_STATUS Status = DriverSerial.Read(Serial, &Size, In);
  if (Status != EFI_TIMEOUT || Size != 0 || In[0] != 0xEE) {
    CountFailure();
    FailLine("serial-read").Status(Status).S(", size ").D(Size).S("; want EFI_TIMEOUT, 0").Emit();
  } else {
    (VOID) Pass("serial-read");
  }

  // A line the UART cannot take: refused as unsupported, or in the UEFI profile as an invalid
  // parameter; 0 to SetControl, which that profile accepts.
  const bool Uefi = SerialUefiConformance != 0;
  (VOID) ExpectStatus(
      "serial-set-attributes",
      DriverSerial.SetAttributes(Serial, 9600, 16, 1000000, EvenParity, 7, TwoStopBits),
      Uefi ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED);
  // 0: harmless even if the slot led to a service that takes a pointer.
  (VOID) ExpectStatus("serial-set-control", DriverSerial.SetControl(Serial, 0),
                      Uefi ? EFI_SUCCESS : EFI_UNSUPPORTED);
}
