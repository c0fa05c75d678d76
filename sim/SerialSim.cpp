// SPDX-License-Identifier: BSD-2-Clause-Patent
// serial-sim: runs the driver image's entry in the simulated firmware with the serial UART wired
// to this terminal. Typed bytes arrive at the UART, reach the ring through the receive
// interrupt, and are read back through the published Read; this program, as the driver's
// client, writes them back with Write, and what leaves the UART's transmitter appears on stdout.
// The serial UART is the one the build's port-index setting chooses. End of input quits, and on a
// terminal Ctrl-] too (from a pipe or file, 0x1D is a byte like any other).
// With --journal, everything the driver did to the machine is printed to stderr at the end, one
// entry a line; without, nothing is recorded.
// Exit status: 0 every byte that arrived was read back, 1 the driver did not start (or the
// arguments are not understood), 2 bytes were lost between arrival and Read.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Fault.h"
#include "LegacySerialDxe/ModuleEntry.h"
#include "LegacySerialDxe/Settings.h"
#include "Machine.h"
#include "firmware/Guids.h"
#include "firmware/SerialIoProtocol.h"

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
};

// Reads what the ring holds and writes it back through the driver.
void Echo(EFI_SERIAL_IO_PROTOCOL *Io, COUNTS &Counts) {
  for (;;) {
    UINT8 Buffer[64];
    UINTN Size = sizeof Buffer;
    if (Io->Read(Io, &Size, Buffer) != EFI_SUCCESS) {
      return;
    }
    Counts.Read += Size;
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

} // namespace

int main(int argc, char **argv) {
  const bool ShowJournal = argc == 2 && std::strcmp(argv[1], "--journal") == 0;
  if (argc > 2 || (argc == 2 && !ShowJournal)) {
    std::fprintf(stderr, "usage: serial-sim [--journal]\n");
    return 1;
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

  EFI_STATUS Status = ModuleEntryPoint(Board.Uefi.ImageHandle(), Board.Uefi.SystemTable());
  VOID *Found = nullptr;
  EFI_BOOT_SERVICES *Bs = Board.Uefi.BootServices();
  if (EFI_ERROR(Status) ||
      EFI_ERROR(Bs->LocateProtocol(GuidArg(EFI_SERIAL_IO_PROTOCOL_GUID), nullptr, &Found))) {
    std::fprintf(stderr, "serial-sim: the driver did not start (status %s)\n",
                 sim::Hex(Status).c_str());
    PrintJournal();
    return 1;
  }
  auto *Io = static_cast<EFI_SERIAL_IO_PROTOCOL *>(Found);

  RawTerminal Terminal;
  std::fprintf(stderr, "serial-sim: driver started on UART%u at 0x%08X, interrupt %u%s\r\n",
               SerialUart, sim::Machine::UartAddress(SerialUart, 0),
               sim::Machine::UartIrq(SerialUart),
               Terminal.Interactive() ? "; type to echo, Ctrl-] quits" : "");

  COUNTS Counts;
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
    std::vector<uint8_t> Bytes;
    bool Quit = false;
    for (ssize_t I = 0; I < Got && !Quit; ++I) {
      Quit = Terminal.Interactive() && Chunk[I] == QuitKey;
      if (!Quit) {
        Bytes.push_back(Chunk[I]);
      }
    }
    Counts.Arrived += Bytes.size();
    Board.Uart[SerialUart].Receive(Bytes);
    Echo(Io, Counts);
    if (Quit) {
      break;
    }
  }
  std::fprintf(
      stderr, "\r\nserial-sim: %zu bytes arrived, %u receive interrupts, %zu read, %zu written\r\n",
      Counts.Arrived, Board.Router.Deliveries(sim::Machine::UartIrq(SerialUart)), Counts.Read,
      Counts.Written);
  PrintJournal();
  return Counts.Read == Counts.Arrived ? 0 : 2;
}
