#!/usr/bin/env bash
# Builds everything and starts the application (File > Open picks a data sheet,
# for instance one of ../shared/eds/*.eds).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting on the offscreen platform (nothing is shown; stop it with Ctrl+C)." >&2
  echo "To see the window on a headless machine run: xvfb-run -a build/app/tessaro" >&2
  export QT_QPA_PLATFORM=offscreen
fi
exec build/app/tessaro
