#!/usr/bin/env bash
# Renders the speech corpus (tests/speech) into the cache and prints its
# folder. Quick when the folder for the current recipe is already complete.
#   scripts/make-speech-corpus.sh                  the whole corpus (neural voices from the model hub)
#   scripts/make-speech-corpus.sh --subset tests   short sentences and passages by espeak-ng; no hub
#   ... --check                                    also measure every clip and print a few
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
root=$(repo_root)

missing=()
command -v espeak-ng >/dev/null 2>&1 || missing+=(espeak-ng)
if [ ${#missing[@]} -gt 0 ]; then
  log "Installing Debian packages: ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

python=$(dorvel_python "$root/tests/speech/requirements.txt")
exec "$python" "$root/tests/speech/make_corpus.py" "$@"
