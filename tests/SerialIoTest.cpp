// SPDX-License-Identifier: BSD-2-Clause-Patent
// The Serial I/O service over the simulated UART, from a byte arriving on the line to Read, and
// from Write to the bytes leaving the transmitter, through either interrupt interface.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "LegacySerialDxe/SerialIo.h"
#include "SerialFixture.h"
#include "platform/UartRegisters.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

constexpr uint32_t SerialStatus = SerialRegister(UART_STATUS);
constexpr uint32_t SerialTxData = SerialRegister(UART_TX_DATA);

// The status of a Read that took fewer bytes than asked, though some: the driver's own contract
// counts it a success, the UEFI specification a timeout.
constexpr EFI_STATUS ShortReadStatus = UefiProfile ? EFI_TIMEOUT : EFI_SUCCESS;

// Tests of the driver's own contract where the UEFI profile differs say so and skip there.
#define SKIP_IN_UEFI_PROFILE(What)                                                                 \
  if (UefiProfile) {                                                                               \
    GTEST_SKIP() << "the driver's own contract (" What "); built for UEFI conformance";            \
  }

class SerialTest : public SerialTestBase {};
LSD_INSTANTIATE_SERIAL_SUITE(SerialTest);

TEST_P(SerialTest, BytesArrivingOnTheLineAreReadBackInOrder) {
  M.Uart[SerialUart].Receive(Bytes("hello"));
  EXPECT_EQ(M.Uart[SerialUart].Waiting(), 0U) << "the interrupt should have drained the UART";
  EXPECT_EQ(Control(), EFI_SERIAL_OUTPUT_BUFFER_EMPTY);

  EFI_STATUS Status;
  EXPECT_EQ(Read(10, &Status), Bytes("hello"));
  EXPECT_STATUS(Status, ShortReadStatus);
  EXPECT_EQ(Control(), EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY);

  EXPECT_TRUE(Read(10, &Status).empty());
  EXPECT_STATUS(Status, EFI_TIMEOUT);
}

TEST_P(SerialTest, ShortReadsTakeWhatIsAskedAndLeaveTheRest) {
  M.Uart[SerialUart].Receive(Bytes("abcdef"));
  EXPECT_EQ(Read(2), Bytes("ab"));
  M.Uart[SerialUart].Receive(Bytes("gh"));
  EXPECT_EQ(Read(3), Bytes("cde"));
  EXPECT_EQ(Read(100), Bytes("fgh"));
}

TEST_P(SerialTest, OneInterruptClearsOnceThenDrainsEveryWaitingByte) {
  M.Log.Clear();
  // The bytes wait together in the UART while IRQs are masked; unmasking lets the one
  // interrupt in.
  M.Processor.SetIrqMasked(true);
  M.Uart[SerialUart].Receive(Bytes("xyz"));
  EXPECT_EQ(M.Router.Deliveries(SerialIrq), 0U);
  M.Processor.SetIrqMasked(false);

  EXPECT_EQ(M.Router.Deliveries(SerialIrq), 1U);
  EXPECT_THAT(M.Uart[SerialUart].ClearWrites(), ElementsAre(0x206U));
  long Clear = M.Log.Find(sim::Writes(SerialRegister(UART_INT_CLEAR), 0x206));
  long FirstData = M.Log.Find(sim::Reads(SerialRegister(UART_RX_DATA)));
  ASSERT_GE(Clear, 0) << M.Log.Text();
  ASSERT_GE(FirstData, 0) << M.Log.Text();
  EXPECT_EQ(M.Log.Find(sim::Arrivals(SerialUart)), 0) << "nothing happens before the arrival";
  EXPECT_LT(Clear, FirstData) << "the clear register is written before anything is read";
  EXPECT_EQ(M.Log.Count(sim::Reads(SerialRegister(UART_RX_DATA))), 3U);
  EXPECT_EQ(Read(10), Bytes("xyz"));
  // The handler's one call on an interface, in an image built to end its interrupt:
  // EndOfInterrupt on the hardware interface, after its last register access. Otherwise it makes
  // none, and ending the interrupt is the controller's affair.
  if (SerialRxEndOfInterrupt != 0 && GetParam() == Via::Hardware) {
    const sim::Pattern End = sim::ControllerCallTo(sim::IrqCall::EndOfInterrupt, SerialIrq);
    EXPECT_EQ(M.Log.Count(sim::ControllerCalls()), 1U) << M.Log.Text();
    long At = M.Log.Find(End);
    ASSERT_GE(At, 0) << M.Log.Text();
    EXPECT_EQ(M.Log.Find(sim::AccessesIn(0, UINT32_MAX), At), -1)
        << "a register was accessed after the end of interrupt";
  } else {
    EXPECT_EQ(M.Log.Count(sim::ControllerCalls()), 0U) << M.Log.Text();
  }
}

// The burst that finds the ring full is drained in the one interrupt it raises: the bytes that
// find the ring full are read from the UART and dropped, not left to raise the interrupt again.
TEST_P(SerialTest, AFullRingDropsTheNewestBytesAndKeepsTheBuffered) {
  std::vector<uint8_t> Sent(RingCapacity + 10);
  for (size_t I = 0; I < Sent.size(); ++I) {
    Sent[I] = static_cast<uint8_t>(I * 7 + 1);
  }
  sim::UartModel &Uart = M.Uart[SerialUart];
  // The ring fills a byte at a time, each taken by its own interrupt ...
  Uart.Receive(std::vector<uint8_t>(Sent.begin(), Sent.begin() + RingCapacity));
  EXPECT_EQ(M.Router.Deliveries(SerialIrq), RingCapacity);
  // ... then the rest arrive together, while IRQs are masked, and find it full.
  M.Log.Clear();
  M.Processor.SetIrqMasked(true);
  Uart.Receive(std::vector<uint8_t>(Sent.begin() + RingCapacity, Sent.end()));
  M.Processor.SetIrqMasked(false);
  EXPECT_EQ(Uart.Waiting(), 0U) << "bytes that find the ring full are still read";
  EXPECT_EQ(Uart.Lost(), 0U);
  EXPECT_EQ(M.Router.Deliveries(SerialIrq), RingCapacity + 1);
  EXPECT_EQ(M.Log.Count(sim::Reads(SerialRegister(UART_RX_DATA))), Sent.size() - RingCapacity);
  EXPECT_EQ(M.Log.Count(sim::Writes(SerialRegister(UART_INT_CLEAR))), 1U);

  std::vector<uint8_t> Kept(Sent.begin(), Sent.begin() + RingCapacity);
  EXPECT_EQ(Read(4096), Kept);
  EXPECT_TRUE(Read(1).empty());
}

// The UART holds 16 bytes: of a burst that arrives while IRQs are masked, the first 16 reach the
// ring and Read, the rest are lost in the UART, which latches its overrun cause; bytes that come
// after the drain are taken as before.
TEST_P(SerialTest, ABurstWhileMaskedOverrunsTheUartAndTheFirstSixteenAreRead) {
  sim::UartModel &Uart = M.Uart[SerialUart];
  ASSERT_EQ(Uart.RxDepth(), 16U);
  std::vector<uint8_t> Burst(40);
  for (size_t I = 0; I < Burst.size(); ++I) {
    Burst[I] = static_cast<uint8_t>(0xA0 + I);
  }
  M.Processor.SetIrqMasked(true);
  Uart.Receive(Burst);
  EXPECT_EQ(Uart.Waiting(), 16U);
  EXPECT_EQ(Uart.Lost(), Burst.size() - 16);
  EXPECT_EQ(Uart.PendingCauses(), UART_INT_BIT1 | UART_INT_BIT9);
  EXPECT_EQ(M.Router.Deliveries(SerialIrq), 0U);
  M.Processor.SetIrqMasked(false);
  EXPECT_EQ(M.Router.Deliveries(SerialIrq), 1U);
  EXPECT_EQ(Uart.Waiting(), 0U);
  EXPECT_EQ(Uart.PendingCauses(), 0U) << "the handler's clear takes the overrun cause too";
  EXPECT_FALSE(Uart.IrqLine());

  Uart.Receive(Bytes("ok"));
  std::vector<uint8_t> Expected(Burst.begin(), Burst.begin() + 16);
  Expected.insert(Expected.end(), {'o', 'k'});
  EXPECT_EQ(Read(100), Expected);
  EXPECT_EQ(Uart.Lost(), Burst.size() - 16);
  EXPECT_EQ(Uart.MostWaiting(), 16U);
}

TEST_P(SerialTest, ReadOfTenWithFiveBufferedReturnsFiveAndEmptiesTheRing) {
  M.Uart[SerialUart].Receive(Bytes("12345"));
  EFI_STATUS Status;
  EXPECT_EQ(Read(10, &Status), Bytes("12345"));
  EXPECT_STATUS(Status, ShortReadStatus);
  EXPECT_EQ(Control(), 0x0300U);
}

TEST_P(SerialTest, WriteWaitsForTheTransmitterBeforeEachByte) {
  M.Uart[SerialUart].SetTxBusyPolls(2);
  M.Memory.ClearAccesses();
  UINT8 Data[] = {'a', 'b', 'c'};
  UINTN Size = sizeof Data;
  EXPECT_STATUS(Io->Write(Io, &Size, Data), EFI_SUCCESS);
  EXPECT_EQ(Size, 3U);
  EXPECT_EQ(M.Uart[SerialUart].Transmitted(), Bytes("abc"));

  // Every byte goes out right after a status read that showed the transmitter able to take it:
  // ready, or with the other wait mode, not full.
  const auto &Log = M.Memory.Accesses();
  unsigned Sent = 0;
  for (size_t I = 0; I < Log.size(); ++I) {
    if (Log[I].IsWrite && Log[I].Address == SerialTxData) {
      ASSERT_GT(I, 0U);
      EXPECT_EQ(Log[I - 1].Address, SerialStatus);
      if (SerialTxWait == UART_TX_WAIT::NotFull) {
        EXPECT_EQ(Log[I - 1].Value & TX_FULL, 0U);
      } else {
        EXPECT_NE(Log[I - 1].Value & TX_READY, 0U);
      }
      ++Sent;
    }
  }
  EXPECT_EQ(Sent, 3U);
  // The first byte finds the transmitter idle; each later one waits out two busy polls.
  EXPECT_EQ(M.Memory.Accesses().size(), 2U + 4 + 4);
}

// The most bus accesses between an IRQ mask and the unmask that follows it, in the journal.
size_t LongestMaskedStretch(const sim::Journal &Log) {
  size_t Longest = 0;
  size_t Stretch = 0;
  bool Masked = false;
  for (const sim::Entry &E : Log.All()) {
    if (E.What == sim::Entry::IrqMasked) {
      Masked = true;
      Stretch = 0;
    } else if (E.What == sim::Entry::IrqUnmasked) {
      Masked = false;
    } else if (Masked && (E.What == sim::Entry::Read || E.What == sim::Entry::Write)) {
      Longest = std::max(Longest, ++Stretch);
    }
  }
  return Longest;
}

// The transmitter keeps each byte for 250 status reads while a byte arrives on the line every
// fifth read: one byte's wait outlasts the 80 reads in which the UART's 16-byte receive FIFO
// fills. Write masks IRQs only around one check and its store, so the receive interrupt is taken
// between two polls and nothing overruns.
TEST_P(SerialTest, BytesArrivingWhileWriteWaitsOnABusyTransmitterAreAllReceived) {
  constexpr unsigned BusyPolls = 250, PollsPerArrival = 5, Arrivals = 40;
  static_assert(Arrivals * PollsPerArrival < BusyPolls, "all arrive within one byte's wait");
  static_assert(Arrivals <= RingCapacity, "the ring holds them all");
  sim::UartModel &Uart = M.Uart[SerialUart];
  ASSERT_GT(Arrivals, Uart.RxDepth());
  Uart.SetTxBusyPolls(BusyPolls);
  std::vector<uint8_t> Incoming(Arrivals);
  for (size_t I = 0; I < Incoming.size(); ++I) {
    Incoming[I] = static_cast<uint8_t>(0x30 + I);
  }
  size_t Arrived = 0;
  unsigned Polls = 0;
  M.Memory.AfterAccess = [&](const sim::BusAccess &A) {
    if (!A.IsWrite && A.Address == SerialStatus && !M.Processor.InIrq() &&
        Arrived < Incoming.size() && ++Polls % PollsPerArrival == 0) {
      Uart.Receive(Incoming[Arrived++]);
    }
  };
  M.Log.Clear();
  UINT8 Data[] = {'s', 'l', 'o', 'w'};
  UINTN Size = sizeof Data;
  EXPECT_STATUS(Io->Write(Io, &Size, Data), EFI_SUCCESS);
  M.Memory.AfterAccess = nullptr;

  EXPECT_EQ(Uart.Transmitted(), Bytes("slow"));
  ASSERT_EQ(Arrived, Incoming.size()) << "every byte arrives while Write waits";
  EXPECT_EQ(Uart.Lost(), 0U) << "bytes overran the UART while Write waited";
  EXPECT_LE(Uart.MostWaiting(), 1U) << "the receive interrupt was held off between polls";
  EXPECT_LE(LongestMaskedStretch(M.Log), 2U)
      << "Write held IRQs masked beyond a check and its store";
  EXPECT_EQ(Read(100), Incoming);
}

// Every run of the handler ends its interrupt once on the hardware interface in an image built
// to end it, and makes no controller call otherwise, whatever it finds to drain. A byte that
// arrives after the handler's clear raises the interrupt again though the same drain takes it:
// the run that follows finds the UART empty, and must end its interrupt all the same: a
// controller that waits for the end, as the firmware's does, otherwise keeps the source active
// and delivers no interrupt of its priority or lower again.
struct HANDLER_RUN_CASE {
  const char *What;
  const char *Line;   // bytes that arrive, one at a time
  bool Masked;        // while IRQs are masked, so that one interrupt finds them all
  uint32_t LateAfter; // the handler's access after which one more byte arrives; 0: none
  unsigned Runs;
};

constexpr HANDLER_RUN_CASE HandlerRunCases[] = {
    {"one byte", "a", false, 0, 1},
    {"a burst held off by the mask", "burst", true, 0, 1},
    {"a byte arriving after the clear", "c", false, SerialRegister(UART_INT_CLEAR), 2},
    {"a byte arriving as the drain reads the last", "d", false, SerialRegister(UART_RX_DATA), 2},
};

// What one delivery of the serial interrupt did, from the journal.
struct HANDLER_RUN {
  unsigned EndsOfInterrupt = 0;
  unsigned OtherControllerCalls = 0;
  unsigned DataReads = 0;
};

std::vector<HANDLER_RUN> HandlerRuns(const sim::Journal &Log) {
  std::vector<HANDLER_RUN> Runs;
  bool In = false;
  for (const sim::Entry &E : Log.All()) {
    if (E.What == sim::Entry::IrqTaken && E.A == SerialIrq) {
      Runs.emplace_back();
      In = true;
    } else if (E.What == sim::Entry::IrqDone) {
      In = false;
    } else if (In && E.What == sim::Entry::Controller) {
      bool Ends = E.Op == static_cast<uint8_t>(sim::IrqCall::EndOfInterrupt) && E.A == SerialIrq;
      ++(Ends ? Runs.back().EndsOfInterrupt : Runs.back().OtherControllerCalls);
    } else if (In && E.What == sim::Entry::Read && E.A == SerialRegister(UART_RX_DATA)) {
      ++Runs.back().DataReads;
    }
  }
  return Runs;
}

TEST_P(SerialTest, EveryHandlerRunEndsItsInterruptOnceEvenWhenItFindsTheUartEmpty) {
  const unsigned Ends = SerialRxEndOfInterrupt != 0 && GetParam() == Via::Hardware ? 1 : 0;
  sim::UartModel &Uart = M.Uart[SerialUart];
  for (const HANDLER_RUN_CASE &Case : HandlerRunCases) {
    SCOPED_TRACE(Case.What);
    bool Late = false;
    M.Memory.AfterAccess = [&](const sim::BusAccess &A) {
      if (Case.LateAfter != 0 && A.Address == Case.LateAfter && M.Processor.InIrq() && !Late) {
        Late = true;
        Uart.Receive('L');
      }
    };
    M.Log.Clear();
    M.Processor.SetIrqMasked(Case.Masked);
    Uart.Receive(Bytes(Case.Line));
    M.Processor.SetIrqMasked(false);
    M.Memory.AfterAccess = nullptr;

    const std::vector<HANDLER_RUN> Runs = HandlerRuns(M.Log);
    ASSERT_EQ(Runs.size(), Case.Runs) << M.Log.Text();
    if (Case.LateAfter != 0) {
      EXPECT_EQ(Runs.back().DataReads, 0U) << "the last run should find the UART empty";
    }
    for (size_t I = 0; I < Runs.size(); ++I) {
      SCOPED_TRACE("run " + std::to_string(I + 1) + " of " + std::to_string(Runs.size()) + ", " +
                   std::to_string(Runs[I].DataReads) + " bytes drained");
      EXPECT_EQ(Runs[I].EndsOfInterrupt, Ends) << M.Log.Text();
      EXPECT_EQ(Runs[I].OtherControllerCalls, 0U) << M.Log.Text();
    }
    std::vector<uint8_t> Expected = Bytes(Case.Line);
    if (Case.LateAfter != 0) {
      Expected.push_back('L');
    }
    EXPECT_EQ(Read(100), Expected);
  }
}

// With room for four bytes, "not full" comes well before "ready": each wait mode must poll
// its own bit.
TEST_P(SerialTest, WriteWaitsOnTheConditionOfItsWaitMode) {
  M.Uart[SerialUart].SetTxFifoDepth(4);
  M.Uart[SerialUart].SetTxBusyPolls(3);
  M.Memory.ClearAccesses();
  std::vector<UINT8> Data(12, 'w');
  UINTN Size = Data.size();
  EXPECT_STATUS(Io->Write(Io, &Size, Data.data()), EFI_SUCCESS);
  EXPECT_EQ(M.Uart[SerialUart].Transmitted(), Data);

  unsigned WrittenWhileBusy = 0;
  const auto &Log = M.Memory.Accesses();
  for (size_t I = 1; I < Log.size(); ++I) {
    if (Log[I].IsWrite && Log[I].Address == SerialTxData) {
      EXPECT_EQ(Log[I - 1].Value & TX_FULL, 0U);
      WrittenWhileBusy += (Log[I - 1].Value & TX_READY) == 0 ? 1 : 0;
    }
  }
  if (SerialTxWait == UART_TX_WAIT::NotFull) {
    EXPECT_GT(WrittenWhileBusy, 0U) << "fills the FIFO rather than waiting for it to drain";
  } else {
    EXPECT_EQ(WrittenWhileBusy, 0U) << "waits for the transmitter to be ready";
  }
}

// The driver's own contract fails zero-length transfers; the UEFI profile finds a zero-length
// buffer full (Read) and nothing to send (Write). Neither touches the UART or waits.
TEST_P(SerialTest, ZeroLengthTransfersTouchNothingAndNeverWait) {
  const EFI_STATUS WriteStatus = UefiProfile ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  const EFI_STATUS ReadStatus = UefiProfile ? EFI_SUCCESS : EFI_TIMEOUT;
  M.Memory.ClearAccesses();
  UINT8 Byte = 0;
  UINTN Size = 0;
  EXPECT_STATUS(Io->Write(Io, &Size, &Byte), WriteStatus);
  EXPECT_EQ(Size, 0U);
  Size = 0;
  EXPECT_STATUS(Io->Read(Io, &Size, &Byte), ReadStatus);
  EXPECT_EQ(Size, 0U);
  Size = 0;
  EXPECT_STATUS(Io->Write(Io, &Size, nullptr), WriteStatus) << "no bytes need no buffer";
  EXPECT_TRUE(M.Memory.Accesses().empty());
  EXPECT_TRUE(M.Uefi.CallsTo(sim::Service::Stall).empty()) << "a zero-length transfer waited";
}

TEST_P(SerialTest, BadArgumentsAreRefusedAndTouchNothing) {
  M.Uart[SerialUart].Receive(Bytes("q"));
  M.Memory.ClearAccesses();
  UINTN Size = 4;
  EXPECT_STATUS(Io->Read(Io, nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_STATUS(Io->Write(Io, nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_STATUS(Io->Read(Io, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_STATUS(Io->Write(Io, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 4U);
  EXPECT_STATUS(Io->GetControl(Io, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(M.Memory.Accesses().empty());
  EXPECT_EQ(Read(4), Bytes("q")) << "the refused calls took nothing from the ring";
}

// SetAttributes requests, in this order on one instance: those that ask for the line as it is
// (each argument its value or 0, the default) and those that ask for any change, one argument at
// a time. AsTheLineIs: the driver's own contract accepts it when built to accept the line's
// settings. Uefi, UefiTimeout: the UEFI profile's status and, on success, Mode->Timeout after
// it (any timeout is stored, 0 asks for the default of 1,000,000 us).
struct ATTRIBUTES_CASE {
  const char *What;
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 Timeout;
  EFI_PARITY_TYPE Parity;
  UINT8 DataBits;
  EFI_STOP_BITS_TYPE StopBits;
  bool AsTheLineIs;
  EFI_STATUS Uefi;
  UINT32 UefiTimeout;
};

constexpr EFI_STATUS Invalid = EFI_INVALID_PARAMETER;
constexpr auto BadParity = static_cast<EFI_PARITY_TYPE>(SpaceParity + 1);
constexpr auto BadStopBits = static_cast<EFI_STOP_BITS_TYPE>(TwoStopBits + 1);

constexpr ATTRIBUTES_CASE AttributesCases[] = {
    {"the mode's own values", 115200, 1, 0, NoParity, 8, OneStopBit, true, EFI_SUCCESS, 1000000},
    {"every default", 0, 0, 0, DefaultParity, 0, DefaultStopBits, true, EFI_SUCCESS, 1000000},
    {"the speed given, the rest default (a boot loader's serial set-up)", 115200, 0, 0, NoParity, 8,
     OneStopBit, true, EFI_SUCCESS, 1000000},
    {"defaults and values mixed", 0, 1, 0, DefaultParity, 8, DefaultStopBits, true, EFI_SUCCESS,
     1000000},
    {"9600 baud (a boot loader's default speed)", 9600, 0, 0, NoParity, 8, OneStopBit, false,
     Invalid, 0},
    {"115200 above 32 bits", 115200 + (1ULL << 32), 1, 0, NoParity, 8, OneStopBit, false, Invalid,
     0},
    {"a 16-byte FIFO", 115200, 16, 0, NoParity, 8, OneStopBit, false, Invalid, 0},
    {"the default timeout given", 115200, 1, 1000000, NoParity, 8, OneStopBit, false, EFI_SUCCESS,
     1000000},
    {"a 1 us timeout", 0, 0, 1, DefaultParity, 0, DefaultStopBits, false, EFI_SUCCESS, 1},
    {"a 100 s timeout", 115200, 1, 100000000, NoParity, 8, OneStopBit, false, EFI_SUCCESS,
     100000000},
    {"the longest timeout", 0, 0, 0xFFFFFFFF, DefaultParity, 0, DefaultStopBits, false, EFI_SUCCESS,
     0xFFFFFFFF},
    {"timeout 0 after another: the default again", 0, 0, 0, DefaultParity, 0, DefaultStopBits, true,
     EFI_SUCCESS, 1000000},
    {"a timeout with 9600 baud", 9600, 1, 5000, NoParity, 8, OneStopBit, false, Invalid, 0},
    {"even parity", 115200, 1, 0, EvenParity, 8, OneStopBit, false, Invalid, 0},
    {"parity one past the last", 115200, 1, 0, BadParity, 8, OneStopBit, false, Invalid, 0},
    {"an unknown parity", 115200, 1, 0, static_cast<EFI_PARITY_TYPE>(0x101), 8, OneStopBit, false,
     Invalid, 0},
    {"7 data bits", 115200, 1, 0, NoParity, 7, OneStopBit, false, Invalid, 0},
    {"two stop bits", 115200, 1, 0, NoParity, 8, TwoStopBits, false, Invalid, 0},
    {"stop bits one past the last", 115200, 1, 0, NoParity, 8, BadStopBits, false, Invalid, 0},
    {"one and a half stop bits", 0, 0, 0, DefaultParity, 0, OneFiveStopBits, false, Invalid, 0},
    {"everything other", 9600, 16, 1000, EvenParity, 7, TwoStopBits, false, Invalid, 0},
};

// The driver's own contract: built to accept the line's settings, a request for the line as it
// is succeeds; anything else, and with the default build every request, is refused; Mode never
// changes. The UEFI profile: the status of the case, and Mode changed in its timeout only, on
// success. In both the device path stays as it is and no register is touched.
TEST_P(SerialTest, SetAttributesAnswersEachRequestAndChangesOnlyWhatItAccepts) {
  EFI_SERIAL_IO_MODE Expected = *Io->Mode;
  const SERIAL_DEVICE_PATH PathBefore = SerialDevicePath;
  M.Memory.ClearAccesses();
  for (const ATTRIBUTES_CASE &Case : AttributesCases) {
    SCOPED_TRACE(Case.What);
    EFI_STATUS Want = UefiProfile                                         ? Case.Uefi
                      : SerialAcceptLineSettings != 0 && Case.AsTheLineIs ? EFI_SUCCESS
                                                                          : EFI_UNSUPPORTED;
    EXPECT_STATUS(Io->SetAttributes(Io, Case.BaudRate, Case.ReceiveFifoDepth, Case.Timeout,
                                    Case.Parity, Case.DataBits, Case.StopBits),
                  Want);
    if (UefiProfile && Want == EFI_SUCCESS) {
      Expected.Timeout = Case.UefiTimeout;
    }
    EXPECT_EQ(std::memcmp(Io->Mode, &Expected, sizeof Expected), 0)
        << "Mode is not as expected: timeout " << Io->Mode->Timeout << ", want "
        << Expected.Timeout;
    EXPECT_EQ(std::memcmp(&SerialDevicePath, &PathBefore, sizeof PathBefore), 0)
        << "the device path changed";
  }
  EXPECT_TRUE(M.Memory.Accesses().empty()) << "SetAttributes touched a register";
}

// What a caller finds in the published interface: the fixed line; the driver's own contract
// with no timeout and no control bits, the UEFI profile with UEFI's default timeout and the bits
// the device supports (both buffer-empty bits and software loopback).
TEST_P(SerialTest, TheModeIsTheFixedLineWithTheProfilesTimeoutAndControlBits) {
  const EFI_SERIAL_IO_MODE &Mode = *Io->Mode;
  EXPECT_EQ(Io->Revision, 0x00010001U);
  EXPECT_EQ(Mode.ControlMask, UefiProfile ? 0x2300U : 0U);
  EXPECT_EQ(Mode.Timeout, UefiProfile ? 1000000U : 0U);
  EXPECT_EQ(Mode.BaudRate, 115200U);
  EXPECT_EQ(Mode.ReceiveFifoDepth, 1U);
  EXPECT_EQ(Mode.DataBits, 8U);
  EXPECT_EQ(Mode.Parity, static_cast<UINT32>(NoParity));
  EXPECT_EQ(Mode.StopBits, static_cast<UINT32>(OneStopBit));
}

TEST_P(SerialTest, ControlBitsCannotBeChanged) {
  SKIP_IN_UEFI_PROFILE("SetControl refuses every request");
  EXPECT_STATUS(Io->SetControl(Io, 0), EFI_UNSUPPORTED);
  EXPECT_STATUS(Io->SetControl(Io, 0x3), EFI_UNSUPPORTED);
  EXPECT_STATUS(Io->SetControl(Io, EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE), EFI_UNSUPPORTED);
  EXPECT_EQ(Control(), EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY);
}

TEST_P(SerialTest, ResetKeepsBufferedBytesAndTouchesNoRegister) {
  M.Uart[SerialUart].Receive(Bytes("kept"));
  M.Memory.ClearAccesses();
  EXPECT_STATUS(Io->Reset(Io), EFI_SUCCESS);
  EXPECT_TRUE(M.Memory.Accesses().empty());
  EXPECT_EQ(Read(8), Bytes("kept"));
}

// A byte may arrive between any two steps of a Read: at each mask change of the Read in turn
// (it touches no register), one more byte arrives. None may be lost or taken twice.
TEST_P(SerialTest, BytesArrivingDuringAReadAreNeitherLostNorDuplicated) {
  for (unsigned Step = 1;; ++Step) {
    SCOPED_TRACE("byte arrives at mask change " + std::to_string(Step));
    M.Uart[SerialUart].Receive(Bytes("abc"));
    unsigned Seen = 0;
    bool Injected = false;
    M.Processor.AfterMaskChange = [&] {
      if (++Seen == Step && !Injected) {
        Injected = true;
        M.Uart[SerialUart].Receive(Bytes("Z"));
      }
    };
    std::vector<uint8_t> Got = Read(2);
    M.Processor.AfterMaskChange = nullptr;
    std::vector<uint8_t> Rest = Read(100);
    Got.insert(Got.end(), Rest.begin(), Rest.end());
    if (!Injected) {
      EXPECT_EQ(Got, Bytes("abc"));
      EXPECT_GT(Step, 1U);
      break;
    }
    EXPECT_EQ(Got, Bytes("abcZ"));
  }
}

} // namespace
