// SPDX-License-Identifier: BSD-2-Clause-Patent
#include <iostream>

#include "PeCheck.h"

// Passes arguments and standard streams to RunCli and returns its status.
int main(int argc, char **argv) {
  return pecheck::RunCli(argc, argv, std::cout, std::cerr);
}
