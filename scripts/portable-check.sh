#!/usr/bin/env bash
# Compiles every library except the Linux and Wayland backends (the portable
# layers the top-level CMakeLists.txt lists, the shell's portable half among
# them) with clang 16 and libc++ 16, warnings as errors (in build-portable/):
# a stand-in for the macOS toolchain, so that the portable layers stay
# portable. Compile only.
# The test command runs it; setup installs the compilers.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$(repo_root)
cd "$ROOT"

log "Compiling the portable libraries with clang 16 and libc++ 16"
cmake -S . -B build-portable -DDORVEL_PORTABLE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build build-portable -j"$(nproc)"
# The one path that differs between the standard libraries: reading JSON
# numbers without floating-point from_chars.
build-portable/dorvel_json_numbers_check
