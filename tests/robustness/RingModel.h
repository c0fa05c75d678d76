// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reference model of the receive ring: a bounded first-in first-out queue that drops the newest
// element when full. The tests run the driver and this model side by side and compare them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "tests/DriverSupport.h"

template <typename T>
class RingModel {
public:
  explicit RingModel(size_t Capacity) : Limit(Capacity) {}

  // Empty, for a ring of Capacity, keeping the memory it has.
  void Reset(size_t Capacity) {
    Limit = Capacity;
    Items.clear();
    KeptCount = 0;
    DroppedCount = 0;
  }

  // True when kept; false when the ring is full and Element is the one dropped.
  bool Put(const T &Element) {
    if (Items.size() == Limit) {
      ++DroppedCount;
      return false;
    }
    Items.push_back(Element);
    ++KeptCount;
    return true;
  }

  // The oldest element; false when empty.
  bool Get(T *Element) {
    if (Items.empty()) {
      return false;
    }
    *Element = Items.front();
    Items.pop_front();
    return true;
  }

  // Up to Count of the oldest elements, in order.
  std::vector<T> Take(size_t Count) {
    std::vector<T> Out;
    Out.reserve(std::min(Count, Items.size()));
    T Element;
    while (Out.size() < Count && Get(&Element)) {
      Out.push_back(Element);
    }
    return Out;
  }

  size_t Size() const { return Items.size(); }
  bool Empty() const { return Items.empty(); }
  size_t Capacity() const { return Limit; }
  const std::deque<T> &Contents() const { return Items; }
  uint64_t Kept() const { return KeptCount; }
  uint64_t Dropped() const { return DroppedCount; }

private:
  size_t Limit;
  std::deque<T> Items;
  uint64_t KeptCount = 0;
  uint64_t DroppedCount = 0;
};

class SerialRingModel : public RingModel<uint8_t> {
public:
  SerialRingModel() : RingModel(RingCapacity) {}
};
