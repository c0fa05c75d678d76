// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SerialProbe.h"

#include "e2e/common/ArmTimer.h"
#include "e2e/common/E2eUefi.h"

// Puts counting forwarders in front of the first Serial I/O installed after arming. SerialProbeArm
// registers the notify and passes over older handles; OnSerialIoInstalled then gives the first new
// table to Wrap, which saves it in DriverSerial and patches the six service slots. From there a
// client's call runs through a Count function to the saved service, and Record adds the result to
// SerialCalls and SerialCallOrder. Arming must therefore come before the install that is to be
// watched.
constinit const char *const SerialServiceNames[SerialServiceCount] = {
    "Reset", "SetAttributes", "SetControl", "GetControl", "Write", "Read"};

constinit EFI_SERIAL_IO_PROTOCOL DriverSerial = {};
constinit EFI_HANDLE ProbedHandle = nullptr;
constinit EFI_SERIAL_IO_PROTOCOL *ProbedSerial = nullptr;
constinit SERIAL_CALLS SerialCalls[SerialServiceCount] = {};
constinit char SerialCallOrder[48] = {};
constinit SERIAL_ATTRIBUTES_ARGS FirstSetAttributes = {};
constinit SERIAL_ATTRIBUTES_ARGS LastSetAttributes = {};
constinit UINT32 FirstSetControl = 0;
constinit UINT32 NewSerialHandles = 0;

namespace {

constinit EFI_BOOT_SERVICES *Bs = nullptr;
constinit EFI_EVENT NotifyEvent = nullptr;
constinit VOID *NotifyKey = nullptr;
constinit UINTN OrderLength = 0;

// Indexed by SERIAL_SERVICE, like SerialServiceNames: reordering the enum means reordering both.
constexpr char Letters[SerialServiceCount] = {'X', 'A', 'S', 'G', 'W', 'R'};

EFI_STATUS Record(SERIAL_SERVICE Service, EFI_STATUS Status) {
  SERIAL_CALLS &Entry = SerialCalls[Service];
  // Calls is tested first because a cleared entry holds an EFI_SUCCESS that no call returned. Once
  // set, the flag stays: success, timeout, success ends with LastStatus EFI_SUCCESS and
  // StatusVaried true.
  if (Entry.Calls != 0 && Entry.LastStatus != Status) {
    Entry.StatusVaried = true;
  }
  Entry.LastStatus = Status;
  ++Entry.Calls;
  // Stores at most 47 letters, so the last byte stays zero and the text can be printed at any
  // time. Later calls are still counted, just without a letter.
  if (OrderLength + 1 < sizeof(SerialCallOrder)) {
    SerialCallOrder[OrderLength++] = Letters[Service];
  }
  return Status;
}

EFI_STATUS EFIAPI CountReset(EFI_SERIAL_IO_PROTOCOL *This) {
  return Record(SerialServiceReset, DriverSerial.Reset(This));
}

EFI_STATUS EFIAPI CountSetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate,
                                     UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                     EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                     EFI_STOP_BITS_TYPE StopBits) {
  EFI_STATUS Status = DriverSerial.SetAttributes(This, BaudRate, ReceiveFifoDepth, Timeout, Parity,
                                                 DataBits, StopBits);
  LastSetAttributes = {
      {BaudRate, ReceiveFifoDepth, Timeout, Parity, DataBits, StopBits}, true, Status};
  // Seen is not reset by SerialProbeClearCounts, so the first arguments are kept from arming
  // onwards.
  if (!FirstSetAttributes.Seen) {
    FirstSetAttributes = LastSetAttributes;
  }
  return Record(SerialServiceSetAttributes, Status);
}

EFI_STATUS EFIAPI CountSetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control) {
  // Record has not raised Calls yet, so zero means that this is the first call since the start or
  // the last clear.
  if (SerialCalls[SerialServiceSetControl].Calls == 0) {
    FirstSetControl = Control;
  }
  return Record(SerialServiceSetControl, DriverSerial.SetControl(This, Control));
}

EFI_STATUS EFIAPI CountGetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control) {
  return Record(SerialServiceGetControl, DriverSerial.GetControl(This, Control));
}

EFI_STATUS EFIAPI CountWrite(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  EFI_STATUS Status = DriverSerial.Write(This, BufferSize, Buffer);
  // Read after the call, when the service has replaced the size asked for with the size it moved.
  // A null pointer still goes through to the driver, and only the byte count is skipped.
  if (BufferSize != nullptr) {
    SerialCalls[SerialServiceWrite].Bytes += static_cast<UINT32>(*BufferSize);
  }
  return Record(SerialServiceWrite, Status);
}

EFI_STATUS EFIAPI CountRead(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  UINT64 Start = ArmCounter();
  EFI_STATUS Status = DriverSerial.Read(This, BufferSize, Buffer);
  UINT64 Took = ArmCounter() - Start;
  UINT64 &Longest = SerialCalls[SerialServiceRead].Longest;
  Longest = Took > Longest ? Took : Longest;
  if (BufferSize != nullptr) {
    SerialCalls[SerialServiceRead].Bytes += static_cast<UINT32>(*BufferSize);
  }
  return Record(SerialServiceRead, Status);
}

// Patches the table in place, so clients that hold its pointer reach the forwarders too. Each slot
// must be saved before it is overwritten: otherwise DriverSerial.Reset would be CountReset, which
// would call itself without end.
VOID Wrap(EFI_HANDLE Handle, EFI_SERIAL_IO_PROTOCOL *Serial) {
  DriverSerial.Revision = Serial->Revision;
  DriverSerial.Reset = Serial->Reset;
  DriverSerial.SetAttributes = Serial->SetAttributes;
  DriverSerial.SetControl = Serial->SetControl;
  DriverSerial.GetControl = Serial->GetControl;
  DriverSerial.Write = Serial->Write;
  DriverSerial.Read = Serial->Read;
  // Copies the pointer, not the mode, so both tables show the same live settings.
  DriverSerial.Mode = Serial->Mode;
  DriverSerial.DeviceTypeGuid = Serial->DeviceTypeGuid;
  Serial->Reset = CountReset;
  Serial->SetAttributes = CountSetAttributes;
  Serial->SetControl = CountSetControl;
  Serial->GetControl = CountGetControl;
  Serial->Write = CountWrite;
  Serial->Read = CountRead;
  ProbedHandle = Handle;
  // A non-null ProbedSerial also tells the notify that wrapping is done.
  ProbedSerial = Serial;
}

// The firmware hands out, one per call, each Serial I/O handle not yet handed out for this
// registration. The first new one is wrapped; the others are only counted.
VOID EFIAPI OnSerialIoInstalled(EFI_EVENT /*Event*/, VOID * /*Context*/) {
  EFI_HANDLE Handle = nullptr;
  UINTN Size = sizeof(Handle);
  // Loops until the firmware has no more handles, since one signal may stand for several installs.
  while (!EFI_ERROR(Bs->LocateHandle(ByRegisterNotify, nullptr, NotifyKey, &Size, &Handle))) {
    ++NewSerialHandles;
    VOID *Interface = nullptr;
    if (ProbedSerial == nullptr &&
        !EFI_ERROR(Bs->HandleProtocol(Handle, GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), &Interface))) {
      Wrap(Handle, static_cast<EFI_SERIAL_IO_PROTOCOL *>(Interface));
    }
    Size = sizeof(Handle);
  }
}

} // namespace

EFI_STATUS SerialProbeArm(EFI_BOOT_SERVICES *BootServices) {
  Bs = BootServices;
  EFI_STATUS Status =
      Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnSerialIoInstalled, nullptr, &NotifyEvent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status =
      Bs->RegisterProtocolNotify(GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), NotifyEvent, &NotifyKey);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The registration starts with the handles that exist already: pass over them.
  EFI_HANDLE Handle = nullptr;
  UINTN Size = sizeof(Handle);
  // Without this loop the first notify would receive an older handle, count it as new and wrap the
  // wrong services.
  while (!EFI_ERROR(Bs->LocateHandle(ByRegisterNotify, nullptr, NotifyKey, &Size, &Handle))) {
    Size = sizeof(Handle);
  }
  return EFI_SUCCESS;
}

VOID SerialProbeClearCounts() {
  for (SERIAL_CALLS &Entry : SerialCalls) {
    Entry.Calls = 0;
    Entry.Bytes = 0;
    Entry.Longest = 0;
    Entry.LastStatus = EFI_SUCCESS;
    Entry.StatusVaried = false;
  }
}
