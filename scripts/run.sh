#!/usr/bin/env bash
# Sets everything up and starts Dorvel. Arguments are passed to build/dorvel.
set -euo pipefail
"$(dirname "${BASH_SOURCE[0]}")/setup.sh"
exec "$(dirname "${BASH_SOURCE[0]}")/../build/dorvel" "$@"
