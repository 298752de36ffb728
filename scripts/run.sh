#!/usr/bin/env bash
# Builds everything and runs the program's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
exec build/tools/tessaro-eds "${@:-../shared/eds/pycanopen-sample.eds}"
