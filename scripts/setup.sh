#!/usr/bin/env bash
# Sets up everything Dorvel needs on a Debian 12 machine and builds it:
# Debian packages, the web interface, the whisper.cpp programs and the native
# binary (build/dorvel). Idempotent and quick when everything is in place.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$(repo_root)
cd "$ROOT"

timed "Debian packages" install_apt_packages "$ROOT"
timed "Node.js" install_node

# whisper.cpp's library in the development location (built once, cached
# outside the checkout), and the voice activity detection model beside the
# Whisper models.
if [ -x scripts/whisper-cpp.sh ]; then
  timed "whisper.cpp" scripts/whisper-cpp.sh
  timed "the voice activity detection model" install_vad_model "$ROOT"
fi

# The web interface: the native build compiles its bundle into the binary.
timed "the interface" build_interface "$ROOT"

log "Building the native core"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${DORVEL_CMAKE_ARGS:-} >/dev/null
timed "the native build" cmake --build build -j"$(nproc)"
