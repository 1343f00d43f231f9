#!/usr/bin/env bash
# Wall time of the whole test suite on two cores (the CI machine may have only two).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
start=$(date +%s)
MORVELIN_TEST_JOBS=2 taskset -c 0,1 "$here/scripts/run-tests.sh" "$@"
end=$(date +%s)
echo "suite wall time on 2 cores: $((end - start)) s (limit 900 s)"
