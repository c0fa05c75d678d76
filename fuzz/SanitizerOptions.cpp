// SPDX-License-Identifier: BSD-2-Clause-Patent
// AddressSanitizer's defaults for the fuzz targets, chosen for inputs per second.
//
// Only the driver is instrumented, and it calls no C library memory function (the build checks
// that), so ASan's checks inside memcpy, memmove, memset and memcmp would cover only the harness
// and the simulation, which are built without the sanitizers on purpose: they are off. Allocation
// and free stacks are not recorded; a report still shows the faulting access and its stack, and
// replaying the input with ASAN_OPTIONS=malloc_context_size=30 adds them. Freed blocks wait in a
// 1 MiB quarantine, more than one input frees. New blocks are not filled by ASan: the simulated
// firmware fills its pool itself, and nothing else that is allocated is checked.
extern "C" const char *__asan_default_options() {
  return "malloc_context_size=0:quarantine_size_mb=1:max_malloc_fill_size=0:replace_intrin=0:"
         "intercept_intrin=0:intercept_memcmp=0";
}
