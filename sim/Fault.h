// SPDX-License-Identifier: BSD-2-Clause-Patent
// How the simulation reports a misuse by the code under test (an unclaimed address, a call that
// should not happen). Tests turn it into a test failure; programs print it and stop.
#pragma once

#include <functional>
#include <string>

namespace sim {

using FaultHandler = std::function<void(const std::string &Message)>;

// Replaces the handler; returns the previous one.
FaultHandler SetFaultHandler(FaultHandler Handler);
void Fault(const std::string &Message);
// For a misuse that the code under test cannot return from, such as a poll that never ends:
// prints the message on one line and ends the program with status 1, whatever the handler.
[[noreturn]] void Fatal(const std::string &Message);

std::string Hex(unsigned long long Value);

} // namespace sim
