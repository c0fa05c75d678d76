// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BootConfig.h"

#include "e2e/common/Boot.h"
#include "e2e/common/Report.h"

namespace {

// Whether the config text holds the line `Line` (with its leading newline).
bool ConfigHas(const char *Text, const char *Line) {
  for (UINTN At = 0; Text[At] != '\0'; ++At) {
    UINTN Matched = 0;
    // The terminator of Text differs from every byte of Line before its own end, so a partial
    // match at the end of the text stops there and nothing past it is read.
    while (Line[Matched] != '\0' && Text[At + Matched] == Line[Matched]) {
      ++Matched;
    }
    if (Line[Matched] == '\0') {
      return true;
    }
  }
  return false;
}

// Reads "0x" and hex digits at Text[*At]; false when there are none.
bool ReadHex(const char *Text, UINTN *At, UINT32 *Value) {
  if (Text[*At] != '0' || Text[*At + 1] != 'x') {
    return false;
  }
  *At += 2;
  UINTN Digits = 0;
  *Value = 0;
  for (;; ++*At, ++Digits) {
    // Folds upper case to lower by adding 32, so 'F' (70) becomes 'f' (102) and then the digit 15.
    char C = Text[*At] >= 'A' && Text[*At] <= 'F' ? static_cast<char>(Text[*At] + 32) : Text[*At];
    UINT32 Digit = C >= '0' && C <= '9'   ? static_cast<UINT32>(C - '0')
                   : C >= 'a' && C <= 'f' ? static_cast<UINT32>(C - 'a' + 10)
                                          : 16;
    // Eight digits fill the 32 bits. A non-hex byte after one to eight digits ends the number with
    // success; a ninth hex digit, or no digit at all, gives false.
    if (Digit == 16 || Digits == 8) {
      return Digits != 0 && Digit == 16;
    }
    *Value = (*Value << 4) | Digit;
  }
}

// The comparison's line at Text[At], if there is one.
bool ReadCompare(const char *Text, UINTN At, BOOT_CONFIG *Config) {
  constexpr char Key[] = "\ncompare=";
  // A missing line is no error: CompareMode keeps the false that ReadConfig gave it.
  for (UINTN I = 0; Key[I] != '\0'; ++I) {
    if (Text[At + I] != Key[I]) {
      return true;
    }
  }
  At += sizeof(Key) - 1;
  // The order of the tests matters: At++ steps over the comma before the second number is read.
  if (!ReadHex(Text, &At, &Config->Pl011Address) || Text[At++] != ',' ||
      !ReadHex(Text, &At, &Config->Pl011Alias)) {
    return Fail("config", "compare= wants 0xPL011,0xALIAS");
  }
  Config->CompareMode = true;
  return true;
}

constexpr CLIENT Clients[] = {
    {CLIENT_KIND::GrubConsole, "grub-console", u"\\grub-console.efi"},
    {CLIENT_KIND::GrubSerial, "grub-serial", u"\\grub-serial.efi"},
    {CLIENT_KIND::SystemdBoot, "systemd-boot", u"\\systemd-bootarm.efi"},
    {CLIENT_KIND::GrubLinux, "grub-linux", u"\\grub-linux.efi"},
};

// Text at At starts with Key, followed by the end of a line or of the text.
bool LineIs(const char *Text, UINTN At, const char *Key) {
  UINTN I = 0;
  for (; Key[I] != '\0'; ++I) {
    if (Text[At + I] != Key[I]) {
      return false;
    }
  }
  // Demanding the line's end keeps a longer name from matching a shorter one: "load=volumes" is
  // not "load=volume".
  return Text[At + I] == '\0' || Text[At + I] == '\n';
}

// The line after timer40=, at Text[*At]: "load=volume", "client=NAME" or neither; *At moves past
// the one found.
bool ReadLoad(const char *Text, UINTN *At, BOOT_CONFIG *Config) {
  // Keys carry the newline before them, so *At has to rest on the newline that ends the previous
  // line.
  Config->DriverFromVolume = LineIs(Text, *At, "\nload=volume");
  if (Config->DriverFromVolume) {
    *At += sizeof("\nload=volume") - 1;
    return true;
  }
  constexpr char ClientKey[] = "\nclient=";
  if (!BytesEqual(Text + *At, ClientKey, sizeof(ClientKey) - 1)) {
    return true;
  }
  *At += sizeof(ClientKey) - 1;
  for (const CLIENT &Known : Clients) {
    if (LineIs(Text, *At, Known.Name)) {
      Config->Client = &Known;
    }
  }
  // Relies on ReadConfig having zeroed Config, so null here means that no name matched.
  if (Config->Client == nullptr) {
    return Fail("config", "\\E2E.CFG names a client this application does not know");
  }
  UINTN Name = 0;
  while (Config->Client->Name[Name] != '\0') {
    ++Name;
  }
  *At += Name;
  return true;
}

} // namespace

bool ReadConfig(BOOT_CONFIG *Config) {
  char Text[96];
  // One byte is kept back for the terminator, which the parsers need to stop.
  UINTN Size = sizeof(Text) - 1;
  if (!ReadBootFile("config", u"\\E2E.CFG", Text, &Size)) {
    return false;
  }
  Text[Size] = '\0';

  constexpr char Key[] = "timer40=";
  UINTN At = 0;
  for (; Key[At] != '\0'; ++At) {
    if (Text[At] != Key[At]) {
      return Fail("config", "\\E2E.CFG does not start with timer40=");
    }
  }
  UINT32 Value = 0;
  UINTN Digits = 0;
  // Nine digits give at most 999999999, which fits in 32 bits, so the product cannot overflow.
  for (; Text[At] >= '0' && Text[At] <= '9' && Digits < 9; ++At, ++Digits) {
    Value = Value * 10 + static_cast<UINT32>(Text[At] - '0');
  }
  if (Digits == 0) {
    return Fail("config", "timer40= has no number");
  }
  *Config = {};
  Config->TimerPreset = Value;
  // ReadLoad goes first because it moves At to where ReadCompare looks for its line.
  if (!ReadLoad(Text, &At, Config) || !ReadCompare(Text, At, Config)) {
    return false;
  }
  // ReadCompare got At by value, so both searches start at the compare line, if any, and accept
  // these two lines in either order.
  Config->GdbHold = ConfigHas(Text + At, "\ngdb=hold");
  Config->ConformMode = ConfigHas(Text + At, "\nconform=1");
  const CLIENT *Client = Config->Client;
  Info()
      .S("config: timer +0x40 preset ")
      .X(Config->TimerPreset)
      .S(Config->DriverFromVolume ? ", the driver from its firmware volume" : "")
      .S(Client != nullptr ? ", then the client " : "")
      .S(Client != nullptr ? Client->Name : "")
      .Emit();
  return Pass("config");
}
