#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/setup.sh"
exec "${MORVELIN_BUILD_DIR:-$here/build}/morvelin-dj" "$@"
