// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware's own UEFI Shell, driven through our port: the shell is loaded from the firmware
// volume that holds it, gets the terminal's console on our Serial I/O as its input and output, and
// a typist at the emulated UART answers each prompt with the next command line. The transmitter's
// bytes from the shell's start to its exit are printed as TX lines for the runner, which checks
// the transcript.
#include "Boot.h"
#include "Checks.h"
#include "DeviceEmulator.h"
#include "Report.h"

namespace {

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  VOID *GetVolumeAttributes;
  VOID *SetVolumeAttributes;
  EFI_STATUS(EFIAPI *ReadFile)
  (EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, VOID **Buffer, UINTN *BufferSize,
   UINT8 *FoundType, UINT32 *FileAttributes, UINT32 *AuthenticationStatus);
};
constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
// The UEFI Shell application in this firmware's volumes.
constexpr EFI_GUID ShellFile = {
    0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};

// The first word is taken as the shell's own name; no start-up script, no mapping of volumes.
constexpr CHAR16 ShellOptions[] = u"Shell.efi -nostartup -nomap";

constexpr UINT32 LongLineBytes = 300;

// The typist's lines, one per prompt; the long one is built at run time.
constinit UINT8 LongLine[LongLineBytes + 8] = {};
struct TYPED {
  const UINT8 *Bytes;
  UINT32 Count;
};
constexpr char EchoLine[] = "echo hi from the emulated UART\r";
constexpr char VerLine[] = "ver\r";
constexpr char ExitLine[] = "exit\r";
constinit TYPED Script[4] = {};
constexpr UINT32 ScriptLines = sizeof(Script) / sizeof(Script[0]);
constinit UINT32 Typed = 0;

// Should the shell never prompt, an exit after this long ends the run all the same.
constexpr UINT64 GiveUpAfter = 50000000; // 5 s, in 100 ns units
constexpr char GiveUpLine[] = "\rexit\r";

// The prompt the shell writes when it is ready for a line.
constexpr char Prompt[] = "Shell> ";
constexpr UINT32 PromptBytes = sizeof(Prompt) - 1;
constinit UINT32 PromptMatched = 0;

// From the abort handler: each transmitted byte. At a prompt, the next line arrives at line rate,
// or as fast as a small ring allows.
VOID WatchForPrompt(UINT8 Byte) {
  PromptMatched = Byte == static_cast<UINT8>(Prompt[PromptMatched])
                      ? PromptMatched + 1
                      : (Byte == static_cast<UINT8>(Prompt[0]) ? 1 : 0);
  if (PromptMatched == PromptBytes) {
    PromptMatched = 0;
    if (Typed < ScriptLines) {
      EmuFeed(Script[Typed].Bytes, Script[Typed].Count, TerminalRate());
      ++Typed;
    }
  }
}

VOID BuildScript() {
  UINT32 N = NumberedLine(LongLine, LongLineBytes, 3, false);
  Script[0] = {reinterpret_cast<const UINT8 *>(EchoLine), sizeof(EchoLine) - 1};
  Script[1] = {reinterpret_cast<const UINT8 *>(VerLine), sizeof(VerLine) - 1};
  Script[2] = {LongLine, N};
  Script[3] = {reinterpret_cast<const UINT8 *>(ExitLine), sizeof(ExitLine) - 1};
}

// The volume that holds the shell, with a firmware-file node for it.
EFI_DEVICE_PATH_PROTOCOL *ShellPath() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, GuidArg(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID),
                                       nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  for (UINTN I = 0; I < Count && Path == nullptr; ++I) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(Bs->HandleProtocol(Handles[I], GuidArg(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID),
                                     &Interface))) {
      continue;
    }
    auto *Volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
    VOID *Buffer = nullptr; // null: only whether the volume has the file, and its size
    UINTN Size = 0;
    UINT8 Type = 0;
    UINT32 Attributes = 0;
    UINT32 Authentication = 0;
    if (EFI_ERROR(
            Volume->ReadFile(Volume, &ShellFile, &Buffer, &Size, &Type, &Attributes, &Authentication)) ||
        EFI_ERROR(Bs->HandleProtocol(Handles[I], GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID),
                                     &Interface))) {
      continue;
    }
    Info().S("UEFI Shell: file type ").X(Type).S(", ").D(Size).S(" bytes, volume ").D(I).Emit();
    FIRMWARE_FILE_NODE Node;
    Node.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {sizeof(Node), 0}};
    Node.Name = ShellFile;
    Path = AppendNode(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface), &Node, sizeof(Node));
  }
  (VOID) Bs->FreePool(Handles);
  return Path;
}

VOID SealSystemTable() {
  UINT32 Crc = 0;
  St->Hdr.CRC32 = 0;
  (VOID) Bs->CalculateCrc32(St, St->Hdr.HeaderSize, &Crc);
  St->Hdr.CRC32 = Crc;
}

} // namespace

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

VOID PrintTranscript(UINT32 From, UINT32 To) {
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
}

VOID RunShell() {
  EFI_HANDLE Child = FindConsoleChild();
  VOID *TextIn = nullptr;
  VOID *TextOut = nullptr;
  if (Child == nullptr ||
      EFI_ERROR(Bs->HandleProtocol(Child, GuidArg(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID), &TextIn)) ||
      EFI_ERROR(Bs->HandleProtocol(Child, GuidArg(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID), &TextOut))) {
    (VOID) Fail("shell-console", "no console child on our Serial I/O");
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = ShellPath();
  if (!Check("shell-found", Path != nullptr, "no firmware volume holds the UEFI Shell")) {
    return;
  }
  EFI_HANDLE Shell = nullptr;
  if (!ExpectStatus("shell-load", Bs->LoadImage(FALSE, Self, Path, nullptr, 0, &Shell),
                    EFI_SUCCESS)) {
    return;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs->HandleProtocol(Shell, GuidArg(EFI_LOADED_IMAGE_PROTOCOL_GUID), &Interface))) {
    (VOID) Fail("shell-load", "the shell has no loaded-image record");
    return;
  }
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  Loaded->LoadOptions = const_cast<CHAR16 *>(ShellOptions);
  Loaded->LoadOptionsSize = sizeof(ShellOptions);

  BuildScript();
  // The shell's console is the terminal on our port; errors still go to the firmware's console.
  EFI_HANDLE InHandle = St->ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = St->ConIn;
  EFI_HANDLE OutHandle = St->ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = St->ConOut;
  St->ConsoleInHandle = Child;
  St->ConIn = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(TextIn);
  St->ConsoleOutHandle = Child;
  St->ConOut = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(TextOut);
  SealSystemTable();

  Step("run the UEFI Shell");
  UINT32 From = EmuTxCount();
  UINT32 Lost = EmuRxLost();
  UINT64 Start = EmuCounter();
  EFI_EVENT GiveUp = nullptr;
  (VOID) Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                         [](EFI_EVENT, VOID *) {
                           EmuFeed(reinterpret_cast<const UINT8 *>(GiveUpLine),
                                   sizeof(GiveUpLine) - 1, TerminalRate());
                         },
                         nullptr, &GiveUp);
  (VOID) Bs->SetTimer(GiveUp, TimerRelative, GiveUpAfter);
  EmuWatchTx(WatchForPrompt);
  EFI_STATUS Status = Bs->StartImage(Shell, nullptr, nullptr);
  EmuWatchTx(nullptr);
  (VOID) Bs->CloseEvent(GiveUp);
  UINT32 To = EmuTxCount();
  UINT64 Ms = Divide((EmuCounter() - Start) * 1000, EmuCounterFrequency());

  St->ConsoleInHandle = InHandle;
  St->ConIn = In;
  St->ConsoleOutHandle = OutHandle;
  St->ConOut = Out;
  SealSystemTable();

  (VOID) ExpectStatus("shell-exit-status", Status, EFI_SUCCESS);
  (VOID) Expect("shell-lines-typed", Typed, ScriptLines);
  (VOID) Expect("shell-uart-lost", EmuRxLost() - Lost, 0);
  Info()
      .S("UEFI Shell: ")
      .D(To - From)
      .S(" bytes transmitted in ")
      .D(Ms)
      .S(" ms, ")
      .D(Typed)
      .S(" lines typed")
      .Emit();
  Info().S("TRANSCRIPT BEGIN").Emit();
  PrintTranscript(From, To);
  Info().S("TRANSCRIPT END").Emit();
}
