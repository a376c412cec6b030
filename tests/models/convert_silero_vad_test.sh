#!/usr/bin/env bash
# Runs convert_silero_vad_test.py with the tools' Python environment; skips
# (77) when that environment cannot be set up, as without PyPI.
#   convert_silero_vad_test.sh SOURCE_DIR PROBE matches|refuses
set -euo pipefail
source "$1/scripts/lib.sh"
if ! python=$(dorvel_python "$1/tools/requirements-vad.txt"); then
  echo "SKIP: cannot install the packages of tools/requirements-vad.txt"
  exit 77
fi
exec "$python" "$(dirname "${BASH_SOURCE[0]}")/convert_silero_vad_test.py" "$@"
