# SPDX-License-Identifier: BSD-2-Clause-Patent
# Cross build of freestanding UEFI images for 32-bit ARM (Thumb-2), PE32 through lld-link.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

# LSD_ARM_CXX and LSD_LLD_LINK: clang++ and lld-link of LLVM 14 or newer.
include("${CMAKE_CURRENT_LIST_DIR}/ArmLlvm.cmake")

set(CMAKE_CXX_COMPILER "${LSD_ARM_CXX}")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# No FPU (the firmware leaves it off), no stack probes (__chkstk), no guard variables, no library.
set(CMAKE_CXX_FLAGS_INIT
    "--target=thumbv7-windows-msvc -ffreestanding -fno-builtin -nostdlib -fno-exceptions -fno-rtti -fno-threadsafe-statics \
-mfpu=none -mno-stack-arg-probe -fno-stack-protector -fno-unwind-tables \
-fno-asynchronous-unwind-tables")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os")

# clang++ writes a make-style dependency file beside each object, as for any GNU-like target; CMake
# sets this only for platforms it knows, and without it no build notices a changed header,
# generated settings headers included.
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_CXX_DEPFILE_FORMAT gcc)

# lld-link directly: the default link fails on any unresolved symbol, which keeps out calls to
# helpers that do not exist in firmware (memcpy, memset, __rt_udiv).
set(CMAKE_CXX_LINK_EXECUTABLE
    "\"${LSD_LLD_LINK}\" <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
set(CMAKE_EXECUTABLE_SUFFIX .efi)
set(LSD_IMAGE_BUILD ON)
