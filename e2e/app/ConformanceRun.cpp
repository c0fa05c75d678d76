// SPDX-License-Identifier: BSD-2-Clause-Patent
// The conformance table in the boot: its rows against our Serial I/O, each judged against what
// this build must give, then against the firmware's own serial device on the machine's PL011,
// found by its device path, with nothing of ours on it and only reported. Each port is taken from
// the firmware's terminal while its rows run, so that no other reader takes its bytes. While the
// stock port is taken, the firmware's console has no way out, and after its Reset the console's
// text may not reach the screen at all: its rows are written to a file on the boot disk
// (\CONFORM.TXT), which the runner reads after the boot, and the boot's own lines are held until
// the port is handed back. One line per row:
//   conform PORT ROW: PASS | FAIL what was wrong | SKIP what the hardware lacks
#include "Checks.h"
#include "Conformance.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"

namespace {

constexpr const char *VerdictNames[] = {"PASS", "FAIL", "SKIP"};

// The row's line, built but not printed.
Line &RowLine(const CONFORM_PORT &Port, const CONFORM_ROW &Row, const OUTCOME &Got) {
  Line &L = Info().S("conform ").S(Port.Name).S(" ").S(Row.Name).S(": ");
  L.S(VerdictNames[static_cast<UINT8>(Got.Verdict)]);
  if (Got.What != nullptr) {
    L.S(" ").S(Got.What);
  }
  if (Got.HasStatus) {
    L.S(" ").Status(Got.Status);
  }
  if (Got.Field != nullptr) {
    L.S(": ").S(Got.Field).S(" ").D(Got.Value);
  }
  return L;
}

// ---- Our port: the emulated UART behind it.

VOID ReleaseHeldTx() {
  EmuSetTxBusyReads(0);
}
VOID HoldOurTx(UINT64 Until) {
  EmuSetTxBusyReads(0xFFFFFFFFU);
  EmuPreemptAt(Until, ReleaseHeldTx);
}
VOID EndOurHold() {
  EmuPreemptCancel();
  EmuSetTxBusyReads(0);
}

// Runs the rows on our port: a line each, and one check that each gave what this build must.
VOID RunOurs() {
  const CONFORM_PORT Port = {
      "ours",
      Serial,
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(SerialPath),
      "the line is fixed at 115200 8N1: nothing in the driver programs it",
      nullptr,
      "the serial UART has no loopback path",
      "the serial UART has no modem lines",
      EmuFeed,
      EmuBytesToArrive,
      HoldOurTx,
      EndOurHold,
      EmuTxCount,
  };
  ConformBegin();
  UINT32 Differ = 0;
  for (UINTN I = 0; I < ConformRowCount; ++I) {
    const CONFORM_ROW &Row = ConformRows[I];
    OUTCOME Got = Row.Run(Port, Row.Arg);
    VERDICT Want = ConformExpected(Row);
    Line &L = RowLine(Port, Row, Got);
    if (Got.Verdict == VERDICT::Fail && Want == VERDICT::Fail) {
      L.S(" (a departure of this build)");
    }
    L.Emit();
    if (Got.Verdict != Want) {
      (Differ == 0 ? FailLine("conform-ours") : MoreLine("conform-ours"))
          .S(Row.Name)
          .S(" gave ")
          .S(VerdictNames[static_cast<UINT8>(Got.Verdict)])
          .S(", this build must give ")
          .S(VerdictNames[static_cast<UINT8>(Want)])
          .Emit();
      ++Differ;
    }
  }
  if (Differ == 0) {
    (VOID) Pass("conform-ours");
  } else {
    CountFailure();
  }
}

// ---- The stock port.

// The rows' lines for the file, as ASCII lines.
constexpr UINTN KeptCapacity = 12288;
constinit char Kept[KeptCapacity] = {};
constinit UINTN KeptLength = 0;

VOID Keep(Line &L) {
  for (UINTN I = 0; I < L.Length && KeptLength + 2 < KeptCapacity; ++I) {
    Kept[KeptLength++] = static_cast<char>(L.Text[I] < 0x80 ? L.Text[I] : '?');
  }
  Kept[KeptLength++] = '\n';
  L.Length = 0;
}

VOID ReportPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  Line &L = Info().S("conform stock: its device path");
  for (const auto *Node = Path; !IsEndNode(Node) && NodeLength(Node) >= 4;
       Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
           reinterpret_cast<const UINT8 *>(Node) + NodeLength(Node))) {
    L.S(" ").X(Node->Type).S("/").X(Node->SubType);
    if (Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_VENDOR_DP) {
      L.S(" vendor ").X(reinterpret_cast<const VENDOR_DEVICE_PATH *>(Node)->Guid.Data1);
    }
  }
  L.Emit();
}

// The rows on the stock port, kept for the file; then its attributes and control bits as they
// were before, and the port handed back to the terminal.
VOID RunStock(EFI_SERIAL_IO_PROTOCOL *Io, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const CONFORM_PORT Port = {
      "stock", Io,      Path,    nullptr, "its line takes other settings",
      nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr,
  };
  const EFI_SERIAL_IO_MODE Before = *Io->Mode;
  UINT32 Control = 0;
  (VOID) Io->GetControl(Io, &Control);
  ConformBegin();
  for (UINTN I = 0; I < ConformRowCount; ++I) {
    const CONFORM_ROW &Row = ConformRows[I];
    Keep(RowLine(Port, Row, Row.Run(Port, Row.Arg)));
  }
  (VOID) Io->SetAttributes(Io, Before.BaudRate, Before.ReceiveFifoDepth, Before.Timeout,
                           static_cast<EFI_PARITY_TYPE>(Before.Parity),
                           static_cast<UINT8>(Before.DataBits),
                           static_cast<EFI_STOP_BITS_TYPE>(Before.StopBits));
  (VOID) Io->SetControl(Io, Control & Before.ControlMask & 0x7003U);
}

} // namespace

VOID ConformOurs() {
  if (!TakeSerial("conform-ours-taken")) {
    return;
  }
  RunOurs();
  ReleaseSerial("conform-ours-given-back");
}

VOID ConformStock() {
  const EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_HANDLE Stock = StockSerialHandle(&Path);
  if (!Check("conform-stock-found", Stock != nullptr,
             "no single other Serial I/O with a UART node in its device path")) {
    return;
  }
  ReportPath(Path);
  ReportHold();
  EFI_SERIAL_IO_PROTOCOL *Io = nullptr;
  if (EFI_ERROR(TakeSerialOf(Stock, &Io))) {
    ReportRelease(St);
    (VOID) Fail("conform-stock-taken", "the firmware's terminal would not let go of it");
    return;
  }
  RunStock(Io, Path);
  EFI_STATUS Written = WriteBootFile(u"\\CONFORM.TXT", Kept, KeptLength);
  EFI_STATUS Back = GiveSerialBack(Stock);
  ReportRelease(St);
  (VOID) ExpectStatus("conform-stock-written", Written, EFI_SUCCESS);
  (VOID) ExpectStatus("conform-stock-given-back", Back, EFI_SUCCESS);
}
