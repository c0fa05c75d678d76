// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HandOff.h"

#include "Checks.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"

namespace {

// QEMU virt's PL011, the firmware's console and the kernel's. During ExitBootServices no
// firmware service may be counted on, so the lines are written to its registers.
constexpr UINTN Pl011Data = 0x09000000;
// Polled before each character; bit 5 of this register, Pl011TxFull, is set while the transmit
// FIFO has no room.
constexpr UINTN Pl011Flags = 0x09000018;
constexpr UINT32 Pl011TxFull = 1U << 5;

// Has the signature of the text output protocol's OutputString, so report lines can reach the
// PL011 unchanged. It works by polling alone, without interrupts or timers. Each CHAR16 is cut to
// its low byte, so only 8-bit text survives: 0x0041 goes out as 'A', 0x2014 as 0x14.
EFI_STATUS EFIAPI Pl011OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL * /*This*/,
                                    const CHAR16 *String) {
  for (; *String != 0; ++String) {
    // A byte stored while the FIFO is full would be lost. The volatile read makes each pass ask
    // the device again.
    while ((*reinterpret_cast<volatile UINT32 *>(Pl011Flags) & Pl011TxFull) != 0) {
    }
    *reinterpret_cast<volatile UINT32 *>(Pl011Data) = static_cast<UINT8>(*String);
  }
  return EFI_SUCCESS;
}

// Only OutputString is filled in; a report that called another member through this table would
// call a null pointer.
constinit EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Pl011Console = {
    nullptr, Pl011OutputString, nullptr, nullptr, nullptr,
    nullptr, nullptr,           nullptr, nullptr, nullptr};

struct HAND_OFF {
  const char *Client;
  const TYPIST *Typist;
  // Found through the configuration table before the boot loader starts, as an OS finds it.
  const TRACE_BUFFER_HEADER *Trace;
};
// Static because the event is created with a null context. The pointers are kept as given, so the
// name and the TYPIST must outlive boot services.
constinit HAND_OFF HandOff = {};

VOID ReportSource() {
  bool Pending = false;
  bool Active = false;
  EmuControllerHolds(&Pending, &Active);
  Info()
      .S("hand-off: source ")
      .D(UartIrq())
      .S(" pending ")
      .D(Pending ? 1 : 0)
      .S(", active ")
      .D(Active ? 1 : 0)
      .S("; UART enables ")
      .X(EmuUartIntEnable())
      .S("; the line raised ")
      .D(EmuRaised())
      .S(" times, ")
      .D(EmuRxArrived())
      .S(" bytes received, ")
      .D(EndOfInterruptCalls())
      .S(" ends of interrupt by the image")
      .Emit();
  (VOID) Check("hand-off-source-quiet", !Pending && !Active,
               Active ? "the UART's interrupt is active at ExitBootServices: a run was never ended"
                      : "the UART's interrupt is pending at ExitBootServices");
}

struct NAMED_VALUE {
  const char *Name;
  UINT64 Value;
};

// "hand-off: Key name=value ...", in the names and the order that the initramfs's /init prints.
template <UINTN Count>
VOID ReportFields(const char *Key, const NAMED_VALUE (&Fields)[Count]) {
  // One Line is held by reference through the loop, so that all fields land on a single output
  // line, sent by Emit.
  Line &L = Info().S("hand-off: ").S(Key);
  for (const NAMED_VALUE &Field : Fields) {
    L.S(" ").S(Field.Name).S("=").X(Field.Value);
  }
  L.Emit();
}

VOID ReportTrace(const TRACE_BUFFER_HEADER *Trace) {
  if (Trace == nullptr) {
    Info().S("hand-off: trace-buffer none").Emit();
    return;
  }
  // The header is read now, not when its address was looked up, so these are its values at
  // ExitBootServices.
  const NAMED_VALUE Buffer[] = {
      {"address", reinterpret_cast<UINTN>(Trace)},
      {"signature", Trace->Signature},
      {"revision", Trace->Revision},
      {"total-size", Trace->TotalSize},
      {"entry-size", Trace->EntrySize},
      {"entry-count", Trace->EntryCount},
  };
  const NAMED_VALUE Counter[] = {
      {"frequency", Trace->CounterFrequency},
      {"start", Trace->CounterStart},
      {"end", Trace->CounterEnd},
      {"enabled", Trace->Enabled},
  };
  ReportFields("trace-buffer", Buffer);
  ReportFields("trace-counter", Counter);
}

VOID EFIAPI AtExitBootServices(EFI_EVENT /*Event*/, VOID * /*Context*/) {
  // Must come first: every line below goes to whichever console the report is set to.
  ReportTo(&Pl011Console);
  Step("exit boot services");
  ReportSource();
  ReportTrace(HandOff.Trace);
  PrintTranscript(HandOff.Client, HandOff.Typist->Run.From, EmuTxCount());
  ReportDone();
}

} // namespace

bool ReportAtHandOff(const char *Client, const TYPIST *Typist) {
  // Filled in before the event exists, so the notify function cannot find it empty. The
  // configuration table is searched here, leaving only a memory read for later.
  HandOff = {Client, Typist,
             static_cast<const TRACE_BUFFER_HEADER *>(ConfigTable(TRACE_BUFFER_GUID))};
  EFI_EVENT Event = nullptr;
  return ExpectStatus("hand-off-event",
                      Bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, AtExitBootServices,
                                      nullptr, &Event),
                      EFI_SUCCESS);
}
