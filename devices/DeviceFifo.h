// SPDX-License-Identifier: BSD-2-Clause-Patent
// The receive FIFO of an emulated UART: a depth chosen at run time up to a fixed capacity, that
// overruns when full (the arriving entry is dropped) and counts what arrived, what it dropped and
// the most entries that ever waited. Freestanding, and free of division: the firmware boot links
// no runtime library. Every emulated UART keeps its received data in one of these.
#pragma once

#include "firmware/Uefi.h"

// Where an emulated transmitter's bytes go.
using DEVICE_TX_SINK = VOID (*)(VOID *Context, UINT8 Byte);

// A transmitter's sink with its context; none at first.
struct DEVICE_TX_OUT {
  DEVICE_TX_SINK Sink = nullptr;
  VOID *Context = nullptr;

  constexpr VOID Send(UINT8 Byte) const {
    if (Sink != nullptr) {
      Sink(Context, Byte);
    }
  }
};

template <typename ENTRY, UINT32 Capacity>
class DEVICE_FIFO {
  static_assert(Capacity != 0 && (Capacity & (Capacity - 1)) == 0, "capacity a power of two");

public:
  // Empties the FIFO, forgets the counts and sets the depth (1 to Capacity; others are clamped).
  constexpr VOID Reset(UINT32 NewDepth) {
    Depth = NewDepth == 0 ? 1 : (NewDepth > Capacity ? Capacity : NewDepth);
    Head = 0;
    Used = 0;
    Arrived = 0;
    Lost = 0;
    MostWaiting = 0;
  }

  // An entry arrives: false, and counted as lost, when Limit or more already wait. Limit is the
  // depth unless the device holds fewer entries in its present mode.
  constexpr bool Arrive(ENTRY Entry, UINT32 Limit) {
    ++Arrived;
    if (Used >= Limit || Used >= Depth) {
      ++Lost;
      return false;
    }
    Slots[(Head + Used) & (Capacity - 1)] = Entry;
    ++Used;
    if (Used > MostWaiting) {
      MostWaiting = Used;
    }
    return true;
  }
  constexpr bool Arrive(ENTRY Entry) { return Arrive(Entry, Depth); }

  // The oldest entry, taken out; Empty when there is none.
  constexpr ENTRY Take(ENTRY Empty) {
    if (Used == 0) {
      return Empty;
    }
    ENTRY Entry = Slots[Head];
    Head = (Head + 1) & (Capacity - 1);
    --Used;
    return Entry;
  }

  constexpr UINT32 Waiting() const { return Used; }
  constexpr UINT32 DepthOf() const { return Depth; }
  constexpr UINT32 ArrivedCount() const { return Arrived; }
  constexpr UINT32 LostCount() const { return Lost; }
  constexpr UINT32 MostWaitingCount() const { return MostWaiting; }

private:
  ENTRY Slots[Capacity] = {};
  UINT32 Depth = Capacity;
  UINT32 Head = 0;
  UINT32 Used = 0;
  UINT32 Arrived = 0;
  UINT32 Lost = 0;
  UINT32 MostWaiting = 0;
};
