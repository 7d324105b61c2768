#!/usr/bin/env bash
# Builds the library and runs the example program.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/setup.sh"
cd "$top"
cmake --preset default >/dev/null
cmake --build --preset default --target zepkm_example
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$top/build/default/bin/zepkm_example"
