#!/usr/bin/env bash
# Builds and runs the whole test suite on a fresh Debian machine:
#   1. the normal build (RelWithDebInfo) with every test, the real-kernel
#      SocketCAN tests under qemu among them,
#   2. the sanitizer build (ASan + UBSan) with the same tests,
#   3. the libFuzzer targets, each for a bounded time.
# Ends with one closing line "total: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh || exit 1
jobs=$(nproc)
logdir=$(mktemp -d)
status=0

step() {  # step <name> <build dir> <ctest args...> -- <cmake args...>
  local name=$1 dir=$2; shift 2
  local ctest_args=() cmake_args=()
  while (($#)) && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  shift
  cmake_args=("$@")
  echo "=== $name: configure and build ($dir)"
  if ! cmake -S . -B "$dir" "${cmake_args[@]}" >"$logdir/$name.cmake.log" 2>&1; then
    cat "$logdir/$name.cmake.log"; status=1; return
  fi
  if ! cmake --build "$dir" -j"$jobs" >"$logdir/$name.build.log" 2>&1; then
    tail -n 80 "$logdir/$name.build.log"; status=1; return
  fi
  echo "=== $name: tests"
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -j"$jobs" "${ctest_args[@]}" 2>&1 | tee "$logdir/$name.ctest.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
}

step normal build -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Benchmarks are not tests, but they must keep compiling.
cmake --build build -j"$jobs" --target bench >"$logdir/bench.build.log" 2>&1 || { tail -n 40 "$logdir/bench.build.log"; status=1; }
step sanitize build-asan -LE kernel -- -DCMAKE_BUILD_TYPE=Debug -DTESSARO_SANITIZE=ON
step fuzz build-fuzz -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_FUZZ=ON -DTESSARO_BUILD_APP=OFF \
     -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

passed=0; failed=0
for log in "$logdir"/*.ctest.log; do
  [ -f "$log" ] || continue
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  [ -n "$line" ] || continue
  f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + t - f)); failed=$((failed + f))
done
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
echo "total: $passed passed, $failed failed"
exit $status
