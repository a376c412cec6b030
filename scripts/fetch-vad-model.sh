#!/usr/bin/env bash
# Makes the voice activity detection model that whisper.cpp's VAD loads,
# ggml-silero-v5.1.2.bin in ~/.cache/dorvel/models (or $DORVEL_MODEL_CACHE),
# and prints its absolute path on stdout. Everything else goes to stderr.
#
#   scripts/fetch-vad-model.sh
#
# The model hub does not serve a ggml copy, so the publisher's silero-vad
# 5.1.2 wheel is downloaded from PyPI alone (without its dependencies), its
# SHA-256 checked against the one tools/convert-silero-vad.py pins, and its
# ONNX network converted by that tool. A stamp beside the model
# (ggml-silero-v5.1.2.bin.json) records the wheel's digest, the converter's
# hash, the model's size and SHA-256; while those still agree with the file
# and the converter, a run touches neither the network nor Python.
#
# Exit status: 0 when the model is there; 2 when PyPI cannot be reached
# (callers may skip); 1 on any other failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$(repo_root)

CONVERTER="$ROOT/tools/convert-silero-vad.py"
REQUIREMENTS="$ROOT/tools/requirements-vad.txt"
PACKAGE=silero-vad
VERSION=5.1.2
NAME="ggml-silero-v$VERSION.bin"
CACHE=${DORVEL_MODEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dorvel/models}

die() { printf 'fetch-vad-model: %s\n' "$1" >&2; exit "${2:-1}"; }
usage() { sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2; exit "${1:-0}"; }

case ${1:-} in
  "") ;;
  -h|--help) usage 0 ;;
  *) printf 'fetch-vad-model: unknown argument %s\n' "$1" >&2; usage 1 ;;
esac

WHEEL_SHA256=$(sed -n 's/^WHEEL_SHA256 = "\([0-9a-f]\{64\}\)"$/\1/p' "$CONVERTER")
[ -n "$WHEEL_SHA256" ] || die "no pinned wheel digest in $CONVERTER"

mkdir -p "$CACHE" || die "cannot create $CACHE"
CACHE=$(cd "$CACHE" && pwd -P)
MODEL="$CACHE/$NAME"
STAMP="$MODEL.json"
CONVERTER_HASH=$(sha256sum "$CONVERTER" | cut -d' ' -f1)

# One field of a stamp, which this script writes itself: one "key": value
# pair a line.
stamp_field() {
  sed -n "s/^  \"$2\": \"\{0,1\}\([^\",]*\)\"\{0,1\},\{0,1\}\$/\1/p" "$1" 2>/dev/null
}

# True when the model is there and its stamp says this converter made it
# from the pinned wheel, with the size and digest it still has. The file is
# under a megabyte, so its digest is checked too.
model_current() {
  [ -f "$MODEL" ] && [ ! -L "$MODEL" ] && [ -f "$STAMP" ] || return 1
  [ "$(stamp_field "$STAMP" converter)" = "$CONVERTER_HASH" ] || return 1
  [ "$(stamp_field "$STAMP" wheel_sha256)" = "$WHEEL_SHA256" ] || return 1
  [ "$(stamp_field "$STAMP" size)" = "$(stat -c %s "$MODEL")" ] || return 1
  [ "$(stamp_field "$STAMP" sha256)" = "$(sha256sum "$MODEL" | cut -d' ' -f1)" ]
}

write_stamp() {
  local size=$1 sha=$2 temp
  temp=$(mktemp "$CACHE/.$NAME.json.XXXXXX")
  cat >"$temp" <<EOF
{
  "model": "$NAME",
  "source": "$PACKAGE $VERSION (PyPI wheel, silero_vad/data/silero_vad.onnx)",
  "wheel_sha256": "$WHEEL_SHA256",
  "converter": "$CONVERTER_HASH",
  "size": $size,
  "sha256": "$sha"
}
EOF
  chmod 644 "$temp"
  mv -f "$temp" "$STAMP"
}

make_model() {
  local python requirement wheel result size sha start=$SECONDS
  python=$(dorvel_python "$REQUIREMENTS") ||
    die "cannot set up the tools' Python environment (is PyPI reachable?)" 2
  # pip checks the digest itself with --require-hashes; the converter checks
  # it again.
  requirement="$WORK/requirement.txt"
  printf '%s==%s --hash=sha256:%s\n' "$PACKAGE" "$VERSION" "$WHEEL_SHA256" >"$requirement"
  log "Downloading the $PACKAGE $VERSION wheel from PyPI"
  if ! "$python" -m pip download --quiet --disable-pip-version-check --no-deps --only-binary :all: \
      --require-hashes --timeout 60 --retries 2 -r "$requirement" -d "$WORK/wheel" >"$WORK/pip.log" 2>&1; then
    die "cannot download $PACKAGE $VERSION from PyPI: $(grep -v '^\s*$' "$WORK/pip.log" | tail -n1)" 2
  fi
  wheel=$(find "$WORK/wheel" -maxdepth 1 -type f -name "silero_vad-$VERSION-*.whl" | head -n1)
  [ -n "$wheel" ] || die "pip downloaded no $PACKAGE $VERSION wheel"
  log "Converting $(basename "$wheel") to $NAME"
  result=$("$python" "$CONVERTER" "$wheel" "$MODEL") || die "converting the $PACKAGE wheel failed"
  size=$(grep -o '"size": [0-9]*' <<<"$result" | grep -o '[0-9]*$')
  sha=$(grep -o '"sha256": "[0-9a-f]*"' <<<"$result" | grep -o '[0-9a-f]\{64\}')
  [ -n "$size" ] && [ -n "$sha" ] || die "the converter gave no size and digest for $NAME"
  write_stamp "$size" "$sha"
  log "$NAME: made in $((SECONDS - start)) s, $size bytes, SHA-256 $sha"
}

if ! model_current; then
  # One maker at a time; a second run waits, then finds the model made.
  exec 9>"$CACHE/.lock"
  flock 9
  if ! model_current; then
    WORK=$(mktemp -d)
    trap 'rm -rf "$WORK"' EXIT
    make_model
  fi
fi

printf '%s\n' "$MODEL"
