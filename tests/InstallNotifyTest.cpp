// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a module told of each install sees at that moment: another module asks the firmware to
// signal it when a trace or serial interface is installed, and looks at the record then, before
// the driver's install call has even returned.
#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "LegacySerialDxe/ModuleEntry.h"
#include "LegacySerialDxe/SerialIo.h"
#include "MachineFixture.h"
#include "StatusAssertions.h"
#include "firmware/Guids.h"
#include "firmware/SerialIoProtocol.h"
#include "trace/TraceBuffer.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// One registration: the interfaces installed under Guid, as the watcher found them when told.
struct WATCH {
  const EFI_GUID *Guid;
  EFI_BOOT_SERVICES *Services = nullptr;
  VOID *Registration = nullptr;
  std::vector<VOID *> Seen;
  // What was wrong with each, checked while the notify function ran.
  std::vector<std::string> Problems;
  void (*Check)(VOID *Interface, std::vector<std::string> &Problems) = nullptr;
};

void Expect(bool Holds, const char *What, std::vector<std::string> &Problems) {
  if (!Holds) {
    Problems.push_back(What);
  }
}

void CheckBuffer(VOID *Interface, std::vector<std::string> &Problems) {
  const auto &H = *static_cast<const TRACE_BUFFER_HEADER *>(Interface);
  Expect(H.Signature == TRACE_BUFFER_SIGNATURE, "buffer signature", Problems);
  Expect(H.Revision == TRACE_BUFFER_REVISION, "buffer revision", Problems);
  Expect(H.TotalSize == TraceBufferSize, "buffer size", Problems);
  Expect(H.EntrySize == TRACE_ENTRY_SIZE, "entry size", Problems);
  Expect(H.EntryCount == (TraceBufferSize - sizeof(TRACE_BUFFER_HEADER)) / 8, "entry count",
         Problems);
  Expect(H.CounterFrequency == 1000000 && H.CounterStart == 0 && H.CounterEnd == 0xFFFFFFFF,
         "counter properties", Problems);
  Expect(H.Enabled == 0, "disabled", Problems);
}

// Where the watcher of the control writes its word: a page of RAM that the fixture maps.
constexpr UINT32 WordOffset = 0x1000;
constexpr UINT32 WordValue = 0x5EED0001;
constexpr UINT32 WordAddress = TraceWordBase + WordOffset;

// The functions are set, SetEnable already reaches the buffer (left disabled again) and WriteWord
// already adds the build's base to its offset: its one store lands at base + offset.
void CheckControl(VOID *Interface, std::vector<std::string> &Problems) {
  const auto &C = *static_cast<const TRACE_CONTROL_PROTOCOL *>(Interface);
  Expect(C.SetEnable == &SetEnable, "SetEnable", Problems);
  Expect(C.WriteWord == &WriteWord, "WriteWord", Problems);
  Expect(C.SetEnable != nullptr && C.SetEnable(1) == EFI_SUCCESS && C.SetEnable(0) == EFI_SUCCESS,
         "SetEnable answered", Problems);
  const std::vector<sim::BusAccess> &Bus = sim::Machine::Live().Memory.Accesses();
  size_t Before = Bus.size();
  Expect(C.WriteWord != nullptr && C.WriteWord(WordOffset, WordValue) == EFI_SUCCESS,
         "WriteWord answered", Problems);
  Expect(Bus.size() == Before + 1 && Bus.back() == sim::WriteOf(WordAddress, WordValue),
         "WriteWord stored its one word at the base plus its offset", Problems);
}

// The service answers as published: a client told of it may use it at once.
void CheckSerialIo(VOID *Interface, std::vector<std::string> &Problems) {
  auto *Io = static_cast<EFI_SERIAL_IO_PROTOCOL *>(Interface);
  Expect(Io->Revision == 0x00010001 && Io->Mode != nullptr && Io->Mode->BaudRate == 115200,
         "revision and mode", Problems);
  UINT32 Bits = 0;
  Expect(Io->GetControl != nullptr && Io->GetControl(Io, &Bits) == EFI_SUCCESS &&
             Bits == (EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY),
         "GetControl on an empty ring", Problems);
  UINT8 Byte = 0;
  UINTN Size = 1;
  Expect(Io->Read != nullptr && Io->Read(Io, &Size, &Byte) == EFI_TIMEOUT && Size == 0,
         "Read with nothing buffered", Problems);
}

// The path's nodes lead to the end node within the 43 bytes of the serial port's path.
void CheckDevicePath(VOID *Interface, std::vector<std::string> &Problems) {
  const auto *Bytes = static_cast<const UINT8 *>(Interface);
  size_t At = 0;
  while (At + 4 <= sizeof(SERIAL_DEVICE_PATH) && !(Bytes[At] == 0x7F && Bytes[At + 1] == 0xFF)) {
    size_t Length = Bytes[At + 2] | Bytes[At + 3] << 8;
    if (Length < 4) {
      break;
    }
    At += Length;
  }
  Expect(At + 4 == sizeof(SERIAL_DEVICE_PATH) &&
             std::memcmp(Interface, &SerialDevicePath, sizeof(SERIAL_DEVICE_PATH)) == 0,
         "device path", Problems);
}

VOID EFIAPI Notified(EFI_EVENT /*Event*/, VOID *Context) {
  auto &W = *static_cast<WATCH *>(Context);
  VOID *Interface = nullptr;
  while (W.Services->LocateProtocol(GuidArg(*W.Guid), W.Registration, &Interface) == EFI_SUCCESS) {
    W.Seen.push_back(Interface);
    W.Check(Interface, W.Problems);
  }
}

class InstallNotifyTest : public MachineTest {
protected:
  InstallNotifyTest() {
    M.Memory.Map(WordAddress & ~0xFFFU, 0x1000, WordPage, "RAM");
    for (WATCH &W : Watches) {
      W.Services = System()->BootServices;
      EFI_EVENT Event = nullptr;
      EXPECT_STATUS(
          W.Services->CreateEvent(sim::EvtNotifySignal, sim::TplCallback, Notified, &W, &Event),
          EFI_SUCCESS);
      EXPECT_STATUS(W.Services->RegisterProtocolNotify(GuidArg(*W.Guid), Event, &W.Registration),
                    EFI_SUCCESS);
    }
    ResetDriverGlobals();
  }

  sim::RamModel WordPage{0x1000};
  WATCH Watches[4] = {{&TRACE_BUFFER_GUID, nullptr, nullptr, {}, {}, CheckBuffer},
                      {&TRACE_CONTROL_GUID, nullptr, nullptr, {}, {}, CheckControl},
                      {&EFI_SERIAL_IO_PROTOCOL_GUID, nullptr, nullptr, {}, {}, CheckSerialIo},
                      {&EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr, nullptr, {}, {}, CheckDevicePath}};
};

TEST_F(InstallNotifyTest, EachRecordIsCompleteTheMomentItIsInstalled) {
  ASSERT_STATUS(ModuleEntryPoint(Image(), System()), EFI_SUCCESS);
  EXPECT_THAT(Watches[0].Seen, ElementsAre(TraceBuffer));
  EXPECT_THAT(Watches[1].Seen, ElementsAre(TraceControl));
  EXPECT_THAT(Watches[2].Seen, ElementsAre(&SerialIo));
  EXPECT_THAT(Watches[3].Seen, ElementsAre(&SerialDevicePath));
  for (const WATCH &W : Watches) {
    SCOPED_TRACE(sim::GuidName(*W.Guid));
    EXPECT_THAT(W.Problems, IsEmpty()) << "incomplete when its install was signalled";
  }
  EXPECT_EQ(M.Log.Count(sim::Signals()), 4U) << M.Log.Text();
  EXPECT_EQ(WordPage.Read(WordAddress & 0xFFFU), WordValue)
      << "the word the control's watcher wrote";
}

} // namespace
