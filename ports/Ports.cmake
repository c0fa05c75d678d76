# SPDX-License-Identifier: BSD-2-Clause-Patent
# The driver's two ports, the CPU's control field and aligned 32-bit memory access, have one
# header each in ports/ and one backend per build: arm (the processor and its address space, for
# the image) in ports/arm, and sim (the live simulated machine, for the host build) in sim/ports,
# with the simulation it reaches, so that no driver folder includes the simulation.
# LSD_PORTS names the backend; each build says which backends it can link.

# lsd_select_ports(DEFAULT ACCEPTED...): sets LSD_PORTS (a cache option defaulting to DEFAULT)
# and LSD_PORT_SOURCES, the chosen backend's sources, refusing a backend the build cannot link.
function(lsd_select_ports default)
  set(LSD_PORTS ${default} CACHE STRING "Backend of the CPU and memory ports: arm or sim")
  if(NOT LSD_PORTS IN_LIST ARGN)
    string(REPLACE ";" ", " accepted "${ARGN}")
    message(FATAL_ERROR "LSD_PORTS=${LSD_PORTS}: this build links only the ports backend ${accepted}")
  endif()
  set(dir_arm "${PROJECT_SOURCE_DIR}/ports/arm")
  set(dir_sim "${PROJECT_SOURCE_DIR}/sim/ports")
  set(dir "${dir_${LSD_PORTS}}")
  set(LSD_PORT_SOURCES "${dir}/CpuPort.cpp" "${dir}/MemoryPort.cpp" PARENT_SCOPE)
endfunction()
