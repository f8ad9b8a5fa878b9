#!/usr/bin/env bash
# How much faster than real time the simulated machine runs an unattended burn-in.
# Usage: bench/burnin_speed.sh [build-dir] [hours] [extra testmv-sim options...]
# Prints the wall-clock seconds and the ratio of virtual to wall-clock time. The run must end as a
# burn-in does: status 0 (no failure) or 3 (a failure shown, as with a --fault).
# SPDX-License-Identifier: GPL-2.0-or-later
set -euo pipefail
die() {
  echo "burnin_speed.sh: $*" >&2
  exit 1
}
case "${1-}" in
  -h|--help) sed -n '2,5s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
build=${1:-build}
hours=${2:-1}
shift $(( $# > 2 ? 2 : $# ))
[ -d "$build" ] || die "no build folder '$build' (usage: bench/burnin_speed.sh [build-dir] [hours] [testmv-sim options...])"
sim=$build/testmv-sim
[ -x "$sim" ] || die "$sim is missing or not executable (build it: cmake --build $build --target testmv-sim)"
[[ "$hours" =~ ^[1-9][0-9]*$ ]] || die "hours must be a whole number from 1 up, not '$hours'"
command -v awk >/dev/null || die "awk is missing"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
start=$(date +%s.%N)
status=0
# The end box would wait for a key the script does not have: it closes at once instead.
"$sim" --env 'MORAVEL=C:\CARD A2A0 I10' --env TESTMV_END_WAIT=0 "$@" -- "$hours" "$tmp/run.log" \
  >/dev/null 2>"$tmp/stderr" || status=$?
end=$(date +%s.%N)
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
  cat "$tmp/stderr" >&2
  die "testmv-sim ended with status $status, not as a burn-in (0 or 3)"
fi
grep -q 'Error log closed\.' "$tmp/run.log" 2>/dev/null || die "the burn-in's log was not closed: the run did not reach its end"
awk -v s="$start" -v e="$end" -v h="$hours" -v st="$status" 'BEGIN {
  wall = e - s; printf "burn-in of %d h: %.2f s wall, %.0f x real time (status %d)\n", h, wall, h * 3600 / wall, st }'
