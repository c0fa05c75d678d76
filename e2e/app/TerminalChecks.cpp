// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware's terminal driver on top of our Serial I/O: what it calls, its console child, and
// text through that console reaching the transmitter.
#include "Checks.h"
#include "SerialProbe.h"
#include "e2e/common/ArmTimer.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"

// Checks the firmware's terminal driver from both ends: the probe's counts show what it called,
// and the emulated transmitter shows what came out. CheckTerminal reports the calls made during
// the load before anything else, because the later steps clear those counts; it then finds the
// console child, prints through it and watches an idle period. The remaining functions look up
// serial handles and their console children, or take a port exclusively and give it back, which
// has to be done in pairs.
VOID ReportCalls(const char *When) {
  for (UINT32 I = 0; I < SerialServiceCount; ++I) {
    const SERIAL_CALLS &Entry = SerialCalls[I];
    if (Entry.Calls == 0) {
      continue;
    }
    Line &L = Info().S(When).S(": ").S(SerialServiceNames[I]).S(" x").D(Entry.Calls);
    if (I == SerialServiceWrite || I == SerialServiceRead) {
      L.S(", ").D(Entry.Bytes).S(" bytes");
    }
    if (I == SerialServiceRead) {
      // Multiplying before dividing keeps calls shorter than a second from coming out as 0: at
      // 62500000 ticks a second, 125000 ticks give 2000 us.
      L.S(", longest ").D(Divide(Entry.Longest * 1000000, ArmTimerFrequency)).S(" us");
    }
    L.S(" -> ").Status(Entry.LastStatus);
    if (Entry.StatusVaried) {
      L.S(" (last; varied)");
    }
    L.Emit();
  }
}

// The terminal driver opens our Serial I/O BY_DRIVER and makes a child for the console.
EFI_HANDLE FindConsoleChild() {
  return ConsoleChildOf(SerialHandle);
}

// Reads the list of agents that have the handle's Serial I/O open. The list is a pool buffer that
// belongs to the caller, so it is freed once the child is picked.
EFI_HANDLE ConsoleChildOf(EFI_HANDLE Handle) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(Bs->OpenProtocolInformation(Handle, GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), &Entries,
                                            &Count))) {
    return nullptr;
  }
  bool ByDriver = false;
  EFI_HANDLE Child = nullptr;
  for (UINTN I = 0; I < Count; ++I) {
    if ((Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      ByDriver = true;
    }
    // In a by-child open ControllerHandle is the child itself, while in a by-driver open it is the
    // controller being managed, so only the first kind can name the console. The first child found
    // wins.
    if ((Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 && Child == nullptr) {
      Child = Entries[I].ControllerHandle;
    }
  }
  Info()
      .S("serial opened by ")
      .D(Count)
      .S(" agents, by a driver: ")
      .S(ByDriver ? "yes" : "no")
      .Emit();
  (VOID) Bs->FreePool(Entries);
  // A child without a driver holding the port is not taken as a working console.
  return ByDriver ? Child : nullptr;
}

// Finds the one other Serial I/O handle whose device path contains a UART node. The caller may use
// *Path only when the result is not null, since it is also written when several handles match.
EFI_HANDLE StockSerialHandle(const EFI_DEVICE_PATH_PROTOCOL **Path) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), nullptr,
                                       &Count, &Handles))) {
    return nullptr;
  }
  EFI_HANDLE Found = nullptr;
  UINTN Matches = 0;
  for (UINTN I = 0; I < Count; ++I) {
    VOID *Interface = nullptr;
    // Our own handle has a UART node as well and would otherwise always be a match.
    if (Handles[I] == SerialHandle ||
        EFI_ERROR(
            Bs->HandleProtocol(Handles[I], GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &Interface))) {
      continue;
    }
    const auto *Node = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface);
    const auto *First = Node;
    UINTN Bytes = PathBytes(Node);
    // Walks node by node and stops before the end node. In a 43-byte path with nodes of 20, 19 and
    // 4 bytes, At takes the values 0 and 20; at 39 the sum is 43, which is not below 43. A path
    // measured as 0 bytes is not walked.
    for (UINTN At = 0; Bytes != 0 && At + sizeof(EFI_DEVICE_PATH_PROTOCOL) < Bytes;
         At += NodeLength(Node)) {
      Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
          reinterpret_cast<const UINT8 *>(First) + At);
      if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_UART_DP) {
        Found = Handles[I];
        *Path = First;
        ++Matches;
        // Leaves the node walk, so a handle counts once however many UART nodes it has.
        break;
      }
    }
  }
  (VOID) Bs->FreePool(Handles);
  // Two or more candidates give null rather than an arbitrary choice.
  return Matches == 1 ? Found : nullptr;
}

namespace {

// What the terminal driver called while it loaded, and whether its Writes succeeded.
VOID CheckLoadCalls() {
  ReportCalls("calls during load");
  if (SerialCallOrder[0] != '\0') {
    Info().S("order: ").S(SerialCallOrder).Emit();
  }
  if (FirstSetAttributes.Seen) {
    Info()
        .S("SetAttributes(")
        .D(FirstSetAttributes.BaudRate)
        .S(", fifo ")
        .D(FirstSetAttributes.ReceiveFifoDepth)
        .S(", timeout ")
        .D(FirstSetAttributes.Timeout)
        .S(", parity ")
        .D(FirstSetAttributes.Parity)
        .S(", ")
        .D(FirstSetAttributes.DataBits)
        .S(" bits, stop ")
        .D(FirstSetAttributes.StopBits)
        .S(")")
        .Emit();
  }
  // Both fields are needed: LastStatus alone would hide an earlier failure, and StatusVaried alone
  // would miss Writes that all failed in the same way.
  const SERIAL_CALLS &Writes = SerialCalls[SerialServiceWrite];
  if (Writes.Calls == 0) {
    (VOID) Fail("terminal-writes", "no Write from the firmware during the load");
  } else {
    (VOID) Check("terminal-writes", Writes.LastStatus == EFI_SUCCESS && !Writes.StatusVaried,
                 "a Write from the firmware did not return EFI_SUCCESS");
  }
}

// The console child: its path extends ours and it has a text output, which is returned; null,
// with a FAIL line, when it is missing or not so.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *CheckConsoleChild() {
  EFI_HANDLE Child = FindConsoleChild();
  if (Child == nullptr) {
    (VOID) Fail("console-child", "no driver made a child of the Serial I/O");
    return nullptr;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(Child, GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &Interface)) ||
      !BytesEqual(Interface, SerialPath, SerialPathNodesBytes)) {
    (VOID) Fail("console-child", "the child's path does not extend the serial path");
    return nullptr;
  }
  const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
      static_cast<const UINT8 *>(Interface) + SerialPathNodesBytes);
  // This part only informs. The length test keeps the GUID read inside the node, and a path that
  // ends here is not reported.
  if (!IsEndNode(Node) && NodeLength(Node) >= sizeof(VENDOR_DEVICE_PATH)) {
    const auto *Vendor = reinterpret_cast<const VENDOR_DEVICE_PATH *>(Node);
    Info()
        .S("console child node ")
        .X(Node->Type)
        .S("/")
        .X(Node->SubType)
        .S(", terminal GUID ")
        .X(Vendor->Guid.Data1)
        .Emit();
  }
  if (EFI_ERROR(
          Bs->HandleProtocol(Child, GuidArg(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID), &Interface))) {
    (VOID) Fail("console-child", "the child has no text output");
    return nullptr;
  }
  (VOID) Pass("console-child");
  return static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Interface);
}

// Text through that console must reach the transmitter through our Write.
VOID CheckConsoleOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text) {
  // Clearing here, and taking the transmitter's count next, limits both measurements to what
  // follows, so output from the load cannot satisfy the check.
  SerialProbeClearCounts();
  UINT32 Before = EmuTxCount();
  EFI_STATUS Status = Text->OutputString(Text, u"e2e!");
  UINT32 Calls = SerialCalls[SerialServiceWrite].Calls;
  UINT32 Bytes = SerialCalls[SerialServiceWrite].Bytes;
  UINT32 Sent = EmuTxCount() - Before;
  static constexpr char Wanted[] = "e2e!";
  bool Found = false;
  // The terminal may send control sequences around the text, so the four bytes are looked for at
  // every offset but must be adjacent. With 6 bytes sent, At runs from 0 to 2; with fewer than 4
  // the loop never starts and Found stays false.
  for (UINT32 At = 0; !Found && At + 4 <= Sent; ++At) {
    Found = true;
    for (UINT32 I = 0; Found && I < 4; ++I) {
      Found = EmuTxByte(Before + At + I) == static_cast<UINT8>(Wanted[I]);
    }
  }
  if (Status != EFI_SUCCESS || Calls == 0 || !Found) {
    CountFailure();
    FailLine("console-output")
        .Status(Status)
        .S(", ")
        .D(Calls)
        .S(" Writes, ")
        .D(Sent)
        .S(" bytes transmitted, \"e2e!\" ")
        .S(Found ? "among them" : "not among them")
        .Emit();
  } else {
    (VOID) Pass("console-output");
  }
  Info().S("console \"e2e!\": ").D(Calls).S(" Writes, ").D(Bytes).S(" bytes").Emit();
}

} // namespace

VOID CheckTerminal() {
  CheckLoadCalls();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text = CheckConsoleChild();
  if (Text == nullptr) {
    return;
  }
  CheckConsoleOutput(Text);
  // What the terminal calls on its own, while the firmware idles for 100 ms.
  SerialProbeClearCounts();
  Wait(100000);
  // Reported for information: no number of calls fails here.
  ReportCalls("calls in 100 ms idle");
}

// An exclusive open makes the firmware disconnect a driver that holds the port BY_DRIVER, so the
// terminal lets go of it. Use *Io only when the status is EFI_SUCCESS.
EFI_STATUS TakeSerialOf(EFI_HANDLE Handle, EFI_SERIAL_IO_PROTOCOL **Io) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = Bs->OpenProtocol(Handle, GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), &Interface,
                                       Self, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE);
  *Io = static_cast<EFI_SERIAL_IO_PROTOCOL *>(Interface);
  return Status;
}

EFI_STATUS GiveSerialBack(EFI_HANDLE Handle) {
  // The agent and the null controller must be the same as in TakeSerialOf, or the firmware finds
  // no matching open to close.
  EFI_STATUS Status =
      Bs->CloseProtocol(Handle, GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), Self, nullptr);
  // Connecting comes after the close because a driver cannot bind while the exclusive open stands.
  // TRUE connects recursively, so drivers are also started on the children that appear.
  return EFI_ERROR(Status) ? Status : Bs->ConnectController(Handle, nullptr, nullptr, TRUE);
}

bool TakeSerial(const char *Name) {
  EFI_SERIAL_IO_PROTOCOL *Io = nullptr;
  return ExpectStatus(Name, TakeSerialOf(SerialHandle, &Io), EFI_SUCCESS);
}

// A successful connect does not show that the terminal was the driver that bound, so the console
// child must be found again too.
VOID ReleaseSerial(const char *Name) {
  EFI_STATUS Status = GiveSerialBack(SerialHandle);
  (VOID) Check(Name, !EFI_ERROR(Status) && FindConsoleChild() != nullptr,
               "the terminal did not bind to the Serial I/O again");
}
