// SPDX-License-Identifier: BSD-2-Clause-Patent
// How much of a paste each console keeps: the firmware's stock console, whose terminal reads the
// machine's PL011 through the firmware's own serial device, beside the terminal's console on our
// Serial I/O. The same printable pastes arrive at 115200 baud, 8N1, once at the PL011 (emulated
// with a 16- and then a 32-entry receive FIFO) and once at our UART, and are read through each
// terminal's console child by the same two readers: ReadKeyStroke as fast as it can be called,
// and, every 20 ms, all keys once WaitForKey is signalled. Keys typed 100 ms apart and the four
// arrow keys at line rate go the same ways. One INFO line per combination:
//   compare READER PATH SIZE paste BYTES: kept N of BYTES, lost N, last key MS ms
// kept counting the keys that match the paste in order. Our console must keep whole each paste
// whose backlog its ring holds (the 80-byte line, 1 KiB and 4 KiB with the default ring), and the
// typed and arrow keys; the stock console's figures are the firmware's and only reported.
#include "Checks.h"
#include "LegacySerialDxe/Settings.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"
#include "e2e/emulator/Pl011Emulator.h"

namespace {

constexpr UINT32 LineRate = 115200;
constexpr UINT32 PasteSizes[] = {80, 1024, 4096, 8192};
constexpr UINT32 LargestPaste = 8192;
constexpr UINT32 MostKeys = LargestPaste + 16;
constexpr UINT32 QuietMs = 200;   // nothing left to arrive and no key for this long: done
constexpr UINT32 TypedRate = 100; // baud: one byte of ten bits each 100 ms
constexpr UINT32 Pl011Depths[] = {16, 32};

enum READER : UINT8 { ReadAtOnce, ReadEvery20Ms };
constexpr const char *ReaderNames[] = {"at-once", "every-20ms"};

struct CONSOLE {
  const char *Path; // "stock" or "ours"
  const char *Kind; // "fifo" or "ring"
  UINT32 Size;      // PL011 FIFO depth, or our ring's entries
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In;
};

constinit UINT8 *Sent = nullptr;
constinit EFI_INPUT_KEY *Keys = nullptr;

struct READ_RESULT {
  UINT32 Keys;
  UINT64 LastKey; // counter ticks from the start of the feed to the last key read
};

// Reads keys until nothing is left to arrive and none came for QuietMs.
READ_RESULT ReadKeys(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In, READER Reader, UINT64 Start) {
  READ_RESULT Result = {0, 0};
  const UINT64 Quiet = Divide(EmuCounterFrequency() * QuietMs, 1000);
  UINT64 Active = EmuCounter();
  while (Result.Keys < MostKeys) {
    bool Take = true;
    if (Reader == ReadEvery20Ms) {
      Wait(20000);
      Take = Bs->CheckEvent(In->WaitForKey) == EFI_SUCCESS;
    }
    UINT32 Before = Result.Keys;
    while (Take && Result.Keys < MostKeys &&
           In->ReadKeyStroke(In, &Keys[Result.Keys]) == EFI_SUCCESS) {
      ++Result.Keys;
    }
    UINT64 Now = EmuCounter();
    if (Result.Keys != Before) {
      Result.LastKey = Now - Start;
      Active = Now;
    } else if (EmuBytesToArrive() != 0) {
      Active = Now;
    } else if (Now - Active > Quiet) {
      break;
    }
  }
  return Result;
}

// Keys that match Sent in order, each a character with no scan code; a key that matches none
// after the previous match is counted in *Stray.
UINT32 KeptInOrder(UINT32 Got, UINT32 Bytes, UINT32 *Stray) {
  UINT32 Next = 0;
  UINT32 Kept = 0;
  *Stray = 0;
  for (UINT32 I = 0; I < Got; ++I) {
    UINT32 At = Next;
    while (At < Bytes && (Keys[I].ScanCode != SCAN_NULL || Keys[I].UnicodeChar != Sent[At])) {
      ++At;
    }
    if (At == Bytes) {
      ++*Stray;
      continue;
    }
    ++Kept;
    Next = At + 1;
  }
  return Kept;
}

VOID Drain(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In) {
  Wait(50000);
  while (In->ReadKeyStroke(In, &Keys[0]) == EFI_SUCCESS) {
  }
}

// One feed read back: the INFO line, and for our console the check that it came whole.
struct RUN {
  const CONSOLE &Console;
  READER Reader;
  const char *What; // "paste", "typed" or "arrows"
  UINT32 Bytes;
  bool MustBeWhole;
};

VOID Report(const RUN &Run, UINT32 Kept, UINT32 Want, UINT32 Stray, UINT64 LastKey) {
  Line &L = Info()
                .S("compare ")
                .S(ReaderNames[Run.Reader])
                .S(" ")
                .S(Run.Console.Path)
                .S(" ")
                .S(Run.Console.Kind)
                .D(Run.Console.Size)
                .S(" ")
                .S(Run.What)
                .S(" ")
                .D(Want)
                .S(": kept ")
                .D(Kept)
                .S(" of ")
                .D(Want)
                .S(", lost ")
                .D(Want - Kept)
                .S(", last key ")
                .D(Divide(LastKey * 1000, EmuCounterFrequency()))
                .S(" ms");
  if (Stray != 0) {
    L.S(", stray keys ").D(Stray);
  }
  L.Emit();
  if (!Run.MustBeWhole) {
    return;
  }
  // The check's name: compare-ours-READER-WHAT-BYTES.
  char Text[48];
  UINTN At = 0;
  auto Put = [&](const char *Piece) {
    for (; *Piece != '\0' && At + 1 < sizeof(Text); ++Piece) {
      Text[At++] = *Piece;
    }
  };
  char Digits[11] = {};
  UINTN First = sizeof(Digits) - 1;
  for (UINT64 Rest = Want; First == sizeof(Digits) - 1 || Rest != 0; Rest = Divide(Rest, 10)) {
    Digits[--First] = static_cast<char>('0' + (Rest - Divide(Rest, 10) * 10));
  }
  Put("compare-ours-");
  Put(ReaderNames[Run.Reader]);
  Put("-");
  Put(Run.What);
  Put("-");
  Put(&Digits[First]);
  Text[At] = '\0';
  if (Kept == Want && Stray == 0) {
    (VOID) Pass(Text);
    return;
  }
  CountFailure();
  FailLine(Text).D(Kept).S(" of ").D(Want).S(" kept, ").D(Stray).S(" stray").Emit();
}

// Sent's first Bytes arrive at Rate and are read back; the keys must be those characters.
VOID SendText(const CONSOLE &Console, READER Reader, const char *What, UINT32 Bytes, UINT32 Rate,
              bool MustBeWhole) {
  Drain(Console.In);
  UINT64 Start = EmuCounter();
  EmuFeed(Sent, Bytes, Rate);
  READ_RESULT Got = ReadKeys(Console.In, Reader, Start);
  UINT32 Stray = 0;
  UINT32 Kept = KeptInOrder(Got.Keys, Bytes, &Stray);
  Report({Console, Reader, What, Bytes, MustBeWhole}, Kept, Bytes, Stray, Got.LastKey);
}

bool IsOurs(const CONSOLE &Console) {
  return Console.Kind[0] == 'r';
}

// Our console keeps a paste whole while its backlog fits in the ring: at 115200 baud 11,520
// bytes a second arrive and the terminal takes 6,400 of them, so the ring holds 4/9 of the paste
// at its end (4 KiB with the default ring, 1 KiB with 1,024 entries).
bool KeptWhole(UINT32 Bytes) {
  return Bytes * 4 <= RingCapacity() * 9;
}

VOID Paste(const CONSOLE &Console, READER Reader, UINT32 Bytes) {
  static constexpr char Letters[] =
      "abcdefghijklmnopqrstuvwxyz0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  constexpr UINT32 Kinds = sizeof(Letters) - 1;
  for (UINT32 I = 0; I < Bytes; ++I) {
    Sent[I] = static_cast<UINT8>(Letters[(I * 7 + (I >> 6)) % Kinds]);
  }
  SendText(Console, Reader, "paste", Bytes, LineRate, IsOurs(Console) && KeptWhole(Bytes));
}

VOID Typed(const CONSOLE &Console, READER Reader) {
  static constexpr char Text[] = "typed key";
  CopyBytes(Sent, Text, sizeof(Text) - 1);
  SendText(Console, Reader, "typed", sizeof(Text) - 1, TypedRate, IsOurs(Console));
}

VOID Arrows(const CONSOLE &Console, READER Reader) {
  static constexpr char Text[] = "\x1b[A\x1b[B\x1b[C\x1b[D";
  static constexpr UINT16 Scans[] = {SCAN_UP, SCAN_DOWN, SCAN_RIGHT, SCAN_LEFT};
  constexpr UINT32 Want = sizeof(Scans) / sizeof(Scans[0]);
  CopyBytes(Sent, Text, sizeof(Text) - 1);
  Drain(Console.In);
  UINT64 Start = EmuCounter();
  EmuFeed(Sent, sizeof(Text) - 1, LineRate);
  READ_RESULT Got = ReadKeys(Console.In, Reader, Start);
  UINT32 Kept = 0;
  UINT32 Stray = 0;
  for (UINT32 I = 0; I < Got.Keys; ++I) {
    if (Kept < Want && Keys[I].ScanCode == Scans[Kept] && Keys[I].UnicodeChar == 0) {
      ++Kept;
    } else {
      ++Stray;
    }
  }
  Report({Console, Reader, "arrows", Want, IsOurs(Console)}, Kept, Want, Stray, Got.LastKey);
}

VOID Measure(const CONSOLE &Console, READER Reader) {
  for (UINT32 Bytes : PasteSizes) {
    Paste(Console, Reader, Bytes);
  }
  Typed(Console, Reader);
  Arrows(Console, Reader);
}

EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextInput(EFI_HANDLE Child) {
  VOID *Interface = nullptr;
  if (Child == nullptr || EFI_ERROR(Bs->HandleProtocol(
                              Child, GuidArg(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID), &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(Interface);
}

// The console child of the firmware's own serial device on the PL011.
EFI_SIMPLE_TEXT_INPUT_PROTOCOL *StockConsole() {
  const EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_HANDLE Stock = StockSerialHandle(&Path);
  return Stock != nullptr ? TextInput(ConsoleChildOf(Stock)) : nullptr;
}

bool TakePool() {
  VOID *A = nullptr;
  VOID *B = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, LargestPaste, &A)) ||
      EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, MostKeys * sizeof(EFI_INPUT_KEY), &B))) {
    return false;
  }
  Sent = static_cast<UINT8 *>(A);
  Keys = static_cast<EFI_INPUT_KEY *>(B);
  return true;
}

} // namespace

VOID CompareConsoles(UINT32 Pl011Address, UINT32 Pl011Alias) {
  Step("compare the consoles");
  CONSOLE Ours = {"ours", "ring", SerialRxBufferEntries, TextInput(FindConsoleChild())};
  if (!Check("compare-our-console", Ours.In != nullptr, "no console child on our Serial I/O") ||
      !Check("compare-pool", TakePool(), "no pool for the pastes")) {
    return;
  }
  CONSOLE Stock = {"stock", "fifo", Pl011Depths[0], nullptr};
  if (Pl011Address != 0) {
    Stock.In = StockConsole();
    if (!Check("compare-stock-console", Stock.In != nullptr,
               "no console child on the one other Serial I/O with a UART node")) {
      return;
    }
    const char *Why = "";
    if (!Check("compare-pl011-emulated", Pl011EmuStart(Pl011Address, Pl011Alias, Stock.Size, &Why),
               Why)) {
      return;
    }
  }
  constexpr READER Readers[] = {ReadAtOnce, ReadEvery20Ms};
  for (READER Reader : Readers) {
    if (Stock.In != nullptr) {
      Pl011EmuFeedTarget(true);
      for (UINT32 Depth : Pl011Depths) {
        Stock.Size = Depth;
        Pl011EmuSetDepth(Depth);
        Measure(Stock, Reader);
        Info()
            .S("compare pl011 fifo")
            .D(Depth)
            .S(": ")
            .D(Pl011EmuLost())
            .S(" frames overrun, at most ")
            .D(Pl011EmuMostWaiting())
            .S(" waited")
            .Emit();
      }
      Pl011EmuFeedTarget(false);
    }
    Measure(Ours, Reader);
  }
  if (Stock.In != nullptr) {
    Info()
        .S("compare pl011: the firmware transmitted ")
        .D(Pl011EmuTxCount())
        .S(" bytes through the model")
        .Emit();
    Pl011EmuStop();
  }
  (VOID) Bs->FreePool(Sent);
  (VOID) Bs->FreePool(Keys);
}
