// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Typist.h"

#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"

namespace {

constinit TYPIST *Active = nullptr;
constinit UINT32 PromptMatched = 0;
constinit EFI_EVENT GiveUp = nullptr;
// When the first key of the line last typed arrives: KeyArrives 0 once the client has sent a
// byte after it, LineArrives once it has prompted again.
constinit UINT64 KeyArrives = 0;
constinit UINT64 LineArrives = 0;

// The first key of a line typed now arrives one frame (ten bits) later.
VOID Typed(const TYPED_LINE &Line) {
  UINT32 Rate = TerminalRate();
  EmuFeed(Line.Bytes, Line.Count, Rate);
  KeyArrives = EmuCounter() + Divide(10 * EmuCounterFrequency(), Rate);
  LineArrives = KeyArrives;
}

VOID Record(UINT64 Since, UINT64 *Sum, UINT64 *Most) {
  UINT64 Latency = EmuCounter() - Since;
  *Sum += Latency;
  *Most = Latency > *Most ? Latency : *Most;
}

VOID AnswerSeen() {
  if (KeyArrives == 0 || EmuCounter() < KeyArrives) {
    return;
  }
  Record(KeyArrives, &Active->Run.LatencySum, &Active->Run.LatencyMost);
  KeyArrives = 0;
}

UINT32 Length(const char *Text) {
  UINT32 N = 0;
  while (Text[N] != '\0') {
    ++N;
  }
  return N;
}

// From the abort handler: each transmitted byte. At a prompt, the next line arrives at line rate,
// or as fast as a small ring allows.
VOID WatchForPrompt(UINT8 Byte) {
  AnswerSeen();
  const char *Prompt = Active->Prompt;
  PromptMatched = Byte == static_cast<UINT8>(Prompt[PromptMatched])
                      ? PromptMatched + 1
                      : (Byte == static_cast<UINT8>(Prompt[0]) ? 1 : 0);
  if (Prompt[PromptMatched] == '\0') {
    PromptMatched = 0;
    if (LineArrives != 0 && EmuCounter() >= LineArrives) {
      Record(LineArrives, &Active->Run.AnswerSum, &Active->Run.AnswerMost);
      ++Active->Run.Answered;
      LineArrives = 0;
    }
    if (Active->Run.Typed < Active->Lines) {
      Typed(Active->Script[Active->Run.Typed]);
      ++Active->Run.Typed;
    }
  }
}

VOID EFIAPI TypeGiveUpLine(EFI_EVENT /*Event*/, VOID *Context) {
  const char *Text = static_cast<const TYPIST *>(Context)->GiveUpLine;
  EmuFeed(reinterpret_cast<const UINT8 *>(Text), Length(Text), TerminalRate());
}

VOID SealSystemTable() {
  UINT32 Crc = 0;
  St->Hdr.CRC32 = 0;
  (VOID) Bs->CalculateCrc32(St, St->Hdr.HeaderSize, &Crc);
  St->Hdr.CRC32 = Crc;
}

struct SAVED_CONSOLE {
  EFI_HANDLE InHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In;
  EFI_HANDLE OutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out;
};
constinit SAVED_CONSOLE Saved = {};

VOID SetConsole(const SAVED_CONSOLE &Console) {
  St->ConsoleInHandle = Console.InHandle;
  St->ConIn = Console.In;
  St->ConsoleOutHandle = Console.OutHandle;
  St->ConOut = Console.Out;
  SealSystemTable();
}

} // namespace

VOID TypistStart(TYPIST *Typist) {
  Active = Typist;
  PromptMatched = 0;
  Typist->Run.Typed = 0;
  Typist->Run.From = EmuTxCount();
  Typist->Run.Lost = EmuRxLost();
  Typist->Run.Start = EmuCounter();
  Typist->Run.LatencySum = 0;
  Typist->Run.LatencyMost = 0;
  Typist->Run.AnswerSum = 0;
  Typist->Run.AnswerMost = 0;
  Typist->Run.Answered = 0;
  KeyArrives = 0;
  LineArrives = 0;
  if (Typist->GiveUpLine != nullptr &&
      !EFI_ERROR(Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TypeGiveUpLine,
                                 Typist, &GiveUp))) {
    (VOID) Bs->SetTimer(GiveUp, TimerRelative, Typist->GiveUpAfter);
  }
  EmuWatchTx(WatchForPrompt);
}

VOID TypistStop() {
  EmuWatchTx(nullptr);
  if (GiveUp != nullptr) {
    (VOID) Bs->CloseEvent(GiveUp);
    GiveUp = nullptr;
  }
  Active->Run.To = EmuTxCount();
  Active->Run.Lost = EmuRxLost() - Active->Run.Lost;
  Active->Run.Ms = Divide((EmuCounter() - Active->Run.Start) * 1000, EmuCounterFrequency());
}

VOID TypistReport(const TYPIST &Typist, const char *Name, const char *LostName) {
  (VOID) Expect(LostName, Typist.Run.Lost, 0);
  Info()
      .S(Name)
      .S(": ")
      .D(Typist.Run.To - Typist.Run.From)
      .S(" bytes transmitted in ")
      .D(Typist.Run.Ms)
      .S(" ms, ")
      .D(Typist.Run.Typed)
      .S(" lines typed")
      .Emit();
  const UINT64 Frequency = EmuCounterFrequency();
  const UINT32 Lines = Typist.Run.Typed == 0 ? 1 : Typist.Run.Typed;
  const UINT32 Answers = Typist.Run.Answered == 0 ? 1 : Typist.Run.Answered;
  Info()
      .S(Name)
      .S(": key latency, from a line's first key arriving to the next byte sent: mean ")
      .D(Divide(Typist.Run.LatencySum * 1000000, Frequency * Lines))
      .S(" us, most ")
      .D(Divide(Typist.Run.LatencyMost * 1000000, Frequency))
      .S(" us; to the next prompt: mean ")
      .D(Divide(Typist.Run.AnswerSum * 1000000, Frequency * Answers))
      .S(" us, most ")
      .D(Divide(Typist.Run.AnswerMost * 1000000, Frequency))
      .S(" us over ")
      .D(Typist.Run.Answered)
      .S(" lines")
      .Emit();
}

TYPED_LINE TypedText(const char *Text) {
  return {reinterpret_cast<const UINT8 *>(Text), Length(Text)};
}

UINT32 NumberedLine(UINT8 *Line, UINT32 Bytes, UINT32 DigitCount, bool Fill) {
  static constexpr char Start[] = "echo ";
  UINT32 N = 0;
  for (; Start[N] != '\0'; ++N) {
    Line[N] = static_cast<UINT8>(Start[N]);
  }
  char Digits[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};
  UINT32 Count = DigitCount < sizeof(Digits) ? DigitCount : sizeof(Digits);
  while (N + Count + 3 < Bytes) {
    for (UINT32 D = Count; D-- > 0 && ++Digits[D] > '9';) {
      Digits[D] = '0';
    }
    Line[N++] = 'w';
    for (UINT32 D = 0; D < Count; ++D) {
      Line[N++] = static_cast<UINT8>(Digits[D]);
    }
    Line[N++] = ' ';
  }
  do {
    Line[N++] = 'Z';
  } while (Fill && N + 1 < Bytes);
  Line[N++] = '\r';
  return N;
}

TYPED_LINE TypedLongEcho(UINT8 *Buffer, UINT32 Bytes) {
  return {Buffer, NumberedLine(Buffer, Bytes, 3, false)};
}

VOID UseConsole(EFI_HANDLE InHandle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In, EFI_HANDLE OutHandle,
                EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
  Saved = {St->ConsoleInHandle, St->ConIn, St->ConsoleOutHandle, St->ConOut};
  SetConsole({InHandle, In, OutHandle, Out});
}

VOID RestoreConsole() {
  SetConsole(Saved);
}

// The transmitter's bytes [From, To) as TX lines: a new line of the transcript starts
// "TX |", a piece that continues it "TXC |", and each piece ends with "|" so that its spaces
// survive. Bytes other than printable ASCII, and the backslash, are written \xNN.
VOID PrintTranscript(const char *Client, UINT32 From, UINT32 To) {
  Info().S("TRANSCRIPT BEGIN ").S(Client).Emit();
  if (From == To) {
    Info().S("TRANSCRIPT END").Emit();
    return;
  }
  constexpr UINT32 Piece = 72;
  Line *L = &Info();
  bool NewLine = true;
  UINT32 Used = Piece;
  for (UINT32 I = From; I < To; ++I) {
    UINT8 Byte = EmuTxByte(I);
    if (Used >= Piece) {
      if (I != From) {
        L->S("|").Emit();
      }
      L = &Info().S(NewLine ? "TX |" : "TXC |");
      NewLine = false;
      Used = 0;
    }
    if (Byte == '\n') {
      Used = Piece;
      NewLine = true;
      continue;
    }
    if (Byte >= 0x20 && Byte < 0x7F && Byte != '\\') {
      char One[2] = {static_cast<char>(Byte), '\0'};
      L->S(One);
      ++Used;
    } else {
      constexpr char Hex[] = "0123456789abcdef";
      char Escaped[5] = {'\\', 'x', Hex[Byte >> 4], Hex[Byte & 15], '\0'};
      L->S(Escaped);
      Used += 4;
    }
  }
  L->S("|").Emit();
  Info().S("TRANSCRIPT END").Emit();
}
