# SPDX-License-Identifier: BSD-2-Clause-Patent
# Cross build of the host test suite for 32-bit ARM Linux (hard-float EABI), run under qemu-arm
# user-mode emulation, so the driver code is exercised with 32-bit pointers and ARM code.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(LSD_ARM_LINUX_TRIPLE arm-linux-gnueabihf)
set(LSD_ARM_LINUX_SYSROOT /usr/${LSD_ARM_LINUX_TRIPLE})

find_program(LSD_ARM_LINUX_CXX NAMES ${LSD_ARM_LINUX_TRIPLE}-g++ REQUIRED)
find_program(LSD_QEMU_ARM NAMES qemu-arm qemu-arm-static REQUIRED)

set(CMAKE_CXX_COMPILER "${LSD_ARM_LINUX_CXX}")

# Libraries and headers come from the cross sysroot only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH "${LSD_ARM_LINUX_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests start the ARM binaries through the emulator, which finds the ARM
# dynamic loader and libraries under the sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR "${LSD_QEMU_ARM};-L;${LSD_ARM_LINUX_SYSROOT}")
