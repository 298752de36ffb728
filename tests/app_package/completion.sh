#!/usr/bin/env bash
# Drives the bash completion of tessaro-net and tessaro-sim as bash does
# (COMP_WORDS, COMP_CWORD, then the function named by `complete -p`) and
# checks what it offers: commands, options, NMT commands, LSS services, data
# types, files, the network interface lo and the name of a virtual bus that a
# real tessaro-sim keeps up in a scratch bus folder.
#   completion.sh COMPLETION_FILE TESSARO_SIM EXAMPLES_DIR
set -uo pipefail
script=$1 sim=$2 examples=$3
scratch=$(mktemp -d /tmp/tessaro-completion-XXXXXX)
simpid=""
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail=0

# shellcheck source=/dev/null
source "$script" || { echo "FAIL: sourcing $script" >&2; exit 1; }

# complete LINE: the offers for the last word of LINE (a trailing space
# starts a new, empty word), split at spaces and "=" as bash does.
complete_line() {
  local line=$1
  local IFS=$' \t\n'
  read -r -a COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  local registration function
  registration=$(complete -p "${COMP_WORDS[0]}") || { echo "FAIL: no completion for ${COMP_WORDS[0]}" >&2; return 1; }
  function=$(sed -n 's/.* -F \([^ ]*\) .*/\1/p' <<<"$registration")
  COMPREPLY=()
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# expect LINE WORDS...: every WORD is offered.  exactly LINE WORDS...: only they.
expect() {
  local line=$1 got w
  shift
  got=$(complete_line "$line")
  for w in "$@"; do
    grep -qxF -- "$w" <<<"$got" || { echo "FAIL: '$line' does not offer '$w'; offers: $(tr '\n' ' ' <<<"$got")" >&2; fail=1; }
  done
}
exactly() {
  local line=$1 got want
  shift
  got=$(complete_line "$line")
  want=$(printf '%s\n' "$@" | sort)
  [ "$got" = "$want" ] || { echo "FAIL: '$line' offers: $(tr '\n' ' ' <<<"$got"), expected: $*" >&2; fail=1; }
}

# A virtual bus kept up by the simulator, in a bus folder of this test alone.
export XDG_RUNTIME_DIR=$scratch/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
bus=tcbus$$
bus=${bus:0:15}
"$sim" --bus "$bus" >"$scratch/sim.out" 2>&1 &
simpid=$!
for _ in $(seq 1 100); do
  grep -q 'ready' "$scratch/sim.out" && break
  sleep 0.1
done
grep -q 'ready' "$scratch/sim.out" || { cat "$scratch/sim.out" >&2; echo "FAIL: the simulator did not come up" >&2; exit 1; }

exactly "tessaro-net " scan nmt read write monitor save apply diff lss program
exactly "tessaro-net -i lo s" save scan
expect "tessaro-net --" --interface --json --timeout --help
expect "tessaro-net -i " lo "$bus"
expect "tessaro-net --interface t" "$bus"
expect "tessaro-net -i $bus --timeout 300 n" nmt
exactly "tessaro-net -i lo nmt reset-" reset-node reset-comm
exactly "tessaro-net -i lo nmt start " all
exactly "tessaro-net -i lo nmt start all "
exactly "tessaro-net -i lo read 5 0x1018 1 u1" u16
exactly "tessaro-net -i lo write 5 0x2003 0 v" vs
exactly "tessaro-net -i lo apply 5 x.dcf --" --dry-run --force --continue-on-error
exactly "tessaro-net -i lo lss " switch configure bit-timing activate store inquire identify fastscan assign
exactly "tessaro-net -i lo lss switch " waiting config
exactly "tessaro-net -i lo lss identify n" non-configured
exactly "tessaro-net -i lo monitor --" --seconds --count --log --read
exactly "tessaro-net -i lo program 5 --" --area --no-start --verify --expect-product --expect-revision --boot-timeout
expect "tessaro-net -i lo program 5 --area 2 $examples/tessaro-d" "$examples/tessaro-demo.eds"
expect "tessaro-net monitor --read $examples/tessaro-d" "$examples/tessaro-demo.eds"
expect "tessaro-net -i lo save 5 $examples/tessaro-" "$examples/tessaro-demo.eds" "$examples/tessaro-io.eds"

expect "tessaro-sim --" --bus --node --serial --program-area --flash-rate --gateway --trace --no-block --control --help --version
expect "tessaro-sim --bus " lo "$bus"
exactly "tessaro-sim --bus $bus --node 5=$examples/tessaro-i" "$examples/tessaro-io.eds"
exactly "tessaro-sim --bus $bus --delay " # a number: nothing to offer

((fail == 0)) && echo "OK: completions of tessaro-net and tessaro-sim"
exit $fail
