#!/usr/bin/env bash
# Builds what users install, into build-release/packages/:
#   dorvel_<version>_amd64.deb              the system package (/usr)
#   dorvel-<version>-x86_64-linux.tar.gz    the per-user bundle, with
#                                           install.sh and uninstall.sh
# A release build: optimised, without tests, and without the checkout's path,
# so the installed application only ever runs the engine installed beside it,
# on the whisper.cpp libraries beside that (the portable build that
# scripts/whisper-cpp.sh puts in the development location). Incremental: quick when nothing changed. Prints
# the two artifacts' paths, one a line; progress goes to standard error.
#
# DORVEL_PACKAGE_CMAKE_ARGS adds settings to the release build (for instance
# -DDORVEL_PRODUCT_ORIGIN=... and -DDORVEL_UPDATE_PUBLIC_KEY=...). The
# development build's DORVEL_CMAKE_ARGS is deliberately not used: it may carry
# test-only settings, and those never go into what users install.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$(repo_root)
cd "$ROOT"
BUILD="$ROOT/build-release"

{
  install_apt_packages "$ROOT"
  install_node
  scripts/whisper-cpp.sh
  install_vad_model "$ROOT"
  build_interface "$ROOT"

  log "Building the release binary"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DDORVEL_BUILD_TESTS=OFF -DDORVEL_PACKAGING=ON \
    -DDORVEL_PROJECT_ROOT:STRING= ${DORVEL_PACKAGE_CMAKE_ARGS:-} -DDORVEL_TEST_SETTINGS=OFF \
    -DDORVEL_DEVELOPMENT_SWITCHES=OFF >/dev/null
  cmake --build "$BUILD" -j"$(nproc)"

  log "Packing the Debian package and the per-user bundle"
  rm -rf "$BUILD/packages"
  (cd "$BUILD" && cpack -G DEB >/dev/null && cpack -G TGZ >/dev/null)
} >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
for artifact in "dorvel_${version}_amd64.deb" "dorvel-${version}-x86_64-linux.tar.gz"; do
  [ -f "$BUILD/packages/$artifact" ] || { echo "package.sh: $artifact was not made" >&2; exit 1; }
  printf '%s\n' "$BUILD/packages/$artifact"
done
