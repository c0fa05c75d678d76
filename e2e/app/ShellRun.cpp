// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware's own UEFI Shell, driven through our port: the shell is loaded from the firmware
// volume that holds it, gets the terminal's console on our Serial I/O as its input and output, and
// a typist at the emulated UART answers each prompt with the next command line. The transmitter's
// bytes from the shell's start to its exit are printed as TX lines for the runner, which checks
// the transcript.
#include "Checks.h"
#include "Typist.h"
#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"
#include "e2e/emulator/DeviceEmulator.h"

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
constinit UINT8 LongLine[LongLineBytes] = {};
// The typist's lines, one per prompt; the long one is built at run time.
constinit TYPED_LINE Script[4] = {};
// Should the shell never prompt, an exit after 5 s ends the run all the same.
constinit TYPIST Typist = {"Shell> ", Script, 4, "\rexit\r", 50000000, {}};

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
    if (EFI_ERROR(Volume->ReadFile(Volume, &ShellFile, &Buffer, &Size, &Type, &Attributes,
                                   &Authentication)) ||
        EFI_ERROR(
            Bs->HandleProtocol(Handles[I], GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &Interface))) {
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

} // namespace

VOID RunShell() {
  EFI_HANDLE Child = FindConsoleChild();
  VOID *TextIn = nullptr;
  VOID *TextOut = nullptr;
  if (Child == nullptr ||
      EFI_ERROR(Bs->HandleProtocol(Child, GuidArg(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID), &TextIn)) ||
      EFI_ERROR(
          Bs->HandleProtocol(Child, GuidArg(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID), &TextOut))) {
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

  Script[0] = TypedText("echo hi from the emulated UART\r");
  Script[1] = TypedText("ver\r");
  Script[2] = TypedLongEcho(LongLine, LongLineBytes);
  Script[3] = TypedText("exit\r");
  // The shell's console is the terminal on our port; errors still go to the firmware's console.
  UseConsole(Child, static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(TextIn), Child,
             static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(TextOut));

  Step("run the UEFI Shell");
  TypistStart(&Typist);
  EFI_STATUS Status = Bs->StartImage(Shell, nullptr, nullptr);
  TypistStop();
  RestoreConsole();

  (VOID) ExpectStatus("shell-exit-status", Status, EFI_SUCCESS);
  (VOID) Expect("shell-lines-typed", Typist.Run.Typed, Typist.Lines);
  TypistReport(Typist, "UEFI Shell", "shell-uart-lost");
  PrintTranscript("shell", Typist.Run.From, Typist.Run.To);
}
