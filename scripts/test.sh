#!/usr/bin/env bash
# Builds the project and runs the whole test suite (preset "default", or
# the preset named as the first argument: asan, tsan).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${1:-default}
bash "$top/scripts/setup.sh"
cd "$top"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
