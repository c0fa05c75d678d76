#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The image build's search for clang++ and lld-link (cmake/ArmLlvm.cmake), run over a PATH of
# fake tools that only report a version: it takes the lowest versioned name of LLVM 14 or newer,
# else the plain name, checks a tool given by the user (as a CMake variable or in the environment),
# and refuses in one line otherwise.
set -euo pipefail
ARM_LLVM="$(cd "$(dirname "$0")/../.." && pwd)/cmake/ArmLlvm.cmake"
CMAKE="$(command -v cmake)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'include("%s")\nmessage("found ${LSD_ARM_CXX} ${LSD_LLD_LINK}")\n' "$ARM_LLVM" >"$work/probe.cmake"

failures=0
# check NAME TOOLS EXPECTED [CMAKE ARGS...]: TOOLS are name:version pairs put on a fresh PATH;
# EXPECTED is a regex that the probe's output (with the PATH directory as $BIN) must match.
check() {
  local name="$1" tools="$2" expected="$3"
  shift 3
  local bin="$work/$name"
  mkdir -p "$bin"
  for tool in $tools; do
    local file="${tool%%:*}" version="${tool##*:}" text
    case "$file" in
      *clang*) text="Debian clang version $version.0.6" ;;
      *) text="Debian LLD $version.0.6 (compatible with GNU linkers)" ;;
    esac
    printf '#!/bin/sh\necho "%s"\n' "$text" >"$bin/$file"
    chmod +x "$bin/$file"
  done
  local output
  output="$(PATH="$bin" "$CMAKE" "$@" -P "$work/probe.cmake" 2>&1 | tr -s '\n ' ' ' | sed 's/ $//')" || true
  if [[ "$output" =~ ${expected//\$BIN/$bin} ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name: expected /$expected/, got: $output"
    failures=$((failures + 1))
  fi
}

check plain-names "clang++:14 lld-link:14" "found \$BIN/clang\+\+ \$BIN/lld-link$"
check lowest-versioned-of-14-or-newer \
  "clang++-13:13 clang++-100:100 clang++-16:16 clang++-15:15 clang++:14 lld-link-9:9 lld-link-10:10 lld-link-14:14" \
  "found \$BIN/clang\+\+-15 \$BIN/lld-link-14$"
check newer-only "clang++-17:17 lld-link:17" "found \$BIN/clang\+\+-17 \$BIN/lld-link$"
check old-clang-refused "clang++:13 clang++-12:12 lld-link:14" \
  "No clang\+\+ of LLVM 14 or newer on PATH .*set LSD_ARM_CXX"
check missing-lld-refused "clang++-14:14" "No lld-link of LLVM 14 or newer on PATH .*set LSD_LLD_LINK"
check given-tool-checked "clang++-14:14 lld-link:14 old-clang:12" \
  "LSD_ARM_CXX=.*/old-clang is not clang\+\+ 14 or newer" -DLSD_ARM_CXX="$work/given-tool-checked/old-clang"
check given-tool-kept "clang++-14:14 lld-link:14 my-clang:15" "found \$BIN/my-clang \$BIN/lld-link$" \
  -DLSD_ARM_CXX="$work/given-tool-kept/my-clang"
check given-tool-missing "clang++-14:14 lld-link:14" "LSD_ARM_CXX=.*/no-clang: no such file" \
  -DLSD_ARM_CXX="$work/given-tool-missing/no-clang"
LSD_ARM_CXX="$work/environment-tool-kept/env-clang" \
  check environment-tool-kept "clang++-14:14 lld-link:14 env-clang:16" "found \$BIN/env-clang \$BIN/lld-link$"
LSD_LLD_LINK="$work/environment-tool-checked/old-lld" \
  check environment-tool-checked "clang++-14:14 lld-link:14 old-lld:9" \
  "LSD_LLD_LINK=.*/old-lld is not lld-link 14 or newer"
[ "$failures" -eq 0 ]
