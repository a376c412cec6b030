#!/usr/bin/env bash
# Sets up everything Dorvel needs on a Debian 12 machine and builds it:
# Debian packages, the web interface, the whisper.cpp programs and the native
# binary (build/dorvel). Idempotent and quick when everything is in place.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$(repo_root)
cd "$ROOT"

install_apt_packages "$ROOT"
install_node

# whisper.cpp programs in the development location (built once, cached
# outside the checkout).
if [ -x scripts/whisper-cpp.sh ]; then
  scripts/whisper-cpp.sh
  install_vad_model "$ROOT"
fi

# The web interface: the native build compiles its bundle into the binary.
build_interface "$ROOT"

log "Building the native core"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${DORVEL_CMAKE_ARGS:-} >/dev/null
cmake --build build -j"$(nproc)"
