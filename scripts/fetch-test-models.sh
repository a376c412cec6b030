#!/usr/bin/env bash
# Makes real multilingual Whisper models for development and the speech
# tests: ggml-tiny.bin, ggml-base.bin and ggml-small.bin in
# ~/.cache/dorvel/models (or $DORVEL_MODEL_CACHE), and prints their absolute
# paths, one a line, on stdout. Everything else goes to stderr.
#
#   scripts/fetch-test-models.sh [--only tiny,base,small]
#
# Each model is first asked of the hub under its published ggml name; a copy
# that the catalogue knows the digest of must match it. Where the hub does
# not serve that file, the openai/whisper-<name> checkpoint is downloaded with
# the hub's standard client and converted by tools/convert-whisper-model.py.
# A stamp beside each model (ggml-<name>.bin.json) records where it came
# from, the converter's hash, its size and SHA-256; while those still agree
# with the file and the converter, a run touches neither the network nor
# Python.
#
# Exit status: 0 when every model is there; 2 when the hub cannot be reached
# or does not serve a checkpoint (callers may skip); 1 on any other failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$(repo_root)

CONVERTER="$ROOT/tools/convert-whisper-model.py"
REQUIREMENTS="$ROOT/tools/requirements-models.txt"
CATALOGUE="$ROOT/models/catalogue.cpp"
PUBLISHED_REPO=ggerganov/whisper.cpp
CACHE=${DORVEL_MODEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dorvel/models}
ALL_MODELS=(tiny base small)

die() { printf 'fetch-test-models: %s\n' "$1" >&2; exit "${2:-1}"; }
usage() { sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2; exit "${1:-0}"; }

models=("${ALL_MODELS[@]}")
while [ $# -gt 0 ]; do
  case $1 in
    --only) [ $# -ge 2 ] || usage 1; IFS=, read -r -a models <<<"$2"; shift 2 ;;
    --only=*) IFS=, read -r -a models <<<"${1#--only=}"; shift ;;
    -h|--help) usage 0 ;;
    *) printf 'fetch-test-models: unknown argument %s\n' "$1" >&2; usage 1 ;;
  esac
done
[ ${#models[@]} -gt 0 ] || die "--only needs at least one of: ${ALL_MODELS[*]}"
for name in "${models[@]}"; do
  [[ " ${ALL_MODELS[*]} " == *" $name "* ]] || die "unknown model '$name' (known: ${ALL_MODELS[*]})"
done

mkdir -p "$CACHE" || die "cannot create $CACHE"
CACHE=$(cd "$CACHE" && pwd -P)
CONVERTER_HASH=$(sha256sum "$CONVERTER" | cut -d' ' -f1)

# One field of a stamp, which this script writes itself: one "key": value
# pair a line.
stamp_field() {
  sed -n "s/^  \"$2\": \"\{0,1\}\([^\",]*\)\"\{0,1\},\{0,1\}\$/\1/p" "$1" 2>/dev/null
}

# True when the model is there and its stamp says it is current: a
# published copy, or a conversion by this very converter, of the recorded
# size.
model_current() {
  local model="$CACHE/ggml-$1.bin" stamp="$CACHE/ggml-$1.bin.json" size
  [ -f "$model" ] && [ ! -L "$model" ] && [ -f "$stamp" ] || return 1
  size=$(stat -c %s "$model")
  [ "$(stamp_field "$stamp" size)" = "$size" ] || return 1
  [ "$(stamp_field "$stamp" source)" = "$PUBLISHED_REPO" ] ||
    [ "$(stamp_field "$stamp" converter)" = "$CONVERTER_HASH" ]
}

# The SHA-256 the catalogue gives for a file name, if it lists that file.
catalogue_digest() {
  grep -o "\"$1\", \"[0-9a-f]\{64\}\"" "$CATALOGUE" 2>/dev/null | grep -o '[0-9a-f]\{64\}' | head -n1 || true
}

write_stamp() {
  local name=$1 source=$2 revision=$3 converter=$4 size=$5 sha=$6 temp
  temp=$(mktemp "$CACHE/.ggml-$name.bin.json.XXXXXX")
  cat >"$temp" <<EOF
{
  "model": "ggml-$name.bin",
  "source": "$source",
  "revision": "$revision",
  "converter": "$converter",
  "size": $size,
  "sha256": "$sha"
}
EOF
  chmod 644 "$temp"
  mv -f "$temp" "$CACHE/ggml-$name.bin.json"
}

# Hub access through the standard client; the HF_HUB_* settings of the
# environment apply. "published NAME DIR": the published ggml file into DIR.
# "checkpoint NAME": the checkpoint's files into the hub's own cache; prints
# the snapshot folder and its revision. Exit 2: not reachable or not served.
HUB_HELPER=$(cat <<'EOF'
import os, sys
from huggingface_hub import hf_hub_download, snapshot_download

def reason(e):
    cause = e.__cause__ or e.__context__ or e
    return " ".join(str(cause).split())[:300] or type(cause).__name__

mode, name = sys.argv[1], sys.argv[2]
try:
    if mode == "published":
        print(hf_hub_download("ggerganov/whisper.cpp", f"ggml-{name}.bin", local_dir=sys.argv[3]))
    else:
        folder = snapshot_download(f"openai/whisper-{name}",
                                   allow_patterns=["config.json", "model.safetensors", "vocab.json",
                                                   "added_tokens.json"])
        print(folder)
        print(os.path.basename(os.path.normpath(folder)))
except Exception as e:
    print(reason(e), file=sys.stderr)
    sys.exit(2)
EOF
)

PYTHON=
python_env() {
  [ -n "$PYTHON" ] || PYTHON=$(dorvel_python "$REQUIREMENTS") || die "cannot set up the Python environment"
}

# The published file, when the hub serves it and it checks out.
try_published() {
  local name=$1 file="ggml-$1.bin" work expected got size
  work=$(mktemp -d "$CACHE/.published-$name.XXXXXX")
  if ! "$PYTHON" -c "$HUB_HELPER" published "$name" "$work" >/dev/null 2>"$work/error"; then
    log "no published $file from $PUBLISHED_REPO ($(tail -n1 "$work/error")); converting instead"
    rm -rf "$work"
    return 1
  fi
  expected=$(catalogue_digest "$file")
  got=$(sha256sum "$work/$file" | cut -d' ' -f1)
  if [ -n "$expected" ] && [ "$got" != "$expected" ]; then
    log "the hub's $file has SHA-256 $got, the catalogue says $expected; converting instead"
    rm -rf "$work"
    return 1
  fi
  if [ "$(head -c4 "$work/$file" | od -An -tx4 | tr -d ' ')" != 67676d6c ]; then
    log "the hub's $file is not a ggml model; converting instead"
    rm -rf "$work"
    return 1
  fi
  size=$(stat -c %s "$work/$file")
  chmod 644 "$work/$file"
  mv -f "$work/$file" "$CACHE/$file"
  rm -rf "$work"
  write_stamp "$name" "$PUBLISHED_REPO" main "" "$size" "$got"
  log "$file: published copy, $size bytes"
}

convert_checkpoint() {
  local name=$1 file="ggml-$1.bin" lines folder revision result size sha start
  start=$SECONDS
  log "Downloading openai/whisper-$name"
  if ! lines=$("$PYTHON" -c "$HUB_HELPER" checkpoint "$name" 2>"$WORK/error"); then
    die "cannot download openai/whisper-$name from the Hugging Face hub: $(tail -n1 "$WORK/error")" 2
  fi
  folder=$(sed -n 1p <<<"$lines")
  revision=$(sed -n 2p <<<"$lines")
  log "Converting openai/whisper-$name ($revision) to $file"
  result=$("$PYTHON" "$CONVERTER" "$folder" "$CACHE/$file") || die "converting openai/whisper-$name failed"
  size=$(grep -o '"size": [0-9]*' <<<"$result" | grep -o '[0-9]*$')
  sha=$(grep -o '"sha256": "[0-9a-f]*"' <<<"$result" | grep -o '[0-9a-f]\{64\}')
  [ -n "$size" ] && [ -n "$sha" ] || die "the converter gave no size and digest for $file"
  write_stamp "$name" "openai/whisper-$name" "$revision" "$CONVERTER_HASH" "$size" "$sha"
  log "$file: converted in $((SECONDS - start)) s, $size bytes, SHA-256 $sha"
}

missing=()
for name in "${models[@]}"; do
  model_current "$name" || missing+=("$name")
done

if [ ${#missing[@]} -gt 0 ]; then
  # One maker at a time; a second run waits, then finds the models made.
  exec 9>"$CACHE/.lock"
  flock 9
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
  python_env
  for name in "${missing[@]}"; do
    model_current "$name" && continue
    try_published "$name" || convert_checkpoint "$name"
  done
fi

for name in "${models[@]}"; do
  printf '%s\n' "$CACHE/ggml-$name.bin"
done
