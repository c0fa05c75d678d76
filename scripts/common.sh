# Shared by the quick-start commands: package installs and the two build trees.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ARM_BUILD="${LSD_ARM_BUILD:-$ROOT/build/arm}"
HOST_BUILD="${LSD_HOST_BUILD:-$ROOT/build/host}"
JOBS="$(nproc 2>/dev/null || echo 2)"

# Installs the Debian packages that are missing (as root), or says which are.
ensure_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  if [ -z "${LSD_APT_UPDATED:-}" ]; then
    apt-get update -qq
    export LSD_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

IMAGE_PACKAGES=(cmake ninja-build clang-14 lld-14)
HOST_PACKAGES=(g++ libgtest-dev libgmock-dev libbenchmark-dev clang-tidy-14 libclang-rt-14-dev)
FIRMWARE_PACKAGES=(python3 qemu-system-arm qemu-efi-arm mtools dosfstools)

host_cxx() { command -v clang++-14 || command -v clang++; }

build_image() {
  cmake -S "$ROOT" -B "$ARM_BUILD" -G Ninja >/dev/null
  cmake --build "$ARM_BUILD" -j "$JOBS"
}

build_host() {
  cmake -S "$ROOT" -B "$HOST_BUILD" -G Ninja -DLSD_HOST=ON -DCMAKE_CXX_COMPILER="$(host_cxx)" >/dev/null
  cmake --build "$HOST_BUILD" -j "$JOBS"
}

# The host tests once more with every setting away from its default.
ALT_BUILD="${LSD_ALT_BUILD:-$ROOT/build/host-settings}"
ALT_SETTINGS=(-DLSD_SERIAL_PORT_INDEX=2 -DLSD_SERIAL_TX_WAIT_NOT_FULL=1
  -DLSD_SERIAL_RX_BUFFER_ENTRIES=64 -DLSD_TRACE_BUFFER_SIZE=0x1000 -DLSD_TRACE_WORD_BASE=0x10000
  -DLSD_SERIAL_RX_END_OF_INTERRUPT=1)
# The image once more with every setting away from its default, booted in the firmware too.
ARM_ALT_BUILD="${LSD_ARM_ALT_BUILD:-$ROOT/build/arm-settings}"
ARM_ALT_SETTINGS=(-DLSD_SERIAL_PORT_INDEX=2 -DLSD_SERIAL_TX_WAIT_NOT_FULL=1
  -DLSD_SERIAL_RX_BUFFER_ENTRIES=1024 -DLSD_TRACE_BUFFER_SIZE=0x1000 -DLSD_TRACE_WORD_BASE=0x10000
  -DLSD_SERIAL_RX_END_OF_INTERRUPT=1)
build_image_with_other_settings() {
  cmake -S "$ROOT" -B "$ARM_ALT_BUILD" -G Ninja "${ARM_ALT_SETTINGS[@]}" >/dev/null
  cmake --build "$ARM_ALT_BUILD" -j "$JOBS"
}

build_host_with_other_settings() {
  cmake -S "$ROOT" -B "$ALT_BUILD" -G Ninja -DLSD_HOST=ON -DCMAKE_CXX_COMPILER="$(host_cxx)" \
    "${ALT_SETTINGS[@]}" >/dev/null
  cmake --build "$ALT_BUILD" -j "$JOBS" --target lsd-tests
}
