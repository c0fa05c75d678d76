// SPDX-License-Identifier: BSD-2-Clause-Patent
// The Serial I/O services built for UEFI conformance, where they differ from the driver's own
// contract: control bits and software loopback, Reset, and Read and Write that wait up to the
// per-character timeout, in the simulated firmware's time (only Stall makes it pass).
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "LegacySerialDxe/ModuleEntry.h"
#include "LegacySerialDxe/SerialIoUefi.h"
#include "SerialFixture.h"
#include "platform/UartRegisters.h"

namespace {

class UefiSerialTest : public SerialTestBase {
protected:
  void SetUp() override {
    if (!UefiProfile) {
      GTEST_SKIP() << "the UEFI profile's services; this build keeps the driver's own contract";
    }
    SerialTestBase::SetUp();
  }

  // A fresh machine and driver for the next case of a table: time 0, nothing buffered.
  void Restart() {
    ResetDriverGlobals();
    M.Reset(OptionsFor(GetParam()));
    CaptureServiceTables(Image(), System());
    SerialTestBase::SetUp();
  }
  void SetTimeout(UINT32 Microseconds) {
    ASSERT_STATUS(Io->SetAttributes(Io, 0, 0, Microseconds, DefaultParity, 0, DefaultStopBits),
                  EFI_SUCCESS);
  }
  // Text arrives on the line at a moment of simulated time, one byte after another.
  void ArriveAt(uint64_t Microsecond, const char *Text) {
    std::vector<uint8_t> Line = Bytes(Text);
    M.Uefi.At(Microsecond, [this, Line] { M.Uart[SerialUart].Receive(Line); });
  }
  // Microseconds the firmware's Stalls were asked for, in all.
  uint64_t Stalled() const {
    uint64_t Total = 0;
    for (const sim::BootCall &Call : M.Uefi.CallsTo(sim::Service::Stall)) {
      Total += Call.Size;
    }
    return Total;
  }
  std::vector<uint8_t> Write(const char *Text, EFI_STATUS *Status) {
    std::vector<uint8_t> Out = Bytes(Text);
    UINTN Size = Out.size();
    *Status = Io->Write(Io, &Size, Out.data());
    Out.resize(Size);
    return Out;
  }
};
LSD_INSTANTIATE_SERIAL_SUITE(UefiSerialTest);

// SetControl requests in this order on one instance, and the loopback bit after each: only 0 and
// software loopback are the device's to set.
struct CONTROL_CASE {
  const char *What;
  UINT32 Bits;
  EFI_STATUS Status;
  bool LoopbackAfter;
};

constexpr CONTROL_CASE ControlCases[] = {
    {"nothing", 0, EFI_SUCCESS, false},
    {"software loopback", EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE, EFI_SUCCESS, true},
    {"data terminal ready", 0x0001, EFI_UNSUPPORTED, true},
    {"request to send", 0x0002, EFI_UNSUPPORTED, true},
    {"hardware loopback", 0x1000, EFI_UNSUPPORTED, true},
    {"hardware flow control", 0x4000, EFI_UNSUPPORTED, true},
    {"software loopback with request to send", 0x2002, EFI_UNSUPPORTED, true},
    {"the input-empty bit GetControl reports", EFI_SERIAL_INPUT_BUFFER_EMPTY, EFI_UNSUPPORTED,
     true},
    {"nothing again: loopback off", 0, EFI_SUCCESS, false},
    {"every bit", 0xFFFFFFFF, EFI_UNSUPPORTED, false},
};

TEST_P(UefiSerialTest, SetControlTakesZeroAndSoftwareLoopbackAndRefusesOtherBits) {
  for (const CONTROL_CASE &Case : ControlCases) {
    SCOPED_TRACE(Case.What);
    EXPECT_STATUS(Io->SetControl(Io, Case.Bits), Case.Status);
    UINT32 Want = EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY |
                  (Case.LoopbackAfter ? EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE : 0);
    EXPECT_EQ(Control(), Want);
    EXPECT_EQ(Io->Mode->ControlMask & Control(), Control()) << "a bit outside ControlMask";
  }
}

// In software loopback Write's bytes reach Read as if they had arrived, and the UART is not
// touched; with loopback off again they leave the transmitter.
TEST_P(UefiSerialTest, SoftwareLoopbackSendsWritesToReadAndLeavesTheUartAlone) {
  ASSERT_STATUS(Io->SetControl(Io, EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE), EFI_SUCCESS);
  M.Memory.ClearAccesses();
  EFI_STATUS Status;
  EXPECT_EQ(Write("loop", &Status), Bytes("loop"));
  EXPECT_STATUS(Status, EFI_SUCCESS);
  EXPECT_EQ(Control(), EFI_SERIAL_OUTPUT_BUFFER_EMPTY | EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE);
  EXPECT_EQ(Read(4, &Status), Bytes("loop"));
  EXPECT_STATUS(Status, EFI_SUCCESS);
  EXPECT_TRUE(M.Memory.Accesses().empty()) << "loopback touched a register";
  EXPECT_TRUE(M.Uart[SerialUart].Transmitted().empty());

  ASSERT_STATUS(Io->SetControl(Io, 0), EFI_SUCCESS);
  EXPECT_EQ(Write("out", &Status), Bytes("out"));
  EXPECT_STATUS(Status, EFI_SUCCESS);
  EXPECT_EQ(M.Uart[SerialUart].Transmitted(), Bytes("out"));
  SetTimeout(10);
  EXPECT_TRUE(Read(1, &Status).empty()) << "bytes sent with loopback off came back";
  EXPECT_STATUS(Status, EFI_TIMEOUT);
}

// The ring is loopback's transmitter: a Write larger than its room waits the timeout for the
// byte that finds it full and stops there, with the count handed over; the ring keeps those.
TEST_P(UefiSerialTest, LoopbackIntoAFullRingTimesOutWithTheCountHandedOver) {
  ASSERT_STATUS(Io->SetControl(Io, EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE), EFI_SUCCESS);
  SetTimeout(200);
  std::vector<UINT8> Out(RingCapacity + 3);
  for (size_t I = 0; I < Out.size(); ++I) {
    Out[I] = static_cast<UINT8>(I * 13 + 5);
  }
  UINTN Size = Out.size();
  EXPECT_STATUS(Io->Write(Io, &Size, Out.data()), EFI_TIMEOUT);
  EXPECT_EQ(Size, RingCapacity);
  EXPECT_EQ(M.Uefi.Now(), 200U) << "one timeout, for the byte that found the ring full";
  EXPECT_EQ(Read(Out.size()), std::vector<uint8_t>(Out.begin(), Out.begin() + RingCapacity));
}

// Reset brings back the default timeout and clears loopback; the buffered bytes stay.
TEST_P(UefiSerialTest, ResetRestoresTheDefaultsAndKeepsBufferedBytes) {
  SetTimeout(5);
  ASSERT_STATUS(Io->SetControl(Io, EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE), EFI_SUCCESS);
  M.Uart[SerialUart].Receive(Bytes("kept"));
  M.Memory.ClearAccesses();
  EXPECT_STATUS(Io->Reset(Io), EFI_SUCCESS);
  EXPECT_TRUE(M.Memory.Accesses().empty());
  EXPECT_EQ(Io->Mode->Timeout, UefiDefaultTimeout);
  EXPECT_EQ(Control(), EFI_SERIAL_OUTPUT_BUFFER_EMPTY);
  EXPECT_EQ(Read(4), Bytes("kept"));
}

// Read waits up to the timeout for each byte beyond those buffered, in simulated time. Arrivals
// are (microsecond, text); Elapsed is the time at which Read returns.
struct READ_CASE {
  const char *What;
  UINT32 Timeout;
  const char *Buffered;
  std::vector<std::pair<uint64_t, const char *>> Arrivals;
  UINTN Want;
  EFI_STATUS Status;
  const char *Got;
  uint64_t Elapsed;
};

const READ_CASE ReadCases[] = {
    {"nothing arrives", 1000, "", {}, 1, EFI_TIMEOUT, "", 1000},
    {"the buffered bytes, then one timeout", 1000, "ab", {}, 5, EFI_TIMEOUT, "ab", 1000},
    {"the buffered bytes fill the buffer: no wait", 1000, "abc", {}, 3, EFI_SUCCESS, "abc", 0},
    {"bytes that come while it waits",
     1000,
     "",
     {{300, "x"}, {1200, "y"}},
     2,
     EFI_SUCCESS,
     "xy",
     1200},
    {"the timeout is per character, not per call",
     1000,
     "",
     {{900, "a"}, {1800, "b"}, {2700, "c"}},
     3,
     EFI_SUCCESS,
     "abc",
     2700},
    {"a gap longer than the timeout ends it",
     1000,
     "",
     {{500, "a"}, {1600, "b"}},
     2,
     EFI_TIMEOUT,
     "a",
     1500},
    {"a burst mid-wait", 1000, "q", {{400, "rst"}}, 4, EFI_SUCCESS, "qrst", 400},
    {"a 1 us timeout", 1, "", {}, 1, EFI_TIMEOUT, "", 1},
    {"the default timeout", 0, "", {}, 1, EFI_TIMEOUT, "", 1000000},
};

TEST_P(UefiSerialTest, ReadWaitsUpToTheTimeoutForEachFurtherByte) {
  for (const READ_CASE &Case : ReadCases) {
    SCOPED_TRACE(Case.What);
    Restart();
    SetTimeout(Case.Timeout);
    M.Uart[SerialUart].Receive(Bytes(Case.Buffered));
    for (const auto &[At, Text] : Case.Arrivals) {
      ArriveAt(At, Text);
    }
    EFI_STATUS Status;
    EXPECT_EQ(Read(Case.Want, &Status), Bytes(Case.Got));
    EXPECT_STATUS(Status, Case.Status);
    EXPECT_EQ(M.Uefi.Now(), Case.Elapsed);
    EXPECT_EQ(Stalled(), Case.Elapsed) << "the wait is the Stalls' time";
    for (const sim::BootCall &Call : M.Uefi.CallsTo(sim::Service::Stall)) {
      ASSERT_LE(Call.Size, UefiWaitStep) << "a Stall longer than a wait step";
    }
  }
}

// A caller at TPL_HIGH_LEVEL holds IRQs masked: no byte can reach the ring, and the wait still
// ends after the timeout; the byte waits in the UART and is read once IRQs are unmasked.
TEST_P(UefiSerialTest, ReadWithIrqsMaskedEndsAfterTheTimeout) {
  SetTimeout(1000);
  ArriveAt(300, "m");
  M.Processor.SetIrqMasked(true);
  EFI_STATUS Status;
  EXPECT_TRUE(Read(1, &Status).empty());
  EXPECT_STATUS(Status, EFI_TIMEOUT);
  EXPECT_EQ(M.Uefi.Now(), 1000U);
  EXPECT_EQ(M.Uart[SerialUart].Waiting(), 1U);
  EXPECT_TRUE(M.Processor.IrqMasked()) << "Read changed the caller's mask";
  M.Processor.SetIrqMasked(false);
  EXPECT_EQ(Read(1, &Status), Bytes("m"));
  EXPECT_STATUS(Status, EFI_SUCCESS);
}

// The wait is counted in Stalls, not read from a clock: Stalls that return at once, as a failing
// firmware's might, still end it after the same number of tries.
TEST_P(UefiSerialTest, AWaitEndsEvenWhenStallReturnsAtOnce) {
  SetTimeout(1000);
  const unsigned Tries = 1000 / UefiWaitStep;
  for (unsigned N = 1; N <= Tries; ++N) {
    M.Uefi.FailCall(sim::Service::Stall, N, EFI_DEVICE_ERROR);
  }
  EFI_STATUS Status;
  EXPECT_TRUE(Read(1, &Status).empty());
  EXPECT_STATUS(Status, EFI_TIMEOUT);
  EXPECT_EQ(M.Uefi.CallsTo(sim::Service::Stall).size(), Tries);
  EXPECT_EQ(M.Uefi.Now(), 0U);
}

// Each Stall of a waiting Read, and of a waiting Write, failing in turn (the calls taken from a
// run without failures): a Stall that returns at once passes no time. The Read, whose byte comes
// at a moment, takes one try more; the Write, whose transmitter frees after a number of polls,
// the same tries in one step less of time. Either still moves its bytes within the timeout.
TEST_P(UefiSerialTest, EveryStallOfAWaitFailingInTurnStillMovesTheBytes) {
  struct WAIT {
    const char *What;
    std::function<std::vector<uint8_t>(EFI_STATUS *)> Call;
    const char *Got;
    size_t MoreStalls;
    uint64_t LessTime;
  };
  const WAIT Waits[] = {
      {"a Read whose byte arrives at 120 us",
       [this](EFI_STATUS *Status) {
         ArriveAt(120, "z");
         return Read(1, Status);
       },
       "z", 1, 0},
      {"a Write behind a transmitter busy for 3 polls",
       [this](EFI_STATUS *Status) {
         M.Uart[SerialUart].SetTxBusyPolls(3);
         return Write("ab", Status);
       },
       "ab", 0, UefiWaitStep},
  };
  for (const WAIT &Wait : Waits) {
    SCOPED_TRACE(Wait.What);
    Restart();
    SetTimeout(1000);
    EFI_STATUS Status;
    ASSERT_EQ(Wait.Call(&Status), Bytes(Wait.Got));
    ASSERT_STATUS(Status, EFI_SUCCESS);
    const size_t Stalls = M.Uefi.CallsTo(sim::Service::Stall).size();
    const uint64_t Took = M.Uefi.Now();
    ASSERT_GT(Stalls, 0U) << "the reference run did not wait";
    for (unsigned Failing = 1; Failing <= Stalls; ++Failing) {
      SCOPED_TRACE("Stall " + std::to_string(Failing) + " of " + std::to_string(Stalls) + " fails");
      Restart();
      SetTimeout(1000);
      M.Uefi.FailCall(sim::Service::Stall, Failing, EFI_DEVICE_ERROR);
      EXPECT_EQ(Wait.Call(&Status), Bytes(Wait.Got));
      EXPECT_STATUS(Status, EFI_SUCCESS);
      EXPECT_EQ(M.Uefi.CallsTo(sim::Service::Stall).size(), Stalls + Wait.MoreStalls);
      EXPECT_EQ(M.Uefi.Now(), Took - Wait.LessTime);
    }
  }
}

// Write waits up to the timeout for the transmitter to take each byte. With a transmitter that
// stays busy for BusyPolls status reads after each byte, the first byte goes at once and each
// later one waits; a wait longer than the timeout stops the Write with the count handed over.
struct WRITE_CASE {
  const char *What;
  UINT32 Timeout;
  unsigned BusyPolls;
  EFI_STATUS Status;
  const char *Sent;
};

const WRITE_CASE WriteCases[] = {
    {"a transmitter that keeps up", 1000, 0, EFI_SUCCESS, "abc"},
    {"a short wait for each byte", 1000, 3, EFI_SUCCESS, "abc"},
    {"a transmitter slower than the timeout", 1000, 100, EFI_TIMEOUT, "a"},
    {"a 1 us timeout and one busy poll", 1, 1, EFI_SUCCESS, "abc"},
    {"a 1 us timeout and two busy polls", 1, 2, EFI_TIMEOUT, "a"},
};

TEST_P(UefiSerialTest, WriteWaitsUpToTheTimeoutForTheTransmitter) {
  for (const WRITE_CASE &Case : WriteCases) {
    SCOPED_TRACE(Case.What);
    Restart();
    SetTimeout(Case.Timeout);
    M.Uart[SerialUart].SetTxBusyPolls(Case.BusyPolls);
    EFI_STATUS Status;
    EXPECT_EQ(Write("abc", &Status), Bytes(Case.Sent));
    EXPECT_STATUS(Status, Case.Status);
    EXPECT_EQ(M.Uart[SerialUart].Transmitted(), Bytes(Case.Sent));
    EXPECT_LE(M.Uefi.Now(), uint64_t{3} * Case.Timeout) << "waited longer than the timeouts";
    if (Case.BusyPolls == 0) {
      EXPECT_EQ(M.Uefi.Now(), 0U) << "waited for a transmitter that was ready";
    }
    if (Case.Status == EFI_TIMEOUT) {
      EXPECT_EQ(M.Uefi.Now(), Case.Timeout) << "the byte that did not go waited one timeout";
    }
  }
}

// A caller that pre-empts a waiting Read (an event notify function, run here inside the outer
// Read's Stall) reads too and waits itself: each byte goes to exactly one of them, in order, and
// each count is what that caller got.
TEST_P(UefiSerialTest, ACallerPreemptingAWaitingReadGetsItsOwnBytes) {
  SetTimeout(1000);
  ArriveAt(100, "a");
  std::vector<uint8_t> Inner;
  EFI_STATUS InnerStatus = EFI_NOT_READY;
  M.Uefi.At(150, [&] { Inner = Read(1, &InnerStatus); });
  ArriveAt(300, "b");
  ArriveAt(500, "c");
  ArriveAt(700, "d");
  EFI_STATUS Status;
  EXPECT_EQ(Read(3, &Status), Bytes("acd"));
  EXPECT_STATUS(Status, EFI_SUCCESS);
  EXPECT_EQ(Inner, Bytes("b")) << "the pre-empting Read waited for and took the next byte";
  EXPECT_STATUS(InnerStatus, EFI_SUCCESS);
  EXPECT_EQ(M.Uefi.Now(), 700U);
}

// A caller that pre-empts a Write waiting for the transmitter writes too (and waits itself):
// every byte of both leaves the transmitter once, each call's bytes in their order, each count
// exact, and no byte is stored while the transmitter is busy (the model refuses such a store).
TEST_P(UefiSerialTest, ACallerPreemptingAWaitingWriteSendsItsOwnBytes) {
  SetTimeout(1000);
  M.Uart[SerialUart].SetTxBusyPolls(3);
  EFI_STATUS InnerStatus = EFI_NOT_READY;
  std::vector<uint8_t> Inner;
  M.Uefi.At(60, [&] { Inner = Write("XY", &InnerStatus); });
  EFI_STATUS Status;
  EXPECT_EQ(Write("abc", &Status), Bytes("abc"));
  EXPECT_STATUS(Status, EFI_SUCCESS);
  EXPECT_EQ(Inner, Bytes("XY"));
  EXPECT_STATUS(InnerStatus, EFI_SUCCESS);
  std::vector<uint8_t> Sent = M.Uart[SerialUart].Transmitted();
  ASSERT_EQ(Sent.size(), 5U);
  std::vector<uint8_t> Outer, Nested;
  for (uint8_t B : Sent) {
    (B >= 'a' ? Outer : Nested).push_back(B);
  }
  EXPECT_EQ(Outer, Bytes("abc"));
  EXPECT_EQ(Nested, Bytes("XY"));
  EXPECT_NE(Sent, Bytes("abcXY")) << "the pre-empting Write did not come inside the other";
}

// A byte that a pre-empting caller takes while the Read waits, the moment it arrives, is not
// the waiting Read's as well: that one goes on waiting for the next.
TEST_P(UefiSerialTest, ABytePreemptedAwayIsNotTakenTwice) {
  SetTimeout(1000);
  ArriveAt(100, "a");
  ArriveAt(400, "b");
  std::vector<uint8_t> Inner;
  M.Uefi.At(100, [&] { Inner = Read(1); });
  EFI_STATUS Status;
  EXPECT_EQ(Read(1, &Status), Bytes("b"));
  EXPECT_STATUS(Status, EFI_SUCCESS);
  EXPECT_EQ(Inner, Bytes("a"));
  EXPECT_EQ(M.Uefi.Now(), 400U);
}

} // namespace
