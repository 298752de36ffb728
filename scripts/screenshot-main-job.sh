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
# (tiled.png).  Then the network at work, each with two or three simulated
# nodes: the network window with a node in emergency (network-window.png,
# network-1024x768.png, network-monitor.png), the bus monitor (monitor.png,
# monitor-1024x768.png) and a dictionary window with its value column filled
# by Read All (dictionary-values.png, dictionary-values-1024x768.png,
# dictionary-values-running.png).
# Usage: scripts/screenshot-main-job.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" >/dev/null
tests="test_main_job_screenshot test_app_network_screenshot test_app_monitor_screenshot test_app_values_screenshots"
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $tests tessaro-sim
ctest --test-dir "$build" -R "^($(tr ' ' '|' <<<"$tests"))\$" --output-on-failure
for shot in main-job main-1024x768 tiled network-window network-1024x768 network-monitor monitor \
            monitor-1024x768 dictionary-values dictionary-values-1024x768 dictionary-values-running; do
  echo "Screenshot: $build/screenshots/$shot.png"
done
