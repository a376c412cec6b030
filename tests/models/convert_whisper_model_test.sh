#!/usr/bin/env bash
# Runs convert_whisper_model_test.py with the tools' Python environment.
#   convert_whisper_model_test.sh SOURCE_DIR loads|refuses
set -euo pipefail
source "$1/scripts/lib.sh"
python=$(dorvel_python "$1/tools/requirements-models.txt")
exec "$python" "$(dirname "${BASH_SOURCE[0]}")/convert_whisper_model_test.py" "$@"
