// SPDX-License-Identifier: BSD-2-Clause-Patent
// serial-sim: runs the driver image's entry in the simulated firmware with the serial UART wired
// to this terminal. Typed bytes arrive at the UART, reach the ring through the receive
// interrupt, and are read back through the published Read; this program, as the driver's
// client, writes them back with Write, and what leaves the UART's transmitter appears on stdout.
// The serial UART is the one the build's port-index setting chooses. End of input quits, and on a
// terminal Ctrl-] too (from a pipe or file, 0x1D is a byte like any other).
// With --journal, everything the driver did to the machine is printed to stderr at the end, one
// entry a line; without, nothing is recorded.
// Exit status: 0 every byte that arrived was read back, in order and unchanged; 1 the driver did
// not start; 2 the bytes read back are not the bytes that arrived (fewer, more or other ones);
// 3 the arguments are not understood. --help prints the usage and exits 0.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "LegacySerialDxe/ModuleEntry.h"
#include "LegacySerialDxe/Settings.h"
#include "firmware/Guids.h"
#include "firmware/SerialIoProtocol.h"
#include "sim/Fault.h"
#include "sim/Machine.h"

namespace {

constexpr unsigned SerialUart = SerialPortIndex;
constexpr unsigned char QuitKey = 0x1D; // Ctrl-]
// Stay inside the ring's bytes (two fewer than its entries) between two reads, as a real client
// keeps up.
constexpr size_t RingBytes = SerialRxBufferEntries - 2;
constexpr size_t ChunkBytes = RingBytes < 256 ? RingBytes : 256;

class RawTerminal {
public:
  RawTerminal() : Active(isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &Saved) == 0) {
    if (Active) {
      termios Raw = Saved;
      cfmakeraw(&Raw);
      Raw.c_oflag |= OPOST | ONLCR;
      tcsetattr(STDIN_FILENO, TCSANOW, &Raw);
    }
  }
  ~RawTerminal() {
    if (Active) {
      tcsetattr(STDIN_FILENO, TCSANOW, &Saved);
    }
  }
  bool Interactive() const { return Active; }

private:
  termios Saved{};
  bool Active;
};

struct COUNTS {
  size_t Arrived = 0, Read = 0, Written = 0;
  // Every byte that arrived at the UART and every byte Read returned, to compare at the end.
  std::vector<uint8_t> ArrivedBytes, ReadBytes;
};

// Reads what the ring holds and writes it back through the driver. A Read that stops short
// returns its bytes with EFI_TIMEOUT in the UEFI profile (EFI_SUCCESS in the default one), so the
// bytes of either are echoed and anything but EFI_SUCCESS ends the drain.
void Echo(EFI_SERIAL_IO_PROTOCOL *Io, COUNTS &Counts) {
  for (EFI_STATUS Status = EFI_SUCCESS; Status == EFI_SUCCESS;) {
    UINT8 Buffer[64];
    UINTN Size = sizeof Buffer;
    Status = Io->Read(Io, &Size, Buffer);
    if (Status != EFI_SUCCESS && Status != EFI_TIMEOUT) {
      return;
    }
    Counts.Read += Size;
    Counts.ReadBytes.insert(Counts.ReadBytes.end(), Buffer, Buffer + Size);
    std::vector<UINT8> Out;
    for (UINTN I = 0; I < Size; ++I) {
      Out.push_back(Buffer[I]);
      if (Buffer[I] == '\r') {
        Out.push_back('\n');
      }
    }
    UINTN OutSize = Out.size();
    if (Io->Write(Io, &OutSize, Out.data()) == EFI_SUCCESS) {
      Counts.Written += OutSize;
    }
  }
}

// Bytes of one read from stdin that arrive at the UART: all of them, or on a terminal those
// before the quit key. Quit is set when the key came.
std::vector<uint8_t> Arriving(const unsigned char *Chunk, ssize_t Got, bool Interactive,
                              bool *Quit) {
  std::vector<uint8_t> Bytes;
  *Quit = false;
  for (ssize_t I = 0; I < Got && !*Quit; ++I) {
    *Quit = Interactive && Chunk[I] == QuitKey;
    if (!*Quit) {
      Bytes.push_back(Chunk[I]);
    }
  }
  return Bytes;
}

// Feeds stdin to the UART and echoes what the driver reads until end of input or the quit key.
void Run(sim::Machine &Board, EFI_SERIAL_IO_PROTOCOL *Io, bool Interactive, COUNTS &Counts) {
  for (;;) {
    pollfd In = {STDIN_FILENO, POLLIN, 0};
    if (poll(&In, 1, 100) < 0) {
      break;
    }
    if ((In.revents & (POLLIN | POLLHUP)) == 0) {
      continue;
    }
    unsigned char Chunk[ChunkBytes];
    ssize_t Got = read(STDIN_FILENO, Chunk, sizeof Chunk);
    if (Got <= 0) {
      break;
    }
    bool Quit = false;
    std::vector<uint8_t> Bytes = Arriving(Chunk, Got, Interactive, &Quit);
    Counts.Arrived += Bytes.size();
    Counts.ArrivedBytes.insert(Counts.ArrivedBytes.end(), Bytes.begin(), Bytes.end());
    Board.Uart[SerialUart].Receive(Bytes);
    Echo(Io, Counts);
    if (Quit) {
      break;
    }
  }
}

// The exit status of a run that started: 0 when the bytes read back are those that arrived,
// else 2, naming the first that differs.
int Verdict(const COUNTS &Counts) {
  const std::vector<uint8_t> &In = Counts.ArrivedBytes, &Out = Counts.ReadBytes;
  if (In == Out) {
    return 0;
  }
  size_t First = 0;
  while (First < In.size() && First < Out.size() && In[First] == Out[First]) {
    ++First;
  }
  std::fprintf(stderr,
               "serial-sim: the bytes read back differ from those that arrived from byte %zu\r\n",
               First);
  return 2;
}

// The driver's image entry, then its Serial I/O as the firmware publishes it; null when either
// failed.
EFI_SERIAL_IO_PROTOCOL *StartDriver(sim::Machine &Board) {
  EFI_STATUS Status = ModuleEntryPoint(Board.Uefi.ImageHandle(), Board.Uefi.SystemTable());
  VOID *Found = nullptr;
  EFI_BOOT_SERVICES *Bs = Board.Uefi.BootServices();
  if (EFI_ERROR(Status) ||
      EFI_ERROR(Bs->LocateProtocol(GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), nullptr, &Found))) {
    std::fprintf(stderr, "serial-sim: the driver did not start (status %s)\n",
                 sim::Hex(Status).c_str());
    return nullptr;
  }
  auto *Io = static_cast<EFI_SERIAL_IO_PROTOCOL *>(Found);
  // In the UEFI profile a Read waits up to Mode->Timeout for each byte the ring lacks; the echo
  // only drains what arrived, so it asks for the shortest wait. The default profile refuses, and
  // its Read never waits.
  Io->SetAttributes(Io, 0, 0, 1, DefaultParity, 0, DefaultStopBits);
  return Io;
}

constexpr int UsageShown = 0, UsageRefused = 3, Proceed = -1;

// -1 to go on, with ShowJournal set; else the exit status, the usage printed.
int ParseArguments(int argc, char **argv, bool *ShowJournal) {
  constexpr char Usage[] = "usage: serial-sim [--journal]\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(Usage, stdout);
    return UsageShown;
  }
  *ShowJournal = argc == 2 && std::strcmp(argv[1], "--journal") == 0;
  if (argc > 2 || (argc == 2 && !*ShowJournal)) {
    std::fputs(Usage, stderr);
    return UsageRefused;
  }
  return Proceed;
}

} // namespace

int main(int argc, char **argv) {
  bool ShowJournal = false;
  if (int Status = ParseArguments(argc, argv, &ShowJournal); Status != Proceed) {
    return Status;
  }
  sim::Machine Board({.Journal = ShowJournal ? sim::Recording::Full : sim::Recording::Off});
  auto PrintJournal = [&] {
    if (ShowJournal) {
      std::fputs(Board.Log.Text().c_str(), stderr);
    }
  };
  Board.Uart[SerialUart].OnTransmit = [](uint8_t Byte) {
    std::fputc(Byte, stdout);
    std::fflush(stdout);
  };
  EFI_SERIAL_IO_PROTOCOL *Io = StartDriver(Board);
  if (Io == nullptr) {
    PrintJournal();
    return 1;
  }

  RawTerminal Terminal;
  std::fprintf(stderr, "serial-sim: driver started on UART%u at 0x%08X, interrupt %u%s\r\n",
               SerialUart, sim::Machine::UartAddress(SerialUart, 0),
               sim::Machine::UartIrq(SerialUart),
               Terminal.Interactive() ? "; type to echo, Ctrl-] quits" : "");
  COUNTS Counts;
  Run(Board, Io, Terminal.Interactive(), Counts);
  std::fprintf(
      stderr, "\r\nserial-sim: %zu bytes arrived, %u receive interrupts, %zu read, %zu written\r\n",
      Counts.Arrived, Board.Router.Deliveries(sim::Machine::UartIrq(SerialUart)), Counts.Read,
      Counts.Written);
  PrintJournal();
  return Verdict(Counts);
}
