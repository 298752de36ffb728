#!/usr/bin/env bash
# Builds everything and starts a ready demonstration of the program's main job,
# without root and without CAN hardware:
#   - tessaro-sim serves two nodes on the bus vcan0 (the kernel's vcan0 where
#     there is one, else the user-space virtual bus): examples/tessaro-demo.eds
#     as node 5 and the I/O module examples/tessaro-io.eds as node 6 (its
#     heartbeat runs every second), and a CiA 309-3 gateway on localhost:60000;
#   - tessaro starts; its Initialize dialog accepts "vcan0" or "localhost:60000".
#     Then Network > Scan Nodes shows both nodes (double-click one to open its
#     data sheet), or File > Open examples/tessaro-demo.eds and connect to node 5.
# The simulator is stopped when the application exits.
# Environment: TESSARO_BUS (default vcan0), TESSARO_GATEWAY_PORT (default 60000),
# TESSARO_NO_SIM=1 to start the application alone (e.g. on a real can0).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

bus=${TESSARO_BUS:-vcan0}
port=${TESSARO_GATEWAY_PORT:-60000}
if [ -z "${TESSARO_NO_SIM:-}" ]; then
  simlog=$(mktemp)
  build/sim/tessaro-sim --bus "$bus" --node 5=examples/tessaro-demo.eds \
      --node 6=examples/tessaro-io.eds --gateway 127.0.0.1:"$port" >"$simlog" 2>&1 &
  sim=$!
  trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -f "$simlog"' EXIT
  for _ in $(seq 100); do
    grep -q "tessaro-sim ready" "$simlog" && break
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q "tessaro-sim ready" "$simlog"; then
    cat "$simlog" >&2
    echo "The simulator did not start (is another demo running on $bus or port $port?)." >&2
    exit 1
  fi
  sed 's/^/  /' "$simlog"
  echo "Initialize with \"$bus\" or \"localhost:$port\", then Network > Scan Nodes finds nodes 5 and 6;"
  echo "double-click a node to open its data sheet (examples/tessaro-demo.eds, examples/tessaro-io.eds)."
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting on the offscreen platform (nothing is shown; stop it with Ctrl+C)." >&2
  echo "To see the window on a headless machine run: xvfb-run -a scripts/run.sh" >&2
  export QT_QPA_PLATFORM=offscreen
fi
build/app/tessaro
