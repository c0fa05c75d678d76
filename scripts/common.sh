# Shared by the quick-start commands: package installs and the two build trees.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Each build tree is the binaryDir of CMakePresets.json's configure preset of its kind, which its
# test presets run in.
ARM_BUILD="$ROOT/build/arm"
HOST_BUILD="$ROOT/build/host"
JOBS="${LSD_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Every test sets its own time limit; one that would not still stops after ten minutes (the test
# presets say the same).
CTEST_TIMEOUT=(--timeout 600)

# ctest_preset NAME [ARGS...]: the tests of CMakePresets.json's test preset NAME, in its tree;
# ctest reads the presets from the folder it runs in.
ctest_preset() { (cd "$ROOT" && ctest --preset "$@"); }

# figures_dir DIR: where a script writes its figures for machines (JUnit and JSON reports, the
# fuzzers' final stats): the folder scripts/test gives the stage in LSD_FIGURES_DIR, or run alone
# DIR. scripts/stage-figures reads them.
figures_dir() {
  local dir="${LSD_FIGURES_DIR:-$1}"
  mkdir -p "$dir"
  echo "$dir"
}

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
  # Another package manager run may hold the lock: wait for it, up to ten minutes.
  if [ -z "${LSD_APT_UPDATED:-}" ]; then
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    export LSD_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    "${missing[@]}" >/dev/null
}

# llvm_tool_found NAME PATTERN: true when NAME or NAME-<n> on PATH reports (PATTERN's group 1) a
# major version of 14 or newer, as cmake/ArmLlvm.cmake accepts.
llvm_tool_found() {
  local name="$1" pattern="$2" tool version
  while read -r tool; do
    version="$("$tool" --version 2>/dev/null | sed -nE "s/.*$pattern.*/\1/p" | head -n 1)"
    [ -n "$version" ] && [ "$version" -ge 14 ] && return 0
  done < <(compgen -c | grep -xE "${name//+/\\+}(-[0-9]+)?" | sort -u)
  return 1
}

# The image build takes clang++ and lld-link of any LLVM from 14: LLVM 14's packages only when
# none is there. The host build's default compiler is clang++-14, with its sanitizer runtime.
IMAGE_PACKAGES=(cmake ninja-build)
[ -n "${LSD_ARM_CXX:-}" ] || llvm_tool_found clang++ 'clang version ([0-9]+)\.' ||
  IMAGE_PACKAGES+=(clang-14)
[ -n "${LSD_LLD_LINK:-}" ] || llvm_tool_found lld-link 'LLD ([0-9]+)\.' || IMAGE_PACKAGES+=(lld-14)
HOST_PACKAGES=(g++ clang-14 libgtest-dev libgmock-dev libbenchmark-dev clang-tidy-14
               libclang-rt-14-dev)
FIRMWARE_PACKAGES=(python3 qemu-system-arm qemu-efi-arm mtools dosfstools llvm-14 grub-common)
# Outside tools that the image build's tests check, debug or sign its outputs with, the flash
# boot's checker of the patched firmware image (UEFIExtract) among them.
CHECKER_PACKAGES=(uefitool-cli gdb-multiarch sbsigntool osslsigncode openssl)

host_cxx() { command -v clang++-14 || command -v clang++; }

# configure_tree PRESET DIR [CMAKE ARGS...]: configures DIR from the CMakePresets.json entry
# PRESET, or, when DIR is already configured, again with the generator it was made with (a tree
# configured by hand with another generator keeps working). A tree configured before keeps none of
# the options that decide what is built and held to budgets: every setting of the settings table
# goes back to its default, the image's size options and the ARM budgets to the sources' values,
# and then ARGS apply; so a tree once configured with port 2 builds port 1 again when not told.
configure_tree() {
  local preset="$1" dir="$2" defaults
  shift 2
  if [ -f "$dir/CMakeCache.txt" ]; then
    mapfile -t defaults < <(cmake -P "$ROOT/cmake/SettingsTable.cmake")
    [ ${#defaults[@]} -gt 0 ] || { echo "no settings read from cmake/SettingsTable.cmake" >&2; exit 1; }
    cmake -S "$ROOT" -B "$dir" "${defaults[@]}" -U 'LSD_IMAGE_SIZE_*' -U 'LSD_ARM_BUDGET_*' "$@" \
      >/dev/null
  else
    cmake -S "$ROOT" --preset "$preset" -B "$dir" "$@" >/dev/null
  fi
}

build_image() {
  configure_tree image "$ARM_BUILD"
  cmake --build "$ARM_BUILD" -j "$JOBS"
}

build_host() {
  configure_tree host "$HOST_BUILD" -DCMAKE_CXX_COMPILER="$(host_cxx)"
  cmake --build "$HOST_BUILD" -j "$JOBS"
}

# The seconds each fuzz target runs: LSD_FUZZ_SECONDS, 60 when unset or empty. Anything but a
# whole number from 1 is refused (status 2): libFuzzer runs without end for 0 and fails on text.
fuzz_seconds() {
  local value="${LSD_FUZZ_SECONDS:-60}"
  if ! [[ "$value" =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz: LSD_FUZZ_SECONDS='$value' is not a whole number of seconds from 1" >&2
    exit 2
  fi
  echo "$value"
}

# The host tests once more with every setting away from its default.
ALT_BUILD="$ROOT/build/host-settings"
mapfile -t ALT_SETTINGS < <(sed -n 's/^\(LSD_[A-Z_]*=.*\)/-D\1/p' "$ROOT/cmake/other-settings.txt")
# The image once more with every setting away from its default, booted in the firmware too.
ARM_ALT_BUILD="$ROOT/build/arm-settings"
# The same but for the ring, of 1,024 entries; the UEFI profile included, which the boot's checks
# know.
ARM_ALT_SETTINGS=("${ALT_SETTINGS[@]/#-DLSD_SERIAL_RX_BUFFER_ENTRIES=*/-DLSD_SERIAL_RX_BUFFER_ENTRIES=1024}")
build_image_with_other_settings() {
  configure_tree image-settings "$ARM_ALT_BUILD" "${ARM_ALT_SETTINGS[@]}"
  cmake --build "$ARM_ALT_BUILD" -j "$JOBS"
}

build_host_with_other_settings() {
  configure_tree host-settings "$ALT_BUILD" -DCMAKE_CXX_COMPILER="$(host_cxx)" "${ALT_SETTINGS[@]}"
  cmake --build "$ALT_BUILD" -j "$JOBS" --target lsd-tests serial-sim lsd-robustness-tests lsd-soak
}

# The host build once more with GCC, Debian's default compiler, so that nothing depends on clang.
GCC_BUILD="$ROOT/build/host-gcc"
build_host_with_gcc() {
  configure_tree host-gcc "$GCC_BUILD" -DCMAKE_CXX_COMPILER="$(command -v g++)"
  cmake --build "$GCC_BUILD" -j "$JOBS"
}
