// SPDX-License-Identifier: BSD-2-Clause-Patent
// The rows of the conformance table. Each row calls the port's services as the UEFI
// specification's Serial I/O Protocol section describes them and judges the answers and Mode by
// that text alone: SetAttributes takes 0 (or DefaultParity, DefaultStopBits) for the default of
// each attribute, the defaults of a UART being 115200 baud, a receive FIFO of 1, a timeout of
// 1,000,000 us per character, no parity, 8 data bits and one stop bit, and answers an attribute
// it cannot take with EFI_INVALID_PARAMETER; ControlMask names the control bits the device
// supports and always the input-buffer-empty bit; SetControl answers a bit it does not support
// with EFI_UNSUPPORTED; Read and Write stop with EFI_TIMEOUT and the count moved when a
// character does not come or go within the timeout, EFI_SUCCESS meaning the whole buffer moved.
// Rows that change the attributes set the defaults again after them.
#include "Conformance.h"
#include "LegacySerialDxe/Settings.h"
#include "SerialProbe.h"
#include "e2e/common/ArmTimer.h"
#include "e2e/common/Boot.h"

namespace {

constexpr UINT32 SoftwareLoopback = 0x2000;
constexpr UINT32 HardwareLoopback = 0x1000;
constexpr UINT32 FlowControl = 0x4000;
// The bits a caller may set: data terminal ready, request to send and the three above.
constexpr UINT32 SettableBits = 0x0001 | 0x0002 | HardwareLoopback | SoftwareLoopback | FlowControl;
constexpr UINT32 InputEmpty = EFI_SERIAL_INPUT_BUFFER_EMPTY;
constexpr UINT32 DefaultTimeout = 1000000;
// The timeout the rows that wait set, so that a wait costs the boot little.
constexpr UINT32 ShortTimeout = 100000;
constexpr UINT32 LineRate = 115200;

using ATTRIBUTES = SERIAL_ATTRIBUTES;
constexpr ATTRIBUTES Defaults = {115200, 1, DefaultTimeout, NoParity, 8, OneStopBit};

// ---- The answers seen since ConformBegin, judged against each service's status list.
enum SERVICE : UINT8 { Reset, SetAttributes, SetControl, GetControl, Write, Read, Services };
struct SEEN {
  bool Stray;        // an answer outside the list came
  EFI_STATUS Status; // the first such answer
};
constinit SEEN Seen[Services] = {};
constexpr EFI_STATUS Lists[Services][3] = {
    {EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
    {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR},
    {EFI_SUCCESS, EFI_UNSUPPORTED, EFI_DEVICE_ERROR},
    {EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
    {EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_TIMEOUT},
    {EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_TIMEOUT},
};

EFI_STATUS Answer(SERVICE Service, EFI_STATUS Status) {
  const EFI_STATUS *List = Lists[Service];
  if (Status != List[0] && Status != List[1] && Status != List[2] && !Seen[Service].Stray) {
    Seen[Service] = {true, Status};
  }
  return Status;
}

EFI_STATUS Set(const CONFORM_PORT &Port, const ATTRIBUTES &A) {
  return Answer(SetAttributes,
                Port.Io->SetAttributes(Port.Io, A.BaudRate, A.ReceiveFifoDepth, A.Timeout,
                                       static_cast<EFI_PARITY_TYPE>(A.Parity),
                                       static_cast<UINT8>(A.DataBits),
                                       static_cast<EFI_STOP_BITS_TYPE>(A.StopBits)));
}
EFI_STATUS Control(const CONFORM_PORT &Port, UINT32 Bits) {
  return Answer(SetControl, Port.Io->SetControl(Port.Io, Bits));
}
UINT32 ControlBits(const CONFORM_PORT &Port, EFI_STATUS *Status = nullptr) {
  UINT32 Bits = 0;
  EFI_STATUS Got = Answer(GetControl, Port.Io->GetControl(Port.Io, &Bits));
  if (Status != nullptr) {
    *Status = Got;
  }
  return Bits;
}
EFI_STATUS Send(const CONFORM_PORT &Port, const VOID *Bytes, UINTN *Count) {
  return Answer(Write, Port.Io->Write(Port.Io, Count, const_cast<VOID *>(Bytes)));
}
EFI_STATUS Take(const CONFORM_PORT &Port, UINT8 *Bytes, UINTN *Count) {
  return Answer(Read, Port.Io->Read(Port.Io, Count, Bytes));
}

// ---- Outcomes.
constexpr OUTCOME Passed() {
  return {VERDICT::Pass, nullptr, false, 0, nullptr, 0};
}
constexpr OUTCOME Failed(const char *What) {
  return {VERDICT::Fail, What, false, 0, nullptr, 0};
}
constexpr OUTCOME Answered(const char *What, EFI_STATUS Status) {
  return {VERDICT::Fail, What, true, Status, nullptr, 0};
}
constexpr OUTCOME FieldIs(const char *What, const char *Field, UINT64 Value) {
  return {VERDICT::Fail, What, false, 0, Field, Value};
}
constexpr OUTCOME Skipped(const char *Why) {
  return {VERDICT::Skip, Why, false, 0, nullptr, 0};
}

// The first field of Mode that differs from Want, as a failure; PASS when none does.
OUTCOME ModeIs(const CONFORM_PORT &Port, const ATTRIBUTES &Want, const char *What) {
  const EFI_SERIAL_IO_MODE &M = *Port.Io->Mode;
  struct {
    const char *Name;
    UINT64 Got;
    UINT64 Want;
  } const Fields[] = {{"Mode->BaudRate", M.BaudRate, Want.BaudRate},
                      {"Mode->ReceiveFifoDepth", M.ReceiveFifoDepth, Want.ReceiveFifoDepth},
                      {"Mode->Timeout", M.Timeout, Want.Timeout},
                      {"Mode->Parity", M.Parity, Want.Parity},
                      {"Mode->DataBits", M.DataBits, Want.DataBits},
                      {"Mode->StopBits", M.StopBits, Want.StopBits}};
  for (const auto &F : Fields) {
    if (F.Got != F.Want) {
      return FieldIs(What, F.Name, F.Got);
    }
  }
  return Passed();
}

ATTRIBUTES ModeNow(const CONFORM_PORT &Port) {
  const EFI_SERIAL_IO_MODE &M = *Port.Io->Mode;
  return {M.BaudRate, M.ReceiveFifoDepth, M.Timeout, M.Parity, M.DataBits, M.StopBits};
}

// Sets the attributes and expects EFI_SUCCESS with Mode showing Shown; the defaults again after.
OUTCOME SetAndShow(const CONFORM_PORT &Port, const ATTRIBUTES &Ask, const ATTRIBUTES &Shown) {
  EFI_STATUS Status = Set(Port, Ask);
  OUTCOME Result = Status != EFI_SUCCESS ? Answered("SetAttributes answered", Status)
                                         : ModeIs(Port, Shown, "after EFI_SUCCESS");
  (VOID) Set(Port, Defaults);
  return Result;
}

// Takes whatever the port holds, so that a row starts with nothing buffered; a byte at a time
// while GetControl shows one, so that no Read waits out a timeout.
VOID Drain(const CONFORM_PORT &Port) {
  UINT8 Byte = 0;
  for (UINT32 I = 0; I < 4096 && (ControlBits(Port) & InputEmpty) == 0; ++I) {
    UINTN One = 1;
    (VOID) Take(Port, &Byte, &One);
  }
}

// ---- The rows.

OUTCOME Revision(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  UINT32 R = Port.Io->Revision;
  return R == 0x00010000 || R == EFI_SERIAL_IO_PROTOCOL_REVISION1p1
             ? Passed()
             : FieldIs("not a revision of the protocol", "Revision", R);
}

OUTCOME MaskHasInputEmpty(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  UINT32 Mask = Port.Io->Mode->ControlMask;
  return (Mask & InputEmpty) != 0
             ? Passed()
             : FieldIs("lacks the input-buffer-empty bit", "ControlMask", Mask);
}

OUTCOME ControlWithinMask(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  EFI_STATUS Status = EFI_SUCCESS;
  UINT32 Bits = ControlBits(Port, &Status) & SettableBits;
  if (Status != EFI_SUCCESS) {
    return Answered("GetControl answered", Status);
  }
  return (Bits & ~Port.Io->Mode->ControlMask) == 0
             ? Passed()
             : FieldIs("GetControl shows a bit ControlMask does not name", "bits", Bits);
}

// Arg: 0 every attribute its default (0 and the Default enums), 1 the defaults by value.
OUTCOME SetDefaults(const CONFORM_PORT &Port, UINT32 Arg) {
  constexpr ATTRIBUTES Zeros = {0, 0, 0, DefaultParity, 0, DefaultStopBits};
  return SetAndShow(Port, Arg == 0 ? Zeros : Defaults, Defaults);
}

// Arg: the timeout, which Mode must then show.
OUTCOME SetTimeout(const CONFORM_PORT &Port, UINT32 Arg) {
  ATTRIBUTES Ask = Defaults;
  Ask.Timeout = Arg;
  return SetAndShow(Port, Ask, Ask);
}

// Values out of every UART's range: parity 6, stop bits 4, 9 data bits.
constexpr ATTRIBUTES OutOfRange[] = {{115200, 1, DefaultTimeout, 6, 8, OneStopBit},
                                     {115200, 1, DefaultTimeout, NoParity, 8, 4},
                                     {115200, 1, DefaultTimeout, NoParity, 9, OneStopBit}};
// Settings a programmable line takes: 9600 baud, even parity, 7 data bits, two stop bits.
constexpr ATTRIBUTES OtherLines[] = {{9600, 1, DefaultTimeout, NoParity, 8, OneStopBit},
                                     {115200, 1, DefaultTimeout, EvenParity, 8, OneStopBit},
                                     {115200, 1, DefaultTimeout, NoParity, 7, OneStopBit},
                                     {115200, 1, DefaultTimeout, NoParity, 8, TwoStopBits}};

// SetAttributes must refuse Ask with EFI_INVALID_PARAMETER and leave Mode as it was.
OUTCOME Refused(const CONFORM_PORT &Port, const ATTRIBUTES &Ask) {
  (VOID) Set(Port, Defaults);
  ATTRIBUTES Before = ModeNow(Port);
  EFI_STATUS Status = Set(Port, Ask);
  OUTCOME Result = Status != EFI_INVALID_PARAMETER ? Answered("SetAttributes answered", Status)
                                                   : ModeIs(Port, Before, "Mode changed");
  (VOID) Set(Port, Defaults);
  return Result;
}

OUTCOME SetOutOfRange(const CONFORM_PORT &Port, UINT32 Arg) {
  return Refused(Port, OutOfRange[Arg]);
}

OUTCOME SetOtherLine(const CONFORM_PORT &Port, UINT32 Arg) {
  if (Port.NoOtherLine != nullptr) {
    return Skipped(Port.NoOtherLine);
  }
  return SetAndShow(Port, OtherLines[Arg], OtherLines[Arg]);
}

OUTCOME OtherLineRefused(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  if (Port.FixedLine != nullptr) {
    return Skipped(Port.FixedLine);
  }
  return Refused(Port, OtherLines[0]);
}

// The UART node of the port's device path carries the line that Mode shows.
OUTCOME PathMatchesMode(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  const auto *Node = Port.Path;
  while (Node != nullptr && !IsEndNode(Node) &&
         !(Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_UART_DP)) {
    UINTN Length = NodeLength(Node);
    Node = Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)
               ? nullptr
               : reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
                     reinterpret_cast<const UINT8 *>(Node) + Length);
  }
  if (Node == nullptr || IsEndNode(Node) || NodeLength(Node) != sizeof(UART_DEVICE_PATH)) {
    return Failed("the device path has no UART node");
  }
  UART_DEVICE_PATH Uart = {};
  CopyBytes(&Uart, Node, sizeof(Uart));
  const EFI_SERIAL_IO_MODE &M = *Port.Io->Mode;
  if (Uart.BaudRate != M.BaudRate) {
    return FieldIs("the UART node differs from Mode", "BaudRate", Uart.BaudRate);
  }
  if (Uart.DataBits != M.DataBits || Uart.Parity != M.Parity || Uart.StopBits != M.StopBits) {
    return FieldIs("the UART node differs from Mode", "DataBits, Parity, StopBits",
                   (UINT32{Uart.DataBits} << 16) | (UINT32{Uart.Parity} << 8) | Uart.StopBits);
  }
  return Passed();
}

OUTCOME ControlNone(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  EFI_STATUS Status = Control(Port, 0);
  return Status == EFI_SUCCESS ? Passed() : Answered("SetControl(0) answered", Status);
}

// Every settable bit ControlMask does not name is refused with EFI_UNSUPPORTED and not shown.
OUTCOME ControlUnsupported(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  UINT32 Unsupported = SettableBits & ~Port.Io->Mode->ControlMask;
  if (Unsupported == 0) {
    return Skipped("ControlMask names every control bit");
  }
  for (UINT32 Bit = 1; Bit != 0 && Bit <= Unsupported; Bit <<= 1) {
    if ((Unsupported & Bit) == 0) {
      continue;
    }
    EFI_STATUS Status = Control(Port, Bit);
    if (Status != EFI_UNSUPPORTED) {
      (VOID) Control(Port, 0);
      return Answered("a bit ControlMask does not name was answered", Status);
    }
    if ((ControlBits(Port) & Bit) != 0) {
      return FieldIs("GetControl shows the refused bit", "bit", Bit);
    }
  }
  return Passed();
}

// Bytes at the port's receiver: arriving from the line, or written in software loopback; false
// when the port can take neither way.
bool MakeArrive(const CONFORM_PORT &Port, const UINT8 *Bytes, UINT32 Count) {
  if (Port.Arrive != nullptr) {
    Port.Arrive(Bytes, Count, LineRate);
    while (Port.ToArrive() != 0) {
      Wait(1000);
    }
    Wait(1000);
    return true;
  }
  if ((Port.Io->Mode->ControlMask & SoftwareLoopback) == 0 ||
      Control(Port, SoftwareLoopback) != EFI_SUCCESS) {
    return false;
  }
  UINTN Sent = Count;
  EFI_STATUS Status = Send(Port, Bytes, &Sent);
  (VOID) Control(Port, 0);
  return Status == EFI_SUCCESS && Sent == Count;
}

constexpr char NoArrivals[] = "nothing we have drives its receive line, and no software loopback";
constexpr UINT8 Probe[] = {'u', 'e', 'f'};

OUTCOME InputEmptyShown(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  Drain(Port);
  return (ControlBits(Port) & InputEmpty) != 0
             ? Passed()
             : Failed("nothing buffered, yet no input-buffer-empty bit");
}

OUTCOME InputNotEmptyShown(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  Drain(Port);
  if (!MakeArrive(Port, Probe, 1)) {
    return Skipped(NoArrivals);
  }
  UINT32 Bits = ControlBits(Port);
  Drain(Port);
  return (Bits & InputEmpty) == 0 ? Passed()
                                  : Failed("a byte buffered, yet the input-buffer-empty bit");
}

OUTCOME Loopback(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  if ((Port.Io->Mode->ControlMask & SoftwareLoopback) == 0) {
    return Skipped("ControlMask offers no software loopback");
  }
  Drain(Port);
  EFI_STATUS Status = Control(Port, SoftwareLoopback);
  if (Status != EFI_SUCCESS) {
    return Answered("SetControl(software loopback) answered", Status);
  }
  UINT32 Shown = ControlBits(Port);
  UINT32 TxBefore = Port.TxCount != nullptr ? Port.TxCount() : 0;
  UINTN Sent = sizeof(Probe);
  Status = Send(Port, Probe, &Sent);
  UINT32 Left = Port.TxCount != nullptr ? Port.TxCount() - TxBefore : 0;
  UINT8 Got[sizeof(Probe)] = {};
  UINTN Count = sizeof(Got);
  EFI_STATUS ReadStatus = Take(Port, Got, &Count);
  EFI_STATUS Off = Control(Port, 0);
  if ((Shown & SoftwareLoopback) == 0) {
    return FieldIs("GetControl does not show the loopback bit", "bits", Shown);
  }
  if (Status != EFI_SUCCESS || Sent != sizeof(Probe)) {
    return Answered("Write in loopback answered", Status);
  }
  if (Left != 0) {
    return FieldIs("bytes written in loopback left the transmitter", "bytes", Left);
  }
  if (ReadStatus != EFI_SUCCESS || Count != sizeof(Probe) || !BytesEqual(Got, Probe, Count)) {
    return FieldIs("Read did not give back what was written", "bytes", Count);
  }
  return Off == EFI_SUCCESS && (ControlBits(Port) & SoftwareLoopback) == 0
             ? Passed()
             : Answered("loopback did not end: SetControl(0) answered", Off);
}

// Arg: the bit; the port says whether its hardware has what the bit needs.
OUTCOME HardwareBit(const CONFORM_PORT &Port, UINT32 Arg) {
  const char *Lacks = Arg == HardwareLoopback ? Port.NoHardwareLoopback : Port.NoFlowControl;
  if (Lacks != nullptr) {
    return Skipped(Lacks);
  }
  if ((Port.Io->Mode->ControlMask & Arg) == 0) {
    return Skipped("ControlMask does not offer it");
  }
  EFI_STATUS Status = Control(Port, Arg);
  bool Shown = (ControlBits(Port) & Arg) != 0;
  (VOID) Control(Port, 0);
  if (Status != EFI_SUCCESS) {
    return Answered("SetControl answered", Status);
  }
  return Shown ? Passed() : Failed("GetControl does not show the bit set");
}

constexpr UINT8 Text[] = {'[', 'u', 'e', 'f', 'i', ']', '\r', '\n'};

OUTCOME WriteWhole(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  UINT32 Before = Port.TxCount != nullptr ? Port.TxCount() : 0;
  UINTN Count = sizeof(Text);
  EFI_STATUS Status = Send(Port, Text, &Count);
  if (Status != EFI_SUCCESS) {
    return Answered("Write answered", Status);
  }
  if (Count != sizeof(Text)) {
    return FieldIs("EFI_SUCCESS with a short count", "count", Count);
  }
  if (Port.TxCount != nullptr && Port.TxCount() - Before != sizeof(Text)) {
    return FieldIs("the transmitter did not send them all", "bytes", Port.TxCount() - Before);
  }
  return Passed();
}

OUTCOME WriteNothing(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  UINTN Count = 0;
  EFI_STATUS Status = Send(Port, Text, &Count);
  if (Status != EFI_SUCCESS) {
    return Answered("a Write of nothing answered", Status);
  }
  return Count == 0 ? Passed() : FieldIs("a Write of nothing moved bytes", "count", Count);
}

// Sets the short timeout for a row that waits. The row runs whatever the answer, so that it
// judges the service it is about; a refusal fails a row whose service answered as it should.
EFI_STATUS SetShortTimeout(const CONFORM_PORT &Port) {
  ATTRIBUTES Ask = Defaults;
  Ask.Timeout = ShortTimeout;
  return Set(Port, Ask);
}

OUTCOME AfterTimeoutSet(EFI_STATUS TimeoutSet, const OUTCOME &Result) {
  return Result.Verdict == VERDICT::Pass && TimeoutSet != EFI_SUCCESS
             ? Answered("SetAttributes(timeout 100000 us) answered", TimeoutSet)
             : Result;
}

UINT64 Ticks(UINT64 Microseconds) {
  return Divide(Microseconds * ArmTimerFrequency, 1000000);
}

// The transmitter takes one byte and then nothing for three timeouts: Write must stop with
// EFI_TIMEOUT and the one byte counted, before the transmitter takes the next.
OUTCOME WriteTimesOut(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  if (Port.HoldTx == nullptr) {
    return Skipped("nothing we have can hold its transmitter busy");
  }
  EFI_STATUS TimeoutSet = SetShortTimeout(Port);
  UINT64 Release = ArmCounter() + Ticks(3 * ShortTimeout);
  Port.HoldTx(Release);
  UINTN Count = sizeof(Text);
  EFI_STATUS Status = Send(Port, Text, &Count);
  bool Held = ArmCounter() < Release;
  Port.ReleaseTx();
  (VOID) Set(Port, Defaults);
  if (Status != EFI_TIMEOUT) {
    return Answered(Held ? "Write to a held transmitter answered"
                         : "Write waited past three timeouts and answered",
                    Status);
  }
  return AfterTimeoutSet(TimeoutSet,
                         Count == 1 ? Passed()
                                    : FieldIs("EFI_TIMEOUT with the wrong count", "count", Count));
}

// Arg: the bytes asked for, with three arriving first: 3 must give EFI_SUCCESS and 3 bytes, more
// EFI_TIMEOUT with the 3.
OUTCOME ReadArrived(const CONFORM_PORT &Port, UINT32 Arg) {
  Drain(Port);
  EFI_STATUS TimeoutSet = Arg > sizeof(Probe) ? SetShortTimeout(Port) : EFI_SUCCESS;
  if (!MakeArrive(Port, Probe, sizeof(Probe))) {
    (VOID) Set(Port, Defaults);
    return Skipped(NoArrivals);
  }
  UINT8 Got[8] = {};
  UINTN Count = Arg;
  EFI_STATUS Status = Take(Port, Got, &Count);
  (VOID) Set(Port, Defaults);
  EFI_STATUS Want = Arg == sizeof(Probe) ? EFI_SUCCESS : EFI_TIMEOUT;
  if (Status != Want) {
    return Answered(Arg == sizeof(Probe) ? "Read of what was buffered answered"
                                         : "Read of more than arrived answered",
                    Status);
  }
  return AfterTimeoutSet(TimeoutSet, Count == sizeof(Probe) && BytesEqual(Got, Probe, Count)
                                         ? Passed()
                                         : FieldIs("not the bytes that arrived", "count", Count));
}

OUTCOME ReadNothing(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  Drain(Port);
  (VOID) SetShortTimeout(Port);
  UINT8 Byte = 0;
  UINTN Count = 1;
  EFI_STATUS Status = Take(Port, &Byte, &Count);
  (VOID) Set(Port, Defaults);
  if (Status != EFI_TIMEOUT) {
    return Answered("Read with nothing to arrive answered", Status);
  }
  return Count == 0 ? Passed() : FieldIs("EFI_TIMEOUT with bytes", "count", Count);
}

// Nothing arrives: Read must wait out the timeout before EFI_TIMEOUT.
OUTCOME ReadWaitsTimeout(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  Drain(Port);
  EFI_STATUS TimeoutSet = SetShortTimeout(Port);
  UINT8 Byte = 0;
  UINTN Count = 1;
  UINT64 Start = ArmCounter();
  EFI_STATUS Status = Take(Port, &Byte, &Count);
  UINT64 Waited = Divide((ArmCounter() - Start) * 1000000, ArmTimerFrequency);
  (VOID) Set(Port, Defaults);
  if (Status != EFI_TIMEOUT || Count != 0) {
    return Answered("Read with nothing to arrive answered", Status);
  }
  return AfterTimeoutSet(TimeoutSet, Waited >= ShortTimeout ? Passed()
                                                            : FieldIs("returned before the timeout",
                                                                      "us waited", Waited));
}

// Four bytes arrive 10 ms apart, well within the timeout of each: a Read of four started before
// the first must wait for each and give all four with EFI_SUCCESS.
OUTCOME ReadWaitsForBytes(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  if (Port.Arrive == nullptr) {
    return Skipped("nothing we have drives its receive line at a chosen time");
  }
  Drain(Port);
  EFI_STATUS TimeoutSet = SetShortTimeout(Port);
  static constexpr UINT8 Slow[] = {'s', 'l', 'o', 'w'};
  Port.Arrive(Slow, sizeof(Slow), 1000); // ten bits each at 1000 baud: 10 ms apart
  UINT8 Got[sizeof(Slow)] = {};
  UINTN Count = sizeof(Got);
  EFI_STATUS Status = Take(Port, Got, &Count);
  while (Port.ToArrive() != 0) {
    Wait(1000);
  }
  (VOID) Set(Port, Defaults);
  Drain(Port);
  if (Status != EFI_SUCCESS) {
    return Answered("Read answered", Status);
  }
  return AfterTimeoutSet(TimeoutSet,
                         Count == sizeof(Slow) && BytesEqual(Got, Slow, Count)
                             ? Passed()
                             : FieldIs("EFI_SUCCESS without the four bytes", "count", Count));
}

OUTCOME ResetAnswers(const CONFORM_PORT &Port, UINT32 /*Arg*/) {
  EFI_STATUS Status = Answer(Reset, Port.Io->Reset(Port.Io));
  return Status == EFI_SUCCESS ? Passed() : Answered("Reset answered", Status);
}

// Arg: the service whose answers, all through the table, must be in its status list.
OUTCOME StatusList(const CONFORM_PORT & /*Port*/, UINT32 Arg) {
  return Seen[Arg].Stray ? Answered("an answer outside the service's list", Seen[Arg].Status)
                         : Passed();
}

constexpr VERDICT P = VERDICT::Pass;
constexpr VERDICT F = VERDICT::Fail;
constexpr VERDICT S = VERDICT::Skip;

} // namespace

// Name, run, its argument; our port's verdict in the default build, with the line's settings
// accepted, and in the conformance build.
constinit const CONFORM_ROW ConformRows[] = {
    {"revision", Revision, 0, P, P, P},
    {"control-mask-input-empty", MaskHasInputEmpty, 0, F, F, P},
    {"get-control-within-mask", ControlWithinMask, 0, P, P, P},
    {"set-attributes-zeros-default", SetDefaults, 0, F, F, P},
    {"set-attributes-default-values", SetDefaults, 1, F, F, P},
    {"set-attributes-timeout-1", SetTimeout, 1, F, F, P},
    {"set-attributes-timeout-1000000", SetTimeout, 1000000, F, F, P},
    {"set-attributes-timeout-100000000", SetTimeout, 100000000, F, F, P},
    {"set-attributes-parity-6-invalid", SetOutOfRange, 0, F, F, P},
    {"set-attributes-stop-bits-4-invalid", SetOutOfRange, 1, F, F, P},
    {"set-attributes-data-bits-9-invalid", SetOutOfRange, 2, F, F, P},
    {"set-attributes-9600-baud", SetOtherLine, 0, S, S, S},
    {"set-attributes-even-parity", SetOtherLine, 1, S, S, S},
    {"set-attributes-7-data-bits", SetOtherLine, 2, S, S, S},
    {"set-attributes-2-stop-bits", SetOtherLine, 3, S, S, S},
    {"set-attributes-untakable-invalid", OtherLineRefused, 0, F, F, P},
    {"device-path-matches-mode", PathMatchesMode, 0, P, P, P},
    {"set-control-none", ControlNone, 0, F, F, P},
    {"set-control-unsupported-bits", ControlUnsupported, 0, P, P, P},
    {"get-control-input-empty", InputEmptyShown, 0, P, P, P},
    {"get-control-input-not-empty", InputNotEmptyShown, 0, P, P, P},
    {"software-loopback", Loopback, 0, S, S, P},
    {"hardware-loopback", HardwareBit, HardwareLoopback, S, S, S},
    {"hardware-flow-control", HardwareBit, FlowControl, S, S, S},
    {"write-whole", WriteWhole, 0, P, P, P},
    {"write-zero-length", WriteNothing, 0, F, F, P},
    {"write-timeout", WriteTimesOut, 0, F, F, P},
    {"read-whole", ReadArrived, 3, P, P, P},
    {"read-short-timeout", ReadArrived, 8, F, F, P},
    {"read-empty-timeout", ReadNothing, 0, P, P, P},
    {"read-waits-timeout", ReadWaitsTimeout, 0, F, F, P},
    {"read-waits-for-bytes", ReadWaitsForBytes, 0, F, F, P},
    {"reset", ResetAnswers, 0, P, P, P},
    {"reset-status-list", StatusList, Reset, P, P, P},
    {"set-attributes-status-list", StatusList, SetAttributes, F, F, P},
    {"set-control-status-list", StatusList, SetControl, P, P, P},
    {"get-control-status-list", StatusList, GetControl, P, P, P},
    {"write-status-list", StatusList, Write, P, P, P},
    {"read-status-list", StatusList, Read, P, P, P},
};
constinit const UINTN ConformRowCount = sizeof(ConformRows) / sizeof(ConformRows[0]);

VERDICT ConformExpected(const CONFORM_ROW &Row) {
  if (SerialUefiConformance != 0) {
    return Row.Conformance;
  }
  return SerialAcceptLineSettings != 0 ? Row.LineSettings : Row.Default;
}

VOID ConformBegin() {
  for (SEEN &Entry : Seen) {
    Entry = {false, 0};
  }
}
