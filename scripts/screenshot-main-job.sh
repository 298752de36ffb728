#!/usr/bin/env bash
# A picture of the program doing its main job, on any Linux machine without a
# display, root or CAN hardware: the test test_main_job_screenshot starts
# tessaro-sim (the demo data sheet as node 5 on a private virtual bus), opens
# the main window on the offscreen platform, initialises the interface through
# the Initialize dialog, opens examples/tessaro-demo.eds connected to node 5,
# selects "Manufacturer device name" (read from the node on selection) and
# saves the window as <build>/screenshots/main-job.png.  On the same 1024 by
# 768 offscreen screen it also saves the window at its start size with the
# sheet open (main-1024x768.png) and three documents after Windows > Tile
# (tiled.png).
# Usage: scripts/screenshot-main-job.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target test_main_job_screenshot tessaro-sim
ctest --test-dir "$build" -R '^test_main_job_screenshot$' --output-on-failure
for shot in main-job main-1024x768 tiled; do
  echo "Screenshot: $build/screenshots/$shot.png"
done
