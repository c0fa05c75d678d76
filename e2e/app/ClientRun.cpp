// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boot loaders that nobody here wrote, started from the boot disk after the driver and driven
// through the emulated UART by the typist: Debian's GRUB on the firmware's console (the terminal's
// console child of our Serial I/O), GRUB on its own serial terminal over our Serial I/O, with the
// firmware's terminal kept off the port, systemd-boot's menu on the console, whose chosen
// entry (EntryMarker.efi) reports back, and GRUB on the console booting Linux from the disk, whose
// ExitBootServices ends the application's part. The runner checks the answers in the transcript.
#include "Checks.h"
#include "EntryStarted.h"
#include "HandOff.h"
#include "LegacySerialDxe/Settings.h"
#include "SerialProbe.h"
#include "Typist.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"

namespace {

// Long enough for GRUB's start and the script at line rate; the silent serial terminal is watched
// this long before its give-up exit.
constexpr UINT64 GrubGiveUpAfter = 10000000; // 1 s, in 100 ns units
constexpr char GrubGiveUpLine[] = "\rexit\r";

constexpr UINT32 GrubLongLineBytes = 200;
constinit UINT8 GrubLongLine[GrubLongLineBytes] = {};
constinit TYPED_LINE GrubScript[5] = {};
constinit TYPIST GrubTypist = {"grub> ", GrubScript, 5, GrubGiveUpLine, GrubGiveUpAfter, {}};

// GRUB loads the kernel and the initramfs and boots: the kernel's console is the machine's PL011.
// Should a line fail, GRUB prompts again and the give-up line, long after a boot would have left,
// has it return.
constexpr UINT64 LinuxGiveUpAfter = 300000000; // 30 s
constinit TYPED_LINE LinuxScript[3] = {};
constinit TYPIST LinuxTypist = {"grub> ", LinuxScript, 3, GrubGiveUpLine, LinuxGiveUpAfter, {}};

// systemd-boot draws its two entries, the first chosen: Down when the second title is drawn, then
// Enter when the highlight has moved and it is drawn again. Without a menu, Enter after 5 s
// starts the default entry, which the check then names.
constinit TYPED_LINE MenuScript[2] = {};
constinit TYPIST MenuTypist = {"Second marker entry", MenuScript, 2, "\r", 50000000, {}};

VOID BuildScripts() {
  MenuScript[0] = TypedText("\x1b[B");
  MenuScript[1] = TypedText("\r");
  GrubScript[0] = TypedText("echo hello\r");
  GrubScript[1] = TypedText("echo $grub_platform-$grub_cpu\r");
  GrubScript[2] = TypedText("\x1b[A\r"); // Up arrow and Enter: the line before, from the history
  GrubScript[3] = TypedLongEcho(GrubLongLine, GrubLongLineBytes);
  GrubScript[4] = TypedText("exit\r");
  // The same lines as runners/grub-linux-control.cfg, which boots the kernel without the driver.
  LinuxScript[0] = TypedText("linux /vmlinuz console=ttyAMA0 efi=debug\r");
  LinuxScript[1] = TypedText("initrd /initrd.gz\r");
  LinuxScript[2] = TypedText("boot\r");
}

// The console input GRUB gets while its terminal is our Serial I/O: no key until the give-up time,
// then the give-up line, so that a GRUB that never answers on our port still exits.
constinit UINT64 QuietUntil = 0;
constinit UINT32 QuietTyped = 0;

EFI_STATUS EFIAPI QuietReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL * /*This*/, BOOLEAN /*Extended*/) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI QuietReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL * /*This*/, EFI_INPUT_KEY *Key) {
  if (EmuCounter() < QuietUntil || GrubGiveUpLine[QuietTyped] == '\0') {
    return EFI_NOT_READY;
  }
  Key->ScanCode = SCAN_NULL;
  Key->UnicodeChar = static_cast<CHAR16>(GrubGiveUpLine[QuietTyped++]);
  return EFI_SUCCESS;
}

constinit EFI_SIMPLE_TEXT_INPUT_PROTOCOL QuietInput = {QuietReset, QuietReadKey, nullptr};

VOID ReportSetAttributes(const char *Name, const SERIAL_ATTRIBUTES_ARGS &Args) {
  Info()
      .S(Name)
      .S(": SetAttributes(")
      .D(Args.BaudRate)
      .S(", fifo ")
      .D(Args.ReceiveFifoDepth)
      .S(", timeout ")
      .D(Args.Timeout)
      .S(", parity ")
      .D(Args.Parity)
      .S(", ")
      .D(Args.DataBits)
      .S(" bits, stop ")
      .D(Args.StopBits)
      .S(") -> ")
      .Status(Args.Status)
      .Emit();
}

// GRUB asks for its speed once, before its first byte: (115200, 0, 0, no parity, 8, 1 stop bit)
// after "serial --speed=115200".
bool GrubAskedForTheLine(const SERIAL_ATTRIBUTES_ARGS &Args) {
  return Args.Seen && Args.BaudRate == 115200 && Args.ReceiveFifoDepth == 0 && Args.Timeout == 0 &&
         Args.Parity == NoParity && Args.DataBits == 8 && Args.StopBits == OneStopBit;
}

// The client run under way, for its end: the client's return, or its entry's report.
struct RUN {
  const CLIENT *Client;
  TYPIST *Typist;
};
constinit RUN Running = {};

// The load options the menu's entry was started with, or empty.
constinit CHAR16 EntryOptions[16] = {};
constexpr CHAR16 WantedEntry[] = u"second";

// With the driver built to refuse every SetAttributes, GRUB marks the port broken at its first
// byte: it neither writes nor reads, and nothing reaches the line. The run ends at the give-up.
VOID CheckSilence(const char *Name, UINT32 Sent) {
  const SERIAL_ATTRIBUTES_ARGS &Args = LastSetAttributes;
  const SERIAL_CALLS &Writes = SerialCalls[SerialServiceWrite];
  const SERIAL_CALLS &Reads = SerialCalls[SerialServiceRead];
  bool Refused = GrubAskedForTheLine(Args) && Args.Status == EFI_UNSUPPORTED;
  if (Refused && Sent == 0 && Writes.Calls == 0 && Reads.Calls == 0) {
    (VOID) Pass(Name);
    Info()
        .S(Name)
        .S(": GRUB's SetAttributes was refused, so it marked our port broken: no Write, no Read, ")
        .S("nothing transmitted (build with LSD_SERIAL_ACCEPT_LINE_SETTINGS=1 for this terminal)")
        .Emit();
    return;
  }
  CountFailure();
  if (!Refused) {
    Line &L = FailLine(Name)
                  .S("an image that refuses the line's settings should answer GRUB's ")
                  .S("SetAttributes(115200, 0, 0, 1, 8, 1) with EFI_UNSUPPORTED; ");
    if (GrubAskedForTheLine(Args)) {
      L.S("it got ").Status(Args.Status);
    } else {
      L.S(Args.Seen ? "GRUB asked otherwise (INFO line above)" : "GRUB made no call");
    }
    L.Emit();
  } else {
    FailLine(Name)
        .S("a refused port should be silent, but ")
        .D(Sent)
        .S(" bytes were transmitted, ")
        .D(Writes.Calls)
        .S(" Writes and ")
        .D(Reads.Calls)
        .S(" Reads made")
        .Emit();
  }
}

// Each kind's typist, and its name in the transcript's first line, which chooses the answers the
// runner checks; in CLIENT_KIND's order.
struct CLIENT_SCRIPT {
  TYPIST *Typist;
  const char *Transcript;
};
constexpr CLIENT_SCRIPT Scripts[] = {{&GrubTypist, "grub"},
                                     {&GrubTypist, "grub"},
                                     {&MenuTypist, "systemd-boot"},
                                     {&LinuxTypist, "grub-linux"}};
static_assert(sizeof(Scripts) / sizeof(Scripts[0]) ==
              static_cast<UINTN>(CLIENT_KIND::GrubLinux) + 1);

const CLIENT_SCRIPT &ScriptOf(CLIENT_KIND Kind) {
  return Scripts[static_cast<UINTN>(Kind)];
}

// Ends a client's run: checks what it did on our port and prints the transcript.
VOID ClientDone(EFI_STATUS Status, bool EntryStarted) {
  TypistStop();
  RestoreConsole();
  const CLIENT &Client = *Running.Client;
  const TYPIST &Typist = *Running.Typist;

  if (Client.Kind == CLIENT_KIND::SystemdBoot) {
    if (!EntryStarted) {
      CountFailure();
      FailLine("menu-entry-started")
          .S("systemd-boot returned ")
          .Status(Status)
          .S(" without starting an entry")
          .Emit();
    } else if (!BytesEqual(EntryOptions, WantedEntry, sizeof(WantedEntry))) {
      CountFailure();
      FailLine("menu-entry-started")
          .S("the entry started was \"")
          .W(EntryOptions)
          .S("\", want \"second\" (chosen with Down and Enter)")
          .Emit();
    } else {
      (VOID) Pass("menu-entry-started");
    }
  } else if (Client.Kind == CLIENT_KIND::GrubLinux) {
    CountFailure();
    FailLine("client-hand-off")
        .S("GRUB returned ")
        .Status(Status)
        .S(": the kernel never took over (the transcript below shows why)")
        .Emit();
  } else {
    (VOID) ExpectStatus("client-exit-status", Status, EFI_SUCCESS);
  }
  TypistReport(Typist, Client.Name, "client-uart-lost");
  ReportCalls(Client.Name);
  if (Client.Kind == CLIENT_KIND::GrubSerial) {
    ReportSetAttributes(Client.Name, LastSetAttributes);
    // The line's own settings are accepted by the image built for them and by the UEFI profile.
    if (SerialAcceptLineSettings == 0 && SerialUefiConformance == 0) {
      CheckSilence("grub-serial-silent", Typist.Run.To - Typist.Run.From);
      return;
    }
    if (GrubAskedForTheLine(LastSetAttributes) && LastSetAttributes.Status == EFI_SUCCESS) {
      (VOID) Pass("grub-serial-set-attributes");
    } else {
      CountFailure();
      Line &L = FailLine("grub-serial-set-attributes")
                    .S("GRUB's SetAttributes(115200, 0, 0, 1, 8, 1) should get EFI_SUCCESS from ")
                    .S("an image that accepts the line's settings; ");
      if (LastSetAttributes.Seen) {
        L.S("its last call got ").Status(LastSetAttributes.Status).S(" (arguments above)");
      } else {
        L.S("GRUB made no call");
      }
      L.Emit();
    }
  }
  (VOID) Expect("client-lines-typed", Typist.Run.Typed, Typist.Lines);
  PrintTranscript(ScriptOf(Client.Kind).Transcript, Typist.Run.From, Typist.Run.To);
}

// Called by the menu's entry, inside the boot loader: the run ends here, and so does the boot.
VOID EFIAPI EntryStarted(const CHAR16 *Options) {
  UINTN N = 0;
  for (; N + 1 < sizeof(EntryOptions) / sizeof(CHAR16) && Options[N] != 0; ++N) {
    EntryOptions[N] = Options[N];
  }
  EntryOptions[N] = 0;
  ClientDone(EFI_SUCCESS, true);
  Finish();
}

constinit E2E_ENTRY_STARTED_PROTOCOL EntryReport = {EntryStarted};

} // namespace

VOID RunClient(const CLIENT &Client) {
  BuildScripts();
  const bool OnSerial = Client.Kind == CLIENT_KIND::GrubSerial;
  EFI_DEVICE_PATH_PROTOCOL *Path = BootFilePath(Client.File);
  EFI_HANDLE Image = nullptr;
  if (!Check("client-path", Path != nullptr, "the boot disk's path is broken or no pool") ||
      !ExpectStatus("client-load", Bs->LoadImage(FALSE, Self, Path, nullptr, 0, &Image),
                    EFI_SUCCESS)) {
    return;
  }
  (VOID) LoadedImage("client image", Image);
  if (Client.Kind == CLIENT_KIND::SystemdBoot) {
    EFI_HANDLE Handle = nullptr;
    if (!ExpectStatus("entry-report-installed",
                      Bs->InstallProtocolInterface(&Handle, GuidArg(E2E_ENTRY_STARTED_GUID),
                                                   EFI_NATIVE_INTERFACE, &EntryReport),
                      EFI_SUCCESS)) {
      return;
    }
  }

  if (OnSerial) {
    // Two readers of one port race for its bytes: the terminal leaves it to GRUB. GRUB's console
    // stays the firmware's, with the quiet input.
    if (!TakeSerial("client-terminal-off")) {
      return;
    }
    QuietUntil = EmuCounter() + Divide(GrubGiveUpAfter * EmuCounterFrequency(), 10000000);
    QuietTyped = 0;
    UseConsole(Self, &QuietInput, St->ConsoleOutHandle, St->ConOut);
  } else {
    EFI_HANDLE Child = FindConsoleChild();
    VOID *TextIn = nullptr;
    VOID *TextOut = nullptr;
    if (Child == nullptr ||
        EFI_ERROR(
            Bs->HandleProtocol(Child, GuidArg(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID), &TextIn)) ||
        EFI_ERROR(
            Bs->HandleProtocol(Child, GuidArg(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID), &TextOut))) {
      (VOID) Fail("client-console", "no console child on our Serial I/O");
      return;
    }
    UseConsole(Child, static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(TextIn), Child,
               static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(TextOut));
  }

  Step(Client.Name);
  SerialProbeClearCounts();
  Running = {&Client, ScriptOf(Client.Kind).Typist};
  TypistStart(Running.Typist);
  if (Client.Kind == CLIENT_KIND::GrubLinux &&
      !ReportAtHandOff(ScriptOf(Client.Kind).Transcript, Running.Typist)) {
    TypistStop();
    RestoreConsole();
    return;
  }
  ClientDone(Bs->StartImage(Image, nullptr, nullptr), false);
}
